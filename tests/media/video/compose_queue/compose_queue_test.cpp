// The compose queue: hidden-work removal, passthrough and its reasons,
// auto-crop, clipping, and the pixels of the draw pass.
#include <gtest/gtest.h>

#include "media/video/compose_queue/compose_queue.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

constexpr uint32_t kFmt = VIDEOSURFACE_PIXEL_FORMAT_YUV420;

// Puts the luma value in the low byte under a fixed upper part: grey(16) is 0xff808010.
uint32_t grey(int y) { return 0xff808000u | static_cast<uint32_t>(y); }

// With alpha, the alpha plane is filled with 255 so the surface is fully opaque.
videosurface *filled(int w, int h, int y, bool alpha = false)
{
    videosurface *s = videosurface_create(kFmt, w, h, alpha);
    videosurface_fill(s, grey(y));
    if (alpha)
        videosurface_fill_alpha(s, 255);
    return s;
}

// Reads one luma sample through the row stride.
int luma(const videosurface *s, int x, int y) { return s->y[y * s->stride_y + x]; }

class ComposeQueue : public ::testing::Test {
protected:
    void SetUp() override { m_q = compose_queue_create(); }
    void TearDown() override { compose_queue_destroy(m_q); }
    compose_queue *m_q = nullptr;
};

// An opaque copy covering the whole frame hides both earlier fills, so they are dropped and the
// count falls from 2 to 1.
TEST_F(ComposeQueue, FullFrameOpaqueCopyDropsEverythingBeforeIt)
{
    videosurface *src = filled(640, 480, 200);
    compose_queue_begin_frame_new(m_q, kFmt, 640, 480, 0);
    compose_queue_solid(m_q, 0, 0, 640, 480, grey(16), false);
    compose_queue_solid(m_q, 10, 10, 20, 20, grey(50), false);
    EXPECT_EQ(compose_queue_operation_count(m_q), 2);
    compose_queue_copy(m_q, 0, 0, 0, 0, 640, 480, src, 255, false);
    EXPECT_EQ(compose_queue_operation_count(m_q), 1);
    int x = -1, y = -1;
    videosurface *out = compose_queue_end_frame(m_q, &x, &y);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->width, 640);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // The point (15,15) lies inside the 20x20 fill at (10,10), yet it shows the copy's 200.
    // Without the passthrough flag the result is still a new buffer, not src.
    EXPECT_EQ(luma(out, 15, 15), 200);
    EXPECT_NE(out->y, src->y);
    videosurface_destroy(out);
    videosurface_destroy(src);
}

