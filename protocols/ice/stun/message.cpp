/*
 * Builds and parses STUN messages that may follow a 4-byte ChannelData prefix of channel number
 * and length. Building writes into the object's own buffer: begin lays down the header, each add
 * call appends one attribute through append, the MESSAGE-INTEGRITY and FINGERPRINT builders set
 * the length fields they cover before hashing, and finish writes the final lengths. Parsing leaves
 * the received bytes where they are, checks the header, the attribute order and the fingerprint,
 * and records where each attribute lies. Every getter then searches that record. A replaceable
 * millisecond clock stamps build and parse times.
 */
#include "protocols/ice/stun/message.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocols/ice/log.h"
#include "protocols/demux/packet_demux.h"

namespace Ice {

namespace {

// Address family codes carried in the second byte of an address value.
constexpr uint8_t FAMILY_IPV4 = 1;
constexpr uint8_t FAMILY_IPV6 = 2;
constexpr uint32_t ADDRESS_V4_VALUE_BYTES = 8;   // 0, family, port, 4 address bytes
constexpr uint32_t ADDRESS_V6_VALUE_BYTES = 20;  // 0, family, port, 16 address bytes

inline void put16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
inline uint16_t get16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t get32(const uint8_t *p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Prints the failed condition to standard error and aborts. It is used where a caller broke a
// precondition that no return value could report.
[[noreturn]] void fatal(const char *expression)
{
    std::fprintf(stderr, "assertion failed: %s\n", expression);
    std::abort();
}

// Counts milliseconds from the first call on the monotonic clock, so values start near zero and
// never go back.
uint64_t steadyNowMs()
{
    using namespace std::chrono;
    static const steady_clock::time_point start = steady_clock::now();
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// The default clock; stunSetClock can replace it, for example in tests.
StunClockFunction g_clock = steadyNowMs;

}  // namespace

// A null clock restores the steady default, so stunNowMs never calls through a null pointer.
void stunSetClock(StunClockFunction clock) { g_clock = clock != nullptr ? clock : steadyNowMs; }
uint64_t stunNowMs() { return g_clock(); }

//  0                 1
//  2  3  4 5 6 7 8 9 0 1 2 3 4 5
// +--+--+-+-+-+-+-+-+-+-+-+-+-+-+
// |M |M |M|M|M|C|M|M|M|C|M|M|M|M|
// |11|10|9|8|7|1|6|5|4|0|3|2|1|0|
// +--+--+-+-+-+-+-+-+-+-+-+-+-+-+
uint16_t stunEncodeType(uint32_t messageClass, uint32_t method)
{
    // Spreads the 12 method bits around the two class bits, which land at bit positions 4 and 8.
    // Example: method 1 with class 2 gives 0x0001 | 0x0100 = 0x0101; method 3 with class 3 gives
    // 0x0003 | 0x0010 | 0x0100 = 0x0113.
    const uint32_t type = (method & 0x000F) | ((method & 0x0070) << 1) | ((method & 0x0F80) << 2) |
                          ((messageClass & 1) << 4) | ((messageClass & 2) << 7);
    return static_cast<uint16_t>(type);
}

bool stunDecodeType(uint16_t type, uint32_t *messageClass, uint32_t *method)
{
    // The two top bits are zero in every STUN type. When either is set, the value is not a STUN
    // type and both outputs are left untouched.
    if (type & 0xC000)
        return false;
    *method = (type & 0x000F) | ((type & 0x00E0) >> 1) | ((type & 0x3E00) >> 2);
    *messageClass = ((type & 0x0010) >> 4) | ((type & 0x0100) >> 7);
    return true;
}

// These name tables exist for logs and dumps; values they don't list give "unknown".
const char *stunClassName(uint32_t messageClass)
{
    switch (messageClass) {
    case STUN_CLASS_REQUEST: return "Request";
    case STUN_CLASS_INDICATION: return "Indication";
    case STUN_CLASS_SUCCESS: return "Response";
    case STUN_CLASS_ERROR: return "Error";
    default: return "unknown";
    }
}

const char *stunMethodName(uint32_t method)
{
    switch (method) {
    case STUN_METHOD_BINDING: return "Binding";
    case STUN_METHOD_ALLOCATE: return "Allocate";
    case STUN_METHOD_REFRESH: return "Refresh";
    case STUN_METHOD_MS_DATA_INDICATION: return "MsIndicationData";
    case STUN_METHOD_SEND_INDICATION: return "IndicationSend";
    case STUN_METHOD_DATA_INDICATION: return "IndicationData";
    case STUN_METHOD_CREATE_PERMISSION: return "CreatePermission";
    case STUN_METHOD_CHANNEL_BIND: return "ChannelBind";
    case STUN_METHOD_CONNECT: return "Connect";
    case STUN_METHOD_CONNECTION_BIND: return "ConnectionBind";
    case STUN_METHOD_CONNECTION_ATTEMPT: return "ConnectionAttempt";
    default: return "unknown";
    }
}

const char *stunAttributeName(uint32_t type)
{
    switch (type) {
    case STUN_ATTR_MAPPED_ADDRESS: return "MappedAddress";
    case STUN_ATTR_USERNAME: return "Username";
    case STUN_ATTR_MESSAGE_INTEGRITY: return "MessageIntegrity";
    case STUN_ATTR_ERROR_CODE: return "ErrorCode";
    case STUN_ATTR_UNKNOWN_ATTRIBUTES: return "UnknownAttributes";
    case STUN_ATTR_CHANNEL_NUMBER: return "ChannelNumber";
    case STUN_ATTR_LIFETIME: return "Lifetime";
    case STUN_ATTR_ALTERNATE_SERVER: return "AlternateServer";
    case STUN_ATTR_MAGIC_COOKIE: return "MagicCookie";
    case STUN_ATTR_BANDWIDTH: return "Bandwidth";
    case STUN_ATTR_DESTINATION_ADDRESS: return "DestinationAddress";
    case STUN_ATTR_XOR_PEER_ADDRESS: return "XorPeerAddress";
    case STUN_ATTR_DATA: return "Data";
    case STUN_ATTR_REALM: return "Realm";
    case STUN_ATTR_NONCE: return "Nonce";
    case STUN_ATTR_XOR_RELAYED_ADDRESS: return "RelayedAddress";
    case STUN_ATTR_REQUESTED_ADDRESS_FAMILY: return "RequestedAddressFamily";
    case STUN_ATTR_EVEN_PORT: return "EvenPort";
    case STUN_ATTR_REQUESTED_TRANSPORT: return "RequestedTransport";
    case STUN_ATTR_DONT_FRAGMENT: return "DontFragment";
    case STUN_ATTR_XOR_MAPPED_ADDRESS: return "XorMappedAddress";
    case STUN_ATTR_RESERVATION_TOKEN: return "ReservationToken";
    case STUN_ATTR_PRIORITY: return "Priority";
    case STUN_ATTR_USE_CANDIDATE: return "UseCandidate";
    case STUN_ATTR_CONNECTION_ID: return "ConnectionId";
    case STUN_ATTR_MS_UNKNOWN_TURN_ALLOCATE: return "MsUnknownTurnAllocate";
    case STUN_ATTR_MS_VERSION: return "MsVersion";
    case STUN_ATTR_MS_XOR_MAPPED_ADDRESS: return "MsXorMappedAddress";
    case STUN_ATTR_SOFTWARE: return "Software";
    case STUN_ATTR_FINGERPRINT: return "Fingerprint";
    case STUN_ATTR_ICE_CONTROLLED: return "IceControlled";
    case STUN_ATTR_ICE_CONTROLLING: return "IceControlling";
    case STUN_ATTR_MS_SEQUENCE_NUMBER: return "MsSequenceNumber";
    case STUN_ATTR_CANDIDATE_IDENTIFIER: return "CandidateIdentifier";
    case STUN_ATTR_MS_SERVICE_QUALITY: return "MsServiceQuality";
    case STUN_ATTR_IMPLEMENTATION_VERSION: return "ImplementationVersion";
    case STUN_ATTR_ZELTO_STATS: return "ZeltoStats";
    case STUN_ATTR_ZELTO_PERCENTAGE: return "ZeltoPercentage";
    case STUN_ATTR_ZELTO_NUM_ALLOCATIONS: return "ZeltoNumAllocations";
    case STUN_ATTR_ZELTO_REMOTE_TRUST: return "ZeltoRemoteTrust";
    default: return "unknown";
    }
}

// A new message starts empty, in padding mode, with no logger.
StunMessage::StunMessage() : m_logger(nullptr) { reset(); }

// Clears the buffer, every field and the channel, so no stale bytes or state carry into the next
// use.
void StunMessage::reset()
{
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_data = m_buffer;
    m_size = 0;
    m_paddingMode = true;
    m_buildTimeMs = 0;
    m_parseTimeMs = 0;
    m_parsedLength = 0;
    m_class = 0;
    m_method = 0;
    std::memset(m_transactionId, 0, sizeof m_transactionId);
    m_channel = 0;
    m_sentPriority = 0;
    m_sentControlling = false;
    m_connectionId = 0;
    m_recordedCount = 0;
    m_attributesSeen = 0;
}

// Keeps the channel, which the prefix handling of parse and of the builders reads.
void StunMessage::resetForPrefixed(uint16_t channel)
{
    reset();
    m_channel = channel;
}

//  0                   1                   2                   3
//  0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1 2 3 4 5 6 7 8 9 0 1
// +-------------------------------+-------------------------------+
// | channel number (optional)     | ChannelData length (optional) |
// +-+-+---------------------------+-------------------------------+
// |0 0|     STUN Message Type     |         Message Length        |
// +-+-+---------------------------+-------------------------------+
// |                         Magic Cookie                          |
// +---------------------------------------------------------------+
// |                     Transaction ID (96 bits)                  |
// +---------------------------------------------------------------+
// |  attributes: type (16) | length (16) | value, padded or not   |
bool StunMessage::begin(uint32_t messageClass, uint32_t method, const uint8_t id[STUN_TRANSACTION_BYTES],
                        uint16_t channel)
{
    // Zeroing the whole buffer keeps padding bytes and the unset length fields at zero until
    // finish, the integrity builders or addFingerprint write them.
    std::memset(m_buffer, 0, sizeof m_buffer);
    m_data = m_buffer;
    m_recordedCount = 0;
    m_attributesSeen = 0;
    m_parsedLength = 0;
    m_buildTimeMs = stunNowMs();
    m_class = messageClass;
    m_method = method;
    std::memcpy(m_transactionId, id, STUN_TRANSACTION_BYTES);
    m_channel = channel;
    m_size = 0;
    // A nonzero channel reserves 4 bytes for the channel number and the ChannelData length;
    // setLengthFields fills in the length later.
    if (channel != 0) {
        put16(m_buffer, channel);
        m_size = 4;
    }
    put16(m_buffer + m_size, stunEncodeType(messageClass, method));
    // All 16 stored ID bytes, cookie included, follow the type and length fields, at offset 4 of
    // the header.
    std::memcpy(m_buffer + m_size + 4, id, STUN_TRANSACTION_BYTES);
    m_size += STUN_HEADER_BYTES;
    return true;
}

bool StunMessage::append(uint16_t type, uint16_t lengthField, const void *value, uint32_t valueLength,
                         uint32_t paddedLength)
{
    // Refuses to append before begin has written a header. paddedLength is checked against the
    // buffer size first, so the sum in the last test cannot wrap.
    if (m_size < STUN_HEADER_BYTES || paddedLength > BUFFER_BYTES ||
        BUFFER_BYTES - m_size < STUN_ATTRIBUTE_HEADER_BYTES + paddedLength)
        return false;
    uint8_t *p = m_buffer + m_size;
    put16(p, type);
    // lengthField may differ from the bytes written. addPaddedString declares the padded size,
    // while the other builders declare the raw size and let step decide the span on the wire.
    put16(p + 2, lengthField);
    if (valueLength > 0 && value != nullptr)
        std::memcpy(p + 4, value, valueLength);
    // The buffer is zero beyond the write cursor, but a message regenerated
    // over an earlier, longer one must not carry its bytes as padding.
    std::memset(p + 4 + valueLength, 0, paddedLength - valueLength);
    m_size += STUN_ATTRIBUTE_HEADER_BYTES + paddedLength;
    return true;
}

bool StunMessage::addAddress(uint16_t type, const IpAddress &address, uint16_t port)
{
    uint8_t value[ADDRESS_V6_VALUE_BYTES] = {};
    uint32_t length;
    if (address.type == IpAddress::IP_ADDRESS_V4) {
        value[1] = FAMILY_IPV4;
        std::memcpy(value + 4, address.address, 4);
        length = ADDRESS_V4_VALUE_BYTES;
    } else if (address.type == IpAddress::IP_ADDRESS_V6) {
        value[1] = FAMILY_IPV6;
        std::memcpy(value + 4, address.address, 16);
        length = ADDRESS_V6_VALUE_BYTES;
    } else {
        // Any other family is a caller error and aborts.
        fatal("(addr->ss_family == AF_INET) || (addr->ss_family == AF_INET6)");
    }
    // The port goes into bytes 2-3 and the address from byte 4 on; byte 0 stays zero.
    put16(value + 2, port);
    return append(type, static_cast<uint16_t>(length), value, length, length);
}

bool StunMessage::addXorAddress(uint16_t type, const IpAddress &address, uint16_t port)
{
    if (address.type != IpAddress::IP_ADDRESS_V4 && address.type != IpAddress::IP_ADDRESS_V6)
        fatal("(addr->ss_family == AF_INET) || (addr->ss_family == AF_INET6)");
    IpAddress xored = address;
    // IPv4 XORs with the first 4 stored ID bytes, and IPv6 with all 16. Those first 4 bytes hold
    // the magic cookie for IDs made by stunNewTransactionId or copied from a request that parse
    // accepted. Example: port 5000 (0x1388) XOR 0x2112 gives 0x329A on the wire.
    const uint32_t count = address.type == IpAddress::IP_ADDRESS_V4 ? 4 : 16;
    for (uint32_t i = 0; i < count; ++i)
        xored.address[i] ^= m_transactionId[i];  // cookie, then the ID for IPv6
    return addAddress(type, xored, static_cast<uint16_t>(port ^ (STUN_MAGIC_COOKIE >> 16)));
}

bool StunMessage::addBytes(uint16_t type, const void *bytes, uint32_t length)
{
    // The attribute length field has 16 bits, so longer values cannot be described.
    if (length > 0xFFFF)
        return false;
    return append(type, static_cast<uint16_t>(length), bytes, length, step(length));
}

bool StunMessage::addString(uint16_t type, const char *text, uint32_t length)
{
    return addBytes(type, text, length);
}

bool StunMessage::addString(uint16_t type, const char *text)
{
    return addBytes(type, text, static_cast<uint32_t>(std::strlen(text)));
}

bool StunMessage::addPaddedString(uint16_t type, const char *text, uint32_t length)
{
    // Rounds the length up to a multiple of 4 and declares that rounded size, so the zero padding
    // counts as part of the value. Example: 5 text bytes give a length field of 8 and 3 zero
    // bytes.
    const uint32_t padded = (length + 3u) & ~3u;
    if (padded > 0xFFFF)
        return false;
    return append(type, static_cast<uint16_t>(padded), text, length, padded);
}

bool StunMessage::addUint8(uint16_t type, uint8_t value) { return append(type, 1, &value, 1, step(1)); }

bool StunMessage::addUint16(uint16_t type, uint16_t value)
{
    uint8_t bytes[2];
    put16(bytes, value);
    return append(type, 2, bytes, 2, step(2));
}

bool StunMessage::addUint32(uint16_t type, uint32_t value)
{
    uint8_t bytes[4];
    put32(bytes, value);
    return append(type, 4, bytes, 4, 4);
}

bool StunMessage::addUint64(uint16_t type, uint64_t value)
{
    uint8_t bytes[8];
    put32(bytes, static_cast<uint32_t>(value >> 32));
    put32(bytes + 4, static_cast<uint32_t>(value));
    return append(type, 8, bytes, 8, 8);
}

bool StunMessage::addEmpty(uint16_t type) { return append(type, 0, nullptr, 0, 0); }

//  0                   1                   2                   3
// +-------------------------------+-----+-------+---------------+
// |           Reserved, 0         |Class|       |    Number     |
// +-------------------------------+-----+-------+---------------+
bool StunMessage::addErrorCode(uint32_t code)
{
    // The class is the hundreds digit and the number is the rest, so 486 becomes class 4, number
    // 86. Only the low 3 bits of the class fit.
    const uint8_t value[4] = {0, 0, static_cast<uint8_t>((code / 100) & 0x07), static_cast<uint8_t>(code % 100)};
    return append(STUN_ATTR_ERROR_CODE, 4, value, 4, 4);
}

bool StunMessage::addRequestedAddressFamily(bool isIpv4)
{
    // The family goes in the first byte, followed by 3 reserved zero bytes.
    const uint8_t value[4] = {isIpv4 ? FAMILY_IPV4 : FAMILY_IPV6, 0, 0, 0};
    return append(STUN_ATTR_REQUESTED_ADDRESS_FAMILY, 4, value, 4, 4);
}

bool StunMessage::addMsSequenceNumber(const uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES], uint32_t number)
{
    uint8_t value[STUN_MS_SEQUENCE_NUMBER_BYTES];
    std::memcpy(value, connectionId, STUN_MS_CONNECTION_ID_BYTES);
    put32(value + STUN_MS_CONNECTION_ID_BYTES, number);
    // The value is the connection ID followed by the big-endian sequence number.
    return append(STUN_ATTR_MS_SEQUENCE_NUMBER, STUN_MS_SEQUENCE_NUMBER_BYTES, value, sizeof value, sizeof value);
}

// ZeltoPercentage: value (32) | name length (16) | name bytes
bool StunMessage::addPercentage(const char *name, uint32_t value)
{
    const uint32_t nameLength = static_cast<uint32_t>(std::strlen(name));
    // Bounds the copy into the stack buffer; addBytes then rejects any value that doesn't fit the
    // message.
    if (nameLength > BUFFER_BYTES)
        return false;
    uint8_t bytes[BUFFER_BYTES + 6];
    put32(bytes, value);
    put16(bytes + 4, nameLength);
    std::memcpy(bytes + 6, name, nameLength);
    return addBytes(STUN_ATTR_ZELTO_PERCENTAGE, bytes, 6 + nameLength);
}

void StunMessage::setLengthFields(uint32_t messageBytes)
{
    // The STUN length field leaves out the 20-byte header, while a ChannelData prefix's length
    // covers the whole STUN message. Example: a header plus one 8-byte attribute is 28 bytes, so
    // the STUN field becomes 8 and the prefix field 28.
    const uint32_t prefix = prefixBytes();
    put16(m_buffer + prefix + 2, messageBytes - STUN_HEADER_BYTES);
    if (prefix != 0)
        put16(m_buffer + 2, messageBytes);
}

// The header's length field under which a digest over hashedBytes is
// computed (hashedBytes = message bytes before MESSAGE-INTEGRITY).
uint32_t StunMessage::integrityLengthField(uint32_t hashedBytes, bool microsoft) const
{
    // This is the length field once MESSAGE-INTEGRITY (a 4-byte attribute header plus a 20-byte
    // digest) follows the hashed bytes.
    const uint32_t fieldCoveringIntegrity = hashedBytes + STUN_ATTRIBUTE_HEADER_BYTES + STUN_HMAC_SHA1_BYTES -
                                            STUN_HEADER_BYTES;
    // Only the Microsoft form of a Binding message uses a different rule.
    if (!microsoft || m_method != STUN_METHOD_BINDING)
        return fieldCoveringIntegrity;
    // Microsoft Binding requests also count the 8-byte FINGERPRINT attribute that will follow.
    if (m_class == STUN_CLASS_REQUEST)
        return fieldCoveringIntegrity + 8;  // FINGERPRINT follows
    // Other Microsoft Binding classes use the hashed length rounded up to a 64-byte block, plus 4.
    // Example: 100 hashed bytes give 128 + 4 = 132.
    const uint32_t padded = (hashedBytes + HMAC_BLOCK_BYTES - 1) / HMAC_BLOCK_BYTES * HMAC_BLOCK_BYTES;
    return padded + 4;
}

bool StunMessage::appendIntegrity(const uint8_t *key, uint32_t keyLength, bool microsoft)
{
    const uint32_t prefix = prefixBytes();
    if (m_size < prefix + STUN_HEADER_BYTES)
        return false;
    // The hashed bytes run from the STUN header to the current end, without the channel prefix.
    const uint32_t hashed = m_size - prefix;
    const uint32_t padded = (hashed + HMAC_BLOCK_BYTES - 1) / HMAC_BLOCK_BYTES * HMAC_BLOCK_BYTES;
    // The Microsoft form also hashes zero padding up to the next block boundary, so that padded
    // size must fit the buffer too.
    if (microsoft && padded > BUFFER_BYTES)
        return false;
    if (BUFFER_BYTES - m_size < STUN_ATTRIBUTE_HEADER_BYTES + STUN_HMAC_SHA1_BYTES)
        return false;
    // The header is part of the digest, so the length a verifier will assume is written before
    // hashing. The prefix length covers the message including the integrity attribute about to be
    // added.
    put16(m_buffer + prefix + 2, integrityLengthField(hashed, microsoft));
    if (prefix != 0)
        put16(m_buffer + 2, hashed + STUN_ATTRIBUTE_HEADER_BYTES + STUN_HMAC_SHA1_BYTES);
    uint8_t digest[STUN_HMAC_SHA1_BYTES];
    HmacSha1 &mac = stunThreadHmac();
    // Zeros up to the next 64-byte multiple are fed to the digest only in the Microsoft form; they
    // are never appended to the message.
    if (!mac.start(key, keyLength) || !mac.update(m_buffer + prefix, hashed) ||
        (microsoft && !mac.zeros(padded - hashed)) || !mac.final(digest))
        return false;
    return append(STUN_ATTR_MESSAGE_INTEGRITY, STUN_HMAC_SHA1_BYTES, digest, sizeof digest, sizeof digest);
}

bool StunMessage::addMessageIntegrity(const uint8_t *key, uint32_t keyLength)
{
    return appendIntegrity(key, keyLength, false);
}

bool StunMessage::addLegacyMessageIntegrity(const uint8_t *key, uint32_t keyLength)
{
    return appendIntegrity(key, keyLength, true);
}

bool StunMessage::addFingerprint()
{
    // A zero placeholder goes in first, so the length fields can be set to include the fingerprint
    // before the CRC is taken.
    if (!append(STUN_ATTR_FINGERPRINT, 4, nullptr, 0, 4))
        return false;
    const uint32_t prefix = prefixBytes();
    const uint32_t messageBytes = m_size - prefix;
    setLengthFields(messageBytes);
    // The CRC covers the message up to, but not including, the 8-byte FINGERPRINT attribute, and
    // is then XORed with STUN_FINGERPRINT_XOR.
    const uint32_t crc = stunCrc32(m_buffer + prefix, messageBytes - 8) ^ STUN_FINGERPRINT_XOR;
    put32(m_buffer + m_size - 4, crc);
    return true;
}

void StunMessage::finish()
{
    const uint32_t prefix = prefixBytes();
    // A message without a complete header is a caller error.
    if (m_size < prefix + STUN_HEADER_BYTES)
        fatal("messageSize >= 20");
    setLengthFields(m_size - prefix);
}

bool StunMessage::parse(const uint8_t *bytes, uint32_t length)
{
    // prefixBytes decides how many leading bytes precede the STUN header; this count comes from
    // the object's state, not from the datagram.
    const uint32_t prefix = prefixBytes();
    // packetIsStun screens the bytes after the prefix before anything is decoded.
    if (length < prefix || !packetIsStun(bytes + prefix, length - prefix))
        return false;
    m_parseTimeMs = stunNowMs();
    // The recorded attribute values point into bytes, so the caller's buffer must outlive every
    // later getter, getBody and verifyMessageIntegrity call.
    m_data = bytes;
    m_size = length;
    m_recordedCount = 0;
    m_attributesSeen = 0;
    const uint8_t *header = bytes + prefix;
    if (!stunDecodeType(get16(header), &m_class, &m_method))
        return false;
    m_parsedLength = get16(header + 2);
    // The datagram must hold at least the length the header declares; any bytes beyond it are
    // allowed and ignored.
    if (length - prefix < static_cast<uint32_t>(m_parsedLength) + STUN_HEADER_BYTES)
        return false;
    if (length - prefix < STUN_HEADER_BYTES)
        return false;
    std::memcpy(m_transactionId, header + 4, STUN_TRANSACTION_BYTES);
    // The Microsoft Data indication type is accepted without the magic cookie; every other type
    // must carry it.
    if (get16(header) != STUN_MS_DATA_INDICATION_TYPE && get32(header + 4) != STUN_MAGIC_COOKIE)
        return false;

    bool afterIntegrity = false;
    bool afterFingerprint = false;
    uint32_t fingerprintOffset = 0;
    uint32_t offset = prefix + STUN_HEADER_BYTES;
    // The attributes end where the header's length says; bytes after that
    // in the datagram are not attributes. An attribute header that ends
    // exactly at the end is a zero-length attribute and is read too.
    const uint32_t end = prefix + STUN_HEADER_BYTES + m_parsedLength;
    while (offset + STUN_ATTRIBUTE_HEADER_BYTES <= end) {
        const uint16_t type = get16(bytes + offset);
        const uint16_t attributeLength = get16(bytes + offset + 2);
        // A leading 4-byte MAGIC-COOKIE attribute turns padding mode off for this object, which
        // methodName reads. Only reset turns it back on.
        if (m_recordedCount == 0 && m_attributesSeen == 0 && type == STUN_ATTR_MAGIC_COOKIE && attributeLength == 4)
            m_paddingMode = false;
        if (afterFingerprint) {
            iceLog(m_logger, ICE_LOG_ERROR, "STUN: attribute 0x%0X after fingerprint", type);
            return false;
        }
        if (afterIntegrity && type != STUN_ATTR_FINGERPRINT) {
            iceLog(m_logger, ICE_LOG_ERROR, "STUN: non-fingerprint attribute 0x%0X after message integrity", type);
            return false;
        }
        // advance > end - offset is the overflow-free form of offset + advance > end; the loop
        // condition already guarantees that offset plus an attribute header fits.
        const uint32_t advance = STUN_ATTRIBUTE_HEADER_BYTES + step(attributeLength);
        if (advance > end - offset)
            return false;
        ++m_attributesSeen;
        // At most MAX_RECORDED_ATTRIBUTES entries are kept, but every attribute is counted, so the
        // check after the loop can reject longer messages.
        if (m_recordedCount < MAX_RECORDED_ATTRIBUTES) {
            Recorded &r = m_recorded[m_recordedCount++];
            r.type = type;
            r.length = attributeLength;
            r.value = bytes + offset + STUN_ATTRIBUTE_HEADER_BYTES;
        }
        if (type == STUN_ATTR_MESSAGE_INTEGRITY)
            afterIntegrity = true;
        else if (type == STUN_ATTR_FINGERPRINT) {
            afterFingerprint = true;
            fingerprintOffset = offset;
        }
        offset += advance;
    }
    if (m_attributesSeen > MAX_RECORDED_ATTRIBUTES) {
        iceLog(m_logger, ICE_LOG_ERROR, "large number of STUN attributes received %u (%u,%u)", m_attributesSeen,
               m_class, m_method);
        return false;
    }
    // FINGERPRINT: CRC-32 of the message before the attribute, under the
    // header's length (which covers it), XOR "STUN". A wrong one means the
    // bytes are not the STUN message the sender built: drop it (RFC 5389
    // section 7.3).
    if (afterFingerprint) {
        const uint8_t *value = bytes + fingerprintOffset + STUN_ATTRIBUTE_HEADER_BYTES;
        // The CRC covers everything from the STUN header to the FINGERPRINT attribute. Example: a
        // fingerprint at offset 52 of an unprefixed message covers bytes 0-51.
        const uint32_t expected = stunCrc32(bytes + prefix, fingerprintOffset - prefix) ^ STUN_FINGERPRINT_XOR;
        if (get16(bytes + fingerprintOffset + 2) != 4 || get32(value) != expected) {
            iceLog(m_logger, ICE_LOG_ERROR, "STUN: wrong fingerprint (%u,%u)", m_class, m_method);
            return false;
        }
    }
    return true;
}

// Returns the first recorded attribute of the type. Later duplicates are reachable only through
// countAttributes, forEachAttribute or getAllXorAddresses.
const StunMessage::Recorded *StunMessage::lookup(uint16_t type) const
{
    for (uint32_t i = 0; i < m_recordedCount; ++i)
        if (m_recorded[i].type == type)
            return &m_recorded[i];
    return nullptr;
}

bool StunMessage::find(uint16_t type, const uint8_t **value, uint16_t *length) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr)
        return false;
    *value = r->value;
    *length = r->length;
    return true;
}

