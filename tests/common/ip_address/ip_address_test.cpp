/*
 * Checks the IpAddress parser and formatter against the C library's inet_pton and inet_ntop, and
 * pins down the cases where the two differ on purpose. Further tests cover the address-with-port
 * reader, ordering and equality, the loopback and link-local checks, the initialisers, assertion
 * failures on misuse, and conversion to and from sockaddr. The helpers parse with an explicit
 * length and build strings from the length the formatter returns. IPv6 inputs for the formatting
 * tests are built with inet_pton, so those tests do not depend on the parser under test.
 */
#include "common/ip_address/ip_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

namespace {

// The parser takes the text and a byte count rather than a terminated string, so the length is
// passed explicitly.
bool parse(IpAddress *address, const std::string &text)
{
    return ipAddressParse(address, text.data(), static_cast<uint32_t>(text.size()));
}

// ipAddressToString writes no terminator and returns the number of characters written, so the
// string is built from that count. 64 bytes is more than the longest IPv4 or IPv6 text, and a
// result of 0 gives an empty string.
std::string to_string(const IpAddress &address)
{
    char text[64];
    uint32_t length = ipAddressToString(text, sizeof text, &address);
    return std::string(text, length);
}

// Goes through inet_pton, so formatting tests start from bytes the parser under test never
// touched. A text that inet_pton refuses is reported along with the text itself.
IpAddress v6_from_text(const char *text)
{
    IpAddress address;
    in6_addr raw;
    EXPECT_EQ(inet_pton(AF_INET6, text, &raw), 1) << text;
    ipAddressInitV6(&address, raw.s6_addr);
    return address;
}

// Parsing agrees with inet_pton on every text both accept or both refuse,
// and yields the same bytes.
TEST(IpAddressTest, ParseMatchesInetPton)
{
    // ok is the expected outcome for both parsers alike.
    struct Case {
        const char *text;
        bool ok;
    };
    const Case v4[] = {
        {"0.0.0.0", true},        {"255.255.255.255", true}, {"10.0.0.1", true},  {"192.168.100.200", true},
        {"256.1.1.1", false},     {"1..2.3", false},         {"1.2.3.4.5", false}, {"1.2.3", false},
        {"1.2.3.", false},        {".1.2.3", false},         {"", false},          {"1.2.3.4 ", false},
        {"a.b.c.d", false},       {"1.2.3.999", false},
    };
    for (const Case &c : v4) {
        SCOPED_TRACE(c.text);
        IpAddress ours;
        in_addr theirs;
        bool ok = parse(&ours, c.text);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(inet_pton(AF_INET, c.text, &theirs) == 1, c.ok);
        // Bytes are compared only when both sides accepted the text. The first four bytes of
        // address hold the IPv4 value in the same network order as in_addr.
        if (ok && c.ok) {
            EXPECT_EQ(ours.type, IpAddress::IP_ADDRESS_V4);
            EXPECT_EQ(std::memcmp(ours.address, &theirs, 4), 0);
        }
    }
    // The refused forms include a ninth group, a triple colon, a five-digit group, two double
    // colons, stray single colons at either end, and a double colon where eight explicit groups
    // leave no group for it to stand for.
    const Case v6[] = {
        {"::1", true},
        {"::", true},
        {"fe80::1", true},
        {"1:2:3:4:5:6:7:8", true},
        {"1::8", true},
        {"1::", true},
        {"::1:2:3:4:5:6:7", true},
        {"1:2:3:4:5:6:7::", true},
        {"2001:DB8:0:0:1:0:0:1", true},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", true},
        {"1:2:3:4:5:6:7:8:9", false},
        {"1:::2", false},
        {"12345::", false},
        {"1::2::3", false},
        {"1:2:3:4:5:6:7:8::", false},
        {"::1:2:3:4:5:6:7:8", false},
        {":1::2", false},
        {"1::2:", false},
        {"1:2", false},
        {"g::1", false},
    };
    for (const Case &c : v6) {
        SCOPED_TRACE(c.text);
        IpAddress ours;
        in6_addr theirs;
        bool ok = parse(&ours, c.text);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(inet_pton(AF_INET6, c.text, &theirs) == 1, c.ok);
        if (ok && c.ok) {
            EXPECT_EQ(ours.type, IpAddress::IP_ADDRESS_V6);
            EXPECT_EQ(std::memcmp(ours.address, theirs.s6_addr, 16), 0);
        }
    }
}

// Where our rules differ from inet_pton on purpose.
TEST(IpAddressTest, ParseDifferencesFromInetPton)
{
    IpAddress address;
    // Leading zeros are decimal here; glibc refuses them.
    ASSERT_TRUE(parse(&address, "01.2.3.4"));
    EXPECT_EQ(to_string(address), "1.2.3.4");
    // A dotted IPv4 tail is not accepted in IPv6 text; the bad digit is
    // reported on standard output.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(parse(&address, "::ffff:1.2.3.4"));
    // The message names the bad character and its code, then the text and 14, which is the length
    // of the 14-character input.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Bad digit . (46) (::ffff:1.2.3.4/14)\n");
}

TEST(IpAddressTest, ParseIgnoresBytesBeyondTheLength)
{
    IpAddress address;
    const char text[] = "10.1.2.3garbage";
    ASSERT_TRUE(ipAddressParse(&address, text, 8));
    EXPECT_EQ(to_string(address), "10.1.2.3");
}

// Formatting agrees with inet_ntop wherever RFC 5952 and our "first zero run,
// even a single group" rule give the same text.
TEST(IpAddressTest, FormatMatchesInetNtop)
{
    // In each text, the first zero run is also a longest one and spans two or more groups, or
    // there is no zero group at all. RFC 5952 breaks ties toward the first run, so both rules
    // compress the same run.
    const char *same[] = {
        "::", "::1", "fe80::1", "2001:db8::1:0:0:1", "1:2:3:4:5:6:7:8", "1::", "ffff::ffff",
        "2001:db8:1234:5678:9abc:def0:1:2",
    };
    for (const char *text : same) {
        SCOPED_TRACE(text);
        IpAddress address = v6_from_text(text);
        char theirs[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, address.address, theirs, sizeof theirs), nullptr);
        EXPECT_EQ(to_string(address), theirs);
    }
    // IPv4 text has no compression, so the dotted output must match inet_ntop exactly.
    const char *v4[] = {"0.0.0.0", "1.2.3.4", "255.255.255.255", "10.0.100.9"};
    for (const char *text : v4) {
        SCOPED_TRACE(text);
        IpAddress address;
        ASSERT_TRUE(parse(&address, text));
        char theirs[INET_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET, address.address, theirs, sizeof theirs), nullptr);
        EXPECT_EQ(to_string(address), theirs);
    }
}

