/*
 * Checks the UTF-8 helpers: lead-byte lengths, validation of a prefix, character counting, finding
 * partial sequences at the edges of a buffer, and copying or decoding into bounded output.
 * Problems come back through a flags word: WQ_UTF8_BAD_INPUT for malformed or cut-off input,
 * WQ_UTF8_OUTPUT_FULL for input left over once the output is full. Out values are preset before
 * each call, so a value the call never writes shows as a mismatch.
 */
#include "common/text_utils/wq_utf8.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

uint32_t len(const std::string &text)
{
    return static_cast<uint32_t>(text.size());
}

// "cafe" with e acute (U+00E9, C3 A9).
const std::string CAFE = "caf\xc3\xa9";
// U+20AC euro sign and U+1F600, three and four bytes.
const std::string EURO = "\xe2\x82\xac";
const std::string GRIN = "\xf0\x9f\x98\x80";

TEST(Utf8Test, SequenceLengths)
{
    struct Case {
        uint8_t lead;
        int length;
    };
    // Continuation bytes 0x80 to 0xbf and bytes from 0xf8 up have no length; 0x7f is refused as
    // well, while 0x00 counts as a one-byte sequence.
    const Case cases[] = {
        {0x00, 1}, {0x41, 1}, {0x7e, 1}, {0x7f, -1}, {0x80, -1}, {0xbf, -1}, {0xc0, 2}, {0xdf, 2},
        {0xe0, 3}, {0xef, 3}, {0xf0, 4}, {0xf7, 4}, {0xf8, -1}, {0xff, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(utf8_sequence_length(c.lead), c.length) << std::hex << int(c.lead);
}

TEST(Utf8Test, Validate)
{
    struct Case {
        std::string text;
        bool ok;
        uint32_t valid;
    };
    // valid receives the byte length of the longest valid prefix: "ab\xc3" gives 2 because the
    // cut-off character is left out. Bytes below 32 and 0x7f end the prefix.
    const Case cases[] = {
        {CAFE, true, 5},
        {"a\tb", false, 1},                      // bytes below 32 are refused
        {"", true, 0},
        {EURO + GRIN, true, 7},
        {"ab\xc3", false, 2},                    // truncated last character
        {"ab\xc3x", false, 2},                   // not a continuation byte
        {"a\x80", false, 1},                     // stray continuation
        {"a\x7f", false, 1},
        {"\xc0\x80", true, 2},                   // overlong forms are not rejected
        {"\xed\xa0\x80", true, 3},               // nor surrogates
        {std::string("a\0b", 3), false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // 99 shows whether valid is written on failure too.
        uint32_t valid = 99;
        EXPECT_EQ(utf8_validate(c.text.data(), len(c.text), &valid), c.ok);
        EXPECT_EQ(valid, c.valid);
    }
}

TEST(Utf8Test, CountCharacters)
{
    struct Case {
        std::string text;
        uint32_t count;
        uint32_t flags;
    };
    // A stray byte ends the count: "ab\x80cd" counts 2. A character cut off by the end is still
    // counted, so "ab" plus two bytes of the four-byte sequence counts 3, with the flag set.
    const Case cases[] = {
        {CAFE, 4, 0},
        {EURO + "x" + GRIN, 3, 0},
        {"ab\x80" "cd", 2, WQ_UTF8_BAD_INPUT},
        {"ab" + GRIN.substr(0, 2), 3, WQ_UTF8_BAD_INPUT},
        {"", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t flags = 0;
        EXPECT_EQ(utf8_count_characters(c.text.data(), len(c.text), &flags), c.count);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(Utf8Test, FindIncomplete)
{
    struct Case {
        std::string text;
        bool ok;
        uint32_t head;
        uint32_t tail;
    };
    // head counts leading continuation bytes, tail the bytes of a last character cut off by the
    // end: the last three grin bytes give head 3, the first two euro bytes tail 2. More than three
    // leading continuation bytes, or nothing but continuation bytes, fail.
    const Case cases[] = {
        {CAFE, true, 0, 0},
        {"", true, 0, 0},
        {GRIN.substr(1) + "ab", true, 3, 0},
        {GRIN.substr(2) + "ab" + EURO.substr(0, 2), true, 2, 2},
        {"ab" + GRIN.substr(0, 3), true, 0, 3},
        {"ab" + GRIN.substr(0, 1), true, 0, 1},
        {"\x80\x80\x80\x80" "a", false, 0, 0}, // more than 3 continuation bytes
        {"\x80\x80", false, 0, 0},             // only continuation bytes
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t head = 99;
        uint32_t tail = 99;
        // ASSERT stops the row on a mismatch, and head and tail are compared only when the call
        // succeeds.
        ASSERT_EQ(utf8_find_incomplete(&head, &tail, c.text.data(), len(c.text)), c.ok);
        if (c.ok) {
            EXPECT_EQ(head, c.head);
            EXPECT_EQ(tail, c.tail);
        }
    }
}

TEST(Utf8Test, CopyChar)
{
    // Byte offsets: 'a' at 0, the euro sign at 1 to 3, then three of the four grin bytes at 4 to
    // 6.
    const std::string text = "a" + EURO + GRIN.substr(0, 3);
    char out[4];
    uint32_t flags = 0;
    EXPECT_EQ(utf8_copy_char(out, 4, text.data(), len(text), 0, &flags), 1u);
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(utf8_copy_char(out, 4, text.data(), len(text), 1, &flags), 3u);
    EXPECT_EQ(std::string(out, 3), EURO);
    EXPECT_EQ(flags, 0u);
    // Two bytes cannot hold the three-byte euro sign, so nothing is copied.
    EXPECT_EQ(utf8_copy_char(out, 2, text.data(), len(text), 1, &flags), 0u);
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_OUTPUT_FULL));
    flags = 0;
    // The sequence starting at 4 needs four bytes but only three remain.
    EXPECT_EQ(utf8_copy_char(out, 4, text.data(), len(text), 4, &flags), 0u); // runs past the end
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_BAD_INPUT));
    flags = 0;
    EXPECT_EQ(utf8_copy_char(out, 4, text.data(), len(text), 2, &flags), 0u); // continuation byte
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_BAD_INPUT));
    flags = 0;
    EXPECT_EQ(utf8_copy_char(out, 4, text.data(), len(text), 99, &flags), 0u);
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_BAD_INPUT));
}