bool StunMessage::has(uint16_t type) const { return lookup(type) != nullptr; }

// Copies at most size bytes but returns the full attribute length, so a result above size tells
// the caller the value was cut. A result of 0 means absent or empty.
uint32_t StunMessage::getBytes(uint16_t type, uint8_t *buffer, uint32_t size) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr)
        return 0;
    const uint32_t copy = r->length < size ? r->length : size;
    if (copy > 0)
        std::memcpy(buffer, r->value, copy);
    return r->length;
}

// Like the getters after it, this returns false for an absent or too-short attribute and then
// leaves value untouched.
bool StunMessage::getUint8(uint16_t type, uint8_t *value) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr || r->length < 1)
        return false;
    *value = r->value[0];
    return true;
}

bool StunMessage::getUint16(uint16_t type, uint16_t *value) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr || r->length < 2)
        return false;
    *value = get16(r->value);
    return true;
}

bool StunMessage::getUint32(uint16_t type, uint32_t *value) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr || r->length < 4)
        return false;
    *value = get32(r->value);
    return true;
}

bool StunMessage::getUint64(uint16_t type, uint64_t *value) const
{
    const Recorded *r = lookup(type);
    if (r == nullptr || r->length < 8)
        return false;
    *value = (static_cast<uint64_t>(get32(r->value)) << 32) | get32(r->value + 4);
    return true;
}

