/*
 * Tests building DNS queries and parsing responses, using hand-written wire bytes. The fixtures
 * are a full query, a response header with its question name at offset 12, and an A record whose
 * owner is the compression pointer 0xc0 0x0c back to that name; concat joins them into messages.
 * Parsing stores offsets into the message for names, so names are read, compared and matched
 * against text through separate calls that follow pointers. Broken structure makes the parse print
 * "Bad parsing" and fail. Records that are well formed but wrong in content fail silently. A
 * truncated flag lets a cut answer section keep the records read so far.
 */
#include "common/dns_resolver/dns_message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Dns;

namespace {

// clang-format off
// Query for example.com, type A, id 0x1234.
const std::vector<uint8_t> QUERY_EXAMPLE_COM_A = {
    0x12, 0x34,             // id
    0x01, 0x00,             // flags: recursion desired
    0x00, 0x01,             // one question
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0x00, 0x01,             // type A
    0x00, 0x01,             // class IN
};

// Response header and question (offset 12: the name), then records follow.
const std::vector<uint8_t> RESPONSE_HEAD = {
    0x12, 0x34, 0x81, 0x80, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00,
    7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0,
    0x00, 0x01, 0x00, 0x01,
};
// An A record owned by a pointer to the question name (offset 29 on).
const std::vector<uint8_t> RECORD_A = {
    0xc0, 0x0c, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3c, 0x00, 0x04, 93, 184, 216, 34,
};
// clang-format on

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    // a is taken by value, so the caller's vector is left unchanged.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(DnsMessageQueryTest, WritesTheExactQueryBytes)
{
    uint8_t out[DNS_QUERY_MAX_BYTES];
    // Returns the number of bytes written, or 0 when the query is refused.
    uint32_t length = dns_message_build_query(out, sizeof out, 0x1234, "example.com", DNS_TYPE_A);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), QUERY_EXAMPLE_COM_A);
    // One trailing dot names the same absolute name.
    length = dns_message_build_query(out, sizeof out, 0x1234, "example.com.", DNS_TYPE_A);
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), QUERY_EXAMPLE_COM_A);
}

TEST(DnsMessageQueryTest, WritesTypeAndLabelsOfAnSrvQuery)
{
    uint8_t out[DNS_QUERY_MAX_BYTES];
    // Type 33 is written as 0x00 0x21, and underscores and hyphens go into the labels unchanged.
    uint32_t length = dns_message_build_query(out, sizeof out, 0xbeef, "_xmpp-client._tcp.a.b", DNS_TYPE_SRV);
    const std::vector<uint8_t> expected = {0xbe, 0xef, 0x01, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0, 0,
                                           12, '_', 'x', 'm', 'p', 'p', '-', 'c', 'l', 'i', 'e', 'n', 't',
                                           4, '_', 't', 'c', 'p', 1, 'a', 1, 'b', 0, 0x00, 0x21, 0x00, 0x01};
    EXPECT_EQ(std::vector<uint8_t>(out, out + length), expected);
}

