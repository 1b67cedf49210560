// The scaling dispatcher: the scaler each request reaches, cache hits and the
// better source, step-down by halves, abandoned results, conversion of
// formats no scaler takes, keep-aspect and by-factor sizes, and several
// threads asking for the same frame at once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "media/media_common/work_queue/work_queue.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"
#include "platform/threads/platform_thread.h"

namespace {

videosurface *picture(int w, int h, uint32_t flags = 0)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    s->metadata.flags |= flags;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>((c * 3 + r) & 255);
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(100 + (c & 15));
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(150 - (r & 15));
        }
    return s;
}

struct Ssse3Override {
    explicit Ssse3Override(int mode) { scale_set_ssse3_override(mode); }
    ~Ssse3Override() { scale_set_ssse3_override(-1); }
};

// A snapshot by value; the tests compare the difference between two snapshots.
videosurface_scale_stats stats()
{
    videosurface_scale_stats st{};
    videosurface_scale_get_stats(&st);
    return st;
}

TEST(VideosurfaceScaleTest, EachRequestReachesItsScaler)
{
    struct Case {
        const char *name;
        int sw, sh, tw, th;
        uint32_t flags;
        int ssse3;
        // The step_down counts fit one per intermediate halving. 1280 to 640 is a step and 640 to
        // 320 is the final half. For 1000x600 there are two steps, to 500 and then 250, after
        // which fast takes 250x150 to 200x120.
        uint32_t half, two_thirds, fast, kit, step_down;
    } cases[] = {
        {"720p to 360p halves", 1280, 720, 640, 360, 0, 1, 1, 0, 0, 0, 0},
        {"720p to 180p halves twice", 1280, 720, 320, 180, 0, 1, 2, 0, 0, 0, 1},
        {"1080p to 720p is two thirds", 1920, 1080, 1280, 720, 0, 1, 0, 1, 0, 0, 0},
        {"1080p to 1280x718 is fast", 1920, 1080, 1280, 718, 0, 1, 0, 0, 1, 0, 0},
        {"1080p to 720p without SSSE3 is the kit", 1920, 1080, 1280, 720, 0, 0, 0, 0, 0, 1, 0},
        {"exact ratio 640x480 halves", 640, 480, 320, 240, VIDEOSURFACE_FLAG_EXACT_RATIO, 1, 1, 0, 0, 0, 0},
        {"exact ratio 642x480 is the kit", 642, 480, 320, 240, VIDEOSURFACE_FLAG_EXACT_RATIO, 1, 0, 0, 0, 1, 0},
        {"upscale is fast", 320, 180, 640, 360, 0, 1, 0, 0, 1, 0, 0},
        {"upscale beyond 4 is the kit", 160, 90, 1280, 720, 0, 1, 0, 0, 0, 1, 0},
        {"a fifth steps down by halves twice", 1000, 600, 200, 120, 0, 1, 2, 0, 1, 0, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets its own override, reset when the case's scope ends.
        Ssse3Override cpu(c.ssse3);
        videosurface *s = picture(c.sw, c.sh, c.flags);
        const videosurface_scale_stats before = stats();
        videosurface *d = videosurface_scale(s, c.tw, c.th);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->width, c.tw);
        EXPECT_EQ(d->height, c.th);
        EXPECT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
        videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
        const videosurface_scale_stats after = stats();
        EXPECT_EQ(after.half - before.half, c.half);
        EXPECT_EQ(after.two_thirds - before.two_thirds, c.two_thirds);
        EXPECT_EQ(after.fast - before.fast, c.fast);
        EXPECT_EQ(after.kit - before.kit, c.kit);
        EXPECT_EQ(after.step_down - before.step_down, c.step_down);
        videosurface_destroy(d);
        videosurface_destroy(s);
        // Drains jobs left from this case so they cannot touch the next case's counters.
        work_queue_run();
    }
}

