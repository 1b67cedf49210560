/*
 * Parses the values of SDP connection, bandwidth, fingerprint, crypto and ICE candidate lines from
 * length-delimited text. Each reader walks its value with sdpNextField, which splits one
 * separator-delimited field at a time off a shrinking rest. The fingerprint, crypto and candidate
 * records are built locally and copied out only once the whole value has parsed, so a false return
 * leaves them untouched. sdpPrintableAttributeLength tells loggers how much of an attribute line
 * may be printed.
 */
#include "protocols/sdp/attribute_readers.h"

#include <cstring>

#include "common/session_description/description_text.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

constexpr uint32_t BANDWIDTH_UNIT_KBPS = 1024;
constexpr uint32_t INLINE_KEY_MIN_LENGTH = 47; // "inline:" and 40 base64 characters

bool textIs(SdpText text, const char *expected)
{
    return descriptionTextIs(text.data, text.length, expected);
}

const char *findChar(SdpText text, char c)
{
    return text.length != 0 ? static_cast<const char *>(std::memchr(text.data, c, text.length)) : nullptr;
}

} // namespace

// Example: rest "IN IP4 x" with ' ' yields "IN" and leaves "IP4 x"; the last field takes the
// remainder. Adjacent separators yield an empty field, and false comes only once rest is already
// empty.
bool sdpNextField(SdpText *rest, SdpText *field, char separator)
{
    // The field is always set, so a caller that ignores the result reads
    // an empty text rather than stale memory.
    field->data = rest->data;
    field->length = 0;
    if (rest->length == 0)
        return false;
    const char *end = findChar(*rest, separator);
    uint32_t length = end != nullptr ? static_cast<uint32_t>(end - rest->data) : rest->length;
    field->data = rest->data;
    field->length = length;
    // The separator is consumed but not counted in the field.
    uint32_t consumed = end != nullptr ? length + 1 : length;
    rest->data += consumed;
    rest->length -= consumed;
    return true;
}

void sdpSkipBlanks(SdpText *text)
{
    while (text->length != 0 && text->data[0] == ' ') {
        ++text->data;
        --text->length;
    }
}

bool sdpReadConnection(IpAddress *address, SdpText value)
{
    SdpText netType, addrType;
    if (!sdpNextField(&value, &netType, ' ') || !textIs(netType, "IN")) {
        wq_printf("Unknown netType\n");
        return false;
    }
    if (!sdpNextField(&value, &addrType, ' ') || (!textIs(addrType, "IP4") && !textIs(addrType, "IP6"))) {
        wq_printf("Unknown addrType\n");
        return false;
    }
    // A multicast address may carry "/ttl" and "/count" (RFC 4566 section
    // 5.7); the model keeps the address alone.
    SdpText host;
    sdpNextField(&value, &host, '/');
    return ipAddressParse(address, host.data, host.length);
}

bool sdpReadBandwidth(uint32_t *bandwidth, SdpText value)
{
    SdpText type;
    const char *colon = findChar(value, ':');
    if (colon == nullptr)
        return false;
    type.data = value.data;
    type.length = static_cast<uint32_t>(colon - value.data);
    uint32_t number;
    // The number is everything after the first colon, its length what remains past the type and
    // the colon.
    if (!descriptionParseU32(&number, colon + 1, value.length - type.length - 1))
        return false;
    // Example: "AS:512" gives 512 * 1024 = 524288, saturating instead of wrapping on large values;
    // TIAS is stored unscaled.
    if (textIs(type, "CT") || textIs(type, "AS") || textIs(type, "RS") || textIs(type, "RR")) {
        *bandwidth = descriptionSaturatingMultiply(number, BANDWIDTH_UNIT_KBPS);
    } else if (textIs(type, "TIAS")) {
        *bandwidth = number;
    } else {
        // An unknown type still returns true with bandwidth 0, so the line is accepted but
        // ignored; only 2- and 4-character names are echoed.
        if (type.length == 2)
            wq_printf("Unknown bandwidth type specifier %c%c\n", type.data[0], type.data[1]);
        else if (type.length == 4)
            wq_printf("Unknown bandwidth type specifier %c%c%c%c\n", type.data[0], type.data[1], type.data[2],
                      type.data[3]);
        *bandwidth = 0;
    }
    return true;
}