bool StunMessage::decodeAddress(const Recorded &attribute, bool xored, IpAddress *address, uint16_t *port) const
{
    // The value must hold the whole address of its family before any byte
    // of it is read.
    if (attribute.length < ADDRESS_V4_VALUE_BYTES)
        return false;
    const uint8_t *v = attribute.value;
    // Any family byte other than 2 is read as IPv4.
    const bool ipv6 = v[1] == FAMILY_IPV6;
    if (ipv6 && attribute.length < ADDRESS_V6_VALUE_BYTES)
        return false;
    const uint32_t count = ipv6 ? 16 : 4;
    std::memset(address, 0, sizeof *address);
    address->type = ipv6 ? IpAddress::IP_ADDRESS_V6 : IpAddress::IP_ADDRESS_V4;
    // XOR decoding mirrors addXorAddress, using the ID stored from the header, cookie bytes first.
    for (uint32_t i = 0; i < count; ++i)
        address->address[i] = static_cast<uint8_t>(v[4 + i] ^ (xored ? m_transactionId[i] : 0));
    *port = static_cast<uint16_t>(get16(v + 2) ^ (xored ? STUN_MAGIC_COOKIE >> 16 : 0));
    return true;
}

bool StunMessage::getAddress(uint16_t type, IpAddress *address, uint16_t *port) const
{
    const Recorded *r = lookup(type);
    return r != nullptr && decodeAddress(*r, false, address, port);
}

