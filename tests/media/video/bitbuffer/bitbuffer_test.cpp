// The bit buffer: appends at every bit offset agree with a bit-by-bit
// reference, capacity rounding and overflow, reversed offsets, and sources
// read no further than the byte holding their last bit (heap blocks of the
// exact size, checked by the sanitizer build).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "media/video/bitbuffer/bitbuffer.h"

namespace {

int bit_of(const uint8_t *p, size_t i) { return (p[i >> 3] >> (7 - (i & 7))) & 1; }

TEST(BitbufferTest, AppendsMatchBitByBitCopies)
{
    std::mt19937 gen(3);
    bitbuffer *bb = bitbuffer_create(4000);
    for (int round = 0; round < 50; round++) {
        bitbuffer_reset(bb);
        std::vector<int> expected;
        for (int piece = 0; piece < 6; piece++) {
            const size_t len = 1 + gen() % 80;
            std::unique_ptr<uint8_t[]> src(new uint8_t[len]); // exact size: reads past it are caught
            for (size_t i = 0; i < len; i++)
                src[i] = static_cast<uint8_t>(gen());
            const uint32_t first = gen() % (len * 8);
            const uint32_t end = first + gen() % (len * 8 - first + 1);
            for (uint32_t i = first; i < end; i++)
                expected.push_back(bit_of(src.get(), i));
            bitbuffer_append(bb, src.get(), first, end);
        }
        ASSERT_FALSE(bitbuffer_overflow(bb));
        ASSERT_EQ(bitbuffer_num_bits(bb), expected.size());
        EXPECT_EQ(bitbuffer_num_bytes(bb), (expected.size() + 7) / 8);
        for (size_t i = 0; i < expected.size(); i++)
            ASSERT_EQ(bit_of(bitbuffer_data(bb), i), expected[i]) << "round " << round << " bit " << i;
    }
    bitbuffer_destroy(bb);
}

TEST(BitbufferTest, CapacityAndOverflow)
{
    bitbuffer *bb = bitbuffer_create(5);
    EXPECT_EQ(bitbuffer_capacity(bb), 8u);
    const uint8_t src[9] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    bitbuffer_append(bb, src, 0, 65); // one bit too many: nothing written
    EXPECT_TRUE(bitbuffer_overflow(bb));
    EXPECT_EQ(bitbuffer_num_bits(bb), 0u);
    bitbuffer_reset(bb);
    EXPECT_FALSE(bitbuffer_overflow(bb));
    bitbuffer_append(bb, src, 3, 67); // exactly the capacity
    EXPECT_FALSE(bitbuffer_overflow(bb));
    EXPECT_EQ(bitbuffer_num_bytes(bb), 8u);
    bitbuffer_append(bb, src, 0, 1);
    EXPECT_TRUE(bitbuffer_overflow(bb));
    EXPECT_EQ(bitbuffer_num_bits(bb), 64u);
    bitbuffer_destroy(bb);
}

TEST(BitbufferTest, ReversedOffsetsAreRefused)
{
    bitbuffer *bb = bitbuffer_create(16);
    const uint8_t src[2] = {0xAB, 0xCD};
    bitbuffer_append(bb, src, 9, 3);
    EXPECT_TRUE(bitbuffer_overflow(bb));
    EXPECT_EQ(bitbuffer_num_bits(bb), 0u);
    bitbuffer_destroy(bb);
}

} // namespace