// Passthrough holds only when the copy is the last operation, fully opaque, has no alpha plane and
// starts at source x 0. Each case that breaks one of these reports its reason bits.
TEST_F(ComposeQueue, PassthroughAndItsReasons)
{
    struct Case {
        const char *name;
        int extra_solid;  // a 4x4 fill after the copy
        uint8_t alpha;
        bool source_alpha;
        int src_x;        // where the copy starts inside the source
        bool passes;
        uint32_t reasons;
    } cases[] = {
        {"untouched", 0, 255, false, 0, true, 0},
        {"fill after", 1, 255, false, 0, false, COMPOSE_QUEUE_REASON_NO_PARENT},
        {"blended", 0, 200, false, 0, false, COMPOSE_QUEUE_REASON_SOURCE | COMPOSE_QUEUE_REASON_NO_PARENT},
        {"alpha plane", 0, 255, true, 0, false,
         COMPOSE_QUEUE_REASON_SOURCE | COMPOSE_QUEUE_REASON_NO_PARENT | COMPOSE_QUEUE_REASON_SOURCE_ALPHA},
        {"cut", 0, 255, false, 2, false, COMPOSE_QUEUE_REASON_SOURCE | COMPOSE_QUEUE_REASON_NO_PARENT},
    };
    for (const Case &c : cases) {
        videosurface *src = filled(320, 240, 120, c.source_alpha);
        compose_queue_begin_frame_new(m_q, kFmt, 320, 240, COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
        // The full-frame fill is hidden by the full-frame copy and dropped, so the untouched case
        // is left with the copy alone.
        compose_queue_solid(m_q, 0, 0, 320, 240, grey(16), false);
        compose_queue_copy(m_q, c.src_x, 0, 0, 0, 320, 240, src, c.alpha, false);
        if (c.extra_solid)
            compose_queue_solid(m_q, 0, 0, 4, 4, grey(30), false);
        videosurface *out = compose_queue_end_frame(m_q, nullptr, nullptr);
        ASSERT_NE(out, nullptr) << c.name;
        // A passed-through output shares the source's luma buffer, so pointer equality shows
        // whether passthrough happened.
        EXPECT_EQ(out->y == src->y, c.passes) << c.name;
        EXPECT_EQ(out->layout, nullptr) << c.name;
        uint32_t reasons = compose_queue_passthrough_reasons(m_q);
        EXPECT_EQ(reasons, c.reasons) << c.name;
        if (c.extra_solid) {
            // In the fill-after case the 4x4 fill shows at (1,1) over the copied 120.
            EXPECT_EQ(luma(out, 1, 1), 30) << c.name;
            EXPECT_EQ(luma(out, 10, 10), 120) << c.name;
        }
        videosurface_destroy(out);
        videosurface_destroy(src);
    }
}

TEST_F(ComposeQueue, PassthroughKeepsAnInputsLayoutOut)
{
    videosurface *src = filled(64, 64, 90);
    src->layout = layout_info_create(1);
    compose_queue_begin_frame_new(m_q, kFmt, 64, 64, COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH);
    compose_queue_copy(m_q, 0, 0, 0, 0, 64, 64, src, 255, false);
    videosurface *out = compose_queue_end_frame(m_q, nullptr, nullptr);
    EXPECT_EQ(out->y, src->y);
    // A passed-through output shares pixels but not the source's layout, and the source keeps its
    // own.
    EXPECT_EQ(out->layout, nullptr);
    EXPECT_NE(src->layout, nullptr);
    videosurface_destroy(out);
    videosurface_destroy(src);
}

TEST_F(ComposeQueue, AutoCropToWhatWasDrawn)
{
    struct Case {
        int w, h;
        int out_w, out_h, out_x, out_y;
    } cases[] = {{100, 80, 100, 80, 20, 40}, {60, 80, 640, 480, 0, 0}};
    for (const Case &c : cases) {
        videosurface *src = filled(c.w, c.h, 77);
        compose_queue_begin_frame_new(m_q, kFmt, 640, 480, COMPOSE_QUEUE_FLAG_AUTO_CROP);
        compose_queue_solid(m_q, 0, 0, 640, 480, grey(16), true);
        compose_queue_copy(m_q, 0, 0, 20, 40, c.w, c.h, src, 255, false);
        int x = -1, y = -1;
        videosurface *out = compose_queue_end_frame(m_q, &x, &y);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->width, c.out_w);
        EXPECT_EQ(out->height, c.out_h);
        EXPECT_EQ(x, c.out_x);
        EXPECT_EQ(y, c.out_y);
        // This is the copy's (2,2) pixel in output coordinates, valid whether the output was
        // cropped or not.
        EXPECT_EQ(luma(out, 20 - c.out_x + 2, 40 - c.out_y + 2), 77);
        videosurface_destroy(out);
        videosurface_destroy(src);
    }
}

