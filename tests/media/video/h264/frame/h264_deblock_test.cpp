/*
 * Checks h264_deblock_strengths against a table. Each case builds a macroblock and optional left
 * and top neighbours from inter_mb and intra_mb, then compares the four words the function writes.
 * Each edge segment takes four bits. In word 0 the low sixteen bits hold the left edge's four
 * segments, as intra_left_neighbour's 0x4444 shows, and the high sixteen hold the top edge. Words
 * 1 to 3 hold the inner edges. Intra edges give 4 on the macroblock's border and 3 inside. Coded
 * blocks give 2, and a vector difference of at least four quarter samples gives 1.
 */
#include <gtest/gtest.h>

#include "media/video/h264/frame/h264_deblock.h"

// Boundary strengths of one macroblock against its left and top
// neighbours: intra edges, coded blocks, vector differences of four
// quarter samples, and the picture's edges.

namespace {

// Every entry of mv gets the same packed vector in quarter samples, and coded is a bit mask with
// bit n for block n.
h264_deblock_mb_info inter_mb(int mv_x = 0, int mv_y = 0, uint16_t coded = 0)
{
    h264_deblock_mb_info m{};
    m.qp = 26;
    m.coded = coded;
    for (auto &v : m.mv)
        v = h264_mv_pack(mv_x, mv_y, 0);
    return m;
}

// Built on inter_mb so QP and coded stay the same; only the intra flag and the vectors change.
h264_deblock_mb_info intra_mb()
{
    h264_deblock_mb_info m = inter_mb();
    m.intra = 1;
    for (auto &v : m.mv)
        v = H264_MV_INTRA;
    return m;
}

struct StrengthCase {
    const char *name;
    h264_deblock_mb_info mb, left, top;
    bool has_left, has_top;
    uint32_t words[4];
};

TEST(H264DeblockStrengths, Table)
{
    h264_deblock_mb_info moved = inter_mb(0, 0);
    moved.mv[5] = h264_mv_pack(4, 0, 0);   // block (1,1) moved by one sample
    h264_deblock_mb_info nearly = inter_mb(0, 0);
    nearly.mv[5] = h264_mv_pack(3, -3, 0);  // under one sample: no edge
    // Four quarter samples are one whole sample, so (4,0) makes an edge and (3,-3) stays below it
    // on both axes.
    const StrengthCase cases[] = {
        {"intra_both_edges", intra_mb(), inter_mb(), inter_mb(), true, true,
         {0x44444444u, 0x33333333u, 0x33333333u, 0x33333333u}},
        {"intra_picture_corner", intra_mb(), {}, {}, false, false, {0, 0x33333333u, 0x33333333u, 0x33333333u}},
        {"intra_left_neighbour", inter_mb(), intra_mb(), inter_mb(), true, true, {0x4444u, 0, 0, 0}},
        {"same_motion", inter_mb(8, -4), inter_mb(8, -4), inter_mb(8, -4), true, true, {0, 0, 0, 0}},
        {"coded_block_1_1", inter_mb(0, 0, 1u << 5), inter_mb(), inter_mb(), true, true,
         {0, 0x00200020u, 0x00200020u, 0}},
        {"left_coded_column", inter_mb(), inter_mb(0, 0, 1u << 3 | 1u << 15), inter_mb(), true, false,
         {0x2002u, 0, 0, 0}},
        {"left_moved_one_sample", inter_mb(), inter_mb(0, 4), inter_mb(), true, true, {0x1111u, 0, 0, 0}},
        {"top_moved_three_quarters", inter_mb(), inter_mb(), inter_mb(3, 3), true, true, {0, 0, 0, 0}},
        {"inner_vector", moved, inter_mb(), inter_mb(), true, true, {0, 0x00100010u, 0x00100010u, 0}},
        {"inner_small_vector", nearly, inter_mb(), inter_mb(), true, true, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        uint32_t words[4];
        // A null neighbour stands for the picture's edge, which is why intra_picture_corner
        // expects word 0 to be zero.
        h264_deblock_strengths(&c.mb, c.has_left ? &c.left : nullptr, c.has_top ? &c.top : nullptr, words);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(c.words[i], words[i]) << c.name << " edge " << i;
        }
    }
}

} // namespace