TEST(IpAddressTest, FormatDifferencesFromRfc5952)
{
    struct Case {
        const char *input;   // parsed with inet_pton
        const char *ours;    // first zero run
        const char *rfc5952; // longest run, never a single group
    };
    const Case cases[] = {
        {"1:0:2:0:0:0:0:3", "1::2:0:0:0:0:3", "1:0:2::3"},
        {"1:0:2:3:4:5:6:7", "1::2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
        {"0:1:2:3:4:5:6:7", "::1:2:3:4:5:6:7", "0:1:2:3:4:5:6:7"},
        {"::ffff:1.2.3.4", "::ffff:102:304", "::ffff:1.2.3.4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        IpAddress address = v6_from_text(c.input);
        char theirs[INET6_ADDRSTRLEN];
        ASSERT_NE(inet_ntop(AF_INET6, address.address, theirs, sizeof theirs), nullptr);
        EXPECT_STREQ(theirs, c.rfc5952);
        EXPECT_EQ(to_string(address), c.ours);
        // Our own text always reads back to the same address.
        IpAddress back;
        // These texts differ from inet_ntop's output, so the parser must still read back forms
        // such as single-group compression.
        ASSERT_TRUE(parse(&back, to_string(address)));
        EXPECT_TRUE(ipAddressEqual(&back, &address));
    }
}

TEST(IpAddressTest, FormatNeedsRoomAndWritesNoTerminator)
{
    // Eight four-digit groups make the longest possible IPv6 text, 39 characters. text is filled
    // with 'z' so any byte left untouched shows.
    IpAddress longest = v6_from_text("1234:5678:9abc:def0:1234:5678:9abc:def0");
    char text[40];
    std::memset(text, 'z', sizeof text);
    // One byte short of the limit writes nothing at all: the call returns 0 and text[0] is still
    // 'z'.
    EXPECT_EQ(ipAddressToString(text, IP_ADDRESS_V6_TEXT_MAX - 1, &longest), 0u);
    EXPECT_EQ(text[0], 'z');
    // With exactly the limit, the full text is written and the byte just past it stays 'z', which
    // shows that no terminator is added.
    EXPECT_EQ(ipAddressToString(text, IP_ADDRESS_V6_TEXT_MAX, &longest), IP_ADDRESS_V6_TEXT_MAX);
    EXPECT_EQ(text[IP_ADDRESS_V6_TEXT_MAX], 'z');

    IpAddress v4;
    ASSERT_TRUE(parse(&v4, "255.255.255.255"));
    EXPECT_EQ(ipAddressToString(text, 14, &v4), 0u);
    EXPECT_EQ(ipAddressToString(text, 15, &v4), 15u);

    IpAddress invalid;
    ipAddressInvalidate(&invalid);
    // An invalid address formats as "-", yet a capacity of 0 still yields 0.
    EXPECT_EQ(to_string(invalid), "-");
    EXPECT_EQ(ipAddressToString(text, 0, &invalid), 0u);
}

TEST(IpAddressTest, PortForms)
{
    struct Case {
        const char *text;
        bool ok;
        const char *address;
        uint16_t port;
        const char *printed;  // what the port reader reports, if anything
    };
    // An empty port after the colon reads as 0. Overflow and stray characters are printed by the
    // port reader, while a bad address fails without output. Without brackets, every colon of IPv6
    // text belongs to the address, so fe80::1:5060 is an address with no port. Brackets may also
    // enclose IPv4.
    const Case cases[] = {
        {"10.0.0.1", true, "10.0.0.1", 0, ""},
        {"10.0.0.1:443", true, "10.0.0.1", 443, ""},
        {"10.0.0.1:", true, "10.0.0.1", 0, ""},
        {"10.0.0.1:65535", true, "10.0.0.1", 65535, ""},
        {"10.0.0.1:65536", false, nullptr, 0, "Overflow\n"},
        {"10.0.0.1:99999999999", false, nullptr, 0, "Overflow\n"},
        {"10.0.0.1:44x", false, nullptr, 0, "Bad character x (120)\n"},
        {"10.0.0:443", false, nullptr, 0, ""},
        {"[::1]", true, "::1", 0, ""},
        {"[::1]:5060", true, "::1", 5060, ""},
        {"[fe80::1]:5222", true, "fe80::1", 5222, ""},
        {"[10.0.0.1]:80", true, "10.0.0.1", 80, ""},
        {"[::1", false, nullptr, 0, ""},
        {"[]", false, nullptr, 0, ""},
        {"[::1]:70000", false, nullptr, 0, "Overflow\n"},
        {"fe80::1", true, "fe80::1", 0, ""},
        {"fe80::1:5060", true, "fe80::1:5060", 0, ""},
        {"", false, nullptr, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        IpAddress address;
        // port starts at 4242, so every accepted form must overwrite it, writing 0 where no port
        // is given.
        uint16_t port = 4242;
        testing::internal::CaptureStdout();
        bool ok = ipAddressParseWithPort(&address, &port, c.text, static_cast<uint32_t>(std::strlen(c.text)));
        // The captured output is read before the ASSERT, so a failing case cannot leave capture
        // switched on.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        ASSERT_EQ(ok, c.ok);
        if (!ok)
            continue;
        EXPECT_EQ(to_string(address), c.address);
        EXPECT_EQ(port, c.port);
    }
    IpAddress address;
    EXPECT_TRUE(ipAddressParseWithPort(&address, nullptr, "1.2.3.4:5", 9)) << "port output is optional";
}

TEST(IpAddressTest, CompareAndEqual)
{
    IpAddress invalid_a, invalid_b, low4, high4, low6;
    ipAddressInvalidate(&invalid_a);
    ipAddressInvalidate(&invalid_b);
    // Only the type of an invalid address matters, so changing its bytes keeps it equal to another
    // invalid address.
    invalid_b.address[0] = 9;  // not part of an invalid address's value
    ASSERT_TRUE(parse(&low4, "1.2.3.4"));
    ASSERT_TRUE(parse(&high4, "1.2.3.200"));
    ASSERT_TRUE(parse(&low6, "::"));

    EXPECT_TRUE(ipAddressEqual(&invalid_a, &invalid_b));
    EXPECT_EQ(ipAddressCompare(&invalid_a, &invalid_b), 0);
    EXPECT_LT(ipAddressCompare(&invalid_a, &low4), 0);
    EXPECT_LT(ipAddressCompare(&invalid_a, &low6), 0);
    EXPECT_LT(ipAddressCompare(&low4, &high4), 0) << "bytes compare unsigned";
    EXPECT_GT(ipAddressCompare(&high4, &low4), 0);
    EXPECT_LT(ipAddressCompare(&high4, &low6), 0) << "every IPv4 below every IPv6";

    // The 12 unused bytes of an IPv4 address do not count.
    IpAddress same4 = low4;
    same4.address[10] = 0x55;
    EXPECT_TRUE(ipAddressEqual(&low4, &same4));
    EXPECT_EQ(ipAddressCompare(&low4, &same4), 0);

    EXPECT_TRUE(ipAddressSameType(&low4, &high4));
    EXPECT_FALSE(ipAddressSameType(&low4, &low6));
    // Two invalid addresses compare equal, yet ipAddressSameType reports them as not of the same
    // type.
    EXPECT_FALSE(ipAddressSameType(&invalid_a, &invalid_b));
}

TEST(IpAddressTest, Classification)
{
    struct Case {
        const char *text;
        bool loopback;
        bool link_local;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false},  {"127.255.1.2", true, false}, {"128.0.0.1", false, false},
        {"::1", true, false},        {"::2", false, false},        {"fe80::1", false, true},
        {"febf::1", false, true},    {"fec0::1", false, false},    {"fe00::1", false, false},
        {"169.254.1.1", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        IpAddress address;
        ASSERT_TRUE(parse(&address, c.text));
        EXPECT_EQ(ipAddressIsLoopback(&address), c.loopback);
        EXPECT_EQ(ipAddressIsLinkLocal(&address), c.link_local);
    }
}

TEST(IpAddressTest, InitAndMap)
{
    IpAddress address;
    const uint8_t bytes[4] = {1, 2, 3, 4};
    ipAddressInitV4(&address, bytes);
    EXPECT_TRUE(ipAddressIsValid(&address));
    ipAddressMapV4ToV6(&address);
    EXPECT_EQ(address.type, IpAddress::IP_ADDRESS_V6);
    EXPECT_EQ(to_string(address), "::ffff:102:304");
    ipAddressMapV4ToV6(&address);
    EXPECT_EQ(to_string(address), "::ffff:102:304") << "IPv6 is left alone";

    ipAddressInitAny(&address, IpAddress::IP_ADDRESS_V6);
    EXPECT_EQ(to_string(address), "::");
    ipAddressInitAny(&address, IpAddress::IP_ADDRESS_V4);
    EXPECT_EQ(to_string(address), "0.0.0.0");
    // out starts as 9s, so the check shows that GetV4 really wrote the four zero bytes of the any
    // address.
    uint8_t out[4] = {9, 9, 9, 9};
    ipAddressGetV4(out, &address);
    EXPECT_EQ(std::memcmp(out, "\0\0\0\0", 4), 0);

    ipAddressInvalidate(&address);
    EXPECT_FALSE(ipAddressIsValid(&address));
}

TEST(IpAddressDeathTest, MisuseFailsAssertions)
{
    IpAddress address;
    // Each misuse must die with its assertion text. EXPECT_DEATH runs the statement in a child
    // process, so address in this process is unchanged.
    EXPECT_DEATH(ipAddressInitAny(&address, IpAddress::IP_ADDRESS_INVALID), "type != IpAddress::IP_ADDRESS_INVALID");
    ipAddressInitAny(&address, IpAddress::IP_ADDRESS_V4);
    uint8_t v6[16];
    EXPECT_DEATH(ipAddressGetV6(v6, &address), "ip_address->type == IpAddress::IP_ADDRESS_V6");
    uint8_t v4[4];
    EXPECT_DEATH(ipAddressGetV4(v4, nullptr), "ip_address != NULL");
}

TEST(IpAddressTest, SockaddrRoundTrip)
{
    const char *texts[] = {"192.0.2.7", "2001:db8::7", "::"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        IpAddress address;
        ASSERT_TRUE(parse(&address, text));
        sockaddr_storage storage;
        // The storage is filled with 0xaa first, so the checks prove that the family, port, flow
        // info and scope id are actually written.
        std::memset(&storage, 0xaa, sizeof storage);
        // The returned length is the size of sockaddr_in or sockaddr_in6, which is what a later
        // bind or sendto needs.
        uint32_t used = ipAddressToSockaddr(&storage, &address, 5222);
        if (address.type == IpAddress::IP_ADDRESS_V4) {
            ASSERT_EQ(used, sizeof(sockaddr_in));
            const sockaddr_in *v4 = reinterpret_cast<const sockaddr_in *>(&storage);
            EXPECT_EQ(v4->sin_family, AF_INET);
            EXPECT_EQ(v4->sin_port, htons(5222));
            char theirs[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &v4->sin_addr, theirs, sizeof theirs);
            EXPECT_STREQ(theirs, text);
        } else {
            ASSERT_EQ(used, sizeof(sockaddr_in6));
            const sockaddr_in6 *v6 = reinterpret_cast<const sockaddr_in6 *>(&storage);
            EXPECT_EQ(v6->sin6_family, AF_INET6);
            EXPECT_EQ(v6->sin6_port, htons(5222));
            EXPECT_EQ(v6->sin6_flowinfo, 0u);
            EXPECT_EQ(v6->sin6_scope_id, 0u);
        }
        IpAddress back;
        uint16_t port = 0;
        ipAddressFromSockaddr(&back, &port, reinterpret_cast<const sockaddr *>(&storage));
        EXPECT_TRUE(ipAddressEqual(&back, &address));
        EXPECT_EQ(port, 5222);
    }

    IpAddress invalid;
    ipAddressInvalidate(&invalid);
    sockaddr_storage storage;
    // An invalid address converts to length 0.
    EXPECT_EQ(ipAddressToSockaddr(&storage, &invalid, 1), 0u);

    sockaddr_storage unix_address;
    std::memset(&unix_address, 0, sizeof unix_address);
    unix_address.ss_family = AF_UNIX;
    IpAddress out;
    ASSERT_TRUE(parse(&out, "1.1.1.1"));
    uint16_t port = 77;
    // A non-IP family makes out invalid and leaves the port untouched at 77.
    ipAddressFromSockaddr(&out, &port, reinterpret_cast<const sockaddr *>(&unix_address));
    EXPECT_FALSE(ipAddressIsValid(&out));
    EXPECT_EQ(port, 77);
}

} // namespace
