// Details of drawing: overlay blobs and their removal after failed
// fetches, pane borders, the dock and captions from a real font service.
#include <gtest/gtest.h>

#include "media/video/compose/compose_internal.h"
#include "media/video/text_decider/font_service.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

// Counts the fetch calls. available decides whether a surface is returned.
struct BlobSource {
    VirtualMedia *media;
    bool available;
    int fetches = 0;
};

// Only blob id 1 yields a 32x32 surface. The low byte 0xfa of its colour is the luma checked
// later.
videosurface *fetch(void *user, uint32_t lo, uint32_t)
{
    BlobSource *b = static_cast<BlobSource *>(user);
    b->fetches++;
    if (!b->available || lo != 1)
        return nullptr;
    return b->media->surface(32, 32, 0, 1, 0xff8080faU);
}

int luma_at(const videosurface *s, int x, int y) { return s->y[y * s->stride_y + x]; }

// The low byte 0x40 of the default colour is the picture luma checked below.
void feed(ComposeRig &rig, int index, int w, int h, uint64_t t, uint32_t colour = 0xff808040u)
{
    videosurface *s = rig.media().surface(w, h, t, 1, colour);
    rig.producer(index).send(s);
    videosurface_destroy(s);
}

TEST(ComposeRenderDetails, BlobsAreDrawnAndDroppedAfterThreeFailedFetches)
{
    struct Case {
        bool available;
        bool kept;
    } cases[] = {{true, true}, {false, false}};
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(640, 360);
        rig.pane(0, 1, 1, 0, 0, 1, 1);
        BlobSource src{&rig.media(), c.available};
        video_compose_set_blob_source(rig.comp(), &src, fetch);
        // The blob is placed at 64, 32.
        video_compose_set_compose_blob(rig.comp(), 64, 32, 0, 640, 360, 1, 0);
        uint64_t t = 1000;
        for (int i = 0; i < 8; i++) {
            feed(rig, 0, 640, 360, t);
            t += 3000;
            rig.run();
        }
        EXPECT_EQ(rig.comp()->compose_blobs != nullptr, c.kept) << c.available;
        videosurface *out = rig.consumer().last();
        ASSERT_NE(out, nullptr);
        if (c.available) {
            // 4 pixels into the 32x32 blob shows blob luma. 40 pixels right of its origin lies
            // past the blob, so the picture shows.
            EXPECT_EQ(luma_at(out, 64 + 4, 32 + 4), 0xfa);
            EXPECT_EQ(luma_at(out, 64 + 40, 32 + 4), 0x40);
        } else {
            // Exactly three fetches happen in the eight runs, then the blob list is gone.
            EXPECT_EQ(src.fetches, 3);
        }
    }
}

TEST(ComposeRenderDetails, BordersFrameThePaneWindow)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    // The window starts at 320, 180.
    rig.pane(0, 2, 2, 1, 1, 1, 1); // the bottom right quarter
    video_compose_set_pane_border(rig.comp(), 0, true);
    feed(rig, 0, 320, 180, 1000);
    for (int i = 0; i < 4; i++)
        rig.run();
    videosurface *out = rig.consumer().last();
    ASSERT_NE(out, nullptr);
    // Colour index 2 is the border and index 1 the background. The low byte of each is luma.
    int border = static_cast<int>(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 2) & 0xFF);
    int background = static_cast<int>(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1) & 0xFF);
    // Row 180 and column 320 are the window's top and left edges. Six rows down is already
    // picture.
    EXPECT_EQ(luma_at(out, 480, 180), border);    // top edge, on the window line
    EXPECT_EQ(luma_at(out, 320, 270), border);    // left edge
    EXPECT_EQ(luma_at(out, 480, 186), 0x40);      // inside: the picture
    EXPECT_EQ(luma_at(out, 100, 100), background); // elsewhere: background
}

TEST(ComposeRenderDetails, DockSplitsTheBackground)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    rig.pane(0, 4, 4, 0, 0, 1, 1);
    // The dock is switched on with colour index 6. Row 200 still shows background, while row 300
    // shows the dock colour.
    video_compose_set_dock(rig.comp(), true, 4, 3);
    video_compose_set_dock_colour(rig.comp(), 6);
    feed(rig, 0, 160, 90, 1000);
    for (int i = 0; i < 4; i++)
        rig.run();
    videosurface *out = rig.consumer().last();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(luma_at(out, 400, 200), static_cast<int>(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1) & 0xFF));
    EXPECT_EQ(luma_at(out, 400, 300), static_cast<int>(videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 6) & 0xFF));
}

TEST(ComposeRenderDetails, CaptionFromThePixelFontLandsInsideItsPane)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    rig.pane(0, 2, 1, 0, 0, 1, 1);
    rig.pane(1, 2, 1, 1, 0, 1, 1);
    video_compose_set_text_fonts(rig.comp(), wq_font_service_pixel_font());
    // Sixteen W characters, given as code points.
    const uint32_t name[] = {'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W', 'W'};
    // The caption goes to slot 1, the right half.
    video_compose_insert_text(rig.comp(), 1, name, 16, 1, 0, 0, 0, 255, 2);
    uint64_t t = 1000;
    for (int i = 0; i < 8; i++) {
        // Both pictures have luma 0x10, so any luma above 200 in the counted rows comes from the
        // caption.
        feed(rig, 0, 320, 360, t, 0xff808010u);
        feed(rig, 1, 320, 360, t, 0xff808010u);
        t += 3000;
        rig.run();
    }
    videosurface *out = rig.consumer().last();
    ASSERT_NE(out, nullptr);
    compose_pane *p = rig.comp()->panes[1];
    ASSERT_NE(p->text_bitmap, nullptr);
    // The strip stays inside the right pane, at its bottom.
    EXPECT_LE(p->text_x + p->text_bitmap->width, p->window.w);
    EXPECT_EQ(p->text_y + p->text_bitmap->height, p->window.h);
    int bright_right = 0, bright_left = 0;
    // Counts bright pixels in the bottom 60 rows of each half.
    for (int y = 300; y < 360; y++)
        for (int x = 0; x < 320; x++) {
            bright_left += luma_at(out, x, y) > 200;
            bright_right += luma_at(out, 320 + x, y) > 200;
        }
    EXPECT_GT(bright_right, 50);
    EXPECT_EQ(bright_left, 0);
}

} // namespace
