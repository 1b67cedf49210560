/*
 * Checks URL and XML unescaping. urlUnescape returns a status and leaves terminated output on
 * every return, and urlUnescapeTruncating must agree with it, failing only on a bad escape.
 * xmlUnescape hands the decoded text to a callback piece by piece, each entity as its own piece,
 * and xmlUnescapeToBuffer gathers those pieces into a bounded buffer.
 */
#include "common/text_utils/wq_unescape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t len(const char *text)
{
    return static_cast<uint32_t>(std::strlen(text));
}

TEST(UrlUnescapeTest, Results)
{
    struct Case {
        const char *text;
        uint32_t size;
        int result;
        std::string out;
    };
    // '+' decodes to a blank and hex digits may be either case; a short or non-hex escape stops
    // with the output decoded so far. The size counts the terminator, so 5 bytes hold "abcd" and 3
    // bytes keep "aA" from "a%41%42".
    const Case cases[] = {
        {"a%2Fb+c", 16, WQ_URL_UNESCAPE_DONE, "a/b c"},
        {"%4", 16, WQ_URL_UNESCAPE_BAD_ESCAPE, ""},
        {"ab%", 16, WQ_URL_UNESCAPE_BAD_ESCAPE, "ab"},
        {"%zz", 16, WQ_URL_UNESCAPE_BAD_ESCAPE, ""},
        {"%4g", 16, WQ_URL_UNESCAPE_BAD_ESCAPE, ""},
        {"%2f%2F", 16, WQ_URL_UNESCAPE_DONE, "//"},
        {"a%00b", 16, WQ_URL_UNESCAPE_DONE, "ab"}, // an escaped NUL produces nothing
        {"", 16, WQ_URL_UNESCAPE_DONE, ""},
        {"abcd", 5, WQ_URL_UNESCAPE_DONE, "abcd"},
        {"abcde", 5, WQ_URL_UNESCAPE_TRUNCATED, "abcd"}, // room kept for the terminator
        {"a%41%42", 3, WQ_URL_UNESCAPE_TRUNCATED, "aA"},
        {"abc", 1, WQ_URL_UNESCAPE_TRUNCATED, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[16];
        // Filling with '#' makes a missing terminator visible to the std::string check.
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(urlUnescape(out, c.size, c.text, len(c.text)), c.result);
        EXPECT_EQ(std::string(out), c.out); // terminated on every return
        EXPECT_EQ(urlUnescapeTruncating(out, c.size, c.text, len(c.text)),
                  c.result != WQ_URL_UNESCAPE_BAD_ESCAPE);
    }
    char untouched = '#';
    // With no room nothing is written; a nonempty input is reported truncated, an empty one done.
    EXPECT_EQ(urlUnescape(&untouched, 0, "a", 1), WQ_URL_UNESCAPE_TRUNCATED);
    EXPECT_EQ(untouched, '#');
    EXPECT_EQ(urlUnescape(&untouched, 0, "", 0), WQ_URL_UNESCAPE_DONE);
}

void collect(void *user, const char *data, uint32_t length)
{
    static_cast<std::vector<std::string> *>(user)->emplace_back(data, length);
}

TEST(XmlUnescapeTest, EntitiesAndPieces)
{
    struct Case {
        const char *text;
        bool ok;
        std::vector<std::string> pieces;
    };
    // Entity names match in any case. On failure the pieces before the bad spot are still
    // delivered and the call returns false.
    const Case cases[] = {
        {"AT&amp;T", true, {"AT", "&", "T"}},
        {"&lt;b&gt;", true, {"<", "b", ">"}},
        {"&QUOT;&Apos;&AmP;", true, {"\"", "'", "&"}},
        {"plain text", true, {"plain text"}},
        {"", true, {}},
        {"a<b", false, {"a"}},
        {"a&nbsp;b", false, {"a"}},
        {"a&amp", false, {"a"}},   // no semicolon: no known entity
        {"&#65;", false, {}},      // character references are not known entities
        {"x&", false, {"x"}},
        {">", true, {">"}},        // only "<" is refused in text
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> pieces;
        EXPECT_EQ(xmlUnescape(c.text, len(c.text), &collect, &pieces), c.ok);
        EXPECT_EQ(pieces, c.pieces);
    }
}

TEST(XmlUnescapeTest, ToBufferKeepsACleanPrefix)
{
    char out[16];
    // A piece is appended only if it fits whole with the terminator; truncation still returns
    // true, and only an unescaping error returns false, keeping the prefix before it.
    EXPECT_TRUE(xmlUnescapeToBuffer(out, sizeof out, "AT&amp;T &lt;x&gt;", 18));
    EXPECT_STREQ(out, "AT&T <x>");
    EXPECT_TRUE(xmlUnescapeToBuffer(out, 4, "AT&amp;T", 8));
    EXPECT_STREQ(out, "AT&");
    // "abcdef" does not fit in 4 bytes: it and every later piece are dropped,
    // rather than appending the "&" and "x" after a hole.
    EXPECT_TRUE(xmlUnescapeToBuffer(out, 4, "abcdef&amp;x", 12));
    EXPECT_STREQ(out, "");
    // "ab" and "<" fill 3 bytes; "cd" would need 6 with the terminator, and once it is dropped ">"
    // is dropped too although it would fit.
    EXPECT_TRUE(xmlUnescapeToBuffer(out, 5, "ab&lt;cd&gt;", 12));
    EXPECT_STREQ(out, "ab<");
    std::memset(out, '#', sizeof out);
    EXPECT_FALSE(xmlUnescapeToBuffer(out, sizeof out, "ab<cd", 5));
    EXPECT_STREQ(out, "ab");
}

} // namespace