bool StunMessage::getXorAddress(uint16_t type, IpAddress *address, uint16_t *port) const
{
    const Recorded *r = lookup(type);
    return r != nullptr && decodeAddress(*r, true, address, port);
}

uint32_t StunMessage::getAllXorAddresses(uint16_t type, IpAddress *addresses, uint16_t *ports, uint32_t max) const
{
    // Only XOR address types are decoded here; any other type gives 0.
    if (type != STUN_ATTR_XOR_PEER_ADDRESS && type != STUN_ATTR_XOR_RELAYED_ADDRESS &&
        type != STUN_ATTR_XOR_MAPPED_ADDRESS && type != STUN_ATTR_MS_XOR_MAPPED_ADDRESS)
        return 0;
    uint32_t found = 0;
    for (uint32_t i = 0; i < m_recordedCount && found < max; ++i) {
        // A malformed entry is skipped without using an output slot.
        if (m_recorded[i].type == type && decodeAddress(m_recorded[i], true, &addresses[found], &ports[found]))
            ++found;
    }
    return found;
}

bool StunMessage::getErrorCode(uint32_t *code, char *reason, uint32_t size) const
{
    const Recorded *r = lookup(STUN_ATTR_ERROR_CODE);
    if (r == nullptr || r->length < 4)
        return false;
    *code = (r->value[2] & 0x07) * 100u + r->value[3];
    if (reason != nullptr && size > 0) {
        // The reason phrase is whatever follows the 4 fixed bytes, cut to size - 1 bytes and
        // NUL-terminated.
        uint32_t n = r->length > 4 ? r->length - 4u : 0u;
        if (n > size - 1)
            n = size - 1;
        std::memcpy(reason, r->value + 4, n);
        reason[n] = '\0';
    }
    return true;
}