TEST(Utf8Test, CopyUpper)
{
    struct Case {
        std::string text;
        uint32_t capacity;
        std::string out;
        uint32_t flags;
    };
    // Only ASCII letters change; the e acute bytes and "{|}", just after 'z', pass unchanged. A
    // character is never split: with 5 bytes, "ABC" leaves 2, too few for the euro sign.
    const Case cases[] = {
        {CAFE, 16, "CAF\xc3\xa9", 0},
        {"abc" + EURO, 5, "ABC", WQ_UTF8_OUTPUT_FULL}, // the euro sign does not fit whole
        {"ab\xc3", 16, "AB", WQ_UTF8_BAD_INPUT},
        {"ab\x80" "cd", 16, "AB", WQ_UTF8_BAD_INPUT},
        {"x{|}z", 16, "X{|}Z", 0},
        {"", 16, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        char out[16];
        uint32_t flags = 0;
        uint32_t written = utf8_copy_upper(out, c.capacity, c.text.data(), len(c.text), &flags);
        EXPECT_EQ(std::string(out, written), c.out);
        EXPECT_EQ(flags, c.flags);
    }
}

TEST(Utf8Test, CopyAsciiToUcs4)
{
    uint32_t out[4];
    uint32_t flags = 0;
    // Non-ASCII sequences are skipped and flagged while copying goes on; the NUL is stored and
    // ends the copy, so 'q' is left out though a fourth slot is free.
    std::string text = std::string("a\xc3\xa9z\0q", 6);
    EXPECT_EQ(utf8_copy_ascii_to_ucs4(out, 4, text.data(), len(text), &flags), 3u); // a, z, NUL
    EXPECT_EQ(out[0], uint32_t('a'));
    EXPECT_EQ(out[1], uint32_t('z'));
    EXPECT_EQ(out[2], 0u);
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_BAD_INPUT));
    flags = 0;
    EXPECT_EQ(utf8_copy_ascii_to_ucs4(out, 2, "abc", 3, &flags), 2u);
    EXPECT_EQ(flags, uint32_t(WQ_UTF8_OUTPUT_FULL));
    flags = 0;
    // Filling the output exactly with no input left sets no flag.
    EXPECT_EQ(utf8_copy_ascii_to_ucs4(out, 3, "abc", 3, &flags), 3u);
    EXPECT_EQ(flags, 0u);
}

TEST(Utf8Test, ToCodePoints)
{
    struct Case {
        std::string text;
        uint32_t capacity;
        std::vector<uint32_t> points;
        uint32_t flags;
    };
    // "\xc3\x80" decodes as (0x03 << 6) | 0x00 = 0xC0, and e2 82 ac as (0x2 << 12) | (0x02 << 6) |
    // 0x2c = 0x20AC. A real NUL is emitted and ends decoding; stray or interrupted bytes are
    // dropped with the flag set; OUTPUT_FULL appears only when input remains after the output
    // fills.
    const Case cases[] = {
        {"\xc3\x80", 8, {0xC0}, 0},
        {CAFE, 8, {'c', 'a', 'f', 0xE9}, 0},
        {EURO + GRIN, 8, {0x20AC, 0x1F600}, 0},
        {"\xc0\x80", 8, {0}, 0},                   // overlong NUL decodes, does not stop
        {"\xed\xa0\x80", 8, {0xD800}, 0},          // surrogate kept
        {std::string("ab\0cd", 5), 8, {'a', 'b', 0}, 0},
        {"a\x80" "b", 8, {'a', 'b'}, WQ_UTF8_BAD_INPUT},
        {"a\xc3" "bc", 8, {'a', 'c'}, WQ_UTF8_BAD_INPUT}, // the interrupting ASCII byte is dropped
        {"a\xe2\x82", 8, {'a'}, WQ_UTF8_BAD_INPUT},       // cut off by the end
        {"\x7f" "a", 8, {'a'}, WQ_UTF8_BAD_INPUT},
        {"abc", 2, {'a', 'b'}, WQ_UTF8_OUTPUT_FULL},
        {"ab", 2, {'a', 'b'}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        uint32_t out[8];
        uint32_t flags = 0;
        uint32_t n = utf8_to_code_points(out, c.capacity, c.text.data(), len(c.text), &flags);
        EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.points);
        EXPECT_EQ(flags, c.flags);
    }
}

} // namespace