TEST_F(ComposeQueue, ClippingOfFillsAndCopies)
{
    videosurface *src = videosurface_create(kFmt, 64, 64, false);
    // Left half 40, right half 180, so a shifted source shows.
    videosurface_set_packed(src, videoutils_pack(0, 0), videoutils_pack(32, 64), grey(40));
    videosurface_set_packed(src, videoutils_pack(32, 0), videoutils_pack(32, 64), grey(180));
    compose_queue_begin_frame_new(m_q, kFmt, 128, 128, 0);
    compose_queue_solid(m_q, 0, 0, 128, 128, grey(16), false);
    // Entirely outside: nothing recorded.
    compose_queue_copy(m_q, 0, 0, 200, 0, 64, 64, src, 255, false);
    compose_queue_solid(m_q, -40, -40, 20, 20, grey(99), false);
    EXPECT_EQ(compose_queue_operation_count(m_q), 1);
    // Half outside on the left: the source is cut by the same amount, so
    // the right (180) half lands at x 0.
    compose_queue_copy(m_q, 0, 0, -32, 0, 64, 64, src, 255, false);
    // A clip rectangle cuts a fill.
    compose_queue_set_clip(m_q, 64, 64, 32, 32);
    compose_queue_solid(m_q, 0, 0, 128, 128, grey(220), false);
    compose_queue_reset_clip(m_q);
    int ex, ey, ew, eh;
    // The extent still spans the full 128 width, since the background fill covers it.
    compose_queue_get_extent(m_q, &ex, &ey, &ew, &eh);
    EXPECT_EQ(ex, 0);
    EXPECT_EQ(ew, 128);
    videosurface *out = compose_queue_end_frame(m_q, nullptr, nullptr);
    // The copy placed at x -32 keeps only source columns 32..63, so x 2 shows 180 and x 40 shows
    // the background 16.
    EXPECT_EQ(luma(out, 2, 2), 180);
    EXPECT_EQ(luma(out, 40, 2), 16);
    // The clip limits the 220 fill to 64..95 in both directions, so (70,70) is inside it while
    // (60,60) and (100,100) stay 16.
    EXPECT_EQ(luma(out, 70, 70), 220);
    EXPECT_EQ(luma(out, 100, 100), 16);
    EXPECT_EQ(luma(out, 60, 60), 16);
    videosurface_destroy(out);
    videosurface_destroy(src);
}

TEST_F(ComposeQueue, DrawsOnAGivenSurfaceAndBlends)
{
    videosurface *dst = filled(64, 64, 0);
    videosurface *src = filled(32, 32, 200);
    // Drawing goes onto dst itself, and end_frame hands the queue's reference back, so dst is
    // destroyed twice below.
    compose_queue_begin_frame_on_surface(m_q, dst);
    compose_queue_copy(m_q, 0, 0, 0, 0, 32, 32, src, 128, false);
    videosurface *out = compose_queue_end_frame(m_q, nullptr, nullptr);
    EXPECT_EQ(out, dst);
    // Alpha 128 over black gives about 200*128/255, which is roughly 100.
    EXPECT_NEAR(luma(out, 4, 4), 100, 2);
    EXPECT_EQ(luma(out, 40, 40), 0);
    videosurface_destroy(out); // the queue's reference, handed over
    videosurface_destroy(dst);
    videosurface_destroy(src);
}

TEST_F(ComposeQueue, ManyOperationsAndSourcesGrowTheBuffers)
{
    compose_queue_begin_frame_new(m_q, kFmt, 256, 256, 0);
    videosurface *srcs[40];
    for (int i = 0; i < 40; i++) {
        srcs[i] = filled(8, 8, 20 + i);
        // Each 16-pixel cell holds a copy in its left 8 columns and a 250 fill in its right 8.
        // Cell i sits at column i%16 and row i/16, so i 17 lands at (16,16), and 40 copies plus 40
        // fills give 80 operations.
        compose_queue_copy(m_q, 0, 0, (i % 16) * 16, (i / 16) * 16, 8, 8, srcs[i], 255, false);
        compose_queue_solid(m_q, (i % 16) * 16 + 8, (i / 16) * 16, 8, 8, grey(250), false);
    }
    EXPECT_EQ(compose_queue_operation_count(m_q), 80);
    videosurface *out = compose_queue_end_frame(m_q, nullptr, nullptr);
    for (int i = 0; i < 40; i++) {
        EXPECT_EQ(luma(out, (i % 16) * 16 + 2, (i / 16) * 16 + 2), 20 + i);
        EXPECT_EQ(luma(out, (i % 16) * 16 + 10, (i / 16) * 16 + 2), 250);
        videosurface_destroy(srcs[i]);
    }
    videosurface_destroy(out);
}

} // namespace
