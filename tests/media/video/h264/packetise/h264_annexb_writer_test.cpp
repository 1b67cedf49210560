/*
 * Writes single NAL units in Annex B form and compares the bytes. Each case sizes its buffer with
 * h264_annexb_bound and then trims it to the length the writer returns. The expected bytes show a
 * four-byte start code and the header before the payload, and a 03 inserted after each pair of
 * zeros that precedes a byte of 03 or less. The two PACSI cases expect nothing written at all.
 */
#include <gtest/gtest.h>

#include <vector>

#include "media/video/h264/packetise/h264_annexb_writer.h"

namespace {

TEST(H264AnnexbWriter, UnitsWithStartCodesAndNoPacsi)
{
    struct Case {
        const char *name;
        uint8_t header;
        std::vector<uint8_t> payload;
        std::vector<uint8_t> expected;
    } cases[] = {
        {"slice", 0x65, {0x88, 0x84, 0x00}, {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00}},
        {"zero runs escaped", 0x41, {0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, {0, 0, 0, 1, 0x41, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00, 0x03, 0x00}},
        {"empty payload", 0x09, {}, {0, 0, 0, 1, 0x09}},
        // a PACSI of a P frame: its DON count and SEI sizes hold zero runs
        {"PACSI left out", 0x5E, {0xD0, 0x80, 0x0F, 0x22, 0x00, 0x00, 0x00, 0x15, 0x06, 0x05, 0x12}, {}},
        {"PACSI of an I-frame", 0x7E, {0xD0, 0x80, 0x0F, 0x22, 0x00, 0x00}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out(h264_annexb_bound(c.payload.size()));
        // The writer's return value trims the bound-sized buffer, so an empty result means nothing
        // was written and a short count would show up as missing trailing bytes.
        out.resize(h264_annexb_write_nal(c.header, c.payload.data(), c.payload.size(), out.data()));
        EXPECT_EQ(out, c.expected);
    }
}

} // namespace
