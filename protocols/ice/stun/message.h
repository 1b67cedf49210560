#pragma once

// Ice::StunMessage: the one codec of every STUN and TURN message, in the
// RFC 5389 form (attribute values padded to 4 bytes) and the Microsoft form
// (no padding, MAGIC-COOKIE attribute first on TURN requests, its own
// MESSAGE-INTEGRITY length rule).
//
// A message object is reused: reset() (or begin()) before a build, reset()
// then parse() before every read. After parse() the recorded attributes point
// into the received bytes, which must outlive every lookup. One thread at a
// time; no locks.

#include <cstddef>
#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/stun/constants.h"
#include "protocols/ice/stun/integrity.h"

class LoggingInterface;

namespace Ice {

// The message type of a class and a method (RFC 5389 section 6 layout).
uint16_t stunEncodeType(uint32_t messageClass, uint32_t method);
// False when either of the two top bits of type is set (not STUN).
bool stunDecodeType(uint16_t type, uint32_t *messageClass, uint32_t *method);

// "Request", "Indication", "Response", "Error", or "unknown".
const char *stunClassName(uint32_t messageClass);
// The fixed method name, or "unknown" outside the method table.
const char *stunMethodName(uint32_t method);
// The attribute's name, or "unknown".
const char *stunAttributeName(uint32_t type);

// Which MESSAGE-INTEGRITY rule a message follows.
enum StunIntegrityForm : uint32_t {
    STUN_INTEGRITY_RFC5389 = 0,
    STUN_INTEGRITY_MICROSOFT = 1,
};

// Called for each recorded attribute, in wire order.
typedef void (*StunAttributeVisitor)(void *context, uint16_t type, const uint8_t *value, uint16_t length);

class StunMessage {
public:
    static constexpr uint32_t BUFFER_BYTES = 4096;
    static constexpr uint32_t MAX_RECORDED_ATTRIBUTES = 16;

    StunMessage();

    // Optional logger for the parse failures that are logged; not owned.
    void setLogger(LoggingInterface *logger) { m_logger = logger; }

    // ----- building ---------------------------------------------------
    // Each add returns false when the value does not fit in the 4096-byte
    // buffer; the message is then unusable and must be abandoned.

    // Empties the message: zero buffer, nothing recorded, padding mode on,
    // no channel prefix.
    void reset();
    // reset(), then sets the channel prefix so that a following parse()
    // finds the STUN message after a 4-byte ChannelData header.
    void resetForPrefixed(uint16_t channel);
    // Starts a message: clears the buffer and the recorded attributes
    // (the padding mode stays), records the build time, class, method and
    // the 16 bytes of cookie and ID; with a channel (not 0) writes the
    // ChannelData header first. Then the type, a zero length and the ID.
    bool begin(uint32_t messageClass, uint32_t method, const uint8_t id[STUN_TRANSACTION_BYTES],
               uint16_t channel = 0);
    // Padding mode off (Microsoft form); call right after begin().
    void setLegacyMode() { m_paddingMode = false; }

