/*
 * Tests the bit writer: Exp-Golomb codes are checked bit by bit, signed values through their code
 * numbers, zero-width and over-wide writes, alignment, and the process stopping when a write runs
 * past the buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/video/h264/common/h264_bit_writer.h"

namespace {

TEST(H264BitWriterTest, ExpGolombCodesOfClause91)
{
    struct Case {
        uint32_t ue;
        const char *bits;
    };
    // A code has as many leading zeros as v + 1 has bits minus one. For example, 254 + 1 = 255 =
    // 11111111, giving 7 zeros followed by those 8 bits, 15 in all.
    const Case cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"},
                          {254, "000000011111111"}};
    for (const Case &c : cases) {
        uint8_t buffer[8] = {0};
        h264_bit_writer w;
        h264_bit_writer_init(&w, buffer, sizeof(buffer));
        h264_bit_writer_put_ue(&w, c.ue);
        // Read before flush, so padding written by the flush is not compared.
        size_t n = h264_bit_writer_bits_written(&w);
        h264_bit_writer_flush(&w);
        std::string got;
        for (size_t i = 0; i < n; i++)
            got += ((buffer[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
        EXPECT_EQ(c.bits, got) << c.ue;
    }
    uint8_t buffer[4] = {0};
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, sizeof(buffer));
    h264_bit_writer_put_se(&w, -2);  // codeNum 4: 00101
    h264_bit_writer_put_se(&w, 3);   // codeNum 5: 00110
    h264_bit_writer_trailing_bits(&w);
    h264_bit_writer_flush(&w);
    EXPECT_EQ(0x29, buffer[0]);  // 0010 1001 10 1 000000
    EXPECT_EQ(0xA0, buffer[1]);
}

TEST(H264BitWriterTest, ZeroBitsWriteNothingAndHighBitsAreMasked)
{
    uint8_t buffer[8] = {0};
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, sizeof(buffer));
    h264_bit_writer_put(&w, 0xFFFFFFFFu, 0);
    EXPECT_EQ(0u, h264_bit_writer_bits_written(&w));
    h264_bit_writer_put(&w, 0xFFu, 3);  // only the low three bits
    // Zero padding after 111 leaves 11100000.
    h264_bit_writer_align(&w, 0);
    h264_bit_writer_flush(&w);
    EXPECT_EQ(0xE0, buffer[0]);
    EXPECT_EQ(1u, h264_bit_writer_bytes(&w));
    EXPECT_TRUE(h264_bit_writer_byte_aligned(&w));
}

TEST(H264BitWriterDeathTest, WritingPastTheBufferStopsTheProcess)
{
    uint8_t buffer[4] = {0};
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, 2);
    // The death message has to contain buf_used.
    EXPECT_DEATH(h264_bit_writer_put(&w, 0xFFFFFFFFu, 32), "buf_used");
}

} // namespace