TEST(DnsMessageQueryTest, RefusesNamesThatCannotBeWritten)
{
    struct Case {
        const char *what;
        std::string name;
        uint32_t capacity;
    };
    // Every case must return 0. The long name has labels of 60, 60, 60, 60 and 10, so its wire
    // form is 61 × 4 + 11 + 1 = 256 bytes. The "does not fit" case needs 29 bytes but is given 20.
    const std::vector<Case> cases = {
        {"empty", "", DNS_QUERY_MAX_BYTES},
        {"root only", ".", DNS_QUERY_MAX_BYTES},
        {"empty label", "a..b", DNS_QUERY_MAX_BYTES},
        {"leading dot", ".a", DNS_QUERY_MAX_BYTES},
        {"label of 64", std::string(64, 'x') + ".com", DNS_QUERY_MAX_BYTES},
        {"name over 255 bytes", std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') +
                                    "." + std::string(60, 'd') + "." + std::string(10, 'e'),
         DNS_QUERY_MAX_BYTES},
        {"does not fit", "example.com", 20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t out[DNS_QUERY_MAX_BYTES];
        EXPECT_EQ(dns_message_build_query(out, c.capacity, 1, c.name.c_str(), DNS_TYPE_A), 0u);
    }
    uint8_t out[DNS_QUERY_MAX_BYTES];
    // A 63-byte label is the longest one accepted.
    EXPECT_GT(dns_message_build_query(out, sizeof out, 1, (std::string(63, 'x') + ".com").c_str(), DNS_TYPE_A), 0u);
}

TEST(DnsMessageParseTest, ReadsHeaderQuestionAndAddress)
{
    // 29 bytes of head plus 16 of record make 45 bytes, with the record at offset 29.
    std::vector<uint8_t> message = concat(RESPONSE_HEAD, RECORD_A);
    DnsMessage parsed;
    ASSERT_TRUE(dns_message_parse(message.data(), static_cast<uint32_t>(message.size()), &parsed));
    EXPECT_EQ(parsed.header.id, 0x1234);
    EXPECT_EQ(parsed.header.flags, 0x8180);
    ASSERT_EQ(parsed.questions.size(), 1u);
    EXPECT_EQ(parsed.questions[0].nameOffset, 12);
    EXPECT_EQ(parsed.questions[0].type, DNS_TYPE_A);
    ASSERT_EQ(parsed.answers.size(), 1u);
    const uint8_t expected[4] = {93, 184, 216, 34};
    IpAddress address;
    ipAddressInitV4(&address, expected);
    EXPECT_TRUE(ipAddressEqual(&parsed.answers[0].address, &address));
    // The TTL bytes 00 00 00 3c are 60.
    EXPECT_EQ(parsed.answers[0].ttl, 60u);
    // The owner pointer resolves to offset 12, so both sides compare the same name.
    EXPECT_TRUE(dns_message_names_equal(message.data(), static_cast<uint32_t>(message.size()),
                                        parsed.answers[0].ownerOffset, message.data(),
                                        static_cast<uint32_t>(message.size()), 12));
    EXPECT_FALSE(parsed.truncated);
}

// Each case breaks one thing of the good A response.
TEST(DnsMessageParseTest, RejectsBrokenMessages)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> message;
        bool badParsingLine;
    };
    // In good, the record runs from offset 29: owner 29–30, type 31–32, class 33–34, TTL 35–38,
    // data length 39–40 and address 41–44.
    std::vector<uint8_t> good = concat(RESPONSE_HEAD, RECORD_A);
    std::vector<Case> cases;
    cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 11), false});
    {
        std::vector<uint8_t> m = good;
        // 0xc040 points to offset 64, which is past the 45-byte message.
        m[29] = 0xc0, m[30] = 0x40; // pointer forwards, past its own position
        cases.push_back({"forward pointer", m, true});
    }
    {
        std::vector<uint8_t> m = good;
        // A pointer at 29 that targets 29.
        m[29] = 0xc0, m[30] = 29; // pointer to itself
        cases.push_back({"self pointer", m, true});
    }
    {
        // Owner "a" then a pointer back to the start of this very name: a loop.
        std::vector<uint8_t> m = RESPONSE_HEAD;
        const std::vector<uint8_t> looped = {1, 'a', 0xc0, 29, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 1, 2, 3, 4};
        m = concat(m, looped);
        cases.push_back({"pointer loop", m, true});
    }
    // Dropping 2 bytes leaves the data length at 4 but only 2 address bytes present.
    cases.push_back({"record data past the end", std::vector<uint8_t>(good.begin(), good.end() - 2), true});
    // 35 bytes end after the class, before the TTL.
    cases.push_back({"fixed part past the end", std::vector<uint8_t>(good.begin(), good.begin() + 35), true});
    {
        std::vector<uint8_t> m = good;
        // Byte 5 is the low byte of the question count.
        m[5] = 2; // a second question that is not there
        cases.push_back({"question past the end", m, true});
    }
    {
        std::vector<uint8_t> m = good;
        // Byte 40 is the low byte of the data length. The extra byte keeps all five data bytes
        // present, so only the size is wrong.
        m[40] = 5; // A record of five bytes
        m.push_back(0);
        cases.push_back({"A record of wrong size", m, false});
    }
    {
        std::vector<uint8_t> m = RESPONSE_HEAD;
        m[27] = 0, m[28] = 1;
        const std::vector<uint8_t> srv = {0xc0, 0x0c, 0, 33, 0, 1, 0, 0, 0, 60, 0, 6, 0, 1, 0, 2, 0, 3};
        // The SRV data length of 6 holds priority, weight and port, with no target name.
        cases.push_back({"SRV without target", concat(m, srv), false});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DnsMessage parsed;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(dns_message_parse(c.message.data(), static_cast<uint32_t>(c.message.size()), &parsed));
        std::string printed = testing::internal::GetCapturedStdout();
        // Structural cases print "Bad parsing" and content cases print nothing.
        EXPECT_EQ(printed, c.badParsingLine ? "Bad parsing\n" : "");
    }
}