TEST(VideosurfaceScaleTest, TwoHalvingsGiveTheHalfFilterTwice)
{
    videosurface *s = picture(1280, 720);
    videosurface *d = videosurface_scale(s, 320, 180);
    ASSERT_NE(d, nullptr);
    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
    std::vector<uint8_t> mid(640 * 360), out(320 * 180);
    // Two chained plane halvings are the exact reference, since the dispatcher's result must match
    // them bit for bit.
    scale_half_plane(s->y, s->stride_y, 1280, 720, mid.data(), 640, 640, 360);
    scale_half_plane(mid.data(), 640, 640, 360, out.data(), 320, 320, 180);
    for (int r = 0; r < 180; r++)
        for (int c = 0; c < 320; c++)
            ASSERT_EQ(d->y[r * d->stride_y + c], out[r * 320 + c]) << c << "," << r;
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(VideosurfaceScaleTest, OwnSizeAndRepeatedRequestsShareSurfaces)
{
    videosurface *s = picture(640, 360);
    const videosurface_scale_stats before = stats();
    videosurface *same = videosurface_scale(s, 640, 360);
    // A request at the source's own size returns the source itself with one more strong reference,
    // and counts as same_size.
    EXPECT_EQ(same, s);
    EXPECT_EQ(s->strong_reference_count, 2);
    videosurface *first = videosurface_scale(s, 320, 180);
    videosurface *second = videosurface_scale(s, 320, 180);
    // The second request is a cache hit on the first request's result, so only one half scale is
    // counted.
    EXPECT_EQ(first, second);
    const videosurface_scale_stats after = stats();
    EXPECT_EQ(after.same_size - before.same_size, 1u);
    EXPECT_EQ(after.cached - before.cached, 1u);
    EXPECT_EQ(after.half - before.half, 1u);
    videosurface_wait_rows(first, VIDEOSURFACE_ROWS_ALL);
    videosurface_destroy(first);
    videosurface_destroy(second);
    // Dropping `same` releases the extra reference that the own-size request added.
    videosurface_destroy(same);
    EXPECT_EQ(videosurface_scale(nullptr, 320, 180), nullptr);
    videosurface_destroy(s);
}

TEST(VideosurfaceScaleTest, BetterSourceIsTheCachedHalf)
{
    // A frame that was scaled to 640x360 before: a request for 600x340 is
    // served from that copy, not from the full picture.
    videosurface *s = picture(1280, 720);
    videosurface_init_source_info(s);
    // The half is made first, and its rows are waited for, before the request it should serve.
    videosurface *half = videosurface_scale(s, 640, 360);
    videosurface_wait_rows(half, VIDEOSURFACE_ROWS_ALL);
    const videosurface_scale_stats before = stats();
    videosurface *d = videosurface_scale(s, 600, 340);
    ASSERT_NE(d, nullptr);
    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
    const videosurface_scale_stats after = stats();
    // From the 640x360 copy a ratio of 0.94 falls to the fast scaler, where the full 1280-wide
    // picture would need a ratio under 0.5.
    EXPECT_EQ(after.better_source - before.better_source, 1u);
    EXPECT_EQ(after.fast - before.fast, 1u);
    videosurface_destroy(d);
    videosurface_destroy(half);
    videosurface_destroy(s);
}

TEST(VideosurfaceScaleTest, DroppedResultIsNotHandedOutAgain)
{
    videosurface *s = picture(640, 360);
    scale_async_stats before{};
    scale_async_get_stats(&before);
    videosurface *d = videosurface_scale(s, 320, 180);
    // Dropped before the queue runs, so its job aborts.
    videosurface_destroy(d);
    work_queue_run();
    scale_async_stats after{};
    scale_async_get_stats(&after);
    EXPECT_EQ(after.aborted, before.aborted + 1);
    // The next request makes a real picture instead of the abandoned one.
    videosurface *again = videosurface_scale(s, 320, 180);
    videosurface_wait_rows(again, VIDEOSURFACE_ROWS_ALL);
    std::vector<uint8_t> out(320 * 180);
    scale_half_plane(s->y, s->stride_y, 640, 360, out.data(), 320, 320, 180);
    // One sample checked against the half reference shows the result was actually scaled, not the
    // abandoned surface.
    EXPECT_EQ(again->y[90 * again->stride_y + 100], out[90 * 320 + 100]);
    videosurface_destroy(again);
    videosurface_destroy(s);
}

TEST(VideosurfaceScaleTest, FormatsNoScalerTakesGoThroughYuv420)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB565, 320, 240, false);
    for (int r = 0; r < 240; r++)
        for (int c = 0; c < 320; c++)
            s->rgb565[r * s->stride_rgb + c] = 0x07E0; // green
    videosurface *d = videosurface_scale(s, 160, 120);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->fmt, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(d->width, 160);
    EXPECT_EQ(d->height, 120);
    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
    // A green picture converted to YUV420 has high luma at its centre.
    EXPECT_GT(d->y[60 * d->stride_y + 80], 100); // green is bright
    videosurface_destroy(d);
    // RGB32 and NV12 stay in their format through the kit resize.
    for (uint32_t fmt : {VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12}) {
        videosurface *t = videosurface_create(fmt, 320, 240, false);
        videosurface *r = videosurface_scale(t, 200, 150);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->fmt, fmt);
        videosurface_destroy(r);
        videosurface_destroy(t);
    }
    videosurface_destroy(s);
}

