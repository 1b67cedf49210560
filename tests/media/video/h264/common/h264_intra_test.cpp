/*
 * Checks the plain C intra predictors against values computed by hand from the H.264 prediction
 * equations. Canvas places a block at offset (8, 8) of a 32x32 buffer so that samples above, to
 * the left and at the corner can be written, then the predictor fills the block in place. The 4x4
 * tests cover the diagonal modes against a golden table, every mode under every availability
 * pattern (missing samples behave as 128, a missing upper-right as copies of the last upper
 * sample) and refusal of modes above 8. The 16x16 tests cover vertical, horizontal and DC with
 * missing sides, and plane mode with and without the corner sample.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/video/h264/common/h264_intra.h"

namespace {

// A 4x4 (or 16x16) block inside a 32x32 canvas, neighbours above and left.
struct Canvas {
    // The block starts at row 8, column 8, leaving room for 8 neighbours above and to the left,
    // and up to 24 samples rightward.
    uint8_t pixels[32 * 32];
    static const int kStride = 32;
    uint8_t *block() { return pixels + 8 * kStride + 8; }
    Canvas() { memset(pixels, 0, sizeof(pixels)); }
    // Writes the row directly above the block; for 4x4, entries 4..7 are the upper-right samples.
    void set_top(const int *values, int n)
    {
        for (int i = 0; i < n; i++)
            block()[-kStride + i] = (uint8_t)values[i];
    }
    void set_left(const int *values, int n)
    {
        for (int i = 0; i < n; i++)
            block()[i * kStride - 1] = (uint8_t)values[i];
    }
    void set_corner(int v) { block()[-kStride - 1] = (uint8_t)v; }
    int at(int x, int y) { return block()[y * kStride + x]; }
};

// Four upper samples followed by four upper-right ones.
const int kTop[8] = {10, 40, 90, 160, 200, 220, 230, 250};
const int kLeft[4] = {30, 70, 120, 180};
const int kCorner = 60;

// Predictions of the diagonal modes 3..8 for kTop/kLeft/kCorner, computed
// from the equations of clause 8.3.1.2.4 to 8.3.1.2.9, rows top to bottom.
const int kGolden[6][16] = {
    {45, 95, 153, 195, 95, 153, 195, 218, 153, 195, 218, 233, 195, 218, 233, 245},
    {40, 30, 45, 95, 48, 40, 30, 45, 73, 48, 40, 30, 123, 73, 48, 40},
    {35, 25, 65, 125, 40, 30, 45, 95, 48, 35, 25, 65, 73, 40, 30, 45},
    {45, 40, 30, 45, 50, 48, 45, 40, 95, 73, 50, 48, 150, 123, 95, 73},
    {25, 65, 125, 180, 45, 95, 153, 195, 65, 125, 180, 210, 95, 153, 195, 218},
    {50, 73, 95, 123, 95, 123, 150, 165, 150, 165, 180, 180, 180, 180, 180, 180},
};

Canvas full_neighbourhood()
{
    Canvas c;
    c.set_top(kTop, 8);
    c.set_left(kLeft, 4);
    c.set_corner(kCorner);
    return c;
}

TEST(H264Intra4x4Test, DiagonalModesMatchTheStandardsEquations)
{
    for (int mode = 3; mode <= 8; mode++) {
        SCOPED_TRACE(mode);
        Canvas c = full_neighbourhood();
        // A zero result means no neighbour the mode needed was missing.
        EXPECT_EQ(0, h264_intra4x4_predict_c(c.block(), Canvas::kStride, mode, 1, 1, 1, 1));
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(kGolden[mode - 3][i], c.at(i % 4, i / 4)) << "sample " << i;
    }
}

TEST(H264Intra4x4Test, MissingNeighboursReadAs128AndAreReported)
{
    // For every mode and every availability pattern: the prediction equals
    // the one made with the missing samples replaced by 128 (and, for a
    // missing upper-right, by copies of the last upper sample), and the
    // result tells whether the mode needed a missing neighbour.
    const int kNeeds[9] = {2, 1, 0, 2, 11, 11, 11, 2, 1};  // bit 0 left, 1 top, 3 top-left
    for (int mode = 0; mode <= 8; mode++) {
        for (int avail = 0; avail < 16; avail++) {
            // Bit 0 left, bit 1 top, bit 2 top-left, bit 3 top-right; avail 5 means left and
            // top-left only.
            int left = avail & 1, top = (avail >> 1) & 1, top_left = (avail >> 2) & 1, top_right = (avail >> 3) & 1;
            SCOPED_TRACE(testing::Message() << "mode " << mode << " avail " << avail);
            Canvas actual = full_neighbourhood();
            int result = h264_intra4x4_predict_c(actual.block(), Canvas::kStride, mode, left, top, top_left, top_right);

            Canvas substituted = full_neighbourhood();
            int t[8], l[4];
            for (int i = 0; i < 8; i++)
                t[i] = top ? kTop[i] : 128;
            // With top missing, t[3] is already 128, so the upper-right entries become 128 too.
            if (!top || !top_right)
                for (int i = 4; i < 8; i++)
                    t[i] = t[3];
            for (int i = 0; i < 4; i++)
                l[i] = left ? kLeft[i] : 128;
            substituted.set_top(t, 8);
            substituted.set_left(l, 4);
            substituted.set_corner(top_left ? kCorner : 128);
            int expected_missing = ((kNeeds[mode] & 1) && !left) || ((kNeeds[mode] & 2) && !top) ||
                                   ((kNeeds[mode] & 8) && !top_left);
            // DC is handled separately because averaging 128s would not match: with left only, (30
            // + 70 + 120 + 180 + 2) >> 2 = 100.
            if (mode == 2) {
                // DC averages only what exists: both, one side or 128
                int sum_t = kTop[0] + kTop[1] + kTop[2] + kTop[3], sum_l = kLeft[0] + kLeft[1] + kLeft[2] + kLeft[3];
                int dc = top && left ? (sum_t + sum_l + 4) >> 3 : left ? (sum_l + 2) >> 2 : top ? (sum_t + 2) >> 2 : 128;
                for (int i = 0; i < 16; i++)
                    ASSERT_EQ(dc, actual.at(i % 4, i / 4));
            } else {
                // All neighbours are declared present so the predictor uses exactly the
                // substituted samples.
                h264_intra4x4_predict_c(substituted.block(), Canvas::kStride, mode, 1, 1, 1, 1);
                for (int i = 0; i < 16; i++)
                    ASSERT_EQ(substituted.at(i % 4, i / 4), actual.at(i % 4, i / 4)) << "sample " << i;
            }
            EXPECT_EQ(expected_missing, result);
        }
    }
}

TEST(H264Intra4x4Test, DiagonalDownLeftAtTheRightEdgeRepeatsTheLastUpperSample)
{
    Canvas c = full_neighbourhood();
    h264_intra4x4_predict_c(c.block(), Canvas::kStride, 3, 1, 1, 1, 0);
    // t[4..7] = t[3] = 160: the last sample is (160 + 3 * 160 + 2) >> 2
    EXPECT_EQ(160, c.at(3, 3));
    // Diagonal down-left at (2, 0) uses upper samples 2..4: (90 + 320 + 160 + 2) >> 2 = 143.
    EXPECT_EQ((90 + 2 * 160 + 160 + 2) >> 2, c.at(2, 0));
}

TEST(H264Intra4x4Test, ModeAboveEightIsRefused)
{
    Canvas c = full_neighbourhood();
    // Mode 9 returns 1 and leaves the block untouched, still at the 0 the Canvas started with.
    EXPECT_EQ(1, h264_intra4x4_predict_c(c.block(), Canvas::kStride, 9, 1, 1, 1, 1));
    EXPECT_EQ(0, c.at(0, 0));
}

TEST(H264Intra16x16Test, ModesWithMissingNeighbours)
{
    // Fixed seed, so every run checks the same random neighbours.
    std::mt19937 rng(3);
    int top[16], left[16];
    for (int i = 0; i < 16; i++) {
        top[i] = (int)(rng() % 256);
        left[i] = (int)(rng() % 256);
    }
    int sum_t = 0, sum_l = 0;
    for (int i = 0; i < 16; i++) {
        sum_t += top[i];
        sum_l += left[i];
    }
    struct Case {
        int mode, left, top;
        int (*expected)(int x, int y, const int *t, const int *l, int st, int sl);
    };
    // Vertical with top missing and horizontal with left missing give 128; DC averages 32 samples
    // with both sides, 16 with one.
    const Case cases[] = {
        {0, 1, 1, [](int x, int, const int *t, const int *, int, int) { return t[x]; }},
        {0, 1, 0, [](int, int, const int *, const int *, int, int) { return 128; }},
        {1, 1, 1, [](int, int y, const int *, const int *l, int, int) { return l[y]; }},
        {1, 0, 1, [](int, int, const int *, const int *, int, int) { return 128; }},
        {2, 1, 1, [](int, int, const int *, const int *, int st, int sl) { return (st + sl + 16) >> 5; }},
        {2, 1, 0, [](int, int, const int *, const int *, int, int sl) { return (sl + 8) >> 4; }},
        {2, 0, 1, [](int, int, const int *, const int *, int st, int) { return (st + 8) >> 4; }},
        {2, 0, 0, [](int, int, const int *, const int *, int, int) { return 128; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " left " << k.left << " top " << k.top);
        Canvas c;
        c.set_top(top, 16);
        c.set_left(left, 16);
        // The last argument is the top-left availability, which these three modes do not use.
        h264_intra16x16_predict_c(c.block(), Canvas::kStride, k.mode, k.left, k.top, 0);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(k.expected(x, y, top, left, sum_t, sum_l), c.at(x, y));
    }
}

TEST(H264Intra16x16Test, PlaneFollowsClause8334AndUses128ForAMissingCorner)
{
    std::mt19937 rng(5);
    int top[16], left[16];
    for (int i = 0; i < 16; i++) {
        top[i] = (int)(rng() % 256);
        left[i] = (int)(rng() % 256);
    }
    // The corner sample is written as 17 both times; only when it is flagged unavailable must the
    // predictor use 128 instead.
    for (int corner_available = 0; corner_available < 2; corner_available++) {
        Canvas c;
        c.set_top(top, 16);
        c.set_left(left, 16);
        c.set_corner(17);
        h264_intra16x16_predict_c(c.block(), Canvas::kStride, 3, 1, 1, corner_available);
        int corner = corner_available ? 17 : 128;
        // Sample (x, y) of the neighbourhood: y = -1 is the upper row, with x = -1 meaning the
        // corner; otherwise the left column.
        auto p = [&](int x, int y) { return y < 0 ? (x < 0 ? corner : top[x]) : left[y]; };
        int H = 0, V = 0;
        for (int x = 0; x <= 7; x++)
            H += (x + 1) * (p(8 + x, -1) - p(6 - x, -1));
        for (int y = 0; y <= 7; y++)
            V += (y + 1) * (p(-1, 8 + y) - p(-1, 6 - y));
        // a, b and c of the plane equation; cc avoids the name c, already taken by the Canvas.
        int a = 16 * (p(-1, 15) + p(15, -1)), b = (5 * H + 32) >> 6, cc = (5 * V + 32) >> 6;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                int v = (a + b * (x - 7) + cc * (y - 7) + 16) >> 5;
                // Each predicted sample is clipped to 0..255.
                ASSERT_EQ(v < 0 ? 0 : v > 255 ? 255 : v, c.at(x, y));
            }
    }
}

} // namespace