TEST(DnsMessageParseTest, TruncatedAnswerKeepsTheRecordsThatParsed)
{
    // Two A records follow the head, 61 bytes in all; the second one will be cut inside its
    // address.
    std::vector<uint8_t> message = concat(concat(RESPONSE_HEAD, RECORD_A), RECORD_A);
    message[3] = 0x80;
    message[2] = 0x83;        // response, truncated, recursion desired
    message[7] = 3;           // three answers announced
    message.resize(message.size() - 3); // the second record is cut
    DnsMessage parsed;
    // With truncation flagged, the cut record and the third announced one are left out instead of
    // failing the parse.
    ASSERT_TRUE(dns_message_parse(message.data(), static_cast<uint32_t>(message.size()), &parsed));
    EXPECT_TRUE(parsed.truncated);
    EXPECT_EQ(parsed.answers.size(), 1u);

    message[2] = 0x81; // the same bytes without the flag fail
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dns_message_parse(message.data(), static_cast<uint32_t>(message.size()), &parsed));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad parsing\n");
}

TEST(DnsMessageParseTest, ReadsSrvAndCnameTargetsThroughPointers)
{
    std::vector<uint8_t> message = RESPONSE_HEAD;
    // Two answers: an SRV record, then a CNAME.
    message[7] = 2;
    message[27] = 0, message[28] = 33;
    // SRV 10 20 5222 "xmpp" + pointer to example.com (offset 20), then a
    // CNAME whose owner and target point back into the SRV target.
    const std::vector<uint8_t> srv = {0xc0, 0x0c, 0, 33, 0, 1, 0, 0, 0, 60, 0, 13,
                                      0, 10, 0, 20, 0x14, 0x66, 4, 'x', 'm', 'p', 'p', 0xc0, 0x0c};
    message = concat(message, srv);
    // The SRV record starts at 29. Its 2 owner bytes and 10 fixed bytes reach 41, then priority,
    // weight and port take 6 more, so the target starts at 47. The bytes 0x14 0x66 are port 5222.
    const uint16_t targetOffset = 29 + 12 + 6;
    // The CNAME owner points at the SRV target (47), and its own target points at 12.
    const std::vector<uint8_t> cname = {0xc0, static_cast<uint8_t>(targetOffset), 0, 5, 0, 1, 0, 0, 0, 60, 0, 2,
                                        0xc0, 0x0c};
    message = concat(message, cname);
    DnsMessage parsed;
    uint32_t length = static_cast<uint32_t>(message.size());
    ASSERT_TRUE(dns_message_parse(message.data(), length, &parsed));
    ASSERT_EQ(parsed.answers.size(), 2u);
    const DnsResourceRecord &record = parsed.answers[0];
    EXPECT_EQ(record.priority, 10);
    EXPECT_EQ(record.weight, 20);
    EXPECT_EQ(record.port, 5222);
    char text[DNS_NAME_TEXT_BYTES];
    uint32_t end = 0;
    ASSERT_TRUE(dns_message_read_name(message.data(), length, record.nameOffset, text, sizeof text, &end));
    EXPECT_STREQ(text, "xmpp.example.com");
    // end is 47 + 7 = 54: the length byte, four letters and the two pointer bytes. It is measured
    // where the name starts, not where the pointer leads.
    EXPECT_EQ(end, static_cast<uint32_t>(targetOffset + 7));
    ASSERT_TRUE(dns_message_read_name(message.data(), length, parsed.answers[1].ownerOffset, text, sizeof text,
                                      nullptr));
    EXPECT_STREQ(text, "xmpp.example.com");
    // Comparison with text ignores letter case and one trailing dot, and a text that stops short
    // inside a label does not match.
    EXPECT_TRUE(dns_message_name_equals_text(message.data(), length, parsed.answers[1].nameOffset, "EXAMPLE.com."));
    EXPECT_FALSE(dns_message_name_equals_text(message.data(), length, parsed.answers[1].nameOffset, "example.co"));
    // "xmpp.example.com" and "example.com" differ.
    EXPECT_FALSE(dns_message_names_equal(message.data(), length, record.nameOffset, message.data(), length, 12));
}

