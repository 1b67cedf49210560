/*
 * Table-driven checks of the unsigned, signed, fixed-point and list number parsers. Each row gives
 * a text and, for every output width, whether parsing must succeed and the value it must store.
 * Each output starts at 7, so a row that expects failure also proves that a failing parse leaves
 * its destination untouched. Overflow has its own cases, ranging from values one past a width's
 * limit to texts whose value modulo 2^64 is small.
 */
#include "common/text_utils/wq_number_parse.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Narrows strlen to the 32-bit lengths the parsers take.
uint32_t len(const char *text)
{
    return static_cast<uint32_t>(std::strlen(text));
}

// One text parsed in one base; the four flags give success at 8, 16, 32 and 64 bits, and value is
// checked at every width whose flag is true.
struct UnsignedCase {
    const char *text;
    uint32_t base;
    bool ok8, ok16, ok32, ok64;
    uint64_t value; // when ok
};

TEST(ParseUnsignedTest, RangePerWidth)
{
    // An empty text counts as zero at every width, and leading zeros add nothing, so the 28-digit
    // row still fits 8 bits. In base 36, z is 35, making "zz" 35*36+35 = 1295, too large for 8
    // bits. Bases 0, 1 and 37 fail, while 2 and 36 work.
    const UnsignedCase cases[] = {
        {"", 10, true, true, true, true, 0},
        {"0", 10, true, true, true, true, 0},
        {"255", 10, true, true, true, true, 255},
        {"256", 10, false, true, true, true, 256},
        {"65535", 10, false, true, true, true, 65535},
        {"65536", 10, false, false, true, true, 65536},
        {"4294967295", 10, false, false, true, true, 4294967295u},
        {"4294967296", 10, false, false, false, true, 4294967296u},
        {"18446744073709551615", 10, false, false, false, true, UINT64_MAX},
        {"ffff", 16, false, true, true, true, 65535},
        {"FFFF", 16, false, true, true, true, 65535},
        {"11111111", 2, true, true, true, true, 255},
        {"zz", 36, false, true, true, true, 35 * 36 + 35},
        {"0000000000000000000000000255", 10, true, true, true, true, 255}, // leading zeros never overflow
        {"12a", 10, false, false, false, false, 0},
        {"2", 2, false, false, false, false, 0},   // digit not of the base
        {"-1", 10, false, false, false, false, 0}, // no sign
        {" 1", 10, false, false, false, false, 0}, // no blanks
        {"1", 0, false, false, false, false, 0},   // base 0 fails
        {"1", 1, false, false, false, false, 0},
        {"1", 37, false, false, false, false, 0},
    };
    for (const UnsignedCase &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " base " + std::to_string(c.base));
        uint8_t v8 = 7;
        uint16_t v16 = 7;
        uint32_t v32 = 7;
        uint64_t v64 = 7;
        // Each width parses the same text on its own; on failure the 7 must remain, and the checks
        // below compare against it.
        EXPECT_EQ(parseUint8(&v8, c.text, len(c.text), c.base), c.ok8);
        EXPECT_EQ(parseUint16(&v16, c.text, len(c.text), c.base), c.ok16);
        EXPECT_EQ(parseUint32(&v32, c.text, len(c.text), c.base), c.ok32);
        EXPECT_EQ(parseUnsignedInteger(&v64, c.text, len(c.text), c.base), c.ok64);
        EXPECT_EQ(v8, c.ok8 ? c.value : 7u);
        EXPECT_EQ(v16, c.ok16 ? c.value : 7u);
        EXPECT_EQ(v32, c.ok32 ? c.value : 7u);
        EXPECT_EQ(v64, c.ok64 ? c.value : 7u);
        // parseUint64 takes no base, so it is compared only on decimal rows, where it must agree
        // with the 64-bit base-10 result.
        if (c.base == 10) {
            uint64_t decimal = 7;
            EXPECT_EQ(parseUint64(&decimal, c.text, len(c.text)), c.ok64);
        }
    }
}

