/*
 * Handles SDES crypto parameters: resetting and comparing records, mapping suites to and from
 * their wire names, a one-line diagnostic text that leaves out the key and salt, and converting
 * the 30 key-and-salt bytes to and from base64. The base64 decoder accepts only text that decodes
 * to exactly 30 bytes, and it writes keySalt only after the whole text has been checked.
 */
#include "common/session_description/srtp_crypto_params.h"

#include <cstring>

#include "common/text_utils/wq_base64.h"
#include "common/text_utils/wq_printf/text_buffer.h"

void SrtpCryptoParams::init(SrtpCryptoParams *params)
{
    std::memset(params, 0, sizeof *params);
    params->lifetimeLog2 = DEFAULT_LIFETIME_LOG2;
}

bool SrtpCryptoParams::equals(const SrtpCryptoParams *a, const SrtpCryptoParams *b)
{
    // Compared field by field rather than with memcmp over the whole record, so padding bytes
    // between fields cannot make equal records differ.
    return a->tag == b->tag && a->suite == b->suite && a->lifetimeLog2 == b->lifetimeLog2 &&
           a->unencryptedSrtp == b->unencryptedSrtp && a->unencryptedSrtcp == b->unencryptedSrtcp &&
           a->unauthenticatedSrtp == b->unauthenticatedSrtp && a->mkiLength == b->mkiLength &&
           a->mkiValue == b->mkiValue && std::memcmp(a->keySalt, b->keySalt, KEY_SALT_BYTES) == 0;
}

const char *srtpCryptoSuiteName(uint32_t suite)
{
    switch (suite) {
    case SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80:
        return "AES_CM_128_HMAC_SHA1_80";
    case SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32:
        return "AES_CM_128_HMAC_SHA1_32";
    case SrtpCryptoParams::SRTP_SUITE_F8_128_HMAC_SHA1_80:
        return "F8_128_HMAC_SHA1_80";
    default:
        return nullptr;
    }
}

SrtpCryptoParams::Suite srtpCryptoSuiteFromName(const char *text, uint32_t length)
{
    // Tries suites 1 to 3, the values for which srtpCryptoSuiteName returns a name, so strlen
    // never sees null; the comparison is exact and case sensitive, so a prefix or a lowercase name
    // gives SRTP_SUITE_NONE.
    for (uint32_t suite = 1; suite <= 3; ++suite) {
        const char *name = srtpCryptoSuiteName(suite);
        if (std::strlen(name) == length && std::memcmp(name, text, length) == 0)
            return static_cast<SrtpCryptoParams::Suite>(suite);
    }
    return SrtpCryptoParams::SRTP_SUITE_NONE;
}

uint32_t srtpCryptoParamsToText(char *buffer, uint32_t capacity, const SrtpCryptoParams *params)
{
    TextBuffer text(buffer, capacity);
    text.printf("tag %u ", params->tag);
    switch (params->suite) {
    case SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80:
        // These diagnostic spellings differ from the wire names that srtpCryptoSuiteName returns.
        text.writeString("SRTP_AES_128_CM_SHA1_80");
        break;
    case SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32:
        text.writeString("SRTP_AES_128_CM_SHA1_32");
        break;
    case SrtpCryptoParams::SRTP_SUITE_F8_128_HMAC_SHA1_80:
        text.writeString("SRTP_F8_128_HMAC_SHA1_80");
        break;
    default:
        text.printf("unknown suite %u", static_cast<uint32_t>(params->suite));
        break;
    }
    text.printf(" lifetime 2^%u mki %u:%u%s%s%s", params->lifetimeLog2, params->mkiValue, params->mkiLength,
                params->unencryptedSrtp ? " UNENCRYPTED_SRTP" : "",
                params->unencryptedSrtcp ? " UNENCRYPTED_SRTCP" : "",
                params->unauthenticatedSrtp ? " UNAUTHENTICATED_SRTP" : "");
    return text.total();
}

bool srtpCryptoKeyFromBase64(uint8_t keySalt[SrtpCryptoParams::KEY_SALT_BYTES], uint32_t *decodedLength,
                             const char *text, uint32_t length)
{
    if (decodedLength != nullptr)
        *decodedLength = 0;
    // Padding only at the end, whole quartets only.
    if (length == 0 || length % 4 != 0)
        return false;
    uint32_t padding = 0;
    // Example: 40 characters ending in "==" give 40 / 4 * 3 - 2 = 28 bytes, so the size check
    // fails and *decodedLength reports 28. Only 40 characters without padding give the 30 bytes
    // that are accepted.
    if (text[length - 1] == '=')
        padding = text[length - 2] == '=' ? 2 : 1;
    uint32_t bytes = length / 4 * 3 - padding;
    if (decodedLength != nullptr)
        *decodedLength = bytes;
    if (bytes != SrtpCryptoParams::KEY_SALT_BYTES)
        return false;
    // Ten quartets fill 30 bytes; the two spare bytes are wiped along with the rest.
    uint8_t decoded[SrtpCryptoParams::KEY_SALT_BYTES + 2];
    uint32_t n = 0;
    for (uint32_t i = 0; i < length; i += 4) {
        int v[4];
        for (int j = 0; j < 4; ++j) {
            char c = text[i + j];
            v[j] = (c == '=' && i + 4 == length && j >= 4 - static_cast<int>(padding)) ? 0 : base64CharValue(c, false);
            // A character outside the alphabet fails before keySalt is written, so the caller's
            // buffer keeps its old contents.
            if (v[j] < 0) {
                if (decodedLength != nullptr)
                    *decodedLength = 0;
                return false;
            }
        }
        // Each quartet packs four 6-bit values into 24 bits, written out as three bytes, most
        // significant first.
        uint32_t quad = (static_cast<uint32_t>(v[0]) << 18) | (static_cast<uint32_t>(v[1]) << 12) |
                        (static_cast<uint32_t>(v[2]) << 6) | static_cast<uint32_t>(v[3]);
        decoded[n++] = static_cast<uint8_t>(quad >> 16);
        decoded[n++] = static_cast<uint8_t>(quad >> 8);
        decoded[n++] = static_cast<uint8_t>(quad);
    }
    std::memcpy(keySalt, decoded, SrtpCryptoParams::KEY_SALT_BYTES);
    // The decoded copy held key material: do not leave it on the stack.
    volatile uint8_t *wipe = decoded;
    for (uint32_t i = 0; i < sizeof decoded; ++i)
        wipe[i] = 0;
    return true;
}

void srtpCryptoKeyToBase64(char out[SrtpCryptoParams::KEY_SALT_BASE64],
                           const uint8_t keySalt[SrtpCryptoParams::KEY_SALT_BYTES])
{
    // 30 bytes are exactly ten groups of three: 40 characters, no padding.
    writeBase64ByteArray(out, SrtpCryptoParams::KEY_SALT_BASE64, keySalt, SrtpCryptoParams::KEY_SALT_BYTES, false);
}