bool sdpReadFingerprint(MediaDescription::FingerprintKind *kind, uint8_t fingerprint[MediaDescription::FINGERPRINT_BYTES],
                        bool *recognised, SdpText value)
{
    sdpSkipBlanks(&value);
    *recognised = false;
    // Other hash names are not an error: true with *recognised false lets the caller skip them.
    if (!descriptionTextStartsWith(value.data, value.length, "sha-256"))
        return true;
    value.data += 7;
    value.length -= 7;
    // sha-256 must be followed by a space, which rejects names that merely start with it.
    if (value.length == 0 || value.data[0] != ' ')
        return false;
    sdpSkipBlanks(&value);
    // Decoded into a local buffer so a malformed value leaves the caller's fingerprint untouched.
    uint8_t bytes[MediaDescription::FINGERPRINT_BYTES] = {};
    uint32_t count;
    if (!descriptionParseFingerprint(bytes, sizeof bytes, &count, value.data, value.length))
        return false;
    std::memcpy(fingerprint, bytes, sizeof bytes);
    *kind = MediaDescription::FINGERPRINT_SHA256;
    *recognised = true;
    return true;
}

bool sdpReadCrypto(SrtpCryptoParams *params, MediaDescription::CryptoscaleRole *role, bool cryptoscale,
                   SdpText value)
{
    const char *what = cryptoscale ? "cryptoscale" : "crypto";
    SrtpCryptoParams result;
    SrtpCryptoParams::init(&result);
    SdpText field;
    if (!sdpNextField(&value, &field, ' ') || !descriptionParseU32(&result.tag, field.data, field.length)) {
        wq_printf("Couldn't parse %s tag\n", what);
        return false;
    }
    MediaDescription::CryptoscaleRole parsedRole = MediaDescription::CRYPTOSCALE_NONE;
    if (cryptoscale) {
        if (!sdpNextField(&value, &field, ' '))
            return false;
        if (textIs(field, "client"))
            parsedRole = MediaDescription::CRYPTOSCALE_CLIENT;
        else if (textIs(field, "server"))
            parsedRole = MediaDescription::CRYPTOSCALE_SERVER;
        else
            return false;
    }
    // A missing suite field is read as empty, which yields SRTP_SUITE_NONE and fails below.
    if (!sdpNextField(&value, &field, ' '))
        field.length = 0;
    result.suite = srtpCryptoSuiteFromName(field.data, field.length);
    if (result.suite == SrtpCryptoParams::SRTP_SUITE_NONE) {
        // With the suite left out, this field is the key itself.
        if (descriptionTextStartsWith(field.data, field.length, "inline:"))
            field.length = 7;
        // When the field is a key only "inline:" is printed, so key material never reaches the
        // log.
        wq_printf("Unknown crypto suite %*.*s\n", field.length, field.length, field.data);
        return false;
    }
    SdpText key;
    // The key field is "inline:", base64 key||salt, then optional "|lifetime" and "|MKI:length"
    // parts.
    if (!sdpNextField(&value, &key, ' ') || key.length < INLINE_KEY_MIN_LENGTH ||
        !descriptionTextStartsWith(key.data, key.length, "inline:")) {
        wq_printf("No inline key\n");
        return false;
    }
    key.data += 7;
    key.length -= 7;
    SdpText base64;
    sdpNextField(&key, &base64, '|');
    uint32_t decoded = 0;
    if (!srtpCryptoKeyFromBase64(result.keySalt, &decoded, base64.data, base64.length)) {
        wq_printf("Bad key||salt length %u\n", decoded);
        return false;
    }
    SdpText first{nullptr, 0}, second{nullptr, 0};
    // Example: "inline:KEY|2^20|1:4" gives lifetime "2^20" and MKI "1:4"; a single part counts as
    // an MKI if it contains ':' and as a lifetime otherwise.
    bool haveFirst = sdpNextField(&key, &first, '|');
    bool haveSecond = sdpNextField(&key, &second, '|');
    SdpText lifetime{nullptr, 0}, mki{nullptr, 0};
    if (haveSecond) {
        lifetime = first;
        mki = second;
    } else if (haveFirst) {
        if (findChar(first, ':') != nullptr)
            mki = first;
        else
            lifetime = first;
    }
    // Only the "2^n" form sets lifetimeLog2; a plain number or unparsable exponent keeps the
    // default without failing.
    if (lifetime.length > 2 && lifetime.data[0] == '2' && lifetime.data[1] == '^') {
        uint8_t exponent;
        if (descriptionParseU8(&exponent, lifetime.data + 2, lifetime.length - 2))
            result.lifetimeLog2 = exponent;
    }
    if (mki.length != 0) {
        const char *colon = findChar(mki, ':');
        uint32_t valueLength = colon != nullptr ? static_cast<uint32_t>(colon - mki.data) : mki.length;
        if (colon == nullptr || !descriptionParseU32(&result.mkiValue, mki.data, valueLength)) {
            wq_printf("Bad master key identifier \"%*.*s\"\n", valueLength, valueLength, mki.data);
            return false;
        }
        // For "1:4", mkiValue is 1 and mkiLength 4; the length text runs from after the colon to
        // the end of the part.
        uint32_t lengthLength = mki.length - valueLength - 1;
        if (!descriptionParseU8(&result.mkiLength, colon + 1, lengthLength)) {
            wq_printf("Bad master key legnth \"%*.*s\"\n", lengthLength, lengthLength, colon + 1);
            return false;
        }
    }
    // The remaining fields are session parameters; unknown ones are ignored.
    while (sdpNextField(&value, &field, ' ')) {
        if (textIs(field, "UNENCRYPTED_SRTP"))
            result.unencryptedSrtp = 1;
        else if (textIs(field, "UNENCRYPTED_SRTCP"))
            result.unencryptedSrtcp = 1;
        else if (textIs(field, "UNAUTHENTICATED_SRTP"))
            result.unauthenticatedSrtp = 1;
    }
    *params = result;
    if (role != nullptr)
        *role = parsedRole;
    // The local key copy is zeroed once copied out, through volatile writes the compiler cannot
    // drop.
    volatile uint8_t *wipe = result.keySalt;
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        wipe[i] = 0;
    return true;
}