TEST(ParseUnsignedTest, EveryDecimalTextOfTwoToTheSixtyFourOrMoreFails)
{
    // Values just above 2^64 - 1 with every last digit, values that wrap to
    // small numbers, and much longer texts.
    const char *texts[] = {
        "18446744073709551616", "18446744073709551617", "18446744073709551619", "18446744073709551620",
        "18446744073709551700", "18446744073709552000", "184467440737095516150", "36893488147419103232",
        "99999999999999999999", "100000000000000000000", "340282366920938463463374607431768211456",
    };
    // 18446744073709551616 is 2^64, which a 64-bit accumulator would reduce to 0.
    // 36893488147419103232 is 2^65, also 0 modulo 2^64. 184467440737095516150 is the maximum with
    // one more digit appended. Each must fail rather than store a small value.
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        uint64_t value = 0;
        EXPECT_FALSE(parseUnsignedInteger(&value, text, len(text), 10));
    }
    // Hexadecimal: 17 digits never fit unless leading zeros.
    uint64_t value = 0;
    // A 1 followed by 16 zeros in hex is 2^64, one past the maximum, while sixteen f's is exactly
    // 2^64 - 1.
    EXPECT_FALSE(parseUnsignedInteger(&value, "10000000000000000", 17, 16));
    EXPECT_TRUE(parseUnsignedInteger(&value, "ffffffffffffffff", 16, 16));
    EXPECT_EQ(value, UINT64_MAX);
}