// Matches the name exactly, in length and bytes, against the layout that addPercentage writes.
bool StunMessage::getPercentage(const char *name, uint32_t *value) const
{
    const size_t nameLength = std::strlen(name);
    for (uint32_t i = 0; i < m_recordedCount; ++i) {
        const Recorded &r = m_recorded[i];
        if (r.type != STUN_ATTR_ZELTO_PERCENTAGE || r.length < 6)
            continue;
        const uint32_t wireNameLength = get16(r.value + 4);
        // The name length comes from the wire: it must lie inside the value.
        if (wireNameLength > r.length - 6u || wireNameLength != nameLength)
            continue;
        if (std::memcmp(r.value + 6, name, nameLength) == 0) {
            *value = get32(r.value);
            return true;
        }
    }
    return false;
}

// True only when MAGIC-COOKIE holds at least 4 bytes and they equal the Microsoft cookie.
bool StunMessage::hasMsMagicCookie() const
{
    uint32_t value;
    return getUint32(STUN_ATTR_MAGIC_COOKIE, &value) && value == STUN_MS_MAGIC_COOKIE;
}

void StunMessage::getTransactionId(uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    std::memcpy(id, m_transactionId, STUN_TRANSACTION_BYTES);
}

bool StunMessage::matchesTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const
{
    return std::memcmp(id, m_transactionId, STUN_TRANSACTION_BYTES) == 0;
}

