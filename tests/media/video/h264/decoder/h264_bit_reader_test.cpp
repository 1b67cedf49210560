// The bounded bit reader: Exp-Golomb codes, virtual ones past the end and
// the trailing-bits test of more_rbsp_data().

#include <gtest/gtest.h>

#include "media/video/h264/decoder/h264_bit_reader.h"

namespace {

TEST(H264BitReaderTest, ReadsFixedAndExpGolombCodes)
{
    // 1 | 010 | 011 | 00100 | 00101 | 1010 1100
    const uint8_t data[] = {0xA6, 0x42, 0xD6, 0x00};
    h264_bit_reader r;
    h264_bit_reader_init(&r, data, sizeof(data));
    EXPECT_EQ(h264_bits_read_ue(&r), 0u);
    EXPECT_EQ(h264_bits_read_ue(&r), 1u);
    EXPECT_EQ(h264_bits_read_ue(&r), 2u);
    EXPECT_EQ(h264_bits_read_se(&r), 2);   // codeNum 3
    EXPECT_EQ(h264_bits_read_se(&r), -2);  // codeNum 4
    EXPECT_EQ(h264_bits_read(&r, 4), 0xAu);
    EXPECT_EQ(h264_bits_read(&r, 4), 0xCu);
    EXPECT_FALSE(h264_bits_overrun(&r));
    EXPECT_EQ(h264_bits_left(&r), 7);
}

TEST(H264BitReaderTest, PastTheEndReadsOnesAndReportsOverrun)
{
    const uint8_t data[] = {0x00};
    h264_bit_reader r;
    h264_bit_reader_init(&r, data, sizeof(data));
    // eight zeros, then virtual ones: the code ends at once (2^8 - 1 + 255)
    EXPECT_EQ(h264_bits_read_ue(&r), 510u);
    EXPECT_TRUE(h264_bits_overrun(&r));
    EXPECT_EQ(h264_bits_read(&r, 32), 0xFFFFFFFFu);
    // a reader over nothing never touches memory
    h264_bit_reader_init(&r, nullptr, 0);
    EXPECT_EQ(h264_bits_read(&r, 7), 0x7Fu);
}

TEST(H264BitReaderTest, OverlongCodesAreOutOfRange)
{
    const uint8_t data[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    h264_bit_reader r;
    h264_bit_reader_init(&r, data, sizeof(data));
    EXPECT_EQ(h264_bits_read_ue(&r), 0xFFFFFFFFu);
    h264_bit_reader_init(&r, data, sizeof(data));
    EXPECT_EQ(h264_bits_read_se(&r), INT32_MIN);
}

TEST(H264BitReaderTest, TrailingBitsTable)
{
    struct {
        uint8_t bytes[3];
        size_t length;
        int skip;
        bool trailing;
    } const cases[] = {
        {{0x80}, 1, 0, true},              // stop bit only
        {{0xC0}, 1, 0, false},             // a data bit, then the stop bit
        {{0xC0}, 1, 1, true},
        {{0x40, 0x00}, 2, 1, true},        // zero byte after the stop bit
        {{0x01, 0x80}, 2, 7, false},
        {{0x01, 0x80}, 2, 8, true},
        {{0x00, 0x00}, 2, 0, true},        // no stop bit at all: nothing left
    };
    for (const auto &c : cases) {
        h264_bit_reader r;
        h264_bit_reader_init(&r, c.bytes, c.length);
        h264_bits_skip(&r, c.skip);
        EXPECT_EQ(h264_bits_only_trailing(&r), c.trailing) << (int)c.bytes[0] << " skip " << c.skip;
    }
}

TEST(H264BitReaderTest, TruncatedExpGolombRange)
{
    // te(v) with range 1 is one inverted bit
    const uint8_t data[] = {0x60};
    h264_bit_reader r;
    h264_bit_reader_init(&r, data, sizeof(data));
    EXPECT_EQ(h264_bits_read_te(&r, 1), 1u);
    EXPECT_EQ(h264_bits_read_te(&r, 1), 0u);
    EXPECT_EQ(h264_bits_read_te(&r, 3), 0u);
}

} // namespace