    // Address attribute, plain or XORed. The address must be IPv4 or IPv6
    // (anything else is a broken caller and ends the process).
    bool addAddress(uint16_t type, const IpAddress &address, uint16_t port);
    bool addXorAddress(uint16_t type, const IpAddress &address, uint16_t port);
    // Raw value, zero-padded to 4 when the padding mode is on.
    bool addBytes(uint16_t type, const void *bytes, uint32_t length);
    // Text value (length = text length), padded when the mode is on.
    bool addString(uint16_t type, const char *text, uint32_t length);
    bool addString(uint16_t type, const char *text);
    // Length field = text length rounded up to 4, always zero-padded (the
    // Microsoft USERNAME and CANDIDATE-IDENTIFIER).
    bool addPaddedString(uint16_t type, const char *text, uint32_t length);
    // Integer attributes of 1, 2, 4 and 8 bytes; 1 and 2 are padded when the
    // mode is on.
    bool addUint8(uint16_t type, uint8_t value);
    bool addUint16(uint16_t type, uint16_t value);
    bool addUint32(uint16_t type, uint32_t value);
    bool addUint64(uint16_t type, uint64_t value);
    bool addEmpty(uint16_t type);
    // ERROR-CODE with no reason text; code in 300..699.
    bool addErrorCode(uint32_t code);
    // REQUESTED-ADDRESS-FAMILY: family byte 1 (IPv4) or 2 (IPv6), 3 zero bytes.
    bool addRequestedAddressFamily(bool isIpv4);
    // MS-SEQUENCE-NUMBER: 20-byte connection identifier, 32-bit number.
    bool addMsSequenceNumber(const uint8_t connectionId[STUN_MS_CONNECTION_ID_BYTES], uint32_t number);
    // ZeltoPercentage: value in tenths of a percent, name length, name.
    bool addPercentage(const char *name, uint32_t value);
    // MESSAGE-INTEGRITY over everything so far, RFC 5389 form / Microsoft
    // form (text zero-extended to a multiple of 64 bytes, length field by
    // the rule of the message's class and method).
    bool addMessageIntegrity(const uint8_t *key, uint32_t keyLength);
    bool addLegacyMessageIntegrity(const uint8_t *key, uint32_t keyLength);
    // FINGERPRINT over everything so far; sets the length fields.
    bool addFingerprint();
    // Writes the length fields from the current size.
    void finish();

    // ----- reading ----------------------------------------------------

    // True when bytes hold one well-formed STUN message (the attribute walk
    // is bounded by length, not by the header's length field). Logs only
    // the ordering and attribute-count failures.
    bool parse(const uint8_t *bytes, uint32_t length);

    // First recorded attribute of the type; false when absent.
    bool find(uint16_t type, const uint8_t **value, uint16_t *length) const;
    bool has(uint16_t type) const;
    // Copies at most size bytes; returns the attribute length (0 if absent).
    uint32_t getBytes(uint16_t type, uint8_t *buffer, uint32_t size) const;
    // False when absent or shorter than the integer.
    bool getUint8(uint16_t type, uint8_t *value) const;
    bool getUint16(uint16_t type, uint16_t *value) const;
    bool getUint32(uint16_t type, uint32_t *value) const;
    bool getUint64(uint16_t type, uint64_t *value) const;
    // Address and port; family 2 is IPv6, anything else IPv4. False when
    // absent or when the value is too short for its family.
    bool getAddress(uint16_t type, IpAddress *address, uint16_t *port) const;
    bool getXorAddress(uint16_t type, IpAddress *address, uint16_t *port) const;
    // Every recorded attribute of type (one of XOR-PEER-ADDRESS,
    // XOR-RELAYED-ADDRESS, XOR-MAPPED-ADDRESS, MS-XOR-MAPPED-ADDRESS),
    // decoded, up to max; returns the number stored. Bad values are skipped.
    uint32_t getAllXorAddresses(uint16_t type, IpAddress *addresses, uint16_t *ports, uint32_t max) const;
    // code = class x 100 + number; the reason text (terminated, cut to
    // size - 1) when reason is not null. False when absent or short.
    bool getErrorCode(uint32_t *code, char *reason, uint32_t size) const;
    // The ZeltoPercentage attribute whose name is exactly name.
    bool getPercentage(const char *name, uint32_t *value) const;
    // MAGIC-COOKIE present and holding 0x72C64BC6.
    bool hasMsMagicCookie() const;
    void getTransactionId(uint8_t id[STUN_TRANSACTION_BYTES]) const;
    bool matchesTransaction(const uint8_t id[STUN_TRANSACTION_BYTES]) const;
    const uint8_t *getTransactionIdBytes() const { return m_transactionId; }
    // The message bytes and length without the channel prefix.
    const uint8_t *getBody(uint32_t *length) const;
    uint32_t countAttributes(uint16_t type) const;
    void forEachAttribute(StunAttributeVisitor visitor, void *context) const;
    // Every attribute met by the last parse, recorded or not.
    uint32_t getAttributesSeen() const { return m_attributesSeen; }
    uint32_t getRecordedCount() const { return m_recordedCount; }

