/*
 * Checks a fixed-size bit array stored least significant bit first in caller-owned bytes. The
 * fixture fills four bytes with 0xAA, then builds a 10-bit array over them, so init must zero the
 * first two bytes and leave the third as a guard that the tests check afterwards. Calls given an
 * index at or past the size print one line to stdout and change nothing, while range calls cut
 * their end to the last bit. written() renders the bits as text, bit 0 first, through the
 * project's text writer.
 */
#include "common/data_structures/wq_bit_array.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/text_utils/wq_printf.h"

namespace {

class BitArrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // 0xAA makes any byte that init or a later call touched outside the array's two bytes show
        // up as changed.
        std::memset(m_memory, 0xAA, sizeof m_memory);
        wq_bit_array_init(&m_ba, m_memory, 10);
    }

    std::string written()
    {
        char text[256];
        TextBuffer buffer(text);
        wq_bit_array_write(&buffer, &m_ba);
        return text;
    }

    uint8_t m_memory[4];
    wq_bit_array m_ba;
};

TEST_F(BitArrayTest, LayoutIsLeastSignificantBitFirst)
{
    // The byte count rounds up to whole bytes: 10 bits need 2, 8 bits need 1 and 1 bit needs 1.
    EXPECT_EQ(WQ_BIT_ARRAY_BYTES(10), 2u);
    EXPECT_EQ(WQ_BIT_ARRAY_BYTES(8), 1u);
    EXPECT_EQ(WQ_BIT_ARRAY_BYTES(1), 1u);
    // init clears exactly the bytes the array uses.
    EXPECT_EQ(m_memory[0], 0);
    EXPECT_EQ(m_memory[1], 0);
    EXPECT_EQ(m_memory[2], 0xAA);
    wq_bit_array_set(&m_ba, 9);
    // Bit 9 is bit 1 of byte 1, which gives 0x02.
    EXPECT_EQ(m_memory[1], 0x02);
    wq_bit_array_set(&m_ba, 0);
    wq_bit_array_set(&m_ba, 7);
    // Bits 0 and 7 of byte 0 give 0x01 | 0x80 = 0x81.
    EXPECT_EQ(m_memory[0], 0x81);
    EXPECT_EQ(written(), "1000000101");
    EXPECT_EQ(wq_bit_array_get_num_bits(&m_ba), 10u);
}

TEST_F(BitArrayTest, SetClearCheck)
{
    EXPECT_FALSE(wq_bit_array_any(&m_ba));
    wq_bit_array_set(&m_ba, 4);
    EXPECT_TRUE(wq_bit_array_check(&m_ba, 4));
    EXPECT_FALSE(wq_bit_array_check(&m_ba, 5));
    EXPECT_TRUE(wq_bit_array_any(&m_ba));
    EXPECT_TRUE(wq_bit_array_check_and_clear(&m_ba, 4));
    EXPECT_FALSE(wq_bit_array_check_and_clear(&m_ba, 4));
    EXPECT_FALSE(wq_bit_array_any(&m_ba));
    wq_bit_array_set(&m_ba, 3);
    wq_bit_array_clear(&m_ba, 3);
    EXPECT_FALSE(wq_bit_array_check(&m_ba, 3));
    wq_bit_array_set(&m_ba, 2);
    wq_bit_array_set(&m_ba, 8);
    wq_bit_array_clear_all(&m_ba);
    EXPECT_FALSE(wq_bit_array_any(&m_ba));
    // clear_all zeroes only the two bytes that the 10 bits use.
    EXPECT_EQ(m_memory[2], 0xAA);
}

TEST_F(BitArrayTest, RangesAreCutToTheSize)
{
    wq_bit_array_set(&m_ba, 9);
    EXPECT_TRUE(wq_bit_array_check_any(&m_ba, 3, 100)); // looks at bits 3 to 9
    EXPECT_FALSE(wq_bit_array_check_any(&m_ba, 3, 8));
    EXPECT_TRUE(wq_bit_array_check_any(&m_ba, 9, 9));
    EXPECT_FALSE(wq_bit_array_check_any(&m_ba, 9, 3)); // empty range
    wq_bit_array_set(&m_ba, 2);
    wq_bit_array_set(&m_ba, 5);
    // The end 100 is cut to 9, so bits 5 and 9 are cleared and bit 2 stays.
    wq_bit_array_clear_range(&m_ba, 3, 100);
    EXPECT_EQ(written(), "0010000000");
    EXPECT_EQ(m_memory[2], 0xAA);
}

