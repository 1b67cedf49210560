// The half, two-thirds and fixed-point scalers: exact values of their
// filters, the size and format rules, and the asynchronous job (planes
// filled as the source's planes become ready, abandoned destinations).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/media_common/work_queue/work_queue.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Builds a YUV420 surface whose luma comes from the given function and whose chroma is flat, with
// V the mirror of U (chroma 128 gives V 127). The flags are ORed into the metadata, which is how
// the tests mark a source with VIDEOSURFACE_FLAG_EXACT_RATIO. Only w/2 by h/2 chroma samples are
// written, so a 1282-wide source gets 641 chroma columns.
videosurface *filled(int w, int h, int (*luma)(int r, int c), int chroma, uint32_t flags = 0)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    s->metadata.flags |= flags;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(luma(r, c));
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(chroma);
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(255 - chroma);
        }
    return s;
}

// Two luma sources: a constant, and a pattern that mixes row and column so that a swapped or
// shifted sample changes the result; the pattern is masked into 0..255.
int flat(int, int) { return 77; }
int pattern(int r, int c) { return (r * 37 + c * 11 + (r * c) % 13) & 255; }

struct Ssse3Override {
    // Sets the scaler's SSSE3 override for one scope and resets it to -1 on destruction, so a
    // forced mode never leaks into the next test.
    explicit Ssse3Override(int mode) { scale_set_ssse3_override(mode); }
    ~Ssse3Override() { scale_set_ssse3_override(-1); }
};

// Drops the result of a scaler and lets its job abandon it.
void discard(videosurface *d)
{
    // The destroy comes before the queue runs, so when the queued job runs it finds its
    // destination already dropped.
    videosurface_destroy(d);
    work_queue_run();
}

TEST(FastScalersTest, HalfAveragesRowsThenColumns)
{
    const uint8_t src[2 * 8] = {0, 1, 10, 0, 255, 254, 7, 8, 1, 2, 11, 1, 254, 255, 9, 6};
    uint8_t dst[4] = {};
    // The two source rows are averaged per column with rounding up, then the two column results
    // are averaged with rounding up again. For dst[2] the four-sample mean is 254.5, but
    // (255+254+1)>>1 = 255 twice gives 255.
    scale_half_plane(src, 8, 8, 2, dst, 4, 4, 1);
    EXPECT_EQ(dst[0], 2); // avg(avg(0,1)=1, avg(1,2)=2): the four-sample mean would be 1
    EXPECT_EQ(dst[1], 6); // avg(11, 1)
    EXPECT_EQ(dst[2], 255);
    EXPECT_EQ(dst[3], 8); // avg(avg(7,9)=8, avg(8,6)=7)
}