TEST(ParseSignedTest, RangePerWidth)
{
    struct Case {
        const char *text;
        bool ok8, ok16, ok32, ok64;
        int64_t value;
    };
    // An empty text and a lone '-' both count as zero. Each width's minimum, such as -128 for 8
    // bits, must fit even though its magnitude is one more than the maximum, so both ends are
    // checked. A leading '+', a doubled '-' or a trailing '-' fails.
    const Case cases[] = {
        {"", true, true, true, true, 0},
        {"-", true, true, true, true, 0},
        {"-128", true, true, true, true, -128},
        {"127", true, true, true, true, 127},
        {"128", false, true, true, true, 128},
        {"-129", false, true, true, true, -129},
        {"-32768", false, true, true, true, -32768},
        {"32768", false, false, true, true, 32768},
        {"-2147483648", false, false, true, true, INT32_MIN},
        {"2147483648", false, false, false, true, 2147483648LL},
        {"9223372036854775807", false, false, false, true, INT64_MAX},
        {"-9223372036854775808", false, false, false, true, INT64_MIN},
        {"9223372036854775808", false, false, false, false, 0},
        {"-9223372036854775809", false, false, false, false, 0},
        {"--1", false, false, false, false, 0},
        {"+1", false, false, false, false, 0},
        {"1-", false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        int8_t v8 = 7;
        int16_t v16 = 7;
        int32_t v32 = 7;
        int64_t v64 = 7;
        // The signed parsers take no base, so only decimal text is tried.
        EXPECT_EQ(parseInt8(&v8, c.text, len(c.text)), c.ok8);
        EXPECT_EQ(parseInt16(&v16, c.text, len(c.text)), c.ok16);
        EXPECT_EQ(parseInt32(&v32, c.text, len(c.text)), c.ok32);
        EXPECT_EQ(parseInt64(&v64, c.text, len(c.text)), c.ok64);
        EXPECT_EQ(v8, c.ok8 ? c.value : 7);
        EXPECT_EQ(v16, c.ok16 ? c.value : 7);
        EXPECT_EQ(v32, c.ok32 ? c.value : 7);
        EXPECT_EQ(v64, c.ok64 ? c.value : 7);
    }
}

TEST(ParseFixedPointTest, ScalesAndFailsOnOverflow)
{
    struct Case {
        // decimals is how many fraction digits the value keeps; the stored result is the number
        // times 10^decimals, with missing fraction digits counted as zeros and extra ones not
        // read.
        const char *text;
        uint32_t decimals;
        bool ok8, ok16, ok32, ok64;
        uint64_t value;
    };
    // "1.5" with 3 decimals stores 1500, since 1 scales to 1000 and the fraction 5 becomes 500;
    // 1500 exceeds 255, so only the 8-bit parse fails. "25.5" gives 255 and fits 8 bits, while
    // "25.6" gives 256 and does not. "1" with 20 decimals is 10^20, above 2^64 - 1 (about 1.8 *
    // 10^19), so every width fails. "1844674407370955161.5" lands exactly on 2^64 - 1.
    const Case cases[] = {
        {"1.5", 3, false, true, true, true, 1500},
        {"2", 2, true, true, true, true, 200},
        {"0.25", 2, true, true, true, true, 25},
        {"1.", 1, true, true, true, true, 10},
        {".5", 1, true, true, true, true, 5},
        {"", 2, true, true, true, true, 0},
        {"1.23456", 2, true, true, true, true, 123}, // digits beyond the decimals are not looked at
        {"1.2x", 1, true, true, true, true, 12},
        {"1.2x", 2, false, false, false, false, 0}, // non-digit among the decimals
        {"7", 0, true, true, true, true, 7},
        {"25.5", 1, true, true, true, true, 255},
        {"25.6", 1, false, true, true, true, 256},
        {"30", 1, false, true, true, true, 300}, // would wrap to 44 in 8 bits
        {"256", 0, false, true, true, true, 256}, // integer part must fit the width
        {"6553.5", 1, false, true, true, true, 65535},
        {"6553.6", 1, false, false, true, true, 65536},
        {"4294967295", 0, false, false, true, true, 4294967295u},
        {"4294967295", 1, false, false, false, true, 42949672950u},
        {"1844674407370955161.5", 1, false, false, false, true, 18446744073709551615u},
        {"1844674407370955161.6", 1, false, false, false, false, 0},
        {"18446744073709551616", 0, false, false, false, false, 0},
        {"0", 4000000000u, true, true, true, true, 0}, // zero scales without overflow
        {"1", 20, false, false, false, false, 0},
        {"a.5", 1, false, false, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + " decimals " + std::to_string(c.decimals));
        uint8_t v8 = 7;
        uint16_t v16 = 7;
        uint32_t v32 = 7;
        uint64_t v64 = 7;
        // All four widths parse the same text, and the 7 left by a failure is checked below.
        EXPECT_EQ(parseFixedPointUint8(&v8, c.text, len(c.text), c.decimals), c.ok8);
        EXPECT_EQ(parseFixedPointUint16(&v16, c.text, len(c.text), c.decimals), c.ok16);
        EXPECT_EQ(parseFixedPointUint32(&v32, c.text, len(c.text), c.decimals), c.ok32);
        EXPECT_EQ(parseFixedPointUint64(&v64, c.text, len(c.text), c.decimals), c.ok64);
        EXPECT_EQ(v8, c.ok8 ? c.value : 7u);
        EXPECT_EQ(v16, c.ok16 ? c.value : 7u);
        EXPECT_EQ(v32, c.ok32 ? c.value : 7u);
        EXPECT_EQ(v64, c.ok64 ? c.value : 7u);
    }
}

TEST(ParseUint32ListTest, FieldRules)
{
    // values lists the expected entries, with zeros after the last field; on failure only the
    // status is compared.
    struct Case {
        const char *text;
        bool ok;
        uint32_t values[5];
        uint32_t count;
    };
    // A field must be plain decimal digits, non-empty, with no leading zero unless the field is
    // just "0", and within the 32-bit range. An empty text or an empty field before, between or
    // after separators fails, as do blanks and quotes.
    const Case cases[] = {
        {"1,2,3", true, {1, 2, 3, 0, 0}, 3},
        {"4294967295", true, {4294967295u, 0, 0, 0, 0}, 1},
        {"0,0", true, {0, 0, 0, 0, 0}, 2},
        {"1,2,3,4,5", true, {1, 2, 3, 4, 5}, 5},
        {"1,2,3,4,5,6", false, {}, 0}, // beyond the capacity
        {"1,,3", false, {}, 0},
        {"01,2", false, {}, 0},
        {"1,2,", false, {}, 0},
        {",1", false, {}, 0},
        {"", false, {}, 0},
        {"4294967296", false, {}, 0},
        {"00000000001", false, {}, 0},
        {"12345678901", false, {}, 0}, // longer than 10 characters
        {"1,\"2\"", false, {}, 0},     // quoted
        {"1, 2", false, {}, 0},
        {"1,x", false, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Entries start at 9 and all five are compared with rows that hold 0 after the count, so
        // the parser is expected to zero the slots past the last field.
        uint32_t values[5] = {9, 9, 9, 9, 9};
        uint32_t count = 99;
        // ASSERT stops at the first row whose status differs, so later rows are not checked
        // against a broken parser.
        ASSERT_EQ(parseUint32List(values, 5, c.text, len(c.text), ',', &count), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(count, c.count);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(values[i], c.values[i]) << "entry " << i;
    }
    uint32_t values[2];
    // The overload without a count pointer also takes the separator as an argument; here it is
    // ';'.
    EXPECT_TRUE(parseUint32List(values, 2, "7;8", 3, ';'));
    EXPECT_EQ(values[1], 8u);
}

} // namespace
