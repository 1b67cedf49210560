/*
 * Tests small helpers. parse_param_* look up a whole name=value item in a semicolon-separated
 * string. wq_parse_number reads 0x hexadecimal or signed decimal. wq_random_* is a generator
 * seeded into a state with z and w words. wq_data_hash hashes 4-byte-aligned data.
 * wq_media_snprintf returns the length it stored.
 */
#include "media/media_common/media_environment/wq_media_util.h"

#include <cstring>
#include <set>

#include <gtest/gtest.h>

namespace {

TEST(ParseParam, MatchesWholeItemNamesOnly)
{
    struct Case {
        const char *params;
        const char *name;
        bool found;
        int value;
    } cases[] = {
        {"bitrate=300;fps=30", "fps", true, 30},
        {"fps=30;bitrate=300", "fps", true, 30},
        {"xfps=30", "fps", false, -1},          // a longer name is another item
        {"max_fps=60;fps=25", "fps", true, 25}, // the later whole item wins over the earlier substring
        {"fps 30", "fps", false, -1},           // a blank instead of "="
        {"fps=", "fps", true, 0},
        {"fps=12abc;x=1", "fps", true, 12},
        {"", "fps", false, -1},
        {"a=1;;fps=7", "fps", true, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.params);
        // Starting at -1 shows that a miss leaves the output untouched, while a found empty value
        // ("fps=") stores 0.
        int value = -1;
        EXPECT_EQ(parse_param_int(c.params, c.name, &value), c.found);
        EXPECT_EQ(value, c.value);
    }
    bool flag = false;
    EXPECT_TRUE(parse_param_bool("on=2", "on", &flag));
    EXPECT_TRUE(flag);
    int16_t low = 0;
    EXPECT_TRUE(parse_param_short("v=65537", "v", &low));
    // 65537 does not fit in 16 bits and keeps only its low part: 65537 - 65536 = 1.
    EXPECT_EQ(low, 1);
    // A value longer than 31 characters is cut before conversion.
    int value = 0;
    EXPECT_TRUE(parse_param_int("v=00000000000000000000000000000001234", "v", &value));
    EXPECT_EQ(value, 0);
}

TEST(WqParseNumber, HexAndDecimal)
{
    struct Case {
        const char *text;
        int32_t value;
    } cases[] = {{"0x1A", 26}, {"0x", 0}, {"12", 12}, {"", 0}, {"0xffffffff", -1}, {"0x1g", 1}, {"-7", -7}};
    for (const Case &c : cases)
        EXPECT_EQ(wq_parse_number(c.text), c.value) << c.text;
    // At most eight hex digits are read, so the ninth digit of "123456789" is ignored.
    EXPECT_EQ(parse_hex32("123456789"), 0x12345678u);
    EXPECT_EQ(wq_parse_number(nullptr), 0);
}

TEST(WqRandom, StuckStatesReseedAndNeverRepeatAtOnce)
{
    wq_random_state state;
    // A 0,0 seed is a stuck state. After one draw, z and w must not both be zero, and no two
    // consecutive outputs may be equal.
    wq_random_seed(&state, 0, 0);
    uint32_t previous = wq_random_next(&state);
    EXPECT_FALSE(state.z == 0 && state.w == 0);
    for (int i = 0; i < 1000; i++) {
        const uint32_t next = wq_random_next(&state);
        EXPECT_NE(next, previous);
        previous = next;
    }
    wq_random_seed(&state, 1, 2);
    wq_random_state copy = state;
    EXPECT_EQ(wq_random_next(&state), wq_random_next(&copy)); // deterministic from a seed
    // A spread of 2 always gives 0, and over 1000 draws a spread of 300 never exceeds 297.
    EXPECT_EQ(wq_random_spread(2), 0u);
    for (int i = 0; i < 1000; i++)
        EXPECT_LE(wq_random_spread(300), 297u);
}

TEST(WqDataHash, EmptyDataAndTrailingBytes)
{
    alignas(4) uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // With zero bytes the hash is a fixed value, independent of the data.
    EXPECT_EQ(wq_data_hash(data, 0), 0xBEEF1234u);
    std::set<uint32_t> hashes;
    for (size_t n = 1; n <= 8; n++)
        hashes.insert(wq_data_hash(data, n));
    // Lengths 1 to 8 give eight different hashes, so bytes beyond whole 4-byte words are still
    // mixed in.
    EXPECT_EQ(hashes.size(), 8u);
    const uint32_t five = wq_data_hash(data, 5);
    data[4] ^= 1;
    // Flipping one bit in the fifth byte, the single trailing byte of a 5-byte hash, must change
    // the result.
    EXPECT_NE(wq_data_hash(data, 5), five);
}

TEST(WqDataHashDeathTest, UnalignedDataEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    alignas(4) uint8_t data[8] = {};
    // An address one byte past aligned storage trips the alignment check, whose message mentions
    // uintptr_t.
    EXPECT_DEATH(wq_data_hash(data + 1, 4), "uintptr_t");
}

TEST(WqMediaSnprintf, ReturnsStoredLength)
{
    char buffer[8];
    // The 11 digits of 12345678901 are cut to 7 in an 8-byte buffer. The return is 7, the stored
    // count.
    EXPECT_EQ(wq_media_snprintf(buffer, sizeof buffer, "%L64u", uint64_t{12345678901}), 7u);
    EXPECT_STREQ(buffer, "1234567");
    EXPECT_EQ(wq_media_snprintf(buffer, sizeof buffer, "%d", 42), 2u);
}

} // namespace
