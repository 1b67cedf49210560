/*
 * Tests the PACSI writer, reader and probe against one another. `pacsi` fills an h264_pacsi_frame
 * and writes a unit, which the first test compares byte for byte with hex text. `feed` passes
 * written units, minus their header byte, to the reader. The reader keeps its results in an
 * h264_uc_state shared across calls: the SSRC-to-layer map, the layer descriptions, the counter
 * gap and the seen flags. The probe summarises an RTP packet built by make_packet into an
 * h264_pacsi_summary.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/pacsi/h264_pacsi_format.h"
#include "media/video/h264/pacsi/h264_pacsi_probe.h"
#include "media/video/h264/pacsi/h264_pacsi_reader.h"
#include "media/video/h264/pacsi/h264_pacsi_writer.h"

namespace {

std::vector<uint8_t> from_hex(const std::string &text)
{
    std::vector<uint8_t> out;
    int nibble = -1;
    for (char c : text) {
        // Any non-hex character is skipped, so spaces only group the text, and an unpaired last
        // nibble is dropped.
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;
        if (nibble < 0) {
            nibble = v;
        } else {
            out.push_back((uint8_t)(nibble << 4 | v));
            nibble = -1;
        }
    }
    return out;
}

// Byte runs shared by several expected units, spliced into the cases below.
const char *kInfo = "00 15 06 05 12 05FBC6B9 5A8040E5 A22AAB40 20267E26";
const char *kLayoutId = "139FB1A9 446A4DEC 8CBF65B1 E12D2CFD ";
const char *kCrop = "00 1E 06 05 1B BB7FC1A0 69864052 90F00929 217539CF 01 00 FF 0000 0000 0000 0000";

std::vector<uint8_t> pacsi(int width, int height, uint32_t rate, bool intra, uint16_t don, bool layout, int layer,
                           int layers, uint8_t ref_count, uint8_t nal_count)
{
    h264_pacsi_frame f = {};
    f.width = width;
    f.height = height;
    f.target_bitrate = rate;
    f.intra = intra;
    f.don = don;
    f.write_layout = layout;
    f.layer = layer;
    f.layers = layers;
    f.ref_count = ref_count;
    f.nal_count = nal_count;
    // The buffer starts at the writer's maximum and is cut to the length written, so a refusal
    // leaves it empty.
    std::vector<uint8_t> out(H264_PACSI_MAX_BYTES);
    out.resize(h264_pacsi_write(&f, out.data(), out.size()));
    return out;
}

TEST(H264PacsiWriter, UnitsByteForByte)
{
    // sizes 640x360 (0280 x 0168); one description per layer: sizes, rate,
    // frame-rate index with layer type, priority id with its flag bits
    const std::string d = "0280 0168 0280 0168 ";
    // I-frame cases carry the layout SEI with one description per layer before the shared runs,
    // and P cases carry only the shared tail. Layer 1 writes the same bytes whether two or three
    // layers exist.
    struct Case {
        const char *name;
        bool intra;
        int layer, layers;
        std::string expected;
    } cases[] = {
        {"P, one layer", false, 0, 1, std::string("5E D0 80 0F 22 0102 ") + kInfo + "09 02"},
        {"P, two layers, layer 1", false, 1, 2, std::string("5E D1 80 2F 22 0102 ") + kInfo + "09 02"},
        {"P, three layers, layer 1", false, 1, 3, std::string("5E D1 80 2F 22 0102 ") + kInfo + "09 02"},
        {"P, three layers, layer 2", false, 2, 3, std::string("5E D2 80 4F 22 0102 ") + kInfo + "09 02"},
        {"I, one layer", true, 0, 1,
         std::string("7E D0 80 0F 22 0102 002D 06 05 2A ") + kLayoutId + "0000 01 00 0000 0000 01 10 " + d +
             "000F4240 10 42 0000 " + kCrop + kInfo + "09 02"},
        {"I, two layers", true, 0, 2,
         std::string("7E D0 80 0F 22 0102 003D 06 05 3A ") + kLayoutId + "0000 03 00 0000 0000 01 10 " + d +
             "000AAE60 00 42 0000 " + d + "000493E0 11 46 0000 " + kCrop + kInfo + "09 02"},
        {"I, three layers", true, 0, 3,
         std::string("7E D0 80 0F 22 0102 004D 06 05 4A ") + kLayoutId + "0000 07 00 0000 0000 01 10 " + d +
             "0007A120 F0 42 0000 " + d + "00055730 01 46 0000 " + d + "000249F0 11 4A 0000 " + kCrop + kInfo +
             "09 02"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pacsi(640, 360, 1000000, c.intra, 0x0102, c.intra, c.layer, c.layers, 9, 2), from_hex(c.expected));
    }
}

// Refused: zero or more than three layers, and a layer index that is negative or not below the
// layer count. Each refusal writes zero bytes.
TEST(H264PacsiWriter, RefusesLayersOutOfRange)
{
    struct Case {
        int layer, layers;
    } cases[] = {{0, 0}, {0, 4}, {1, 1}, {3, 3}, {-1, 2}};
    for (const Case &c : cases)
        EXPECT_TRUE(pacsi(64, 64, 1000, true, 0, true, c.layer, c.layers, 0, 0).empty()) << c.layer << "/" << c.layers;
    h264_pacsi_frame f = {};
    f.layers = 3;
    f.write_layout = 1;
    uint8_t small[64];
    // A three-layer layout does not fit in 64 bytes, so nothing is written.
    EXPECT_EQ(h264_pacsi_write(&f, small, sizeof(small)), 0u) << "capacity too small";
}

// A PACSI unit as it arrives: the reader takes the bytes after the header.
void feed(h264_uc_state *s, const std::vector<uint8_t> &unit, uint32_t ssrc, uint64_t ts = 0)
{
    ASSERT_FALSE(unit.empty());
    // The reader is given the bytes after the unit's header byte.
    h264_decode_pacsi_nal(s, unit.data() + 1, unit.size() - 1, ssrc, ts);
}

TEST(H264PacsiReader, LayerMapFromLayoutAndSsrcs)
{
    h264_uc_state s = {};
    // temporal id 2 before any layout: layer 0, but three layers known
    feed(&s, pacsi(320, 180, 600000, false, 0, false, 2, 3, 1, 2), 0x502);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&s, 0x502), 0);
    EXPECT_EQ(s.num_temporal_layers, 3u);
    EXPECT_FALSE(h264_uc_single_layer(&s));

    feed(&s, pacsi(320, 180, 600000, true, 1, true, 0, 3, 1, 3), 0x500);
    EXPECT_EQ(s.stream_layout_seen, 1);
    EXPECT_EQ(s.base_prid, 16u);
    // Once the layout gives base priority id 16, these map their SSRCs to layers 2 and 1, and
    // layer 2 ends up with priority id 18.
    feed(&s, pacsi(320, 180, 600000, false, 2, false, 2, 3, 1, 2), 0x502);
    feed(&s, pacsi(320, 180, 600000, false, 3, false, 1, 3, 2, 2), 0x501);
    struct Case {
        uint32_t ssrc;
        int layer;
    } cases[] = {{0x500, 0}, {0x501, 1}, {0x502, 2}, {0x503, -1}, {0x400, -1}};
    for (const Case &c : cases)
        EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&s, c.ssrc), c.layer) << std::hex << c.ssrc;
    EXPECT_EQ(s.layers[0].prid, 16u);
    EXPECT_EQ(s.layers[2].prid, 18u);
    EXPECT_EQ(s.layers[3].described, 0);
}

// Each frame's counter is the ref_count passed to the writer, and its SSRC is 0x10 plus its layer.
// The gap flag is cleared after each check, so every expected value belongs to that frame alone.
// Traced: a first counter of 2 or a jump from 8 to 10 sets it. 255 followed by 0 wraps without a
// gap, but 1 followed by 255 is a jump.
TEST(H264PacsiReader, CounterGaps)
{
    struct Case {
        const char *name;
        std::vector<std::pair<int, int>> frames;  // (layer, counter) of a three-layer stream
        std::vector<int> gap_after;               // counter_gap after each frame (cleared when read)
    } cases[] = {
        {"first counter 1", {{0, 1}}, {0}},
        {"first counter 2", {{0, 2}}, {1}},
        {"7, 8, 10", {{0, 7}, {0, 8}, {0, 10}}, {1, 0, 1}},
        {"wraps", {{0, 1}, {0, 255}, {0, 0}}, {0, 1, 0}},
        // the middle layer advances the counter as well; the top layer does not
        {"three layers", {{0, 1}, {2, 1}, {1, 2}, {2, 2}, {0, 3}}, {0, 0, 0, 0, 0}},
        // the top-layer frame after a lost middle-layer one carries the
        // counter of the reference it predicts from, which never came
        {"middle layer lost", {{0, 1}, {2, 1}, {2, 2}, {0, 3}}, {0, 0, 1, 0}},
        {"top layer lost", {{0, 1}, {2, 1}, {1, 2}, {0, 3}}, {0, 0, 0, 0}},
        {"two layers", {{0, 1}, {1, 1}, {0, 2}, {1, 2}}, {0, 0, 0, 0}},
        {"two layers, base lost", {{0, 1}, {1, 1}, {1, 2}, {0, 3}}, {0, 0, 1, 0}},
        {"middle and top lost", {{0, 1}, {0, 3}}, {0, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h264_uc_state s = {};
        for (size_t i = 0; i < c.frames.size(); i++) {
            feed(&s, pacsi(64, 64, 1000, false, 0, false, c.frames[i].first, 3, (uint8_t)c.frames[i].second, 2),
                 0x10 + c.frames[i].first);
            EXPECT_EQ(s.counter_gap, c.gap_after[i]) << "frame " << i;
            EXPECT_EQ(s.bitstream_info_seen, 1);
            EXPECT_EQ(s.num_of_nal_unit, 2);
            s.counter_gap = 0;
        }
    }
}

TEST(H264PacsiReader, DescriptionListEndsAtReservedBit)
{
    // two descriptions (priority ids 16, 17) of which the second has its
    // reserved bit set: only the first is taken
    std::vector<uint8_t> unit = pacsi(64, 64, 1000, true, 0, true, 0, 2, 1, 3);
    // The sum skips the leading bytes and the SEI header, the 16-byte layout id and the fixed
    // fields, and then the first 16-byte description.
    size_t second = 7 + 2 + 3 + 16 + 8 + 2 + 16;  // the second description
    // Offset 13 of a description holds the priority id in its upper six bits; setting bit 0 below
    // sets the reserved bit.
    ASSERT_EQ(unit[second + 13] & 0xFC, 17 << 2);
    unit[second + 13] |= 0x01;
    h264_uc_state s = {};
    feed(&s, unit, 0x70);
    EXPECT_EQ(s.layers[0].described, 1);
    EXPECT_EQ(s.layers[1].described, 0);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&s, 0x70), 0);

    // a later layout without the damage describes both
    feed(&s, pacsi(64, 64, 1000, true, 0, true, 0, 2, 2, 3), 0x70);
    feed(&s, pacsi(64, 64, 1000, false, 0, false, 1, 2, 2, 2), 0x71);
    EXPECT_EQ(h264_decode_uc_ssrc_to_layer(&s, 0x71), 1);
}

TEST(H264PacsiReader, ShortAndInconsistentUnitsKeepWhatWasRead)
{
    std::vector<uint8_t> full = pacsi(64, 64, 1000, true, 0, true, 0, 3, 1, 3);
    // Every truncation is tried. Under 4 bytes after the header the summary has no PACSI. The
    // layout counts only once its SEI ends inside the bytes given (from n = 86), and the bitstream
    // info only with the full unit.
    for (size_t n = 1; n < full.size(); n++) {
        h264_uc_state s = {};
        h264_pacsi_summary sum = {};
        h264_decode_pacsi(full.data() + 1, n - 1, 0x90, 0, &s, &sum);
        if (n - 1 < 4) {
            EXPECT_EQ(sum.has_pacsi, 0) << n;
            continue;
        }
        EXPECT_EQ(sum.has_pacsi, 1) << n;
        // the layout SEI ends at byte 9 + 77; it only counts when whole
        EXPECT_EQ(s.stream_layout_seen, n >= 9 + 77 ? 1 : 0) << n;
        EXPECT_EQ(s.bitstream_info_seen, n == full.size() ? 1 : 0) << n;
    }
    // a contained unit that is not an SEI ends the list
    std::vector<uint8_t> wrong = full;
    // Byte 9 is the first contained unit's header byte, right after its two-byte size.
    wrong[9] = 0x67;
    h264_uc_state s = {};
    feed(&s, wrong, 0x90);
    EXPECT_EQ(s.stream_layout_seen, 0);
    EXPECT_EQ(s.bitstream_info_seen, 0);
}

void make_packet(rtp_packet &p, std::vector<uint8_t> &storage, const std::vector<uint8_t> &payload, uint32_t flags)
{
    // A bare 12-byte RTP header with only the version bits set, followed by the payload.
    storage.assign(12, 0);
    storage[0] = 0x80;
    storage.insert(storage.end(), payload.begin(), payload.end());
    p.data = storage.data();
    p.header_length = 12;
    p.length = (int32_t)storage.size();
    p.ssrc = 0x1234;
    p.flags = flags;
}

TEST(H264PacsiProbe, Summaries)
{
    std::vector<uint8_t> i_unit = pacsi(64, 64, 1000, true, 0, true, 0, 2, 1, 3);
    std::vector<uint8_t> p_unit = pacsi(64, 64, 1000, false, 0, false, 1, 2, 1, 2);
    // A STAP-A: the PACSI unit behind its 16-bit size, then a second entry of size 2.
    std::vector<uint8_t> stap(3 + i_unit.size() + 4);
    stap[0] = 0x78;
    stap[1] = (uint8_t)(i_unit.size() >> 8);
    stap[2] = (uint8_t)i_unit.size();
    memcpy(stap.data() + 3, i_unit.data(), i_unit.size());
    const uint8_t pps[4] = {0x00, 0x02, 0x68, 0xCE};  // a second unit after the PACSI
    memcpy(stap.data() + 3 + i_unit.size(), pps, sizeof(pps));
    std::vector<uint8_t> slice = {0x41, 0x9A, 0x00, 0x11, 0x22, 0x33};
    struct Case {
        const char *name;
        std::vector<uint8_t> payload;
        uint32_t flags;
        h264_pacsi_summary expected;
    } cases[] = {
        {"STAP-A led by a layout PACSI", stap, 0, {1, 1, 1, 1, 1, 16}},
        {"single PACSI of layer 1", p_unit, 0, {1, 1, 0, 0, 0, 17}},
        {"a slice", slice, 0, {9, 9, 9, 9, 9, 9}},
        {"FEC", stap, RTP_PACKET_IS_FEC, {0, 9, 9, 9, 9, 9}},
        {"five bytes", std::vector<uint8_t>(p_unit.begin(), p_unit.begin() + 5), 0, {9, 9, 9, 9, 9, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> storage;
        rtp_packet packet{};
        make_packet(packet, storage, c.payload, c.flags);
        h264_pacsi_summary s;
        // Filling with 9 marks fields the probe leaves alone. A slice and a five-byte payload
        // leave the whole summary at 9, and an FEC packet changes only its first field.
        memset(&s, 9, sizeof(s));
        h264_pacsi_probe(&packet, &s);
        EXPECT_EQ(memcmp(&s, &c.expected, sizeof(s)), 0)
            << (int)s.has_pacsi << (int)s.idr << (int)s.base << (int)s.layout_seen << (int)s.present << " " << (int)s.prid;
    }
}

} // namespace