const uint8_t *StunMessage::getBody(uint32_t *length) const
{
    // Returns the message without its channel prefix. For a built message m_data is the own
    // buffer; for a parsed one it is the caller's bytes.
    const uint32_t prefix = prefixBytes();
    *length = m_size >= prefix ? m_size - prefix : 0;
    return m_data + (m_size >= prefix ? prefix : 0);
}

// Counts recorded attributes only; parse rejects messages with more than can be recorded.
uint32_t StunMessage::countAttributes(uint16_t type) const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < m_recordedCount; ++i)
        if (m_recorded[i].type == type)
            ++n;
    return n;
}

// Visits the recorded attributes in wire order.
void StunMessage::forEachAttribute(StunAttributeVisitor visitor, void *context) const
{
    for (uint32_t i = 0; i < m_recordedCount; ++i)
        visitor(context, m_recorded[i].type, m_recorded[i].value, m_recorded[i].length);
}

bool StunMessage::verifyMessageIntegrity(const uint8_t *key, uint32_t keyLength, StunIntegrityForm form) const
{
    const Recorded *r = lookup(STUN_ATTR_MESSAGE_INTEGRITY);
    if (r == nullptr || r->length != STUN_HMAC_SHA1_BYTES)
        return false;
    const uint8_t *message = m_data + prefixBytes();
    // hashed is the distance from the STUN header to the MESSAGE-INTEGRITY attribute header, which
    // is exactly what the sender digested.
    const uint32_t hashed = static_cast<uint32_t>(r->value - STUN_ATTRIBUTE_HEADER_BYTES - message);
    const bool microsoft = form == STUN_INTEGRITY_MICROSOFT;
    const uint32_t padded = (hashed + HMAC_BLOCK_BYTES - 1) / HMAC_BLOCK_BYTES * HMAC_BLOCK_BYTES;
    uint8_t header[STUN_HEADER_BYTES];
    // The header is copied so its length field can be set to what the sender used, without
    // touching the received bytes.
    std::memcpy(header, message, STUN_HEADER_BYTES);
    put16(header + 2, integrityLengthField(hashed, microsoft));
    uint8_t digest[STUN_HMAC_SHA1_BYTES];
    HmacSha1 &mac = stunThreadHmac();
    if (!mac.start(key, keyLength) || !mac.update(header, sizeof header) ||
        !mac.update(message + STUN_HEADER_BYTES, hashed - STUN_HEADER_BYTES) ||
        (microsoft && !mac.zeros(padded - hashed)) || !mac.final(digest))
        return false;
    // CRYPTO_memcmp takes the same time wherever the digests differ.
    return CRYPTO_memcmp(digest, r->value, STUN_HMAC_SHA1_BYTES) == 0;
}

