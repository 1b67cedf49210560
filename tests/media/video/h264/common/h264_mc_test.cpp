/*
 * Checks the C luma and chroma motion compensation against the standard's interpolation formulas,
 * evaluated through TestPicture::at, which clamps coordinates into the picture. Vectors reach past
 * the picture edges, so the library's reads from the replicated border must give the same samples
 * as clamping. The third argument of h264_mv_pack indexes the reference list; a null entry, or an
 * index at or beyond the count, counts as missing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_mc.h"
#include "tests/media/video/h264/common/h264_test_picture.h"

namespace {

int clip1(int v)
{
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Clause 8.4.2.2.1 as written: the fractional sample at integer luma
// position (xInt, yInt) and fraction (xFrac, yFrac), with every reference
// sample taken from the clamped picture array.
int standard_luma_sample(const TestPicture &ref, int xInt, int yInt, int xFrac, int yFrac)
{
    // G reads the clamped reference relative to the integer position.
    auto G = [&](int dx, int dy) { return ref.at(0, xInt + dx, yInt + dy); };
    auto tapH = [&](int dy, int dx0) {  // b1-style intermediate on row dy between dx0 and dx0+1
        // Six taps whose weights sum to 32, so a flat area yields 32 times its sample before the
        // rounding shift.
        return G(dx0 - 2, dy) - 5 * G(dx0 - 1, dy) + 20 * G(dx0, dy) + 20 * G(dx0 + 1, dy) - 5 * G(dx0 + 2, dy) +
               G(dx0 + 3, dy);
    };
    auto tapV = [&](int dx, int dy0) {
        return G(dx, dy0 - 2) - 5 * G(dx, dy0 - 1) + 20 * G(dx, dy0) + 20 * G(dx, dy0 + 1) - 5 * G(dx, dy0 + 2) +
               G(dx, dy0 + 3);
    };
    int b1 = tapH(0, 0), h1 = tapV(0, 0);
    int s1 = tapH(1, 0), m1 = tapV(1, 0);
    // Adding 16 and shifting by 5 divides by the tap gain of 32 with rounding; the result is then
    // clipped to 0..255.
    int b = clip1((b1 + 16) >> 5), h = clip1((h1 + 16) >> 5);
    int s = clip1((s1 + 16) >> 5), m = clip1((m1 + 16) >> 5);
    // j1 = cc - 5dd + 20h1 + 20m1 - 5ee + ff with the vertical intermediates
    // of the columns -2..3 (equivalently, the horizontal ones of rows -2..3)
    int j1 = tapV(-2, 0) - 5 * tapV(-1, 0) + 20 * h1 + 20 * m1 - 5 * tapV(2, 0) + tapV(3, 0);
    // j1 went through two unshifted six-tap passes, a gain of 32 * 32 = 1024, hence + 512 >> 10.
    int j = clip1((j1 + 512) >> 10);
    int Gs = G(0, 0), Hs = G(1, 0), Ms = G(0, 1);
    int table[4][4] = {
        // [xFrac][yFrac] as Table 8-12 lists them
        {Gs, (Gs + h + 1) >> 1, h, (Ms + h + 1) >> 1},
        {(Gs + b + 1) >> 1, (b + h + 1) >> 1, (h + j + 1) >> 1, (h + s + 1) >> 1},
        {b, (b + j + 1) >> 1, j, (j + s + 1) >> 1},
        {(Hs + b + 1) >> 1, (b + m + 1) >> 1, (j + m + 1) >> 1, (m + s + 1) >> 1},
    };
    // E.g. xFrac 2, yFrac 0 gives b, the horizontal half sample; xFrac 1, yFrac 1 gives (b + h +
    // 1) >> 1.
    return table[xFrac][yFrac];
}

TEST(H264LumaMcTest, EveryFractionalPositionMatchesTheStandardsInterpolation)
{
    TestPicture ref(64, 48, 32, 7);
    const h264_picture *refs[1] = {&ref.view};
    std::mt19937 rng(11);
    const int sizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {4, 4}};
    for (int fy = 0; fy < 4; fy++) {
        for (int fx = 0; fx < 4; fx++) {
            for (int trial = 0; trial < 12; trial++) {
                SCOPED_TRACE(testing::Message() << "fx " << fx << " fy " << fy << " trial " << trial);
                const int *size = sizes[trial % 5];
                // The 32-sample border covers every read: the rightmost is 47 + 15 + 16 + 3 = 81,
                // inside 64 + 32, and the leftmost is 0 - 16 - 2 = -18.
                int bx = (int)(rng() % 48), by = (int)(rng() % 32);
                // whole-sample displacement inside the border, including
                // vectors pointing past the picture edges
                int dx = (int)(rng() % 33) - 16, dy = (int)(rng() % 33) - 16;
                // Quarter-sample units: the whole part times 4 plus the fraction, with reference
                // index 0.
                uint32_t mv = h264_mv_pack(dx * 4 + fx, dy * 4 + fy, 0);
                uint8_t out[16 * 16];
                // 1 means the reference existed and the block was predicted.
                ASSERT_EQ(1, h264_mc_luma_c(refs, 1, bx, by, mv, out, 16, size[0], size[1]));
                for (int y = 0; y < size[1]; y++)
                    for (int x = 0; x < size[0]; x++)
                        ASSERT_EQ(standard_luma_sample(ref, bx + x + dx, by + y + dy, fx, fy), out[y * 16 + x])
                            << "at " << x << "," << y;
            }
        }
    }
}

TEST(H264LumaMcTest, MissingReferenceGivesGreyAndFalse)
{
    TestPicture ref(32, 32, 32, 3);
    const h264_picture *refs[3] = {&ref.view, &ref.view, nullptr};
    uint8_t out[16 * 16];
    // The prefill of 7 makes the check prove that the whole 16x16 block is overwritten with 128.
    memset(out, 7, sizeof(out));
    // Reference index 2 names the null entry refs[2].
    EXPECT_EQ(0, h264_mc_luma_c(refs, 3, 0, 0, h264_mv_pack(5, 3, 2), out, 16, 16, 16));
    for (uint8_t v : out)
        ASSERT_EQ(128, v);
    // an index beyond the list counts as missing too
    EXPECT_EQ(0, h264_mc_luma_c(refs, 2, 0, 0, h264_mv_pack(0, 0, 2), out, 16, 8, 8));
}

TEST(H264LumaMcTest, NegativeQuarterVectorReadsOneSampleLeftAtPositionOne)
{
    TestPicture ref(32, 32, 32, 5);
    const h264_picture *refs[1] = {&ref.view};
    uint8_t out[4 * 4], direct[4 * 4];
    ASSERT_EQ(1, h264_mc_luma_c(refs, 1, 8, 8, h264_mv_pack(-3, 0, 0), out, 4, 4, 4));
    // (-3) >> 2 = -1 whole sample, (-3) & 3 = 1: position a
    h264_luma_positions_c[1](ref.view.planes[0] + 8 * ref.view.strides[0] + 7, ref.view.strides[0], direct, 4, 4, 4);
    EXPECT_EQ(0, memcmp(out, direct, sizeof(out)));
}

// Clause 8.4.2.2.2 as written.
TEST(H264ChromaMcTest, MatchesTheStandardsBilinearFormula)
{
    TestPicture ref(64, 64, 32, 9);
    const h264_picture *refs[1] = {&ref.view};
    std::mt19937 rng(13);
    for (int trial = 0; trial < 64; trial++) {
        // Chroma vectors are in eighth-sample units: mvx = -3 gives a whole offset of -3 >> 3 = -1
        // and a fraction of -3 & 7 = 5.
        int mvx = (int)(rng() % 65) - 32, mvy = (int)(rng() % 65) - 32;
        int cx = (int)(rng() % 24), cy = (int)(rng() % 24);
        // Bits 0 and 1 of trial select width and height 4 or 8, covering all four combinations.
        int w = trial & 1 ? 8 : 4, h = trial & 2 ? 8 : 4;
        uint8_t cb[8 * 8], cr[8 * 8];
        // Cb and Cr go to separate buffers that share one stride of 8.
        ASSERT_EQ(1, h264_mc_chroma_c(refs, 1, cx, cy, h264_mv_pack(mvx, mvy, 0), cb, cr, 8, w, h));
        int xFrac = mvx & 7, yFrac = mvy & 7;
        for (int p = 1; p <= 2; p++)
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    int xi = cx + x + (mvx >> 3), yi = cy + y + (mvy >> 3);
                    int A = ref.at(p, xi, yi), B = ref.at(p, xi + 1, yi);
                    int C = ref.at(p, xi, yi + 1), D = ref.at(p, xi + 1, yi + 1);
                    // The four weights sum to 64, so + 32 >> 6 is a rounded weighted mean; with
                    // both fractions 0 it reduces to A.
                    int expected = ((8 - xFrac) * (8 - yFrac) * A + xFrac * (8 - yFrac) * B +
                                    (8 - xFrac) * yFrac * C + xFrac * yFrac * D + 32) >> 6;
                    ASSERT_EQ(expected, (p == 1 ? cb : cr)[y * 8 + x]) << "trial " << trial;
                }
    }
}

} // namespace
