/*
 * Codes macroblock plans through SliceRig into an IDR picture and optional P pictures, wraps the
 * emitted NAL units as an Annex B stream, decodes it with ffmpeg and requires the decoded frames
 * to match the rig's reconstruction byte for byte. The random generators pick QPs, modes limited
 * to the neighbours the flags mark available, vectors and coefficient levels whose magnitude
 * shrinks as QP grows. A small bit budget forces many slices and refused macroblocks, which the
 * rig plans again for the new slice. Hand-built plans on a 3x2-macroblock picture cover one
 * feature each in both entropy modes, and a last test decodes an all-skip picture after an IDR
 * picture.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/entropy/h264_slice_rig.h"

// Streams of our slice writer go through ffmpeg's decoder, which must give
// back exactly the reconstruction the rig kept: every written macroblock
// type, mode, vector difference, coefficient level and QP change reaches the
// decoder as meant, in CAVLC and in CABAC, also when slices end on the bit
// budget and macroblocks are taken back.

namespace {

// Calls PEER_MISSING when no ffmpeg command is found. The do/while(0) wrapper lets the macro stand
// as one statement before a semicolon.
#define REQUIRE_FFMPEG()                                                                                               \
    do {                                                                                                               \
        if (!PeerKit::commandExists("ffmpeg"))                                                                         \
            PEER_MISSING("ffmpeg", "ffmpeg");                                                                          \
    } while (0)

// Caps random level magnitudes by QP. For example, qp 45 gives 1, 38 gives 2, 33 gives 4, and
// anything below 30 gives 8.
int max_level_for(int qp)
{
    return qp >= 42 ? 1 : qp >= 36 ? 2 : qp >= 30 ? 4 : 8;
}

int pick_qp(std::mt19937 &rng)
{
    // One case in eight gives QP 0 and one gives 51, so both ends of the range are covered. The
    // other six give 12 + (0..29), that is 12..41.
    switch (rng() % 8) {
    case 0: return 0;
    case 1: return 51;
    default: return 12 + (int)(rng() % 30);
    }
}

void random_chroma(std::mt19937 &rng, MbPlan &p, int max_level)
{
    // The chroma pattern (0, 1 or 2) goes into cbp bits 4-5. DC entries are drawn at positions
    // 0..3 for both components even when the pattern is 0; code_mb only copies them when the
    // pattern is nonzero. AC entries start at position 1 and exist only for pattern 2.
    int pattern = (int)(rng() % 3);
    p.cbp |= pattern << 4;
    for (int c = 0; c < 2; c++)
        p.chroma_dc[c] = random_entries(rng, 0, (int)(rng() % 4), max_level, 4);
    if (pattern == 2)
        for (int b = 0; b < 8; b++)
            p.chroma_ac[b] = random_entries(rng, 1, (int)(rng() % 3), max_level);
}

int random_chroma_mode(std::mt19937 &rng, uint32_t flags)
{
    bool left = flags & H264_MBF_LEFT, up = flags & H264_MBF_UP, corner = flags & H264_MBF_UP_LEFT;
    // Draws again until a mode fits: horizontal needs left, vertical needs up, plane needs left,
    // up and up-left. Any other mode is always accepted, so the loop ends.
    for (;;) {
        int m = (int)(rng() % 4);
        if ((m == H264_CHROMA_HORIZONTAL && !left) || (m == H264_CHROMA_VERTICAL && !up) ||
            (m == H264_CHROMA_PLANE && !(left && up && corner)))
            continue;
        return m;
    }
}

MbPlan random_intra(std::mt19937 &rng, uint32_t flags)
{
    MbPlan p;
    p.qp = pick_qp(rng);
    int max_level = max_level_for(p.qp);
    bool left = flags & H264_MBF_LEFT, up = flags & H264_MBF_UP, corner = flags & H264_MBF_UP_LEFT;
    p.chroma_mode = random_chroma_mode(rng, flags);
    // A coin flip chooses between Intra 16x16 and Intra 4x4.
    if (rng() % 2) {
        p.type = H264_MB_I16X16;
        for (;;) {
            int m = (int)(rng() % 4);
            if ((m == H264_I16_HORIZONTAL && !left) || (m == H264_I16_VERTICAL && !up) ||
                (m == H264_I16_PLANE && !(left && up && corner)))
                continue;
            p.i16_mode = m;
            break;
        }
        // Up to five DC levels.
        p.dc = random_entries(rng, 0, (int)(rng() % 6), max_level);
        // For Intra 16x16, luma AC is all or nothing, so cbp is 0 or 15, and AC entries start at
        // position 1.
        if (rng() % 2) {
            p.cbp = 15;
            for (int b = 0; b < 16; b++)
                p.luma[b] = random_entries(rng, 1, (int)(rng() % 3), max_level);
        }
    } else {
        p.type = H264_MB_I4X4;
        for (int b = 0; b < 16; b++) {
            // A mode is kept only when every neighbour it needs, within mask 0xB, is available to
            // this block.
            uint32_t a = h264_block4x4_availability(b, flags & 15);
            for (;;) {
                int m = (int)(rng() % 9);
                if ((h264_intra4x4_needs[m] & a & 0xB) == h264_intra4x4_needs[m]) {
                    p.i4_modes[b] = m;
                    break;
                }
            }
        }
        // Any luma pattern can occur. Entries are drawn for all 16 blocks, but code_mb uses only
        // those in quadrants whose cbp bit is set.
        p.cbp = (int)(rng() % 16);
        for (int b = 0; b < 16; b++)
            p.luma[b] = random_entries(rng, 0, (int)(rng() % 4), max_level);
    }
    random_chroma(rng, p, max_level);
    return p;
}

MbPlan random_inter(std::mt19937 &rng, uint32_t flags)
{
    // Choices 6 and 7 give an intra macroblock, 0 gives P_Skip, and 1 to 5 give coded inter
    // macroblocks.
    int choice = (int)(rng() % 8);
    if (choice >= 6)
        return random_intra(rng, flags);
    MbPlan p;
    p.qp = pick_qp(rng);
    if (choice == 0) {
        p.type = H264_MB_P16X16;
        p.skip = true;
        return p;
    }
    // Choices 2-4 are used directly as type values, matching the numbering in the comment. Choice
    // 5 is folded back to P 16x16.
    p.type = choice == 1 ? H264_MB_P16X16 : choice;  // 2 16x8, 3 8x16, 4 8x8, 5 16x16
    if (p.type == 5)
        p.type = H264_MB_P16X16;
    // All four vectors are filled, with components in -40..40, whatever the partition count;
    // code_mb reads only the first g.count.
    for (int i = 0; i < 4; i++)
        p.mvs[i] = h264_mv_pack((int)(rng() % 81) - 40, (int)(rng() % 81) - 40, 0);
    int max_level = max_level_for(p.qp);
    p.cbp = (int)(rng() % 16);
    for (int b = 0; b < 16; b++)
        p.luma[b] = random_entries(rng, 0, (int)(rng() % 4), max_level);
    random_chroma(rng, p, max_level);
    return p;
}

struct StreamCase {
    bool cabac;
    int32_t budget;  // slice bit budget
};

class H264EntropyPeerTest : public testing::TestWithParam<StreamCase> {};

TEST_P(H264EntropyPeerTest, RandomMacroblocksDecodeToOurReconstruction)
{
    REQUIRE_FFMPEG();
    const StreamCase c = GetParam();
    SliceRig rig(176, 144, c.cabac);
    rig.bit_budget = c.budget;
    // Each case gets a fixed seed of its own, so a failing stream can be reproduced.
    std::mt19937 rng(c.cabac * 7 + (uint32_t)c.budget);
    std::string expected;
    rig.begin_picture(true);
    rig.code_picture([&](int, int, uint32_t flags) { return random_intra(rng, flags); });
    expected += rig.recon.raw();
    for (int picture = 0; picture < 2; picture++) {
        rig.begin_picture(false);
        rig.code_picture([&](int, int, uint32_t flags) { return random_inter(rng, flags); });
        expected += rig.recon.raw();
    }
    // Only the small budget must split each picture into several slices and cause refusals.
    if (c.budget < (1 << 20)) {
        EXPECT_GT(rig.slices, 6);
        EXPECT_GT(rig.rollbacks + rig.slices, 6);
    }
    std::string errors;
    // The decoded frames are compared byte by byte with the reconstructions of the IDR picture and
    // both P pictures, joined in order. The frame index divides by one 176x144 4:2:0 frame of Y
    // plus two quarter-size chroma planes.
    std::string frames = H264Kit::ffmpegDecode(annexb_stream(rig.nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), frames.size());
    size_t first_difference = 0;
    while (first_difference < frames.size() && frames[first_difference] == expected[first_difference])
        first_difference++;
    EXPECT_EQ(frames.size(), first_difference) << "first differing byte " << first_difference << " (frame "
                                               << first_difference / (176 * 144 * 3 / 2) << ")";
}

// A budget of 1 << 30 never runs out; 6000 bits forces slice splits.
INSTANTIATE_TEST_SUITE_P(Modes, H264EntropyPeerTest,
                         testing::Values(StreamCase{false, 1 << 30}, StreamCase{true, 1 << 30},
                                         StreamCase{false, 6000}, StreamCase{true, 6000}));

// Hand-built pictures of 3x2 macroblocks, one feature each: the intra
// picture's plan, then (when given) a P picture's.
struct NamedCase {
    const char *name;
    MbPlan (*intra)(int x, int y, uint32_t flags);
    MbPlan (*inter)(int x, int y, uint32_t flags);
};

MbPlan i16_dc_only(int x, int y, uint32_t)
{
    MbPlan p;
    // The default plan is Intra 16x16 with DC prediction. The first DC level varies with the
    // position, for example 6 at (1, 0).
    p.dc = {h264_coeff_entry(0, 5 + x - y), h264_coeff_entry(2, -3)};
    return p;
}

MbPlan i16_dc_no_ac_with_chroma(int x, int y, uint32_t)
{
    MbPlan p;
    p.dc = {h264_coeff_entry(0, 2)};
    // 0x20 sets chroma pattern 2 with no luma bits, so chroma DC and AC are coded while Intra
    // 16x16 has no luma AC.
    p.cbp = 0x20;
    p.chroma_dc[0] = {h264_coeff_entry(1, 3)};
    p.chroma_ac[3] = {h264_coeff_entry(0, -2), h264_coeff_entry(4, 1)};
    return p;
}

// Intra 4x4: every block in the mode the neighbours predict, except a
// diagonal of explicit vertical and horizontal blocks where allowed.
MbPlan i4_modes(int x, int y, uint32_t flags)
{
    MbPlan p;
    p.type = H264_MB_I4X4;
    for (int b = 0; b < 16; b++) {
        uint32_t a = h264_block4x4_availability(b, flags & 15);
        p.i4_modes[b] = H264_I4_DC;
        // Block numbers that are multiples of 5 use vertical when the block above is available.
        // Otherwise, multiples of 3 use horizontal when the left block is available. All other
        // blocks use DC.
        if (b % 5 == 0 && (a & H264_NEIGHBOUR_UP))
            p.i4_modes[b] = H264_I4_VERTICAL;
        else if (b % 3 == 0 && (a & H264_NEIGHBOUR_LEFT))
            p.i4_modes[b] = H264_I4_HORIZONTAL;
    }
    p.cbp = 0x5;
    p.luma[0] = {h264_coeff_entry(0, 4), h264_coeff_entry(3, -1)};
    p.luma[9] = {h264_coeff_entry(5, 1)};
    return p;
}

MbPlan p16_with_mvd(int x, int y, uint32_t)
{
    MbPlan p;
    p.type = H264_MB_P16X16;
    // The vector changes with the position, so vector differences are nonzero, for example (-3, 5)
    // at (0, 0).
    p.mvs[0] = h264_mv_pack(4 * x - 3, 2 * y + 5, 0);
    p.cbp = 0x2;
    p.luma[5] = {h264_coeff_entry(1, 2)};
    return p;
}

MbPlan p8x8_vectors(int x, int y, uint32_t)
{
    MbPlan p;
    p.type = H264_MB_P8X8;
    for (int i = 0; i < 4; i++)
        p.mvs[i] = h264_mv_pack(6 * i - 9 + x, 3 - 2 * i + y, 0);
    // Luma bit 3 covers block 12 (12 >> 2 = 3); chroma pattern 1 codes only chroma DC.
    p.cbp = 0x18;
    p.luma[12] = {h264_coeff_entry(0, -3)};
    p.chroma_dc[1] = {h264_coeff_entry(3, 1)};
    return p;
}

// QP alternating between 51 and 0 (mb_qp_delta -51 and 51 wrap to 1 and -1).
MbPlan qp_wrap(int x, int y, uint32_t)
{
    MbPlan p;
    // A checkerboard of QP 51 and 0, so each neighbour step jumps across the whole range.
    p.qp = (x + y) % 2 ? 0 : 51;
    p.dc = {h264_coeff_entry(0, 1)};
    p.cbp = 15;
    p.luma[3] = {h264_coeff_entry(0, 1)};
    return p;
}

MbPlan skip_and_static(int x, int y, uint32_t)
{
    MbPlan p;
    p.type = H264_MB_P16X16;
    // Every other macroblock is P_Skip. The rest are P 16x16 with a zero vector and no residual.
    p.skip = (x + y) % 2 == 0;
    return p;
}

// Dense and large levels: blocks full of ones (three trailing ones, no
// total_zeros), the level_prefix escapes 14 and 15, suffix lengths up to 6.
MbPlan dense_i4(int x, int y, uint32_t)
{
    MbPlan p;
    p.type = H264_MB_I4X4;
    for (int b = 0; b < 16; b++)
        p.i4_modes[b] = H264_I4_DC;
    p.qp = 8;
    p.cbp = 15;
    // Block 0 gets sixteen ±1 levels. Block 1 gets sixteen levels in -40..40, with 0 replaced by
    // 5. Block 6 gets alternating signs of 1, 1, 2, 2 up to 128.
    for (int i = 0; i < 16; i++) {
        p.luma[0].push_back(h264_coeff_entry(0, i % 3 ? 1 : -1));
        p.luma[1].push_back(h264_coeff_entry(0, (i * 37 + x) % 81 - 40 ? (i * 37 + x) % 81 - 40 : 5));
        int magnitude = 1 << (i / 2);
        p.luma[6].push_back(h264_coeff_entry(0, i % 2 ? magnitude : -magnitude));
    }
    // Single levels after long runs and large magnitudes, down to -450, reach the escape codes.
    p.luma[2] = {h264_coeff_entry(15, 9)};
    p.luma[3] = {h264_coeff_entry(3, -20), h264_coeff_entry(0, 1)};
    p.luma[4] = {h264_coeff_entry(0, 200), h264_coeff_entry(1, -450)};
    for (int i = 0; i < 15; i++)
        p.luma[5].push_back(h264_coeff_entry(0, i % 2 ? 2 : -2));
    p.luma[7] = {h264_coeff_entry(0, 1), h264_coeff_entry(0, 1), h264_coeff_entry(0, 1), h264_coeff_entry(0, 1),
                 h264_coeff_entry(0, 1), h264_coeff_entry(0, 1), h264_coeff_entry(0, 1), h264_coeff_entry(0, 1),
                 h264_coeff_entry(0, 1), h264_coeff_entry(0, 1), h264_coeff_entry(2, 3)};
    (void)y;
    return p;
}

MbPlan dense_i16(int x, int y, uint32_t)
{
    MbPlan p;
    p.qp = 10;
    // All luma quadrants and chroma pattern 2.
    p.cbp = 15 | 0x20;
    for (int i = 0; i < 16; i++)
        p.dc.push_back(h264_coeff_entry(0, (i + x + y) % 7 - 3 ? (i + x + y) % 7 - 3 : 1));
    for (int b = 0; b < 16; b++)
        for (int i = 0; i < 15; i++)
            p.luma[b].push_back(h264_coeff_entry(0, (b + i) % 4 ? 1 : -2));
    for (int c = 0; c < 2; c++)
        p.chroma_dc[c] = {h264_coeff_entry(0, 3), h264_coeff_entry(0, -1), h264_coeff_entry(0, 1),
                          h264_coeff_entry(0, 1)};
    for (int b = 0; b < 8; b++)
        for (int i = 0; i < 15; i++)
            p.chroma_ac[b].push_back(h264_coeff_entry(0, i == 7 ? 12 : 1));
    return p;
}

class H264NamedMacroblockPeerTest : public testing::TestWithParam<std::tuple<int, bool>> {};

// Indexed by the first test parameter; the second chooses CABAC.
const NamedCase kNamedCases[] = {
    {"i16_dc_only", i16_dc_only, nullptr},
    {"i16_chroma", i16_dc_no_ac_with_chroma, nullptr},
    {"i4_modes", i4_modes, nullptr},
    {"p16_mvd", i16_dc_only, p16_with_mvd},
    {"p8x8", i16_dc_only, p8x8_vectors},
    {"qp_wrap", qp_wrap, nullptr},
    {"skip", i16_dc_only, skip_and_static},
    {"dense_i4", dense_i4, nullptr},
    {"dense_i16", dense_i16, nullptr},
};

TEST_P(H264NamedMacroblockPeerTest, DecodesToOurReconstruction)
{
    REQUIRE_FFMPEG();
    const NamedCase &c = kNamedCases[std::get<0>(GetParam())];
    bool cabac = std::get<1>(GetParam());
    SCOPED_TRACE(testing::Message() << c.name << (cabac ? " CABAC" : " CAVLC"));
    // 48x32 pixels is 3x2 macroblocks.
    SliceRig rig(48, 32, cabac);
    std::string expected;
    rig.begin_picture(true);
    rig.code_picture(c.intra);
    expected += rig.recon.raw();
    if (c.inter) {
        rig.begin_picture(false);
        rig.code_picture(c.inter);
        expected += rig.recon.raw();
    }
    std::string errors;
    std::string frames = H264Kit::ffmpegDecode(annexb_stream(rig.nals), &errors);
    EXPECT_EQ("", errors);
    ASSERT_EQ(expected.size(), frames.size());
    size_t first_difference = 0;
    while (first_difference < frames.size() && frames[first_difference] == expected[first_difference])
        first_difference++;
    EXPECT_EQ(frames.size(), first_difference);
}

INSTANTIATE_TEST_SUITE_P(Cases, H264NamedMacroblockPeerTest,
                         testing::Combine(testing::Range(0, (int)(sizeof(kNamedCases) / sizeof(kNamedCases[0]))),
                                          testing::Bool()));

class H264SkipPicturePeerTest : public testing::TestWithParam<bool> {};

// An IDR picture, then the all-skip picture: both decode to the IDR
// picture's reconstruction.
TEST_P(H264SkipPicturePeerTest, AllSkip720pDecodesToTheReference)
{
    REQUIRE_FFMPEG();
    bool cabac = GetParam();
    // 1280x720 is 80x45 = 3600 macroblocks.
    SliceRig rig(1280, 720, cabac);
    std::mt19937 rng(5);
    rig.begin_picture(true);
    rig.code_picture([&](int, int, uint32_t flags) {
        // QP 30 with two DC levels and DC chroma prediction, which needs no neighbour, so every
        // macroblock is valid anywhere.
        MbPlan p;
        p.qp = 30;
        p.dc = random_entries(rng, 0, 2, 4);
        p.chroma_mode = H264_CHROMA_DC;
        return p;
    });
    std::string picture = rig.recon.raw();
    // The skip picture follows the IDR picture as frame 1.
    rig.enc->frame_num_count = 1;
    h264_encoder_write_skip_picture(rig.enc);
    if (!cabac) {
        // mb_skip_run ue(v) of 3600: 23 bits after the slice header
        const auto &rbsp = rig.nals.nals.back().rbsp;
        EXPECT_LE(rbsp.size(), 8u);
    }
    // Header byte 0x01 is nal_ref_idc 0 with nal_unit_type 1: a non-reference, non-IDR slice.
    EXPECT_EQ(0x01, rig.nals.nals.back().header);
    std::string errors;
    std::string frames = H264Kit::ffmpegDecode(annexb_stream(rig.nals), &errors);
    EXPECT_EQ("", errors);
    // Both decoded frames must equal the IDR reconstruction, since skips copy the reference.
    ASSERT_EQ(2 * picture.size(), frames.size());
    EXPECT_TRUE(frames.compare(0, picture.size(), picture) == 0);
    EXPECT_TRUE(frames.compare(picture.size(), picture.size(), picture) == 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, H264SkipPicturePeerTest, testing::Values(false, true));

} // namespace