    // Recomputes the digest of a parsed message with MESSAGE-INTEGRITY in
    // the given form and compares it in constant time. False when the
    // attribute is absent or the digest differs.
    bool verifyMessageIntegrity(const uint8_t *key, uint32_t keyLength, StunIntegrityForm form) const;

    // The debug dump text, terminated and cut to capacity; returns the
    // length the full text needs.
    uint32_t dump(char *out, uint32_t capacity) const;

    // The method's name in the message's padding mode; a method outside the
    // table is a broken caller and ends the process.
    const char *methodName() const;

    // ----- fields -----------------------------------------------------
    uint32_t getClass() const { return m_class; }
    uint32_t getMethod() const { return m_method; }
    bool isPaddingMode() const { return m_paddingMode; }
    uint16_t getChannelPrefix() const { return m_channel; }
    uint16_t getParsedLength() const { return m_parsedLength; }
    uint64_t getBuildTimeMs() const { return m_buildTimeMs; }
    uint64_t getParseTimeMs() const { return m_parseTimeMs; }
    // Total bytes built so far, channel prefix included (the datagram).
    uint32_t getSize() const { return m_size; }
    const uint8_t *getData() const { return m_data; }

    // Remembered by the connectivity-check builder.
    uint32_t m_sentPriority;
    bool m_sentControlling;
    uint32_t m_connectionId;

private:
    struct Recorded {
        uint16_t type;
        uint16_t length;
        const uint8_t *value;
    };

    uint32_t prefixBytes() const { return m_channel != 0 ? 4u : 0u; }
    uint32_t step(uint32_t length) const { return m_paddingMode ? (length + 3u) & ~3u : length; }
    // Appends one attribute: header with lengthField, valueLength bytes of
    // value (null: zeros), then zeros up to paddedLength.
    bool append(uint16_t type, uint16_t lengthField, const void *value, uint32_t valueLength, uint32_t paddedLength);
    void setLengthFields(uint32_t messageBytes);
    bool appendIntegrity(const uint8_t *key, uint32_t keyLength, bool microsoft);
    uint32_t integrityLengthField(uint32_t hashedBytes, bool microsoft) const;
    bool decodeAddress(const Recorded &attribute, bool xored, IpAddress *address, uint16_t *port) const;
    const Recorded *lookup(uint16_t type) const;

    uint8_t m_buffer[BUFFER_BYTES];
    const uint8_t *m_data;  // own buffer while building, received bytes after parse
    uint32_t m_size;        // bytes written, or received length after parse
    bool m_paddingMode;
    uint64_t m_buildTimeMs;
    uint64_t m_parseTimeMs;
    uint16_t m_parsedLength;
    uint32_t m_class;
    uint32_t m_method;
    uint8_t m_transactionId[STUN_TRANSACTION_BYTES];
    uint16_t m_channel;
    Recorded m_recorded[MAX_RECORDED_ATTRIBUTES];
    uint8_t m_recordedCount;
    uint32_t m_attributesSeen;
    LoggingInterface *m_logger;
};

// Millisecond clock used for build and parse times; by default a monotonic
// clock. Tests install a manual one. Set before any message is built.
typedef uint64_t (*StunClockFunction)();
void stunSetClock(StunClockFunction clock);
uint64_t stunNowMs();

// The offset and length of the DATA attribute of a Data indication (method
// 7) whose data is not itself a STUN message. False otherwise.
bool stunExtractDataIndication(const uint8_t *bytes, uint32_t length, uint32_t *offset, uint32_t *dataLength);

}  // namespace Ice
