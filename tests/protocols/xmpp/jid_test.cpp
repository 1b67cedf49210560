/*
 * Table tests for the JID helpers: splitting a JID into node, domain, resource and bare form,
 * validation with an optional node requirement, node escaping and unescaping, case-insensitive
 * comparison, and random ids. Each table row is checked on its own under SCOPED_TRACE, so a
 * failure names the input that caused it. Absent parts are shown as "<null>" through part, so a
 * null pointer and an empty string give different expected values.
 */
#include "protocols/xmpp/jid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/wq_random/wq_random.h"

namespace {

std::string part(const char *p, uint32_t length)
{
    return p == nullptr ? std::string("<null>") : std::string(p, length);
}

struct SplitCase {
    const char *jid;
    const char *node;
    const char *domain;
    const char *resource;
    const char *bare;
};

TEST(JidTest, SplitTable)
{
    // The first "@" anywhere splits off the node, even after a "/". The resource begins at the
    // first "/" after the domain and keeps any later "/" or "@". The bare form is everything
    // before the resource.
    const SplitCase cases[] = {
        {"user@example.com/desk top", "user", "example.com", "desk top", "user@example.com"},
        {"example.com", "<null>", "example.com", "<null>", "example.com"},
        {"example.com/res", "<null>", "example.com", "res", "example.com"},
        {"user@example.com/", "user", "example.com", "", "user@example.com"},
        {"a/b@c", "a/b", "c", "<null>", "a/b@c"}, // the first "@" anywhere splits
        {"u@d/r/s@t", "u", "d", "r/s@t", "u@d"},
        {"x@y@z", "x", "y@z", "<null>", "x@y@z"},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.jid);
        const char *node, *domain, *resource, *bare;
        uint32_t nodeLength, domainLength, resourceLength, bareLength;
        uint32_t length = static_cast<uint32_t>(std::strlen(c.jid));
        jidSplit(&node, &nodeLength, &domain, &domainLength, &resource, &resourceLength, c.jid, length);
        EXPECT_EQ(part(node, nodeLength), c.node);
        EXPECT_EQ(part(domain, domainLength), c.domain);
        EXPECT_EQ(part(resource, resourceLength), c.resource);
        // Passes null for the two trailing outputs, which are not needed here.
        jidSplitBare(&bare, &bareLength, nullptr, nullptr, c.jid, length);
        EXPECT_EQ(part(bare, bareLength), c.bare);
    }
}

TEST(JidTest, ValidateTable)
{
    struct Case {
        const char *jid;
        bool requireNode;
        int expected;
    } cases[] = {
        {"", false, 0},
        {"", true, 0},
        {".example.com", false, 0},
        {"user@example.com.", false, 0},
        {"user@example.com/", true, 0},
        {"user@example.com/", false, 1},
        {"user@example.com/r", true, 2},
        {"user@example.com", true, 1},
        {"example.com", true, 0},
        {"example.com", false, 1},
        {"example.com/r", false, 2},
        {"x@y@z", false, 0},
        {"@example.com", true, 0},
        {"user@", false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.jid) + (c.requireNode ? " node" : ""));
        EXPECT_EQ(jidValidateString(c.jid, c.requireNode), c.expected);
    }
}