TEST(FastScalersTest, HalfAndTwoThirdsMatchTheirFormulasOnRandomPlanes)
{
    // Wide enough for the vector paths, odd sizes for the edges.
    const int sw = 203, sh = 61, ss = 240;
    std::vector<uint8_t> src(ss * sh);
    uint32_t seed = 12345;
    for (uint8_t &v : src) {
        // A fixed linear congruential sequence whose top byte is used, so the plane is the same on
        // every run.
        seed = seed * 1103515245u + 12345u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    // Clamps reads to the last column and row, as the scalers repeat edge samples. The last
    // two-thirds column, x = 134, gives k = 67 and pc = 203, which reads column 202.
    auto at = [&](int x, int y) -> uint32_t { return src[std::min(y, sh - 1) * ss + std::min(x, sw - 1)]; };
    const int hw = 101, hh = 30;
    std::vector<uint8_t> half(hw * hh);
    scale_half_plane(src.data(), ss, sw, sh, half.data(), hw, hw, hh);
    for (int y = 0; y < hh; y++)
        for (int x = 0; x < hw; x++) {
            // The half reference: average each column of the 2x2 block vertically, then average
            // the two columns, rounding up at both steps.
            const uint32_t l = (at(2 * x, 2 * y) + at(2 * x, 2 * y + 1) + 1) >> 1;
            const uint32_t r = (at(2 * x + 1, 2 * y) + at(2 * x + 1, 2 * y + 1) + 1) >> 1;
            ASSERT_EQ(half[y * hw + x], (l + r + 1) >> 1) << x << "," << y;
        }
    const int tw = 2 * sw / 3, th = 2 * sh / 3;
    std::vector<uint8_t> third(tw * th);
    scale_two_thirds_plane(src.data(), ss, sw, sh, third.data(), tw, tw, th);
    for (int y = 0; y < th; y++)
        for (int x = 0; x < tw; x++) {
            // Each 3x3 source block n, k gives 2x2 outputs. An even output takes the outer row or
            // column 3n or 3k, an odd one takes 3n+2 or 3k+2, and both share the middle 3n+1 or
            // 3k+1. The weights 57, 28, 28 and 14 add to 127, and the >>7 truncates. For x = 3, k
            // = 1 and pc = 5.
            const int n = y / 2, k = x / 2;
            const int pr = (y & 1) ? 3 * n + 2 : 3 * n, pc = (x & 1) ? 3 * k + 2 : 3 * k;
            const uint32_t v = (57 * at(pc, pr) + 28 * at(3 * k + 1, pr) + 28 * at(pc, 3 * n + 1) +
                                14 * at(3 * k + 1, 3 * n + 1)) >> 7;
            ASSERT_EQ(third[y * tw + x], v) << x << "," << y;
        }
}

TEST(FastScalersTest, TwoThirdsWeighsOuterAgainstMiddleWithoutRounding)
{
    // One 3x3 block with only its corners set.
    const uint8_t src[9] = {100, 0, 0, 0, 0, 0, 0, 0, 200};
    uint8_t dst[4] = {};
    scale_two_thirds_plane(src, 3, 3, 3, dst, 2, 2, 2);
    // dst[0] is the 100 corner alone, since its edge and centre neighbours are zero. The 200
    // corner gives 11400 >> 7 = 89.
    EXPECT_EQ(dst[0], 44); // 57 * 100 >> 7 = 44.5 truncated
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 0);
    EXPECT_EQ(dst[3], 89); // 57 * 200 >> 7
    // Weights add to 127 of 128: a flat 255 comes out 253.
    std::vector<uint8_t> white(6 * 6, 255), out(4 * 4, 0);
    // 127 * 255 = 32385, and 32385 >> 7 = 253.
    scale_two_thirds_plane(white.data(), 6, 6, 6, out.data(), 4, 4, 4);
    for (uint8_t v : out)
        EXPECT_EQ(v, 253);
}

TEST(FastScalersTest, FastKeepsFlatPicturesAndFollowsRamps)
{
    struct Case {
        int sw, sh, dw, dh;
    } cases[] = {{64, 48, 128, 96}, {64, 48, 40, 30}, {96, 64, 256, 64}, {100, 60, 60, 36}, {50, 40, 51, 41}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " to " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        // The strides are wider than any source or target width in the table, so padding is
        // present; 264 covers the 256-wide target.
        const int ss = 128, ds = 264;
        std::vector<uint8_t> src(ss * c.sh), dst(ds * c.dh);
        for (uint8_t &v : src)
            v = 201;
        scale_fast_plane(src.data(), ss, c.sw, c.sh, dst.data(), ds, c.dw, c.dh);
        // Tap weights of each row and of both rows together add to 64.
        for (int y = 0; y < c.dh; y++)
            for (int x = 0; x < c.dw; x++)
                ASSERT_EQ(dst[y * ds + x], 201) << x << "," << y;
        // Cubic taps reproduce a straight ramp across (up to weight rounding).
        for (int y = 0; y < c.sh; y++)
            for (int x = 0; x < c.sw; x++)
                src[y * ss + x] = static_cast<uint8_t>(20 + 2 * x);
        scale_fast_plane(src.data(), ss, c.sw, c.sh, dst.data(), ds, c.dw, c.dh);
        const double step = static_cast<double>(c.sw) / c.dw;
        for (int y = 0; y < c.dh; y++)
            for (int x = 4; x < c.dw - 4; x++) {
                // The source coordinate of an output pixel's centre. For 64 to 128 the step is
                // 0.5, so x = 10 maps to 4.75 and expects 29.5. Four columns at each end are
                // skipped because the taps there clamp at the edge.
                const double position = (x + 0.5) * step - 0.5;
                EXPECT_NEAR(dst[y * ds + x], 20 + 2 * position, 1.6) << x << "," << y;
            }
    }
}