TEST(DnsMessageParseTest, NamesThatDoNotFitOrExceed255BytesAreRefusedNotCut)
{
    std::vector<uint8_t> message = RESPONSE_HEAD;
    char text[10];
    // "example.com" needs 12 bytes with its terminator, more than 10, so reading fails and leaves
    // an empty string instead of a cut name.
    EXPECT_FALSE(dns_message_read_name(message.data(), static_cast<uint32_t>(message.size()), 12, text, sizeof text,
                                       nullptr));
    EXPECT_STREQ(text, "");

    // Labels of the given lengths as a name at offset 12 of a message.
    auto named = [](const std::vector<uint8_t> &labels) {
        // Only the 12 header bytes are reused, so the name starts at offset 12.
        std::vector<uint8_t> bytes(RESPONSE_HEAD.begin(), RESPONSE_HEAD.begin() + 12);
        for (uint8_t labelLength : labels) {
            bytes.push_back(labelLength);
            bytes.insert(bytes.end(), labelLength, 'x');
        }
        bytes.push_back(0);
        return bytes;
    };
    // 255 bytes on the wire: the longest name there is.
    std::vector<uint8_t> longest = named({63, 63, 63, 61});
    char name[DNS_NAME_TEXT_BYTES];
    ASSERT_TRUE(dns_message_read_name(longest.data(), static_cast<uint32_t>(longest.size()), 12, name, sizeof name,
                                      nullptr));
    EXPECT_EQ(std::strlen(name), 253u);
    EXPECT_TRUE(dns_message_names_equal(longest.data(), static_cast<uint32_t>(longest.size()), 12, longest.data(),
                                        static_cast<uint32_t>(longest.size()), 12));
    // 256 and 263 bytes: refused by reading, comparing and parsing alike.
    for (const std::vector<uint8_t> &labels : {std::vector<uint8_t>{63, 63, 63, 62}, std::vector<uint8_t>{63, 63, 63, 63, 5}}) {
        std::vector<uint8_t> tooLong = named(labels);
        uint32_t length = static_cast<uint32_t>(tooLong.size());
        EXPECT_FALSE(dns_message_read_name(tooLong.data(), length, 12, name, sizeof name, nullptr));
        EXPECT_FALSE(dns_message_names_equal(tooLong.data(), length, 12, tooLong.data(), length, 12));
        // Turns the name into a question so that parse reaches it: one question, an answer count
        // of 0, then type and class.
        tooLong[5] = 1; // one question
        tooLong[7] = 0;
        tooLong.insert(tooLong.end(), {0, 1, 0, 1});
        DnsMessage parsed;
        EXPECT_FALSE(dns_message_parse(tooLong.data(), static_cast<uint32_t>(tooLong.size()), &parsed));
    }
}

} // namespace
