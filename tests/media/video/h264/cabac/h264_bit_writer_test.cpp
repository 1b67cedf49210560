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
    const Case cases[] = {{0, "1"}, {1, "010"}, {2, "011"}, {3, "00100"}, {6, "00111"}, {7, "0001000"},
                          {254, "000000011111111"}};
    for (const Case &c : cases) {
        uint8_t buffer[8] = {0};
        h264_bit_writer w;
        h264_bit_writer_init(&w, buffer, sizeof(buffer));
        h264_bit_writer_put_ue(&w, c.ue);
        size_t n = h264_bit_writer_bits_written(&w);
        ASSERT_TRUE(h264_bit_writer_flush(&w));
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
    ASSERT_TRUE(h264_bit_writer_flush(&w));
    EXPECT_EQ(0x29, buffer[0]);  // 0010 1001 10 1 000000
    EXPECT_EQ(0xA0, buffer[1]);
}

TEST(H264BitWriterTest, OverflowDropsBitsWithoutWritingPastTheBuffer)
{
    uint8_t buffer[3] = {0, 0, 0};
    h264_bit_writer w;
    h264_bit_writer_init(&w, buffer, 2);
    h264_bit_writer_put(&w, 0xFFFFFFFFu, 32);
    EXPECT_FALSE(h264_bit_writer_flush(&w));
    EXPECT_EQ(0, buffer[2]);
    EXPECT_EQ(32u, h264_bit_writer_bits_written(&w));
}

} // namespace