TEST(FastScalersTest, SizeAndFormatRules)
{
    // Forced on so that the two-thirds and fast scalers are not turned away for lack of SSSE3
    // before their size rules are tested.
    Ssse3Override with(1);
    struct Case {
        const char *name;
        videosurface *(*scaler)(videosurface *, int, int);
        int sw, sh, tw, th;
        uint32_t flags;
        bool applies;
    } cases[] = {
        {"half", scale_half, 1280, 720, 640, 360, 0, true},
        {"half of odd halves", scale_half, 1282, 722, 640, 360, 0, true},
        {"half exact ratio", scale_half, 640, 480, 320, 240, VIDEOSURFACE_FLAG_EXACT_RATIO, true},
        {"half exact ratio off by two", scale_half, 642, 480, 320, 240, VIDEOSURFACE_FLAG_EXACT_RATIO, false},
        {"half wrong size", scale_half, 1280, 720, 640, 362, 0, false},
        {"two thirds", scale_two_thirds, 1920, 1080, 1280, 720, 0, true},
        {"two thirds wrong height", scale_two_thirds, 1920, 1080, 1280, 718, 0, false},
        {"two thirds exact ratio", scale_two_thirds, 1920, 1080, 1280, 720, VIDEOSURFACE_FLAG_EXACT_RATIO, true},
        {"two thirds exact ratio inexact", scale_two_thirds, 1924, 1080, 1282, 720, VIDEOSURFACE_FLAG_EXACT_RATIO,
         false},
        {"fast up 4", scale_fast, 320, 180, 1280, 720, 0, true},
        {"fast down under 2", scale_fast, 1920, 1080, 1280, 718, 0, true},
        {"fast down 2", scale_fast, 640, 360, 320, 180, 0, false},
        {"fast up beyond 4", scale_fast, 320, 180, 1282, 720, 0, false},
        {"fast exact ratio", scale_fast, 640, 360, 480, 270, VIDEOSURFACE_FLAG_EXACT_RATIO, false},
    };
    // By the table, the half scaler takes a source two pixels larger than twice the target unless
    // EXACT_RATIO is set. The fast scaler takes anything from just under 2x down to 4x up, but not
    // exactly half, not beyond 4x, and not EXACT_RATIO.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        videosurface *s = filled(c.sw, c.sh, flat, 128, c.flags);
        videosurface *d = c.scaler(s, c.tw, c.th);
        EXPECT_EQ(d != nullptr, c.applies);
        if (d != nullptr) {
            EXPECT_EQ(d->width, c.tw);
            EXPECT_EQ(d->height, c.th);
            EXPECT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
            // Results are dropped through discard so that their queued jobs abandon them instead
            // of staying pending into the next case.
            discard(d);
        }
        videosurface_destroy(s);
    }
    // Without SSSE3 the two-thirds and fast scalers decline; other formats
    // are never theirs.
    Ssse3Override without(0);
    videosurface *s = filled(1920, 1080, flat, 128);
    EXPECT_EQ(scale_two_thirds(s, 1280, 720), nullptr);
    EXPECT_EQ(scale_fast(s, 1280, 718), nullptr);
    videosurface_destroy(s);
    videosurface *nv = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, 640, 360, false);
    EXPECT_EQ(scale_half(nv, 320, 180), nullptr);
    videosurface_destroy(nv);
}

