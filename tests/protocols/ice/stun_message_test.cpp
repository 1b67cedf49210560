/*
 * Unit tests for the STUN layer: the CRC-32, HMAC-SHA1 and transaction-id helpers, type packing,
 * parsing of the RFC 5769 sample messages, building in both RFC 5389 and legacy Microsoft form,
 * parse limits and attribute order, channel-prefixed framing, names and dump, and the
 * binding-answer and data-indication helpers. Most tests build a message with begin, add calls and
 * finish, then feed getData and getSize to parse on another StunMessage and read the fields back.
 * Rejections are also checked through CapturingLogger, which counts log lines by their exact
 * format string.
 */
#include "protocols/ice/stun/binding_answer.h"
#include "protocols/ice/stun/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/protocols/ice/kit/capturing_logger.h"
#include "tests/protocols/ice/kit/test_address.h"
#include "tests/protocols/ice/stun_vectors.h"

using namespace Ice;
using IceTestKit::makeAddress;
using IceTestKit::sameAddress;

namespace {

// Transaction bytes for built messages; the first four bytes are what stunNewTransactionId writes
// at the start of every new id (checked below), and the other twelve are just distinct.
const uint8_t kId[STUN_TRANSACTION_BYTES] = {0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// Turns a C string into key bytes; len gives its strlen, so the terminator is never part of a key.
const uint8_t *key(const char *text) { return reinterpret_cast<const uint8_t *>(text); }
uint32_t len(const char *text) { return static_cast<uint32_t>(std::strlen(text)); }

// Lowercase hex, high nibble first, two characters per byte (0xb6 gives "b6"), to compare digests
// with the expected strings.
std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

TEST(StunCryptoTest, Crc32OfCheckString)
{
    const char text[] = "123456789";
    // CRC-32 of "123456789" is the standard check value 0xCBF43926; the length is 9 so the
    // terminator is left out.
    EXPECT_EQ(0xCBF43926u, stunCrc32(reinterpret_cast<const uint8_t *>(text), 9));
}

TEST(StunCryptoTest, HmacSha1Rfc2202Vectors)
{
    struct Case {
        std::vector<uint8_t> key;
        std::vector<uint8_t> data;
        const char *digest;
    };
    const std::string hiThere = "Hi There";
    const std::string jefe = "what do ya want for nothing?";
    const std::string large = "Test Using Larger Than Block-Size Key - Hash Key First";
    const Case cases[] = {
        {std::vector<uint8_t>(20, 0x0b), {hiThere.begin(), hiThere.end()}, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {{'J', 'e', 'f', 'e'}, {jefe.begin(), jefe.end()}, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        // A key longer than the block is hashed first.
        {std::vector<uint8_t>(80, 0xaa), {large.begin(), large.end()}, "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
    };
    // Twice over, so that a key repeated from the previous digest is used
    // as well as a new one.
    for (const Case &c : {cases[0], cases[0], cases[1], cases[2], cases[2], cases[3], cases[3], cases[1]}) {
        // The digest string names the case in a failure message, since the list repeats cases.
        SCOPED_TRACE(c.digest);
        uint8_t digest[STUN_HMAC_SHA1_BYTES];
        ASSERT_TRUE(stunHmacSha1(c.key.data(), static_cast<uint32_t>(c.key.size()), c.data.data(), c.data.size(),
                                 digest));
        EXPECT_EQ(c.digest, hex(digest, sizeof digest));
    }
}

TEST(StunCryptoTest, TransactionIdsStartWithCookieAndDiffer)
{
    uint8_t a[16], b[16];
    // Only a is compared with kId's first four bytes; b's last twelve bytes must differ from a's,
    // which two random ids do with near certainty.
    ASSERT_TRUE(stunNewTransactionId(a));
    ASSERT_TRUE(stunNewTransactionId(b));
    EXPECT_EQ(0, std::memcmp(a, kId, 4));
    EXPECT_NE(0, std::memcmp(a + 4, b + 4, 12));
}

TEST(StunTypeTest, EncodeDecodeRoundTrip)
{
    // Class bits sit at 0x0010 and 0x0100 with the method bits around them: success class with
    // method 1 gives 0x0101, and error class with method 3 gives 0x0110 | 0x0003 = 0x0113.
    EXPECT_EQ(0x0001, stunEncodeType(STUN_CLASS_REQUEST, STUN_METHOD_BINDING));
    EXPECT_EQ(0x0011, stunEncodeType(STUN_CLASS_INDICATION, STUN_METHOD_BINDING));
    EXPECT_EQ(0x0101, stunEncodeType(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING));
    EXPECT_EQ(0x0113, stunEncodeType(STUN_CLASS_ERROR, STUN_METHOD_ALLOCATE));
    EXPECT_EQ(0x0017, stunEncodeType(STUN_CLASS_INDICATION, STUN_METHOD_DATA_INDICATION));
    EXPECT_EQ(0x0115, stunEncodeType(STUN_CLASS_SUCCESS | 1, STUN_METHOD_MS_DATA_INDICATION));
    // Steps of 7 through all 12-bit methods with each of the four classes, so every class and a
    // spread of methods must decode back unchanged.
    for (uint32_t method = 0; method < 0x1000; method += 7)
        for (uint32_t cls = 0; cls < 4; ++cls) {
            uint32_t c, m;
            ASSERT_TRUE(stunDecodeType(stunEncodeType(cls, method), &c, &m));
            EXPECT_EQ(cls, c);
            EXPECT_EQ(method, m);
        }
    uint32_t c, m;
    // Types with either of the top two bits set are not STUN types, so decoding must fail.
    EXPECT_FALSE(stunDecodeType(0x4001, &c, &m));
    EXPECT_FALSE(stunDecodeType(0x8001, &c, &m));
}

TEST(StunRfc5769Test, SampleRequest)
{
    StunMessage m;
    ASSERT_TRUE(m.parse(StunVectors::kSampleRequest, sizeof StunVectors::kSampleRequest));
    EXPECT_EQ(STUN_CLASS_REQUEST, m.getClass());
    EXPECT_EQ(STUN_METHOD_BINDING, m.getMethod());
    // The sample's parsed length and the count of recorded attributes must both match what this
    // parser reports for it.
    EXPECT_EQ(88, m.getParsedLength());
    EXPECT_EQ(6u, m.getRecordedCount());
    uint32_t priority = 0;
    ASSERT_TRUE(m.getUint32(STUN_ATTR_PRIORITY, &priority));
    EXPECT_EQ(0x6e0001ffu, priority);
    uint64_t tieBreaker = 0;
    ASSERT_TRUE(m.getUint64(STUN_ATTR_ICE_CONTROLLED, &tieBreaker));
    EXPECT_EQ(0x932ff9b151263b36ull, tieBreaker);
    char user[16] = {};
    // getBytes returns the value length (9) and copies it; the zeroed 16-byte buffer leaves a
    // terminator for EXPECT_STREQ.
    EXPECT_EQ(9u, m.getBytes(STUN_ATTR_USERNAME, reinterpret_cast<uint8_t *>(user), sizeof user));
    EXPECT_STREQ("evtj:h6vY", user);
    EXPECT_TRUE(m.verifyMessageIntegrity(key(StunVectors::kSampleRequestPassword),
                                         len(StunVectors::kSampleRequestPassword), STUN_INTEGRITY_RFC5389));
    // A wrong password must fail, so the check above proves the key is really used.
    EXPECT_FALSE(m.verifyMessageIntegrity(key("wrong"), 5, STUN_INTEGRITY_RFC5389));
    uint32_t fingerprint = 0;
    ASSERT_TRUE(m.getUint32(STUN_ATTR_FINGERPRINT, &fingerprint));
    // The fingerprint covers every byte before the FINGERPRINT attribute, whose 4-byte header and
    // 4-byte value are the last 8 bytes, XORed with the fixed constant.
    EXPECT_EQ(fingerprint, stunCrc32(StunVectors::kSampleRequest, sizeof StunVectors::kSampleRequest - 8) ^
                               STUN_FINGERPRINT_XOR);
}

TEST(StunRfc5769Test, SampleResponsesDecodeXorMappedAddress)
{
    struct Case {
        const char *name;
        const uint8_t *bytes;
        uint32_t size;
        const char *address;
    } cases[] = {
        {"ipv4", StunVectors::kSampleIpv4Response, sizeof StunVectors::kSampleIpv4Response, "192.0.2.1"},
        {"ipv6", StunVectors::kSampleIpv6Response, sizeof StunVectors::kSampleIpv6Response,
         "2001:db8:1234:5678:11:2233:4455:6677"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        ASSERT_TRUE(m.parse(c.bytes, c.size));
        EXPECT_EQ(STUN_CLASS_SUCCESS, m.getClass());
        IpAddress address;
        uint16_t port = 0;
        // The address and port come out of the XOR encoding, so both the IPv4 and the IPv6 sample
        // must give the real port 32853.
        ASSERT_TRUE(m.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &address, &port));
        EXPECT_TRUE(sameAddress(makeAddress(c.address), address));
        EXPECT_EQ(32853, port);
        EXPECT_TRUE(m.verifyMessageIntegrity(key(StunVectors::kSampleResponsePassword),
                                             len(StunVectors::kSampleResponsePassword), STUN_INTEGRITY_RFC5389));
        uint32_t fingerprint = 0;
        ASSERT_TRUE(m.getUint32(STUN_ATTR_FINGERPRINT, &fingerprint));
        EXPECT_EQ(fingerprint, stunCrc32(c.bytes, c.size - 8) ^ STUN_FINGERPRINT_XOR);
    }
}

TEST(StunRfc5769Test, LongTermRequestVerifiesWithDerivedKey)
{
    StunMessage m;
    ASSERT_TRUE(m.parse(StunVectors::kSampleLongTermRequest, sizeof StunVectors::kSampleLongTermRequest));
    uint8_t user[32], realm[32];
    // Value lengths 18 and 11 fit the 32-byte buffers; the key is derived from exactly those bytes
    // and the sample password.
    const uint32_t userLength = m.getBytes(STUN_ATTR_USERNAME, user, sizeof user);
    const uint32_t realmLength = m.getBytes(STUN_ATTR_REALM, realm, sizeof realm);
    EXPECT_EQ(18u, userLength);
    EXPECT_EQ(11u, realmLength);
    uint8_t longTermKey[STUN_LONG_TERM_KEY_BYTES];
    ASSERT_TRUE(stunLongTermKey(user, userLength, realm, realmLength, key(StunVectors::kSampleLongTermPassword),
                                len(StunVectors::kSampleLongTermPassword), longTermKey));
    EXPECT_TRUE(m.verifyMessageIntegrity(longTermKey, sizeof longTermKey, STUN_INTEGRITY_RFC5389));
}

TEST(StunRfc5769Test, RebuiltSampleResponseHasSameFields)
{
    // Our builder pads with zeros; the fields must still come out the same.
    StunMessage built;
    // The 16 bytes after the type and length (cookie plus transaction id) are taken from the
    // sample, so the header can match byte for byte.
    built.begin(STUN_CLASS_SUCCESS, STUN_METHOD_BINDING, StunVectors::kSampleIpv4Response + 4);
    ASSERT_TRUE(built.addString(STUN_ATTR_SOFTWARE, "test vector"));
    ASSERT_TRUE(built.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress("192.0.2.1"), 32853));
    ASSERT_TRUE(built.addMessageIntegrity(key(StunVectors::kSampleResponsePassword),
                                          len(StunVectors::kSampleResponsePassword)));
    ASSERT_TRUE(built.addFingerprint());
    built.finish();
    ASSERT_EQ(sizeof StunVectors::kSampleIpv4Response, built.getSize());
    // Header and the XOR-MAPPED-ADDRESS attribute are byte-identical.
    EXPECT_EQ(0, std::memcmp(built.getData(), StunVectors::kSampleIpv4Response, 20));
    // Offset 36 is 20 header bytes plus SOFTWARE's 4-byte header and "test vector" (11 bytes
    // padded to 12); the 12 bytes compared are XOR-MAPPED-ADDRESS's header and value. The padding
    // bytes in between may differ, so the integrity value is checked by verifying it, not by
    // comparing bytes.
    EXPECT_EQ(0, std::memcmp(built.getData() + 36, StunVectors::kSampleIpv4Response + 36, 12));
    StunMessage parsed;
    ASSERT_TRUE(parsed.parse(built.getData(), built.getSize()));
    EXPECT_TRUE(parsed.verifyMessageIntegrity(key(StunVectors::kSampleResponsePassword),
                                              len(StunVectors::kSampleResponsePassword), STUN_INTEGRITY_RFC5389));
    uint32_t fingerprint = 0;
    ASSERT_TRUE(parsed.getUint32(STUN_ATTR_FINGERPRINT, &fingerprint));
    EXPECT_EQ(fingerprint, stunCrc32(built.getData(), built.getSize() - 8) ^ STUN_FINGERPRINT_XOR);
}

TEST(StunBuildTest, AttributesRoundTripInBothForms)
{
    // The legacy form starts with a MAGIC-COOKIE attribute; the parser must then report the cookie
    // and leave padding mode, while the RFC 5389 form stays padded.
    for (bool microsoft : {false, true}) {
        SCOPED_TRACE(microsoft ? "microsoft" : "rfc5389");
        StunMessage m;
        m.begin(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, kId);
        if (microsoft) {
            m.setLegacyMode();
            ASSERT_TRUE(m.addUint32(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE));
        }
        ASSERT_TRUE(m.addString(STUN_ATTR_USERNAME, "alice"));
        ASSERT_TRUE(m.addUint8(STUN_ATTR_EVEN_PORT, STUN_EVEN_PORT_RESERVE));
        ASSERT_TRUE(m.addUint16(STUN_ATTR_CHANNEL_NUMBER, 0x4001));
        ASSERT_TRUE(m.addXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, makeAddress("2001:db8::7"), 4000));
        ASSERT_TRUE(m.addAddress(STUN_ATTR_ALTERNATE_SERVER, makeAddress("10.1.2.3"), 3478));
        ASSERT_TRUE(m.addPercentage("cur", 456));
        ASSERT_TRUE(m.addErrorCode(438));
        ASSERT_TRUE(m.addEmpty(STUN_ATTR_USE_CANDIDATE));
        m.finish();

        StunMessage p;
        ASSERT_TRUE(p.parse(m.getData(), m.getSize()));
        EXPECT_EQ(microsoft, p.hasMsMagicCookie());
        EXPECT_EQ(!microsoft, p.isPaddingMode());
        char user[8] = {};
        EXPECT_EQ(5u, p.getBytes(STUN_ATTR_USERNAME, reinterpret_cast<uint8_t *>(user), sizeof user));
        EXPECT_STREQ("alice", user);
        uint8_t even = 0;
        ASSERT_TRUE(p.getUint8(STUN_ATTR_EVEN_PORT, &even));
        EXPECT_EQ(0x80, even);
        uint16_t channel = 0;
        ASSERT_TRUE(p.getUint16(STUN_ATTR_CHANNEL_NUMBER, &channel));
        EXPECT_EQ(0x4001, channel);
        IpAddress a;
        uint16_t port;
        ASSERT_TRUE(p.getXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, &a, &port));
        EXPECT_TRUE(sameAddress(makeAddress("2001:db8::7"), a));
        EXPECT_EQ(4000, port);
        ASSERT_TRUE(p.getAddress(STUN_ATTR_ALTERNATE_SERVER, &a, &port));
        EXPECT_TRUE(sameAddress(makeAddress("10.1.2.3"), a));
        EXPECT_EQ(3478, port);
        uint32_t value = 0;
        // Percentage names must match exactly: the prefix "cu" and another name both fail.
        EXPECT_TRUE(p.getPercentage("cur", &value));
        EXPECT_EQ(456u, value);
        EXPECT_FALSE(p.getPercentage("cu", &value));
        EXPECT_FALSE(p.getPercentage("avg", &value));
        uint32_t code = 0;
        ASSERT_TRUE(p.getErrorCode(&code, nullptr, 0));
        EXPECT_EQ(438u, code);
        EXPECT_TRUE(p.has(STUN_ATTR_USE_CANDIDATE));
    }
}

TEST(StunParseTest, MagicCookieFirstSwitchesToUnpaddedSteps)
{
    // MAGIC-COOKIE, USERNAME "abcde" (5 bytes, no padding), LIFETIME.
    // clang-format off
    const uint8_t unpadded[] = {
        0x00, 0x03, 0x00, 0x19, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        0x00, 0x0F, 0x00, 0x04, 0x72, 0xC6, 0x4B, 0xC6,
        0x00, 0x06, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e',
        0x00, 0x0D, 0x00, 0x04, 0x00, 0x00, 0x02, 0x58,
    };
    // clang-format on
    StunMessage m;
    // The header length 0x19 (25) is 8 + 9 + 8: the cookie attribute, USERNAME with no padding
    // after its 5 bytes, and LIFETIME with value 0x0258 = 600.
    ASSERT_TRUE(m.parse(unpadded, sizeof unpadded));
    uint32_t lifetime = 0;
    ASSERT_TRUE(m.getUint32(STUN_ATTR_LIFETIME, &lifetime));
    EXPECT_EQ(600u, lifetime);
    EXPECT_FALSE(m.isPaddingMode());

    // The same bytes without the first attribute are walked in padded steps:
    // USERNAME then takes 8 bytes and the walk runs off the datagram.
    std::vector<uint8_t> without(unpadded, unpadded + 20);
    // Drops bytes 20 to 27, the cookie attribute, so USERNAME becomes the first attribute.
    without.insert(without.end(), unpadded + 28, unpadded + sizeof unpadded);
    // New header length: 37 bytes minus the 20-byte header gives 17.
    without[3] = static_cast<uint8_t>(without.size() - 20);
    StunMessage n;
    EXPECT_FALSE(n.parse(without.data(), static_cast<uint32_t>(without.size())));
}

TEST(StunParseTest, CookieRequiredExceptForMicrosoftDataIndication)
{
    // A 20-byte header of type 0x0115 with length 0 and no cookie in bytes 4 to 7 must still
    // parse.
    uint8_t bytes[20] = {0x01, 0x15, 0x00, 0x00, 0xDE, 0xAD, 0xBE, 0xEF};
    StunMessage m;
    EXPECT_TRUE(m.parse(bytes, sizeof bytes));
    bytes[1] = 0x01;  // Binding success response without the cookie
    // The same header as type 0x0101 must be rejected, so the exemption depends on the type alone.
    EXPECT_FALSE(m.parse(bytes, sizeof bytes));
}

TEST(StunParseTest, AttributeCountLimit)
{
    for (uint32_t count : {16u, 17u}) {
        SCOPED_TRACE(count);
        StunMessage m;
        m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
        for (uint32_t i = 0; i < count; ++i)
            ASSERT_TRUE(m.addUint32(STUN_ATTR_PRIORITY, i));
        m.finish();
        IceTestKit::CapturingLogger logger;
        StunMessage p;
        p.setLogger(&logger);
        // Sixteen attributes pass and seventeen fail with one log line; getAttributesSeen still
        // reports every attribute seen, even in the rejected case.
        EXPECT_EQ(count <= 16, p.parse(m.getData(), m.getSize()));
        EXPECT_EQ(count <= 16 ? 0u : 1u, logger.count("large number of STUN attributes received %u (%u,%u)"));
        EXPECT_EQ(count, p.getAttributesSeen());
    }
}

TEST(StunParseTest, OrderAfterIntegrityAndFingerprint)
{
    struct Case {
        const char *name;
        bool integrityFirst;
        uint16_t trailing;
        bool ok;
        const char *log;
    } cases[] = {
        {"fingerprint after integrity", true, STUN_ATTR_FINGERPRINT, true, nullptr},
        {"priority after integrity", true, STUN_ATTR_PRIORITY, false,
         "STUN: non-fingerprint attribute 0x%0X after message integrity"},
        {"priority after fingerprint", false, STUN_ATTR_PRIORITY, false, "STUN: attribute 0x%0X after fingerprint"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
        if (c.integrityFirst)
            ASSERT_TRUE(m.addMessageIntegrity(key("pw"), 2));
        else
            ASSERT_TRUE(m.addFingerprint());
        // A fingerprint is a real one: a wrong one would drop the message.
        if (c.trailing == STUN_ATTR_FINGERPRINT)
            ASSERT_TRUE(m.addFingerprint());
        else
            ASSERT_TRUE(m.addUint32(c.trailing, 1));
        m.finish();
        IceTestKit::CapturingLogger logger;
        StunMessage p;
        p.setLogger(&logger);
        // After MESSAGE-INTEGRITY only FINGERPRINT may follow, and after FINGERPRINT nothing may;
        // each refusal logs its own line exactly once.
        EXPECT_EQ(c.ok, p.parse(m.getData(), m.getSize()));
        if (c.log != nullptr) {
            EXPECT_EQ(1u, logger.count(c.log));
        }
    }
}

TEST(StunParseTest, WalksToTheHeaderLengthAndRejectsShortOrTruncated)
{
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
    m.addUint32(STUN_ATTR_PRIORITY, 7);
    m.finish();
    std::vector<uint8_t> longer(m.getData(), m.getData() + m.getSize());
    // An attribute beyond the header's length field, inside the datagram,
    // is not part of the message.
    const uint8_t extra[] = {0x00, 0x0D, 0x00, 0x04, 0, 0, 0, 9};
    // The appended 8 bytes are a LIFETIME attribute with value 9 that the header's length does not
    // count.
    longer.insert(longer.end(), extra, extra + sizeof extra);
    StunMessage p;
    ASSERT_TRUE(p.parse(longer.data(), static_cast<uint32_t>(longer.size())));
    EXPECT_FALSE(p.has(STUN_ATTR_LIFETIME));
    uint32_t priority = 0;
    EXPECT_TRUE(p.getUint32(STUN_ATTR_PRIORITY, &priority));
    EXPECT_EQ(7u, priority);
    // The header claims more than was received.
    EXPECT_FALSE(p.parse(m.getData(), m.getSize() - 1));
    // Three bytes are not even a full header.
    EXPECT_FALSE(p.parse(m.getData(), 3));
    // An attribute whose value runs past the header's length.
    std::vector<uint8_t> overrun(m.getData(), m.getData() + m.getSize());
    overrun[3] -= 4;  // the length field now ends inside PRIORITY's value
    // With the length at 4, PRIORITY's 4-byte header fills the message and its 4-byte value would
    // run past it.
    EXPECT_FALSE(p.parse(overrun.data(), static_cast<uint32_t>(overrun.size())));
}

TEST(StunParseTest, WrongFingerprintDropsTheMessage)
{
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
    m.addUint32(STUN_ATTR_PRIORITY, 7);
    ASSERT_TRUE(m.addMessageIntegrity(key("pw"), 2));
    ASSERT_TRUE(m.addFingerprint());
    m.finish();
    const std::vector<uint8_t> good(m.getData(), m.getData() + m.getSize());
    struct Case {
        const char *name;
        size_t offset;  // byte flipped, from the start
        bool ok;
    } cases[] = {
        {"intact", 0, true},
        {"fingerprint value", good.size() - 1, false},
        {"priority value", STUN_HEADER_BYTES + STUN_ATTRIBUTE_HEADER_BYTES + 3, false},
        {"transaction id", 10, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        // Offset 0 marks the untouched case, so byte 0 itself is never flipped.
        if (c.offset != 0)
            bytes[c.offset] ^= 0x01;
        IceTestKit::CapturingLogger logger;
        StunMessage p;
        p.setLogger(&logger);
        EXPECT_EQ(c.ok, p.parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
        // Every flip is reported as a wrong fingerprint, once, so the fingerprint check catches it
        // before anything else logs.
        EXPECT_EQ(c.ok ? 0u : 1u, logger.count("STUN: wrong fingerprint (%u,%u)"));
    }
}

TEST(StunParseTest, TrailingEmptyAttributeIsRead)
{
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
    m.addEmpty(STUN_ATTR_USE_CANDIDATE);
    m.finish();
    StunMessage p;
    // The message ends with a zero-length value, so the walk must still read an attribute whose 4
    // header bytes are all that is left.
    ASSERT_TRUE(p.parse(m.getData(), m.getSize()));
    EXPECT_TRUE(p.has(STUN_ATTR_USE_CANDIDATE));
}

TEST(StunParseTest, AddressValuesAreCheckedAgainstTheirFamily)
{
    // clang-format off
    const uint8_t ipv6TooShort[] = {
        0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        0x00, 0x20, 0x00, 0x08, 0x00, 0x02, 0x12, 0x34, 1, 2, 3, 4,   // family 2 in 8 bytes
    };
    const uint8_t ipv4TooShort[] = {
        0x01, 0x01, 0x00, 0x08, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        0x00, 0x01, 0x00, 0x04, 0x00, 0x01, 0x12, 0x34,               // family 1 in 4 bytes
    };
    const uint8_t percentageNameTooLong[] = {
        0x01, 0x01, 0x00, 0x0C, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
        0x90, 0x01, 0x00, 0x08, 0, 0, 0, 5, 0xFF, 0xFF, 'c', 'u',     // name length 65535
    };
    // clang-format on
    StunMessage p;
    IpAddress a;
    uint16_t port;
    // Parse only walks the attributes, so each short value is accepted here and refused by the
    // getter that reads it.
    ASSERT_TRUE(p.parse(ipv6TooShort, sizeof ipv6TooShort));
    EXPECT_FALSE(p.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &a, &port));
    // getAllXorAddresses skips the short value too and reports 0 addresses found.
    EXPECT_EQ(0u, p.getAllXorAddresses(STUN_ATTR_XOR_MAPPED_ADDRESS, &a, &port, 1));
    ASSERT_TRUE(p.parse(ipv4TooShort, sizeof ipv4TooShort));
    EXPECT_FALSE(p.getAddress(STUN_ATTR_MAPPED_ADDRESS, &a, &port));
    ASSERT_TRUE(p.parse(percentageNameTooLong, sizeof percentageNameTooLong));
    uint32_t value;
    // The declared name length is far longer than the bytes left in the 8-byte value, so the
    // lookup must fail instead of reading past it.
    EXPECT_FALSE(p.getPercentage("cu", &value));
}

TEST(StunBuildTest, ChannelPrefixFraming)
{
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId, 0x4001);
    // 40 bytes of attributes make a 60-byte STUN message.
    ASSERT_TRUE(m.addBytes(STUN_ATTR_DATA, std::string(36, 'x').data(), 36));
    m.finish();
    // 36 data bytes plus a 4-byte attribute header give 40 bytes of attributes; 20 header bytes
    // make 60, and the 4-byte channel prefix makes 64.
    ASSERT_EQ(64u, m.getSize());
    const uint8_t *d = m.getData();
    EXPECT_EQ(0x40, d[0]);
    EXPECT_EQ(0x01, d[1]);
    EXPECT_EQ(0x00, d[2]);
    // The prefix holds channel 0x4001 and length 0x3C (60), the STUN message without the prefix.
    EXPECT_EQ(0x3C, d[3]);
    // The STUN header's own length field, 4 bytes further on at offsets 6 and 7, counts only the
    // 40 attribute bytes.
    EXPECT_EQ(40, (d[6] << 8) | d[7]);

    // Integrity and fingerprint cover the STUN message without the header.
    StunMessage s;
    s.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId, 0x4001);
    ASSERT_TRUE(s.addMessageIntegrity(key("pw"), 2));
    ASSERT_TRUE(s.addFingerprint());
    s.finish();
    StunMessage p;
    // Tells the parser to expect the 4-byte prefix for channel 0x4001 before the STUN header.
    p.resetForPrefixed(0x4001);
    ASSERT_TRUE(p.parse(s.getData(), s.getSize()));
    EXPECT_TRUE(p.verifyMessageIntegrity(key("pw"), 2, STUN_INTEGRITY_RFC5389));
    uint32_t bodyLength = 0;
    const uint8_t *body = p.getBody(&bodyLength);
    EXPECT_EQ(s.getSize() - 4, bodyLength);
    uint32_t fingerprint = 0;
    ASSERT_TRUE(p.getUint32(STUN_ATTR_FINGERPRINT, &fingerprint));
    // The fingerprint covers the body without its last 8 bytes, the FINGERPRINT attribute itself.
    EXPECT_EQ(fingerprint, stunCrc32(body, bodyLength - 8) ^ STUN_FINGERPRINT_XOR);
}

TEST(StunBuildTest, MicrosoftIntegrityHashesPaddedText)
{
    // A Binding request of 100 bytes before integrity is hashed as 128 bytes
    // with a length field of 112.
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
    m.setLegacyMode();
    ASSERT_TRUE(m.addBytes(STUN_ATTR_USERNAME, std::string(76, 'u').data(), 76));
    // 20 header bytes plus a 4-byte attribute header plus 76 bytes of username give 100.
    ASSERT_EQ(100u, m.getSize());
    std::vector<uint8_t> text(m.getData(), m.getData() + 100);
    text.resize(128, 0);
    text[2] = 0;
    text[3] = 112;
    uint8_t expected[STUN_HMAC_SHA1_BYTES];
    ASSERT_TRUE(stunHmacSha1(key("pw"), 2, text.data(), text.size(), expected));
    ASSERT_TRUE(m.addLegacyMessageIntegrity(key("pw"), 2));
    // The HMAC value starts at 104, just past the 4-byte header of the integrity attribute
    // appended at 100.
    EXPECT_EQ(0, std::memcmp(m.getData() + 104, expected, sizeof expected));
    ASSERT_TRUE(m.addFingerprint());
    m.finish();

    StunMessage p;
    ASSERT_TRUE(p.parse(m.getData(), m.getSize()));
    EXPECT_TRUE(p.verifyMessageIntegrity(key("pw"), 2, STUN_INTEGRITY_MICROSOFT));
    // The RFC 5389 check hashes different text, so the same key must fail there.
    EXPECT_FALSE(p.verifyMessageIntegrity(key("pw"), 2, STUN_INTEGRITY_RFC5389));
}

TEST(StunBuildTest, MicrosoftIntegrityLengthRules)
{
    struct Case {
        const char *name;
        uint32_t cls, method;
    } cases[] = {
        {"binding response", STUN_CLASS_SUCCESS, STUN_METHOD_BINDING},
        {"allocate request", STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE},
        {"binding request", STUN_CLASS_REQUEST, STUN_METHOD_BINDING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StunMessage m;
        m.begin(c.cls, c.method, kId);
        m.setLegacyMode();
        ASSERT_TRUE(m.addUint32(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE));
        ASSERT_TRUE(m.addLegacyMessageIntegrity(key("k"), 1));
        m.finish();
        StunMessage p;
        ASSERT_TRUE(p.parse(m.getData(), m.getSize()));
        // For each of the three class and method pairs, the right key must verify and a wrong one
        // must not.
        EXPECT_TRUE(p.verifyMessageIntegrity(key("k"), 1, STUN_INTEGRITY_MICROSOFT));
        EXPECT_FALSE(p.verifyMessageIntegrity(key("x"), 1, STUN_INTEGRITY_MICROSOFT));
    }
}

TEST(StunBuildTest, WritesThatDoNotFitFail)
{
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_ALLOCATE, kId);
    std::vector<uint8_t> big(4072, 0);
    ASSERT_TRUE(m.addBytes(STUN_ATTR_DATA, big.data(), 4068));  // 20 + 4 + 4068 = 4092
    // 4092 bytes are used: an 8-byte attribute would make 4100 and is refused, while a 4-byte
    // empty one fits at 4096.
    EXPECT_FALSE(m.addUint32(STUN_ATTR_LIFETIME, 1));
    EXPECT_TRUE(m.addEmpty(STUN_ATTR_USE_CANDIDATE));
    // With the message full at 4096, neither integrity nor fingerprint has room.
    EXPECT_FALSE(m.addMessageIntegrity(key("k"), 1));
    EXPECT_FALSE(m.addFingerprint());
}

TEST(StunMessageTest, NamesAndDump)
{
    EXPECT_STREQ("Response", stunClassName(2));
    EXPECT_STREQ("unknown", stunClassName(4));
    EXPECT_STREQ("ChannelBind", stunMethodName(9));
    EXPECT_STREQ("XorMappedAddress", stunAttributeName(0x0020));
    EXPECT_STREQ("unknown", stunAttributeName(0x7777));
    StunMessage m;
    m.begin(STUN_CLASS_REQUEST, STUN_METHOD_REFRESH, kId);
    EXPECT_STREQ("Refresh", m.methodName());
    m.setLegacyMode();
    // In legacy mode the same method code is named SendData instead of Refresh.
    EXPECT_STREQ("SendData", m.methodName());

    StunMessage p;
    ASSERT_TRUE(p.parse(StunVectors::kSampleIpv4Response, sizeof StunVectors::kSampleIpv4Response));
    char text[512];
    const uint32_t n = p.dump(text, sizeof text);
    // dump returns the length of the full text, which fits in 512 bytes here.
    EXPECT_LT(n, sizeof text);
    EXPECT_NE(nullptr, std::strstr(text, "STUN Packet dump\n  Method: Binding\n  Class:  2\n"));
    EXPECT_NE(nullptr, std::strstr(text, "1. type:0x0020 (XorMappedAddress)\tlen:8\n"));
    char small[8];
    // With an 8-byte buffer the return is still the full length, and the text is cut with a
    // terminator in the last byte.
    EXPECT_EQ(n, p.dump(small, sizeof small));
    EXPECT_EQ('\0', small[7]);
}

TEST(StunMessageTest, AnswerBindingRequestAndExtractData)
{
    StunMessage request;
    request.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, kId);
    request.finish();
    struct Sent {
        std::vector<uint8_t> bytes;
    } sent;
    auto send = [](void *context, const uint8_t *bytes, uint32_t length) {
        static_cast<Sent *>(context)->bytes.assign(bytes, bytes + length);
        return true;
    };
    // The answer goes out through the callback, with &sent as its context; the mapped address
    // comes from the source given here, so the port must read back as 5000.
    ASSERT_TRUE(stunAnswerBindingRequest(request.getData(), request.getSize(), makeAddress("198.51.100.9"), 5000,
                                         send, &sent));
    StunMessage answer;
    ASSERT_TRUE(answer.parse(sent.bytes.data(), static_cast<uint32_t>(sent.bytes.size())));
    EXPECT_EQ(STUN_CLASS_SUCCESS, answer.getClass());
    // The answer must carry the request's transaction id.
    EXPECT_TRUE(answer.matchesTransaction(kId));
    IpAddress a;
    uint16_t port;
    ASSERT_TRUE(answer.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &a, &port));
    EXPECT_EQ(5000, port);

    StunMessage indication;
    indication.begin(STUN_CLASS_INDICATION, STUN_METHOD_DATA_INDICATION, kId);
    indication.addXorAddress(STUN_ATTR_XOR_PEER_ADDRESS, makeAddress("198.51.100.9"), 5000);
    indication.addBytes(STUN_ATTR_DATA, "\x80\x60payload", 9);
    indication.finish();
    uint32_t offset = 0, dataLength = 0;
    // offset points into the indication's own bytes where the DATA value starts; 9 is 2 bytes plus
    // "payload".
    ASSERT_TRUE(stunExtractDataIndication(indication.getData(), indication.getSize(), &offset, &dataLength));
    EXPECT_EQ(9u, dataLength);
    EXPECT_EQ(0, std::memcmp(indication.getData() + offset, "\x80\x60payload", 9));
}

}  // namespace
