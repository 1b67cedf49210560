// Telephone-event payloads: parsing, writing and the decoder entry.

#include "media/audio/dtmf/rfc2833.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Rfc2833Test, PayloadsParseIntoRecords)
{
    // Each case pairs raw payload bytes with the record parse should return. The record is
    // compared with memcmp, so parse must also leave the trailing member and any padding zeroed,
    // matching the {} here.
    struct Case {
        uint8_t payload[5];
        uint32_t length;
        rfc2833_event_record record;
    };
    // In the first case, byte 1 is 0x8a: the end bit 0x80 is set and the volume is 0x0a = 10.
    // Bytes 2-3 give a duration of 0x0320 = 800. In the third case 0x40 is the reserved bit, so
    // the volume stays 0.
    const Case cases[] = {
        {{0x05, 0x8a, 0x03, 0x20}, 4, {1, 1, 5, 10, 800, {}}},
        {{0x0b, 0x3f, 0xff, 0xff}, 4, {1, 0, 11, 63, 65535, {}}},
        {{0x10, 0x40, 0x00, 0xa0}, 4, {1, 0, 16, 0, 160, {}}},  // R bit ignored
        {{0x01, 0xc5, 0x01, 0x40, 0x99}, 5, {1, 1, 1, 5, 320, {}}}, // extra bytes not read
        {{0x05, 0x8a, 0x03}, 3, {0, 0, 0, 0, 0, {}}},           // too short: invalid
        {{}, 0, {0, 0, 0, 0, 0, {}}},
    };
    for (const Case &c : cases) {
        rfc2833_event_record r = rfc2833_parse(c.payload, c.length);
        EXPECT_EQ(0, std::memcmp(&c.record, &r, sizeof r)) << int(c.payload[0]) << "/" << c.length;
    }
    // A null payload is invalid even when the length claims four bytes.
    EXPECT_EQ(0, rfc2833_parse(nullptr, 4).valid);
}

TEST(Rfc2833Test, WrittenPayloadsParseBack)
{
    uint8_t payload[4];
    // 70 does not fit in 6 bits, so 70 & 0x3f = 6 is kept. 1234 = 0x04d2 is written big-endian as
    // 0x04, 0xd2.
    rfc2833_write(payload, 15, true, 70, 1234); // volume keeps 6 bits
    const uint8_t expected[] = {15, 0x80 | (70 & 0x3f), 0x04, 0xd2};
    EXPECT_EQ(0, std::memcmp(expected, payload, 4));
    rfc2833_event_record r = rfc2833_parse(payload, 4);
    EXPECT_EQ(15, r.event);
    EXPECT_EQ(1, r.end);
    EXPECT_EQ(1234, r.duration);
}

TEST(Rfc2833Test, DecoderEntryWritesTwelveBytes)
{
    audio_codec_description d{};
    d.name = "rfc2833";
    void *dec = rfc2833_decoder_entry.create(&d);
    ASSERT_NE(nullptr, dec);
    const uint8_t payload[] = {0x05, 0x8a, 0x03, 0x20};
    uint8_t out[16];
    std::memset(out, 0xee, sizeof out);
    uint32_t used = 0, bytes = 0;
    // The decoded record takes 12 bytes, so an 11-byte output is refused without an error and
    // without touching the buffer.
    EXPECT_EQ(0, rfc2833_decoder_entry.process(dec, payload, 4, &used, out, 11, &bytes));
    EXPECT_EQ(0u, bytes); // no room for the record: nothing written
    EXPECT_EQ(0xee, out[0]);
    EXPECT_EQ(0, rfc2833_decoder_entry.process(dec, payload, 4, &used, out, sizeof out, &bytes));
    EXPECT_EQ(12u, bytes);
    EXPECT_EQ(4u, used);
    const uint8_t head[] = {1, 1, 5, 10};
    EXPECT_EQ(0, std::memcmp(head, out, 4));
    // The duration sits at offset 4 in host byte order, so it is read back with memcpy rather than
    // as big-endian bytes.
    uint16_t duration;
    std::memcpy(&duration, out + 4, 2);
    EXPECT_EQ(800, duration);
    for (int i = 6; i < 12; i++)
        EXPECT_EQ(0, out[i]);
    // Byte 12 still holds the 0xee fill, so exactly 12 bytes were written.
    EXPECT_EQ(0xee, out[12]);
    rfc2833_decoder_entry.destroy(dec);
    d.name = "telephone-event";
    // Only the name changed, and create refuses it.
    EXPECT_EQ(nullptr, rfc2833_decoder_entry.create(&d));
}

} // namespace