uint32_t StunMessage::dump(char *out, uint32_t capacity) const
{
    static const char dashes[] = "--------------------------------";
    size_t used = 0;
    // Each add advances used by what snprintf wanted to write, even past capacity, so the result
    // is the length a large enough buffer would need. With no room left, snprintf gets a null
    // buffer and size 0 and only counts.
    auto add = [&](const char *format, auto... args) {
        const size_t room = used < capacity ? capacity - used : 0;
        const int n = std::snprintf(room > 0 ? out + used : nullptr, room, format, args...);
        if (n > 0)
            used += static_cast<size_t>(n);
    };
    add("\n%s\nSTUN Packet dump\n", dashes);
    add("  Method: %s\n", stunMethodName(m_method));
    add("  Class:  %u\n", m_class);
    add("%s\n", dashes);
    add("Parsed length %u\n", static_cast<unsigned>(m_parsedLength));
    for (uint32_t i = 0; i < m_recordedCount; ++i)
        add("%u. type:0x%04X (%s)\tlen:%u\n", i, m_recorded[i].type, stunAttributeName(m_recorded[i].type),
            static_cast<unsigned>(m_recorded[i].length));
    // When output was cut, the last byte of out is set to the terminating NUL.
    if (capacity > 0 && used >= capacity)
        out[capacity - 1] = '\0';
    return static_cast<uint32_t>(used);
}