// The examples of XEP-0106 section 5 (node escaping), plus this system's
// framing rules: only the node is transformed.
TEST(JidTest, EscapeAndUnescapeXep0106Examples)
{
    struct Case {
        const char *unescaped;
        const char *escaped;
    } cases[] = {
        {"space cadet@example.com", "space\\20cadet@example.com"},
        {"call me \"ishmael\"@example.com", "call\\20me\\20\\22ishmael\\22@example.com"},
        {"at&t guy@example.com", "at\\26t\\20guy@example.com"},
        {"d'artagnan@example.com", "d\\27artagnan@example.com"},
        {"/.fanboy@example.com", "\\2f.fanboy@example.com"},
        {"::foo::@example.com", "\\3a\\3afoo\\3a\\3a@example.com"},
        {"<foo>@example.com", "\\3cfoo\\3e@example.com"},
        {"user\\you@example.com", "user\\5cyou@example.com"},
        {"c:\\net@example.com", "c\\3a\\5cnet@example.com"},
        {"c:\\\\net@example.com", "c\\3a\\5c\\5cnet@example.com"},
        {"c:\\cool stuff@example.com", "c\\3a\\5ccool\\20stuff@example.com"},
        {"c:\\5commas@example.com", "c\\3a\\5c5commas@example.com"},
        {"a b@example.com/r s", "a\\20b@example.com/r s"},
    };
    // Each row is a round trip: escaping and then unescaping restores the input. Both calls return
    // the length written, without the terminator. In the last row the resource "r s" is left as it
    // is.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.unescaped);
        char out[128];
        uint32_t n = jidEscapeNode(out, sizeof out, c.unescaped, static_cast<uint32_t>(std::strlen(c.unescaped)));
        EXPECT_STREQ(out, c.escaped);
        EXPECT_EQ(n, std::strlen(c.escaped));
        n = jidUnescapeNode(out, sizeof out, c.escaped, static_cast<uint32_t>(std::strlen(c.escaped)));
        EXPECT_STREQ(out, c.unescaped);
        EXPECT_EQ(n, std::strlen(c.unescaped));
    }
}

TEST(JidTest, EscapeWithoutAtSignTransformsTheWholeText)
{
    char out[64];
    const char jid[] = "host/a b";
    // With no "@" the whole text counts as node, so the "/" is escaped as well.
    jidEscapeNode(out, sizeof out, jid, sizeof jid - 1);
    EXPECT_STREQ(out, "host\\2fa\\20b");
}

TEST(JidTest, UnescapeLeavesOtherBackslashesAlone)
{
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"a\\41b@d", "a\\41b@d"}, // "A" is not one of the nine characters
        {"a\\zzb@d", "a\\zzb@d"}, // not hexadecimal
        {"a\\2", "a\\2"},         // too short
        {"x@d/\\20", "x@d/\\20"}, // resource untouched
        {"\\5C@d", "\\@d"},       // upper-case hex is accepted
    };
    // Only escapes of the nine escaped characters are decoded, and only in the node. Upper-case
    // hex is accepted, as in \5C.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        jidUnescapeNode(out, sizeof out, c.in, static_cast<uint32_t>(std::strlen(c.in)));
        EXPECT_STREQ(out, c.out);
    }
}

TEST(JidTest, EscapeOutputIsCutAndTerminated)
{
    char out[6];
    // The full escape would be a\20b@c (7 characters). A 6-byte buffer holds 5 characters plus the
    // terminator, so "@c" is cut and the result is 5.
    uint32_t n = jidEscapeNode(out, sizeof out, "a b@c", 5);
    EXPECT_EQ(n, 5u);
    EXPECT_STREQ(out, "a\\20b");
    char none[1] = {'x'};
    // A 1-byte buffer holds only the terminator: the call writes 0 there and returns 0.
    EXPECT_EQ(jidEscapeNode(none, 1, "ab", 2), 0u);
    EXPECT_EQ(none[0], 0);
}

TEST(JidTest, CompareIgnoresCase)
{
    EXPECT_EQ(jidCompare("User@Example.COM/Res", "user@example.com/res"), 0);
    // A JID that is a prefix of another sorts first, as does the empty string.
    EXPECT_LT(jidCompare("a@b", "a@b/c"), 0);
    EXPECT_GT(jidCompare("a@c", "a@b"), 0);
    EXPECT_LT(jidCompare("", "a"), 0);
}

TEST(JidTest, RandomIdUsesBase64AlphabetAndWritesExactlyLength)
{
    wq_random_initialise();
    char buffer[20];
    // Filling with '#' shows whether anything was written past the 16 requested characters: index
    // 16 must be untouched, so no terminator is added.
    std::memset(buffer, '#', sizeof buffer);
    xmppRandomId(buffer, 16);
    for (int i = 0; i < 16; ++i)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(buffer[i])) || buffer[i] == '+' || buffer[i] == '/');
    EXPECT_EQ(buffer[16], '#');
}

} // namespace
