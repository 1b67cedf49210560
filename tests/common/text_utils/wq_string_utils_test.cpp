/*
 * Checks the wq string helpers against fixed inputs: comparisons in plain, case-insensitive and
 * counted forms, bounded copies that keep room for a terminator, substring search, blank and list
 * checks, path tails, delimiter splitting with quotes, and XML escaping into a bounded output.
 * Table-driven tests run each row under SCOPED_TRACE so a failure names its input. Splitting
 * reports fields through a callback, which the local split wrapper gathers into a vector of Field
 * records so a whole result is compared at once. Death tests match the assertion text printed when
 * a required pointer or delimiter is missing.
 */
#include "common/text_utils/wq_string_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Reduces a comparison result to -1, 0 or 1 so the table rows can check only its sign; for example
// sign(-7) is 0 - 1 = -1.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

TEST(WqStringCompareTest, OrdersLikeSignedBytesThenByLength)
{
    // One row serves all four comparison functions, because the counted forms must agree with the
    // terminated ones, so only two expected signs are stored.
    struct Case {
        const char *a;
        const char *b;
        int expected_sign;
        int expected_nocase_sign;
    };
    // The rows with bytes 0x80 and 0xff pin signed-byte order: 0x80 reads as -128 and so sorts
    // below 'a' (97), and 0xff reads as -1, below 'z'. In "Bob" against "bOB" the case-sensitive
    // sign comes from 'B' (66) < 'b' (98).
    const Case cases[] = {
        {"abc", "ab", 1, 1},
        {"ab", "abc", -1, -1},
        {"abc", "abc", 0, 0},
        {"Bob", "bOB", -1, 0},
        {"", "", 0, 0},
        {"", "a", -1, -1},
        {"a", "b", -1, -1},
        {"\x80", "a", -1, -1}, // bytes from 128 up sort before ASCII
        {"z", "\xff", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(sign(wq_string_compare(c.a, c.b)), c.expected_sign);
        EXPECT_EQ(sign(wq_string_compare_nocase(c.a, c.b)), c.expected_nocase_sign);
        // Only the first string is given with a count; the second stays NUL-terminated.
        EXPECT_EQ(sign(wq_string_compare_counted(c.a, wq_string_length(c.a), c.b)), c.expected_sign);
        EXPECT_EQ(sign(wq_string_compare_nocase_counted(c.a, wq_string_length(c.a), c.b)),
                  c.expected_nocase_sign);
    }
}

TEST(WqStringCompareTest, CountedFormsStopAtCommonNulAndOtherwiseUseLengths)
{
    // A NUL reached in both at the same place ends the comparison as equal.
    EXPECT_EQ(wq_string_compare_n("ab\0x", 4, "ab\0yz", 5), 0);
    // Without a common NUL the length difference decides.
    EXPECT_EQ(wq_string_compare_n("abc", 3, "abcde", 5), -2);
    // No NUL is met in the two shared bytes, so the result is the length difference 5 - 2 = 3.
    EXPECT_EQ(wq_string_compare_n("abcde", 5, "ab", 2), 3);
    // The lengths are equal, so the first differing byte decides: 'd' - 'c' is 1.
    EXPECT_EQ(wq_string_compare_n("abd", 3, "abc", 3), 1);
    EXPECT_EQ(wq_string_compare_nocase_n("HELLO", 5, "hello", 5), 0);
}

TEST(WqStringCopyTest, BoundedCopiesAlwaysTerminate)
{
    char out[8];
    // Filling with 'x' first makes a missing terminator show up in EXPECT_STREQ; 8 bytes hold 7
    // characters plus the NUL, and 7 is the returned count.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(wq_string_copy(out, 8, "abcdefghijk"), 7u);
    EXPECT_STREQ(out, "abcdefg");

    char one[1] = {'x'};
    EXPECT_EQ(wq_string_copy(one, 1, "abcdefghijk"), 0u);
    EXPECT_EQ(one[0], '\0');

    char untouched = 'x';
    // A capacity of zero writes nothing, not even a terminator.
    EXPECT_EQ(wq_string_copy(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, 'x');

    // Counted copies keep NUL bytes.
    char counted[8];
    // The three source bytes, including the embedded NUL, are copied and a terminator follows
    // them, so the first four bytes equal "a\0b\0".
    EXPECT_EQ(wq_string_copy_n(counted, sizeof counted, "a\0b", 3), 3u);
    EXPECT_EQ(std::memcmp(counted, "a\0b\0", 4), 0);
    EXPECT_EQ(wq_string_copy_n(counted, 3, "abcdef", 6), 2u);
    EXPECT_STREQ(counted, "ab");
}

TEST(WqStringCopyTest, TrimmedDropsOnlyOuterBlanks)
{
    char out[16];
    EXPECT_EQ(wq_string_copy_trimmed_c(out, sizeof out, "  a b  "), 3u);
    EXPECT_STREQ(out, "a b");
    EXPECT_EQ(wq_string_copy_trimmed_c(out, sizeof out, "\ta\t"), 3u); // only character 32 is trimmed
    EXPECT_EQ(wq_string_copy_trimmed(out, sizeof out, "    ", 4), 0u);
    EXPECT_STREQ(out, "");
    // Trimming comes before the bound: " abcdef " becomes "abcdef", and capacity 3 then keeps
    // "ab".
    EXPECT_EQ(wq_string_copy_trimmed(out, 3, " abcdef ", 8), 2u);
    EXPECT_STREQ(out, "ab");
}

TEST(WqStringCopyTest, UntilAndReplace)
{
    char out[16];
    // The delimiter is not copied; without it in the input the whole input is copied, as the next
    // check shows with 11.
    EXPECT_EQ(wq_string_copy_until(out, sizeof out, "user@host", '@'), 4u);
    EXPECT_STREQ(out, "user");
    EXPECT_EQ(wq_string_copy_until(out, sizeof out, "nodelimiter", '@'), 11u);
    EXPECT_EQ(wq_string_copy_until(out, 4, "abcdef", '@'), 3u);
    EXPECT_STREQ(out, "abc");

    EXPECT_EQ(wq_string_copy_replace(out, sizeof out, "a\\b\\c", '\\', '/'), 5u);
    EXPECT_STREQ(out, "a/b/c");
    // The bound applies as in the plain copy: capacity 3 yields two bytes, "a/".
    EXPECT_EQ(wq_string_copy_replace(out, 3, "a\\b\\c", '\\', '/'), 2u);
    EXPECT_STREQ(out, "a/");
}

// EXPECT_DEATH treats the expected text as a regular expression, so the backslash in the printed
// condition delim != '\0' is doubled once for the regex and again for C++.
TEST(WqStringCopyDeathTest, NullArgumentsAreAssertions)
{
    char out[4];
    EXPECT_DEATH(wq_string_copy_until(nullptr, 4, "a", ','), "output_buffer != NULL");
    EXPECT_DEATH(wq_string_copy_until(out, 4, nullptr, ','), "input_buffer != NULL");
    EXPECT_DEATH(wq_string_copy_replace(out, 4, "a", '\0', 'x'), "delim != '\\\\0'");
    EXPECT_DEATH(wq_string_after_last(nullptr, '/'), "str != NULL");
}

// The index form returns the offset of the first match or -1, the pointer forms a pointer into
// data or null. The last argument selects case-insensitive matching: case-sensitive "hello" is
// first found at offset 14, case-insensitive at 0.
TEST(WqStringSearchTest, FindsFirstMatch)
{
    const char data[] = "Hello, World, hello";
    const uint32_t length = sizeof data - 1;
    EXPECT_EQ(wq_memfind_index(data, length, "hello", 5, false), 14);
    EXPECT_EQ(wq_memfind_index(data, length, "hello", 5, true), 0);
    // An empty pattern matches at offset 0.
    EXPECT_EQ(wq_memfind_index(data, length, "", 0, false), 0);
    EXPECT_EQ(wq_memfind_index(data, 3, "Hello", 5, false), -1); // pattern longer than data
    EXPECT_EQ(wq_memfind_index(data, length, "xyz", 3, false), -1);
    EXPECT_EQ(wq_memfind(data, length, "World", 5, false), data + 7);
    EXPECT_EQ(wq_memfind(data, length, "WORLDS", 6, true), nullptr);
    EXPECT_EQ(wq_string_find(data, length, "o"), data + 4);
    EXPECT_EQ(wq_memfind_string(data, length, "lo"), data + 3);
    EXPECT_EQ(wq_string_find_nocase(data, length, "WORLD"), data + 7);
    // The second ", " in the data starts at offset 12, so ", h" is found there and not at 5.
    EXPECT_EQ(wq_strfind(data, ", h"), data + 12);
    EXPECT_EQ(wq_strfind_nocase(data, "O, w"), data + 4);
    // Counted data may hold NUL bytes and is searched past them.
    const char binary[] = {'a', '\0', 'b', 'c'};
    EXPECT_EQ(wq_memfind_index(binary, 4, "bc", 2, false), 2);
    // The match must lie wholly inside the counted length.
    EXPECT_EQ(wq_memfind_index("abcd", 3, "cd", 2, false), -1);
}

TEST(WqStringOtherTest, BlankSpaceAndLists)
{
    EXPECT_TRUE(wq_string_is_blank("", 0));
    EXPECT_TRUE(wq_string_is_blank(" \t\r\n", 4));
    EXPECT_FALSE(wq_string_is_blank(" x ", 3));
    EXPECT_TRUE(wq_char_is_space('\v'));
    // Only ASCII whitespace counts: '\v' does, byte 0xa0 does not.
    EXPECT_FALSE(wq_char_is_space('\xa0'));

    // Entries are matched one by one, case-insensitively, and an entry matches when it begins with
    // the needle: "VID" matches "video", but "deo" inside "video" does not, and "abc" does not
    // span the entries "ab" and "c".
    EXPECT_TRUE(wq_string_list_contains_nocase("a,b,c", "B", ','));
    EXPECT_TRUE(wq_string_list_contains_nocase("audio,video", "VID", ',')); // entries that begin with it
    EXPECT_FALSE(wq_string_list_contains_nocase("audio,video", "deo", ','));
    EXPECT_FALSE(wq_string_list_contains_nocase("ab,c", "abc", ','));
    EXPECT_TRUE(wq_string_list_contains_nocase("", "", ','));
    EXPECT_FALSE(wq_string_list_contains_nocase("", "a", ','));

    const char path[] = "a/b/file.txt";
    // The result points just past the last separator, at "file.txt", offset 4.
    EXPECT_EQ(wq_string_after_last(path, '/'), path + 4);
    // Comparing with std::string checks the characters, since with no separator the whole string
    // comes back.
    EXPECT_EQ(wq_string_after_last("plain", '/'), std::string("plain"));
    const char trailing[] = "dir/";
    // A trailing separator yields a pointer to the terminator, an empty name.
    EXPECT_EQ(wq_string_after_last(trailing, '/'), trailing + 4);
}

struct Field {
    std::string text;
    bool quoted;
    bool more;
    bool operator==(const Field &other) const
    {
        return text == other.text && quoted == other.quoted && more == other.more;
    }
};

// user is the vector passed to wq_string_split; the field is copied by its length because it is
// not NUL-terminated.
void collectField(void *user, const char *field, uint32_t length, bool quoted, bool more)
{
    static_cast<std::vector<Field> *>(user)->push_back({std::string(field, length), quoted, more});
}

std::vector<Field> split(const std::string &text, bool report_empty)
{
    std::vector<Field> fields;
    wq_string_split(text.data(), static_cast<uint32_t>(text.size()), &collectField, &fields, ',', report_empty);
    return fields;
}

TEST(WqStringSplitTest, Fields)
{
    struct Case {
        const char *text;
        bool report_empty;
        std::vector<Field> expected;
    };
    // With report_empty false no empty field is reported, so "a,,b" gives two fields. A trailing
    // delimiter adds a final empty field with more cleared only when empty fields are reported;
    // otherwise the last reported field, "2", keeps more set.
    const Case cases[] = {
        {"a,,b", true, {{"a", false, true}, {"", false, true}, {"b", false, false}}},
        {"a,,b", false, {{"a", false, true}, {"b", false, false}}},
        {"", true, {}},
        {"a", true, {{"a", false, false}}},
        {"1,2,", true, {{"1", false, true}, {"2", false, true}, {"", false, false}}},
        {"1,2,", false, {{"1", false, true}, {"2", false, true}}},
        {",", true, {{"", false, true}, {"", false, false}}},
        // A quoted field keeps its delimiters and carries the quoted flag.
        {"x,\"a,b\"", false, {{"x", false, true}, {"a,b", true, true}}},
        // The delimiter after a closing quote is outside any field.
        {"\"a,b\",c", true, {{"a,b", true, true}, {"", true, true}, {"c", false, false}}},
        // A quote that never closes runs to the end.
        {"\"open,end", true, {{"open,end", true, false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(split(c.text, c.report_empty), c.expected);
    }
}

TEST(WqXmlEscapeTest, EntitiesNeedOneByteToSpare)
{
    const char specials[] = "\"&'<>";
    char out[30];
    uint32_t consumed = 0;
    // The return counts output bytes and consumed counts input bytes used; the five specials
    // expand to 6 + 5 + 6 + 4 + 4 = 25 bytes.
    EXPECT_EQ(wq_xml_escape_default(out, 30, &consumed, specials), 25u);
    EXPECT_EQ(std::string(out, 25), "&quot;&amp;&apos;&lt;&gt;");
    EXPECT_EQ(consumed, 5u);

    // With 10 bytes, "&quot;" takes 6; "&amp;" would end at 11, past the room, so escaping stops
    // after one input byte.
    EXPECT_EQ(wq_xml_escape_default(out, 10, &consumed, specials), 6u);
    EXPECT_EQ(std::string(out, 6), "&quot;");
    EXPECT_EQ(consumed, 1u);

    // A plain byte may use the last byte of room, an entity may not.
    EXPECT_EQ(wq_xml_escape_n(out, 3, &consumed, "abc", 3), 3u);
    EXPECT_EQ(consumed, 3u);
    // "&amp;" is 5 bytes and needs 6 bytes of room, so with exactly 5 nothing is written or
    // consumed.
    EXPECT_EQ(wq_xml_escape_n(out, 5, &consumed, "&", 1), 0u);
    EXPECT_EQ(consumed, 0u);
    EXPECT_EQ(wq_xml_escape_n(out, 6, &consumed, "&", 1), 5u);

    // Counted sources pass NUL and control bytes through; terminated ones
    // stop at the NUL.
    EXPECT_EQ(wq_xml_escape_n(out, 30, &consumed, "a\0\tb", 4), 4u);
    EXPECT_EQ(std::string(out, 4), std::string("a\0\tb", 4));
    // The flag selects stopping at a NUL: set, only "ab" is escaped; clear, all 5 bytes pass. The
    // consumed pointer may be null.
    EXPECT_EQ(wq_xml_escape(out, 30, &consumed, "ab\0cd", true, 5), 2u);
    EXPECT_EQ(consumed, 2u);
    EXPECT_EQ(wq_xml_escape(out, 30, nullptr, "ab\0cd", false, 5), 5u);
}

} // namespace