// Expects foundation, component, transport, priority, address, port, "typ" and type in that order,
// then optional key-value pairs.
bool sdpReadCandidate(IceCandidate *candidate, uint32_t *component, SdpText value)
{
    IceCandidate c;
    std::memset(&c, 0, sizeof c);
    SdpText field;
    if (!sdpNextField(&value, &field, ' '))
        return false;
    descriptionCopyText(c.foundation, sizeof c.foundation, field.data, field.length);
    // *component is written as soon as it parses, even if the candidate is later rejected.
    if (!sdpNextField(&value, &field, ' ') || !descriptionParseU32(component, field.data, field.length))
        return false;
    if (!sdpNextField(&value, &field, ' '))
        return false;
    if (descriptionNameEquals(field.data, field.length, "UDP", 3))
        c.transport = IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP;
    else if (descriptionNameEquals(field.data, field.length, "TCP-ACT", 7))
        c.transport = IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP_ACT;
    else if (descriptionNameEquals(field.data, field.length, "TCP-PASS", 8))
        c.transport = IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP_PASS;
    else if (descriptionNameEquals(field.data, field.length, "TCP", 3))
        c.transport = IceCandidate::ICE_CANDIDATE_TRANSPORT_TCP;
    else
        return false;
    if (!sdpNextField(&value, &field, ' ') || !descriptionParseU32(&c.priority, field.data, field.length))
        return false;
    if (!sdpNextField(&value, &field, ' ') || !ipAddressParse(&c.address, field.data, field.length))
        return false;
    if (!sdpNextField(&value, &field, ' ') || !descriptionParseU16(&c.port, field.data, field.length))
        return false;
    if (!descriptionTextStartsWith(value.data, value.length, "typ "))
        return false;
    value.data += 4;
    value.length -= 4;
    if (!sdpNextField(&value, &field, ' '))
        return false;
    static const char *const TYPES[] = {"host", "srflx", "prflx", "relay"};
    // An unknown type name leaves c.type at the memset zero, the value "host" maps to, instead of
    // failing.
    for (uint32_t type = 0; type < 4; ++type)
        if (textIs(field, TYPES[type]))
            c.type = static_cast<IceCandidate::Type>(type);
    SdpText key, pairValue;
    while (sdpNextField(&value, &key, ' ')) {
        // Empty keys come from doubled spaces and are skipped.
        if (key.length == 0)
            continue;
        if (!sdpNextField(&value, &pairValue, ' ')) {
            wq_printf("Got candidate attribute key without value\n");
            return false;
        }
        // Unrecognised keys are dropped together with their value.
        if (textIs(key, "raddr")) {
            if (!ipAddressParse(&c.relatedAddress, pairValue.data, pairValue.length))
                return false;
        } else if (textIs(key, "rport")) {
            if (!descriptionParseU16(&c.relatedPort, pairValue.data, pairValue.length))
                return false;
        } else if (textIs(key, "generation")) {
            if (!descriptionParseU32(&c.generation, pairValue.data, pairValue.length))
                return false;
            c.generationStated = 1;
        }
    }
    *candidate = c;
    return true;
}

// Returns how much of an attribute line may be logged: for crypto, cryptoscale and ice-pwd only
// the name and colon, e.g. 8 for "ice-pwd:abc"; any other line is returned whole.
uint32_t sdpPrintableAttributeLength(const char *value, uint32_t length)
{
    static const char *const SECRET[] = {"crypto:", "cryptoscale:", "ice-pwd:"};
    for (const char *name : SECRET)
        if (descriptionTextStartsWith(value, length, name))
            return static_cast<uint32_t>(std::strlen(name));
    return length;
}
