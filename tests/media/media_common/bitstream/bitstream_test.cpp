/*
 * Exercises the bit reader and writer: fields read most significant bit first, Exp-Golomb codes
 * both ways, checked reads that set an error flag, alignment, reads past the end, dropping written
 * bytes from the front, and writer overruns that end the process. The helper bits turns a text of
 * 0s and 1s into input bytes, and written turns a writer's buffer back into such text, so tests
 * compare exact bits. A writer is flushed before its buffer is read.
 */
#include "media/media_common/bitstream/bitstream.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Packs a text of '0' and '1' into bytes, MSB first.
std::vector<uint8_t> bits(const std::string &text)
{
    // Rounds up to whole bytes, leaving the unused low bits of the last byte zero; "011" gives the
    // single byte 0x60.
    std::vector<uint8_t> out((text.size() + 7) / 8, 0);
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return out;
}

std::string written(const bitstream_writer &w, uint8_t *buffer)
{
    std::string s;
    // Only as many bits as the writer reports are turned into text, so padding left by a flush is
    // excluded.
    for (uint64_t i = 0; i < bitstream_writer_bits_written(&w); i++)
        s += (buffer[i / 8] & (0x80 >> (i % 8))) ? '1' : '0';
    return s;
}

TEST(Bitstream, ReadsFieldsMsbFirst)
{
    // 0xA5 is 10100101, which reads as the fields 1, 010 = 2 and 0101 = 5.
    const uint8_t data[] = {0xA5};
    bitstream_reader r;
    bitstream_reader_init(&r, data, 8);
    EXPECT_EQ(bitstream_read_bits(&r, 1), 1u);
    EXPECT_EQ(bitstream_read_bits(&r, 3), 2u);
    EXPECT_EQ(bitstream_read_bits(&r, 4), 5u);
    EXPECT_EQ(bitstream_reader_bits_left(&r), 0);
    EXPECT_EQ(bitstream_reader_bits_read(&r), 8u);
    bool error = false;
    // With no bits left, the checked read returns 0 and sets the flag.
    EXPECT_EQ(bitstream_read_bits_checked(&r, 1, &error), 0u);
    EXPECT_TRUE(error);
}

TEST(Bitstream, ExpGolombCodes)
{
    // Each code is read as ue and as se, and must be written back bit for bit. se maps odd ue
    // values to positive and even ones to negative, so ue 3 ("00100") is se 2 and ue 4 is se -2.
    struct Case {
        const char *code;
        uint32_t ue;
        int32_t se;
    } cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2},
                 {"0001000", 7, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<uint8_t> data = bits(c.code);
        bitstream_reader r;
        // The reader is given the exact bit length of the code, so bits_read after one code must
        // equal that length.
        bitstream_reader_init(&r, data.data(), strlen(c.code));
        EXPECT_EQ(bitstream_read_ue_max(&r, 1000), c.ue);
        EXPECT_EQ(bitstream_reader_bits_read(&r), strlen(c.code));
        bitstream_reader_init(&r, data.data(), strlen(c.code));
        EXPECT_EQ(bitstream_read_se(&r), c.se);

        uint8_t buffer[16] = {};
        bitstream_writer w;
        bitstream_writer_init(&w, buffer, sizeof buffer);
        bitstream_write_ue(&w, c.ue);
        bitstream_writer_flush(&w);
        EXPECT_EQ(written(w, buffer), c.code);
        bitstream_writer_init(&w, buffer, sizeof buffer);
        bitstream_write_se(&w, c.se);
        bitstream_writer_flush(&w);
        EXPECT_EQ(written(w, buffer), c.code);
    }
    // ue_checked: the code of 7 against a maximum of 5.
    const std::vector<uint8_t> seven = bits("0001000");
    bitstream_reader r;
    bitstream_reader_init(&r, seven.data(), 7);
    bool error = false;
    // 7 is above the maximum of 5, so the result is clamped to 5 and the flag is set.
    EXPECT_EQ(bitstream_read_ue_checked(&r, 5, &error), 5u);
    EXPECT_TRUE(error);
    // A code running past the data is an error too.
    const std::vector<uint8_t> cut = bits("0001");
    bitstream_reader_init(&r, cut.data(), 4);
    error = false;
    bitstream_read_ue_checked(&r, 100, &error);
    EXPECT_TRUE(error);
    // All zeros: no code within 32 bits.
    const uint8_t zeros[8] = {};
    bitstream_reader_init(&r, zeros, 64);
    // 64 zero bits hold no terminating 1 within 32 bits, so the read returns its maximum, 9.
    EXPECT_EQ(bitstream_read_ue_max(&r, 9), 9u);
}