const char *StunMessage::methodName() const
{
    // Outside padding mode, which parse leaves on a leading MAGIC-COOKIE attribute, two method
    // numbers go by other names.
    if (!m_paddingMode) {
        if (m_method == STUN_METHOD_REFRESH)
            return "SendData";
        if (m_method == STUN_METHOD_SEND_INDICATION)
            return "SetActiveDest";
    }
    const char *name = stunMethodName(m_method);
    // A method missing from the name table aborts instead of yielding a placeholder.
    if (std::strcmp(name, "unknown") == 0)
        fatal("method in the STUN method table");
    return name;
}

bool stunExtractDataIndication(const uint8_t *bytes, uint32_t length, uint32_t *offset, uint32_t *dataLength)
{
    StunMessage outer;
    // Only a message that parses as a Data indication and carries a DATA attribute is considered.
    if (!outer.parse(bytes, length) || outer.getMethod() != STUN_METHOD_DATA_INDICATION)
        return false;
    // On success offset and dataLength locate the DATA value inside bytes, so the caller reads the
    // payload in place.
    const uint8_t *value;
    uint16_t valueLength;
    if (!outer.find(STUN_ATTR_DATA, &value, &valueLength))
        return false;
    StunMessage inner;
    if (inner.parse(value, valueLength))
        return false;
    *offset = static_cast<uint32_t>(value - bytes);
    *dataLength = valueLength;
    return true;
}

}  // namespace Ice