TEST(FastScalersTest, JobFollowsTheSourcePlanesAsTheyAreWritten)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 32, false);
    // The source's planes are not written yet, so a scale job started now has to wait for its
    // rows.
    videosurface_make_asynchronous(s);
    videosurface *d = scale_half(s, 32, 16);
    ASSERT_NE(d, nullptr);
    scale_async_stats before{};
    scale_async_get_stats(&before);

    // Nothing written yet: the job goes back on the queue.
    EXPECT_TRUE(work_queue_execute_one());
    scale_async_stats st{};
    scale_async_get_stats(&st);
    EXPECT_EQ(st.requeued, before.requeued + 1);
    EXPECT_FALSE(videosurface_rows_complete(d, VIDEOSURFACE_ROWS_LUMA));

    // Luma ready: the job scales it and waits for chroma.
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 64; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(pattern(r, c));
    videosurface_rows_written(s, VIDEOSURFACE_ROWS_LUMA);
    // Once only luma has been written, one run fills the destination's luma and leaves chroma
    // pending.
    work_queue_execute_one();
    EXPECT_TRUE(videosurface_rows_complete(d, VIDEOSURFACE_ROWS_LUMA));
    EXPECT_FALSE(videosurface_rows_complete(d, VIDEOSURFACE_ROWS_CHROMA));

    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 32; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(c * 8);
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(r * 16);
        }
    videosurface_rows_written(s, VIDEOSURFACE_ROWS_ALL);
    // Blocks until every row of the destination is complete.
    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
    EXPECT_TRUE(videosurface_rows_complete(d, VIDEOSURFACE_ROWS_ALL));

    std::vector<uint8_t> luma(32 * 16), u(16 * 8);
    // The reference applies the same plane filter to the now-written source. Only Y and U are
    // compared.
    scale_half_plane(s->y, s->stride_y, 64, 32, luma.data(), 32, 32, 16);
    scale_half_plane(s->u, s->stride_uv, 32, 16, u.data(), 16, 16, 8);
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 32; c++)
            ASSERT_EQ(d->y[r * d->stride_y + c], luma[r * 32 + c]);
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 16; c++)
            ASSERT_EQ(d->u[r * d->stride_uv + c], u[r * 16 + c]);
    scale_async_get_stats(&st);
    EXPECT_EQ(st.completed, before.completed + 1);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(FastScalersTest, AbandonedDestinationIsReleasedUnscaled)
{
    // Forced on because the fast scaler declines without SSSE3, and this test needs both of its
    // jobs to start.
    Ssse3Override with(1);
    videosurface *s = filled(640, 360, pattern, 90);
    scale_async_stats before{};
    scale_async_get_stats(&before);
    videosurface *half = scale_half(s, 320, 180);
    videosurface *fast = scale_fast(s, 480, 270);
    ASSERT_NE(half, nullptr);
    ASSERT_NE(fast, nullptr);
    videosurface_stats live{};
    videosurface_get_stats(&live);
    // The live surface count while both results exist. Both are destroyed before the queue runs,
    // so both jobs abort and none completes.
    const int with_results = live.num_surfaces;
    videosurface_destroy(half);
    videosurface_destroy(fast);
    work_queue_run();
    scale_async_stats st{};
    scale_async_get_stats(&st);
    EXPECT_EQ(st.aborted, before.aborted + 2);
    EXPECT_EQ(st.completed, before.completed);
    // Withdrawn from the cache and freed while the source lives on.
    EXPECT_EQ(videosurface_find_derivation(s, 320, 180, VIDEOSURFACE_PIXEL_FORMAT_YUV420), nullptr);
    videosurface_get_stats(&live);
    EXPECT_EQ(live.num_surfaces, with_results - 2);
    videosurface_destroy(s);
}

} // namespace