TEST(VideosurfaceScaleTest, KeepAspectLetterboxesOrCovers)
{
    videosurface *s = picture(640, 360);
    // Letterbox into a square: 480x270 centred, 104 rows of black above.
    videosurface *box = videosurface_scale_keep_aspect(s, 480, 480, true, false);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->width, 480);
    EXPECT_EQ(box->height, 480);
    videosurface *black = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 16, 16, false);
    videosurface_fill_black(black);
    // Black is taken from a surface filled black, so no luma value for black is hard-coded. Rows
    // 50, 103 and 400 are bars; row 200 is picture.
    EXPECT_EQ(box->y[50 * box->stride_y + 240], black->y[0]);
    EXPECT_EQ(box->y[103 * box->stride_y + 240], black->y[0]);
    EXPECT_EQ(box->y[400 * box->stride_y + 240], black->y[0]);
    EXPECT_NE(box->y[200 * box->stride_y + 240], black->y[0]);
    videosurface_destroy(black);
    videosurface_destroy(box);

    // Cover a square: the picture keeps its size and the middle 360 columns
    // are cut out, starting at column 140.
    videosurface *cover = videosurface_scale_keep_aspect(s, 360, 360, true, true);
    ASSERT_NE(cover, nullptr);
    for (int r : {0, 100, 359})
        for (int c : {0, 1, 200, 359})
            ASSERT_EQ(cover->y[r * cover->stride_y + c], s->y[r * s->stride_y + c + 140]) << c << "," << r;
    videosurface_destroy(cover);

    // Within 3 % of the target's aspect it is a plain scale.
    videosurface *close = videosurface_scale_keep_aspect(s, 656, 360, true, false);
    videosurface *plain = videosurface_scale(s, 656, 360);
    EXPECT_EQ(close, plain);
    videosurface_destroy(close);
    videosurface_destroy(plain);
    // With keep-aspect off, the picture is simply scaled to the requested size.
    videosurface *ignored = videosurface_scale_keep_aspect(s, 480, 480, false, false);
    EXPECT_EQ(ignored->width, 480);
    videosurface_destroy(ignored);
    videosurface_destroy(s);
    work_queue_run();
}

TEST(VideosurfaceScaleTest, ByFactorSizes)
{
    struct Case {
        int sw, sh, wl, hl;
        bool fit;
        int w, h;
    } cases[] = {
        {1280, 720, 640, 480, true, 640, 360},   // the width limits
        {1280, 720, 640, 480, false, 852, 480},  // 853.3 aligned down to even
        {640, 480, 1920, 1080, true, 1440, 1080},
        {640, 480, 320, 0, true, 0, 0},          // nothing left
    };
    for (const Case &c : cases) {
        videosurface *s = picture(c.sw, c.sh);
        videosurface *d = videosurface_scale_by_factor(s, c.wl, c.hl, c.fit);
        if (c.w == 0) {
            EXPECT_EQ(d, nullptr);
        } else {
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->width, c.w);
            EXPECT_EQ(d->height, c.h);
        }
        videosurface_destroy(d);
        videosurface_destroy(s);
        work_queue_run();
    }
}

TEST(VideosurfaceScaleTest, ThreadsScalingOneFrameShareTheWork)
{
    // Four threads ask for the same sizes of one frame, two of them dropping
    // their results at once; every picture read is complete and correct.
    videosurface *s = picture(1280, 720);
    std::vector<uint8_t> expected(640 * 360);
    scale_half_plane(s->y, s->stride_y, 1280, 720, expected.data(), 640, 640, 360);
    std::atomic<int> mismatches{0};
    std::vector<PlatformJoinableThread *> threads;
    for (int t = 0; t < 4; t++) {
        // `s` is captured by pointer value and shared by every thread. Even threads wait and check
        // a sample; odd threads drop their results straight away.
        threads.push_back(platform_thread_start_joinable([s, t, &expected, &mismatches] {
            for (int i = 0; i < 20; i++) {
                videosurface *d = videosurface_scale(s, 640, 360);
                videosurface *e = videosurface_scale(s, 480, 270);
                if (t % 2 == 0) {
                    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
                    videosurface_wait_rows(e, VIDEOSURFACE_ROWS_ALL);
                    if (d->y[100 * d->stride_y + 200] != expected[100 * 640 + 200])
                        mismatches.fetch_add(1);
                }
                videosurface_destroy(d);
                videosurface_destroy(e);
                // Each iteration runs one queued job, so jobs make progress even on threads that
                // never wait.
                work_queue_execute_one();
            }
        }));
    }
    for (PlatformJoinableThread *t : threads)
        platform_thread_join(t);
    // After the joins, this runs whatever jobs the threads left behind before the source is
    // destroyed.
    work_queue_run();
    EXPECT_EQ(mismatches.load(), 0);
    videosurface_destroy(s);
}

} // namespace