TEST(Bitstream, RandomValuesRoundTrip)
{
    // A fixed seed makes the sequence of 1000 values the same on every run.
    std::mt19937 random(1234);
    std::vector<uint8_t> buffer(16384);
    bitstream_writer w;
    bitstream_writer_init(&w, buffer.data(), buffer.size());
    struct Value {
        int kind;
        uint32_t value;
        int n;
    };
    std::vector<Value> values;
    for (int i = 0; i < 1000; i++) {
        const int kind = static_cast<int>(random() % 3);
        const int n = 1 + static_cast<int>(random() % 32);
        uint32_t value = static_cast<uint32_t>(random());
        if (kind == 0) {
            // The mask keeps the value within n bits. A value with n of 32 is kept whole, since
            // shifting 1u by 32 is undefined.
            value = n == 32 ? value : value & ((1u << n) - 1);
            bitstream_write_bits(&w, value, n);
        } else if (kind == 1) {
            value %= 100000;
            bitstream_write_ue(&w, value);
        } else {
            // Gives values in -10000..10000, stored as their unsigned bit pattern and compared as
            // int32 when read.
            value = static_cast<uint32_t>(static_cast<int32_t>(value % 20001) - 10000);
            bitstream_write_se(&w, static_cast<int32_t>(value));
        }
        values.push_back({kind, value, n});
    }
    bitstream_writer_flush(&w);
    bitstream_reader r;
    // Reading exactly the written bit count is what lets bits_left end at 0.
    bitstream_reader_init(&r, buffer.data(), bitstream_writer_bits_written(&w));
    for (const Value &v : values) {
        if (v.kind == 0)
            ASSERT_EQ(bitstream_read_bits(&r, v.n), v.value);
        else if (v.kind == 1)
            ASSERT_EQ(bitstream_read_ue_max(&r, 0xFFFFFFFFu), v.value);
        else
            ASSERT_EQ(bitstream_read_se(&r), static_cast<int32_t>(v.value));
    }
    EXPECT_EQ(bitstream_reader_bits_left(&r), 0);
}

TEST(Bitstream, AlignmentOnBothSides)
{
    uint8_t buffer[8] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof buffer);
    bitstream_write_bits(&w, 0, 13);
    // Aligning to a byte fills with ones, so 13 zeros become 16 bits ending in 111.
    bitstream_writer_align(&w, 1);
    EXPECT_EQ(bitstream_writer_bits_written(&w), 16u);
    bitstream_writer_flush(&w);
    EXPECT_EQ(written(w, buffer), "0000000000000111");
    bitstream_reader r;
    bitstream_reader_init(&r, buffer, 16);
    bitstream_read_bits(&r, 3);
    // The reader skips to the next byte boundary, from 3 bits read to 8.
    bitstream_reader_align(&r, 8);
    EXPECT_EQ(bitstream_reader_bits_read(&r), 8u);
}

TEST(Bitstream, ReaderStaysInsideItsBuffer)
{
    // A 3-byte heap buffer without slack: ASan reports any read beyond it.
    std::vector<uint8_t> data = {0xFF, 0x00, 0x81};
    bitstream_reader r;
    bitstream_reader_init(&r, data.data(), 24);
    EXPECT_EQ(bitstream_read_bits(&r, 24), 0xFF0081u);
    // Bits beyond the end read as zero and bits_left goes negative. The later reads must stay
    // inside the 3 bytes.
    EXPECT_EQ(bitstream_read_bits(&r, 32), 0u); // past the end: zero bits
    EXPECT_LT(bitstream_reader_bits_left(&r), 0);
    for (int i = 0; i < 10; i++)
        bitstream_read_bits(&r, 32);
}

TEST(Bitstream, DropFrontAndFlushKeepPendingBits)
{
    uint8_t buffer[16] = {};
    bitstream_writer w;
    bitstream_writer_init(&w, buffer, sizeof buffer);
    bitstream_write_bits(&w, 0xAABBCCDD, 32);
    bitstream_write_bits(&w, 0xEE, 8);
    // Dropping 2 bytes from 40 written bits leaves 24, with the remaining bytes moved to the start
    // of the buffer.
    bitstream_writer_drop_front(&w, 2);
    EXPECT_EQ(bitstream_writer_bits_written(&w), 24u);
    EXPECT_EQ(buffer[0], 0xCC);
    EXPECT_EQ(buffer[1], 0xDD);
    EXPECT_EQ(buffer[2], 0xEE);
    bitstream_writer_drop_front(&w, 3); // 2 written bytes and 1 pending
    EXPECT_EQ(bitstream_writer_bits_written(&w), 0u);
}

TEST(BitstreamDeathTest, WriterOverrunEndsTheProcess)
{
    // The threadsafe style re-runs the test binary for each death check.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Writing 64 bits into a 4-byte buffer must stop the process with a message containing
    // buf_used.
    EXPECT_DEATH(
        {
            uint8_t buffer[4];
            bitstream_writer w;
            bitstream_writer_init(&w, buffer, sizeof buffer);
            bitstream_write_bits(&w, 0, 32);
            bitstream_write_bits(&w, 0, 32);
        },
        "buf_used");
    // The value 4 needs 3 bits, so writing it in 2 bits must stop the process.
    EXPECT_DEATH(
        {
            uint8_t buffer[4];
            bitstream_writer w;
            bitstream_writer_init(&w, buffer, sizeof buffer);
            bitstream_write_bits(&w, 4, 2);
        },
        "does not fit");
}

} // namespace
