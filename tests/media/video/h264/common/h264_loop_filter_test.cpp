/*
 * Checks the C luma and chroma deblocking filters against a line-by-line transcription of the
 * standard's edge filter. Each test builds a smooth TestPicture and copies it. It runs the library
 * filter on one copy through a packed macroblock record, applies standard_filter_line to the
 * matching lines of the other, then compares the plane storage. A record is two header words (the
 * second packs the QPs) followed by strength words, each holding one 4-bit bS per group of lines.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/common/h264_loop_filter.h"
#include "tests/media/video/h264/common/h264_test_picture.h"

namespace {

int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// One line of clause 8.7.2.3 / 8.7.2.4 written from the standard: p[0..3]
// and q[0..3] outward from the edge, filtered in place.
void standard_filter_line(int p[4], int q[4], int bS, int qPav, int offA, int offB, bool chromaEdge)
{
    // Both indices are clipped to 0..51 before the table lookups: for qp 40, qp_left 44 and
    // offsets -2 and 4, qPav = (40 + 44 + 1) >> 1 = 42, so indexA is 40 and indexB is 46.
    int indexA = clip3(0, 51, qPav + offA), indexB = clip3(0, 51, qPav + offB);
    int alpha = h264_deblock_alpha[indexA], beta = h264_deblock_beta[indexB];
    // Only bS, the step across the edge and the first step on each side decide whether the line is
    // touched; a line that fails keeps p and q unchanged.
    bool filterSamplesFlag = bS != 0 && std::abs(p[0] - q[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                             std::abs(q[1] - q[0]) < beta;
    if (!filterSamplesFlag)
        return;
    int ap = std::abs(p[2] - p[0]), aq = std::abs(q[2] - q[0]);
    int P[3] = {p[0], p[1], p[2]}, Q[3] = {q[0], q[1], q[2]};
    if (bS < 4) {
        // bS 1..3 pick the column of the tC0 table; bS 0 never gets here because filterSamplesFlag
        // is false for it.
        int tC0 = h264_deblock_tc0[indexA][bS - 1];
        int tC = chromaEdge ? tC0 + 1 : tC0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
        // Example: p0 = 100, q0 = 120, p1 = 100, q1 = 120 gives (80 - 20 + 4) >> 3 = 8, which is
        // then clipped to plus or minus tC.
        int delta = clip3(-tC, tC, ((((q[0] - p[0]) * 4) + (p[1] - q[1]) + 4) >> 3));
        P[0] = clip3(0, 255, p[0] + delta);
        Q[0] = clip3(0, 255, q[0] - delta);
        // Luma only: p1 and q1 move by at most tC0, and only on a side whose ap or aq is below
        // beta, the same condition that added 1 to tC.
        if (!chromaEdge && ap < beta)
            P[1] = p[1] + clip3(-tC0, tC0, (p[2] + ((p[0] + q[0] + 1) >> 1) - (p[1] << 1)) >> 1);
        if (!chromaEdge && aq < beta)
            Q[1] = q[1] + clip3(-tC0, tC0, (q[2] + ((p[0] + q[0] + 1) >> 1) - (q[1] << 1)) >> 1);
    } else {
        // The strong filter rewrites three samples on a side only when that side is flat and the
        // edge step is small; otherwise, and always for chroma, only p0 or q0 changes, by a
        // three-tap average.
        if (!chromaEdge && ap < beta && std::abs(p[0] - q[0]) < ((alpha >> 2) + 2)) {
            P[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * q[0] + q[1] + 4) >> 3;
            P[1] = (p[2] + p[1] + p[0] + q[0] + 2) >> 2;
            P[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + q[0] + 4) >> 3;
        } else {
            P[0] = (2 * p[1] + p[0] + q[1] + 2) >> 2;
        }
        if (!chromaEdge && aq < beta && std::abs(p[0] - q[0]) < ((alpha >> 2) + 2)) {
            Q[0] = (p[1] + 2 * p[0] + 2 * q[0] + 2 * q[1] + q[2] + 4) >> 3;
            Q[1] = (p[0] + q[0] + q[1] + q[2] + 2) >> 2;
            Q[2] = (2 * q[3] + 3 * q[2] + q[1] + q[0] + p[0] + 4) >> 3;
        } else {
            Q[0] = (2 * q[1] + q[0] + p[1] + 2) >> 2;
        }
    }
    // p[3] and q[3] are inputs only; at most three samples per side are written back.
    for (int i = 0; i < 3; i++) {
        p[i] = P[i];
        q[i] = Q[i];
    }
}

// A smooth random picture (small steps) so that most edges pass the alpha
// and beta tests and really get filtered.
TestPicture smooth_picture(uint32_t seed)
{
    // Only the interior is overwritten, so the border keeps the constructor's replicated random
    // samples. Samples are 100..105, with 20 added from the middle column on (x 24 luma, 12
    // chroma), so the edges at x = 16 and x = 8 see small steps.
    TestPicture pic(48, 48, 16, seed);
    std::mt19937 rng(seed);
    for (int p = 0; p < 3; p++) {
        int w = p ? 24 : 48, h = p ? 24 : 48;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                pic.view.planes[p][y * pic.view.strides[p] + x] = (uint8_t)(100 + (int)(rng() % 6) + (x >= w / 2 ? 20 : 0));
    }
    return pic;
}

// One left-edge case: a bS nibble per four lines, the QPs of the macroblock and its left
// neighbour, and the two filter offsets.
struct LumaCase {
    uint32_t left_strength;  // low half of the edge-0 word
    int qp, qp_left;
    int offset_a, offset_b;
};

TEST(H264LoopFilterTest, LeftEdgeMatchesTheStandardForEveryStrength)
{
    const LumaCase cases[] = {
        {0x1111, 30, 30, 0, 0}, {0x2222, 36, 28, 2, 2}, {0x3333, 40, 44, -2, 4}, {0x1230, 38, 38, 0, 0},
        {0x4444, 34, 30, 0, 0}, {0x4444, 44, 44, 2, -2}, {0x3210, 51, 51, 0, 0}, {0x0000, 40, 40, 0, 0},
    };
    for (const LumaCase &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "strength 0x" << k.left_strength << std::dec << " qp " << k.qp);
        TestPicture pic = smooth_picture(k.left_strength + (uint32_t)k.qp);
        TestPicture expected = pic;  // copies the storage; fix up the view
        // The copy's view still points into pic's storage, so each plane pointer is rebased by the
        // same offset into expected's own vectors; without this the reference filtering below
        // would write into pic.
        for (int p = 0; p < 3; p++)
            expected.view.planes[p] = expected.storage[p].data() + (pic.view.planes[p] - pic.storage[p].data());
        // macroblock (row 1, column 1): its left edge at x = 16, rows 16..31
        uint32_t record[3] = {1u | (1u << 16), (uint32_t)k.qp | ((uint32_t)k.qp << 8) | ((uint32_t)k.qp_left << 16),
                              k.left_strength};
        h264_deblock_context ctx{&pic.view, k.offset_a, k.offset_b, 0};
        std::vector<uint8_t> before = pic.storage[0];
        // The QP word puts qp in bytes 0 and 1 and qp_left in byte 2; the edge-0 word has only its
        // low (vertical) half set, so the top edge stays unfiltered.
        h264_loop_filter_luma_c(&ctx, record, 1);

        int stride = expected.view.strides[0];
        for (int line = 0; line < 16; line++) {
            uint8_t *row = expected.view.planes[0] + (16 + line) * stride + 16;
            int p[4], q[4];
            for (int i = 0; i < 4; i++) {
                p[i] = row[-1 - i];
                q[i] = row[i];
            }
            int bS = (int)((k.left_strength >> (4 * (line / 4))) & 0xF);
            // The edge uses the rounded mean of the two QPs, e.g. 36 and 28 give (36 + 28 + 1) >>
            // 1 = 32.
            standard_filter_line(p, q, bS, (k.qp + k.qp_left + 1) >> 1, k.offset_a, k.offset_b, false);
            for (int i = 0; i < 4; i++) {
                row[-1 - i] = (uint8_t)p[i];
                row[i] = (uint8_t)q[i];
            }
        }
        // Comparing the whole luma storage, border included, also proves that nothing but the edge
        // samples changed.
        ASSERT_EQ(expected.storage[0], pic.storage[0]);
        // the edge really was filtered wherever a strength was given
        EXPECT_EQ(k.left_strength != 0, before != pic.storage[0]);
    }
}

TEST(H264LoopFilterTest, StrengthZeroLeavesThePictureUntouchedAndStrongFilterReachesThreeSamples)
{
    TestPicture pic = smooth_picture(77);
    std::vector<uint8_t> before = pic.storage[0];
    // With every strength zero the call must leave each luma sample as it was, so before remains
    // the reference for the strong call that follows.
    uint32_t zero[3] = {1u | (1u << 16), 30u | (30u << 8) | (30u << 16), 0};
    h264_deblock_context ctx{&pic.view, 0, 0, 0};
    h264_loop_filter_luma_c(&ctx, zero, 1);
    EXPECT_EQ(before, pic.storage[0]);

    // bS 4 on the whole left edge at QP 40: only three samples on each side of x = 16, columns
    // 13..18 of rows 16..31, may change.
    uint32_t strong[3] = {1u | (1u << 16), 40u | (40u << 8) | (40u << 16), 0x4444};
    h264_loop_filter_luma_c(&ctx, strong, 1);
    int stride = pic.view.strides[0];
    bool changed = false;
    for (int y = 0; y < 48; y++)
        for (int x = 0; x < 48; x++) {
            // Indices are taken relative to storage because before copies the full storage, border
            // included.
            size_t i = (size_t)(pic.view.planes[0] - pic.storage[0].data()) + (size_t)(y * stride + x);
            if (before[i] != pic.storage[0][i]) {
                changed = true;
                EXPECT_TRUE(y >= 16 && y < 32 && x >= 13 && x < 19) << x << "," << y;
            }
        }
    // Keeps the loop above from passing when nothing was filtered at all.
    EXPECT_TRUE(changed);
}

TEST(H264LoopFilterTest, InternalAndTopEdgesAndChromaMatchTheStandard)
{
    TestPicture pic = smooth_picture(5);
    TestPicture expected = pic;
    for (int p = 0; p < 3; p++)
        expected.view.planes[p] = expected.storage[p].data() + (pic.view.planes[p] - pic.storage[p].data());
    // Distinct QPs give the left edge (38 + 44 + 1) >> 1 = 41 and the top edge (38 + 30 + 1) >> 1
    // = 34; internal edges use 38.
    const int qp = 38, qp_top = 30, qp_left = 44;
    // edges 0, 4, 8, 12: vertical strengths low, horizontal high
    uint32_t luma[6] = {1u | (1u << 16), (uint32_t)qp | (qp_top << 8) | (qp_left << 16) | H264_EDGE_INTERNAL_FLAG,
                        0x4444u | (0x3333u << 16), 0x2222u | (0x1111u << 16), 0x1212u | (0x0210u << 16),
                        0x0003u | (0x2000u << 16)};
    // The chroma record has two strength words, for the edges at chroma offsets 0 and 4, and the
    // same QP word, which the expectation uses without any chroma QP mapping.
    uint32_t chroma[4] = {1u | (1u << 16), (uint32_t)qp | (qp_top << 8) | (qp_left << 16) | H264_EDGE_INTERNAL_FLAG,
                          0x4444u | (0x2222u << 16), 0x1111u | (0x3300u << 16)};
    h264_deblock_context ctx{&pic.view, 2, 0, 0};
    // The expectation filters every vertical edge left to right before any horizontal edge top to
    // bottom, each reading the previous output, so the library must follow the same order.
    h264_loop_filter_luma_c(&ctx, luma, 1);
    h264_loop_filter_chroma_c(&ctx, chroma, 1);

    auto run = [&](int plane, int size, const uint32_t *words, int edges, bool chromaEdge) {
        int stride = expected.view.strides[plane];
        // mb is the macroblock at (size, size): sample (16, 16) in luma, (8, 8) in chroma.
        uint8_t *mb = expected.view.planes[plane] + size * stride + size;
        // seg is the number of lines per bS nibble: 4 in luma, 2 in chroma, whose block is half
        // the height; edges lie 4 samples apart in both.
        int seg = chromaEdge ? 2 : 4, step = chromaEdge ? 4 : 4;
        for (int dir = 0; dir < 2; dir++)
            for (int e = 0; e < edges; e++) {
                uint32_t strengths = dir == 0 ? words[e] & 0xFFFF : words[e] >> 16;
                // Only edge 0 averages with a neighbour's QP: the left one for vertical edges, the
                // top one for horizontal.
                int qpav = e ? qp : (qp + (dir == 0 ? qp_left : qp_top) + 1) >> 1;
                for (int line = 0; line < size; line++) {
                    // For dir 0, q0 sits in column e * step of the line's row and p runs left; for
                    // dir 1, q0 sits in row e * step and p runs up, one stride per step.
                    uint8_t *q0 = dir == 0 ? mb + line * stride + e * step : mb + e * step * stride + line;
                    int across = dir == 0 ? 1 : stride;
                    int p[4], q[4];
                    for (int i = 0; i < 4; i++) {
                        p[i] = q0[(-1 - i) * across];
                        q[i] = q0[i * across];
                    }
                    standard_filter_line(p, q, (int)((strengths >> (4 * (line / seg))) & 0xF), qpav, 2, 0, chromaEdge);
                    for (int i = 0; i < 4; i++) {
                        q0[(-1 - i) * across] = (uint8_t)p[i];
                        q0[i * across] = (uint8_t)q[i];
                    }
                }
            }
    };
    // The + 2 skips the two header words of each record.
    run(0, 16, luma + 2, 4, false);
    run(1, 8, chroma + 2, 2, true);
    run(2, 8, chroma + 2, 2, true);
    for (int p = 0; p < 3; p++)
        EXPECT_EQ(expected.storage[p], pic.storage[p]) << "plane " << p;
}

} // namespace