TEST_F(BitArrayTest, OutOfRangeIndexesPrintAndChangeNothing)
{
    wq_bit_array_set(&m_ba, 1);
    struct Case {
        void (*call)(wq_bit_array *);
        const char *line;
    };
    // Each call uses an index at or past 10. The value 4000000000 checks that a huge index is
    // refused rather than wrapped. The range calls name only their start in the message.
    const Case cases[] = {
        {[](wq_bit_array *ba) { wq_bit_array_set(ba, 10); },
         "wq_bit_array: trying to set bit 10 in bit array length 10\n"},
        {[](wq_bit_array *ba) { wq_bit_array_clear(ba, 11); },
         "wq_bit_array: trying to clear bit 11 in bit array length 10\n"},
        {[](wq_bit_array *ba) { EXPECT_FALSE(wq_bit_array_check(ba, 10)); },
         "wq_bit_array: trying to check bit 10 in bit array length 10\n"},
        {[](wq_bit_array *ba) { EXPECT_FALSE(wq_bit_array_check_and_clear(ba, 4000000000u)); },
         "wq_bit_array: trying to check and clear bit 4000000000 in bit array length 10\n"},
        {[](wq_bit_array *ba) { EXPECT_FALSE(wq_bit_array_check_any(ba, 10, 20)); },
         "wq_bit_array: trying to check any bits starting at 10 in bit array length 10\n"},
        {[](wq_bit_array *ba) { wq_bit_array_clear_range(ba, 12, 13); },
         "wq_bit_array: trying to clear any bits starting at 12 in bit array length 10\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStdout();
        c.call(&m_ba);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        // Only bit 1, set before the loop, may remain, so byte 0 must read 0x02.
        EXPECT_EQ(m_memory[0], 0x02);
        EXPECT_EQ(m_memory[1], 0x00);
        EXPECT_EQ(m_memory[2], 0xAA);
    }
}

TEST_F(BitArrayTest, PrintWritesBitsAndALineFeed)
{
    wq_bit_array_set(&m_ba, 0);
    wq_bit_array_set(&m_ba, 9);
    testing::internal::CaptureStdout();
    wq_bit_array_print(&m_ba);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1000000001\n");
}

TEST(BitArrayLargeTest, WholeByteRangesMatchBitByBit)
{
    uint8_t memory[WQ_BIT_ARRAY_BYTES(1000)];
    wq_bit_array ba;
    wq_bit_array_init(&ba, memory, 1000);
    for (uint32_t bit = 0; bit < 1000; bit += 37)
        wq_bit_array_set(&ba, bit);
    // Starts step by 13 and ends step by 29 up to 1009, so many ranges run past bit 999. Each
    // result is compared with a bit-by-bit scan, cut at 999, over the bits set every 37.
    for (uint32_t first = 0; first < 1000; first += 13) {
        for (uint32_t last = first; last < 1010; last += 29) {
            bool expected = false;
            for (uint32_t bit = first; bit <= last && bit < 1000; ++bit)
                expected = expected || bit % 37 == 0;
            ASSERT_EQ(wq_bit_array_check_any(&ba, first, last), expected) << first << ".." << last;
        }
    }
    // Clears bits 37 to 962 inclusive, so of the set bits only 0 and 999 (37 × 27) are left.
    wq_bit_array_clear_range(&ba, 37, 962);
    for (uint32_t bit = 0; bit < 1000; ++bit)
        ASSERT_EQ(wq_bit_array_check(&ba, bit), bit % 37 == 0 && (bit < 37 || bit > 962)) << bit;
}

TEST(BitArrayDeathTest, UninitialisedOrEmptyArraysAreAssertions)
{
    uint8_t memory[1];
    wq_bit_array ba;
    EXPECT_DEATH(wq_bit_array_init(&ba, memory, 0), "num_bits");
    // Built directly, skipping init, so that set is reached with a zero-size array.
    wq_bit_array zero = {memory, 0};
    EXPECT_DEATH(wq_bit_array_set(&zero, 0), "ba->num_bits");
}

} // namespace
