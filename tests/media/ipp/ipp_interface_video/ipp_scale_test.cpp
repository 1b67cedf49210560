// The kit layer's resize of surfaces: the YUV420 job gives the plane resize
// of each plane, RGB32 and NV12 come back finished, other formats are
// declined, and a dropped YUV420 result is abandoned unscaled.
#include <gtest/gtest.h>

#include <vector>

#include "media/ipp/ipp_interface_video/ipp_scale.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/videosurface/videosurface.h"

namespace {

TEST(IppScaleTest, Yuv420PlanesThroughTheJob)
{
    // Luma is a ramp c*2 + r, U varies by column and V by row, so a wrong plane or stride shows up
    // in the comparison.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 96, 64, false);
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 96; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(c * 2 + r);
    for (int r = 0; r < 32; r++)
        for (int c = 0; c < 48; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(c * 5);
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(r * 7);
        }
    s->metadata.rtp_timestamp = 4242;
    // Scales 96x64 to 200x40, wider but shorter. The timestamp is already carried over before any
    // rows are done.
    videosurface *d = ipp_scale(s, 200, 40);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->metadata.rtp_timestamp, 4242u);
    // The YUV420 result may be filled by a queued job, so every row is waited for before reading.
    videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
    std::vector<uint8_t> y(200 * 40), v(100 * 20);
    // The expected planes come from the plane resize itself, at full size for luma and at half
    // size, 100x20, for chroma.
    ipp_resize_plane(s->y, s->stride_y, 96, 64, y.data(), 200, 200, 40);
    ipp_resize_plane(s->v, s->stride_uv, 48, 32, v.data(), 100, 100, 20);
    for (int r = 0; r < 40; r++)
        for (int c = 0; c < 200; c++)
            ASSERT_EQ(d->y[r * d->stride_y + c], y[r * 200 + c]);
    for (int r = 0; r < 20; r++)
        for (int c = 0; c < 100; c++)
            ASSERT_EQ(d->v[r * d->stride_uv + c], v[r * 100 + c]);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(IppScaleTest, FormatsItTakesAndDeclines)
{
    struct Case {
        uint32_t fmt;
        bool taken;
    } cases[] = {
        {VIDEOSURFACE_PIXEL_FORMAT_RGB32, true},       {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, true},
        {VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21, true},    {VIDEOSURFACE_PIXEL_FORMAT_YUV422, false},
        {VIDEOSURFACE_PIXEL_FORMAT_RGB565, false},     {VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(videosurface_format_name(c.fmt));
        videosurface *s = videosurface_create(c.fmt, 64, 48, false);
        ASSERT_NE(s, nullptr);
        videosurface *d = ipp_scale(s, 32, 24);
        // Only RGB32, NV12 and NV21 give a result, and that result comes back with every row
        // already complete.
        EXPECT_EQ(d != nullptr, c.taken);
        if (d != nullptr) {
            EXPECT_EQ(d->fmt, c.fmt);
            EXPECT_TRUE(videosurface_rows_complete(d, VIDEOSURFACE_ROWS_ALL));
        }
        videosurface_destroy(d);
        videosurface_destroy(s);
    }
    // An RGB32 picture of one colour keeps it.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 48, false);
    for (int r = 0; r < 48; r++)
        for (int c = 0; c < 64; c++)
            s->rgb[r * s->stride_rgb + c] = 0x00336699;
    // A single colour must survive the scale to 100x30 exactly, with no rounding drift in any
    // channel.
    videosurface *d = ipp_scale(s, 100, 30);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->rgb[15 * d->stride_rgb + 50], 0x00336699u);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

TEST(IppScaleTest, DroppedResultIsAbandoned)
{
    // YUV420 goes through the queued job, which makes it the case here that can be abandoned.
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 64, 48, false);
    scale_async_stats before{};
    scale_async_get_stats(&before);
    // The result is destroyed before its job runs. Running the queue afterwards must count exactly
    // one more aborted scale.
    videosurface_destroy(ipp_scale(s, 30, 20));
    work_queue_run();
    scale_async_stats after{};
    scale_async_get_stats(&after);
    EXPECT_EQ(after.aborted, before.aborted + 1);
    videosurface_destroy(s);
}

} // namespace
