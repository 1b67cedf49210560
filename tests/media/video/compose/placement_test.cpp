// Placement through whole runs: scaling with the mismatch factor, the snap
// to the rectangle, panes too small to draw, spacing crops, location
// reports and auto-crop extents.
#include <gtest/gtest.h>

#include "media/video/compose/compose_internal.h"
#include "media/video/layout/layout_info.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

// Runs until the consumer got an output (at most 10 runs).
bool run_to_output(ComposeRig &rig)
{
    // Outputs are counted before the runs, so only a new output returns true.
    size_t before = rig.consumer().got().size();
    for (int i = 0; i < 10; i++) {
        rig.run();
        if (rig.consumer().got().size() > before)
            return true;
    }
    return false;
}

void feed(ComposeRig &rig, int index, int w, int h, uint64_t t)
{
    videosurface *s = rig.media().surface(w, h, t);
    rig.producer(index).send(s);
    videosurface_destroy(s);
}

const video_compose_location *location(ComposeRig &rig, int slot)
{
    const video_compose_location *loc = nullptr;
    // A location is returned only when the call reports 1.
    return video_compose_get_pane_location(rig.comp(), slot, &loc) == 1 ? loc : nullptr;
}

TEST(ComposePlacement, MismatchFactorScalesThePicture)
{
    struct Case {
        int percent;
        int x, y, w, h;
    } cases[] = {{100, 80, 0, 480, 360}, {0, 0, -60, 640, 480}, {50, 40, -30, 560, 420}};
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(640, 360);
        rig.pane(0, 1, 1, 0, 0, 1, 1);
        video_compose_set_pane_mismatch(rig.comp(), 0, c.percent);
        video_compose_set_pane_location_report(rig.comp(), 0, true);
        feed(rig, 0, 640, 480, 1000);
        ASSERT_TRUE(run_to_output(rig)) << c.percent;
        const video_compose_location *loc = location(rig, 0);
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(loc->surface_x, c.x) << c.percent;
        EXPECT_EQ(loc->surface_y, c.y) << c.percent;
        EXPECT_EQ(loc->surface_width, c.w) << c.percent;
        EXPECT_EQ(loc->surface_height, c.h) << c.percent;
        EXPECT_EQ(loc->window_width, 640);
        EXPECT_EQ(loc->window_height, 360);
        // The layout's pane is the visible part.
        const layout_info *li = rig.consumer().last()->layout;
        ASSERT_NE(li, nullptr);
        EXPECT_EQ(li->num_panes, 1);
        // The layout pane is the part of the picture inside the 640x360 window.
        EXPECT_EQ(li->panes[0].w, c.w < 640 ? c.w : 640);
        EXPECT_EQ(li->panes[0].h, 360);
    }
}

TEST(ComposePlacement, NearlyFittingPictureSnapsToTheRectangle)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    rig.pane(0, 1, 1, 0, 0, 1, 1);
    video_compose_set_pane_mismatch(rig.comp(), 0, 0);
    video_compose_set_pane_location_report(rig.comp(), 0, true);
    // At fill the scale is 1, so the picture would be 642 wide at x -1. Being only 2 pixels over,
    // it is snapped to 640 at x 0.
    feed(rig, 0, 642, 360, 1000);
    ASSERT_TRUE(run_to_output(rig));
    const video_compose_location *loc = location(rig, 0);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(loc->surface_width, 640);
    EXPECT_EQ(loc->surface_x, 0);
}

TEST(ComposePlacement, TinyPanesAreNotDrawn)
{
    struct Case {
        int xden, yden;
        bool drawn;
    } cases[] = {{40, 1, false}, {20, 1, true}, {1, 60, false}, {1, 20, true}};
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(640, 360);
        rig.pane(0, c.xden, c.yden, 0, 0, 1, 1);
        video_compose_set_pane_mismatch(rig.comp(), 0, 100); // fit: the picture shrinks with the pane
        feed(rig, 0, 640, 360, 1000);
        ASSERT_TRUE(run_to_output(rig));
        EXPECT_EQ(rig.comp()->panes[0]->render == 1, c.drawn) << c.xden << "/" << c.yden;
    }
}

TEST(ComposePlacement, SpacingCropOnlyWhenThePaneIsWideEnough)
{
    struct Case {
        int xden;
        int window_x, window_w;
    } cases[] = {{1, 60, 1800}, {16, 0, 120}};
    for (const Case &c : cases) {
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(1920, 1080);
        rig.pane(0, c.xden, 1, 0, 0, 1, 1);
        video_compose_set_pane_spacing_crop_x(rig.comp(), 0, 60);
        video_compose_set_pane_location_report(rig.comp(), 0, true);
        feed(rig, 0, 1920, 1080, 1000);
        ASSERT_TRUE(run_to_output(rig));
        const video_compose_location *loc = location(rig, 0);
        ASSERT_NE(loc, nullptr);
        EXPECT_EQ(loc->window_x, c.window_x) << c.xden;
        EXPECT_EQ(loc->window_width, c.window_w) << c.xden;
    }
}

TEST(ComposePlacement, UnchangedLocationIsReportedAgainAfter121Runs)
{
    ComposeRig rig;
    rig.connect_consumer();
    rig.fix_output(640, 360);
    rig.pane(0, 1, 1, 0, 0, 1, 1);
    video_compose_set_pane_location_report(rig.comp(), 0, true);
    uint64_t t = 1000;
    int outputs = 0, reports = 0, first_repeat = -1;
    // The loop stops at the second report, and first_repeat keeps the number of outputs made by
    // then.
    for (int i = 0; i < 400 && first_repeat < 0; i++) {
        feed(rig, 0, 640, 360, t);
        t += 3000;
        size_t before = rig.consumer().got().size();
        rig.run();
        if (rig.consumer().got().size() > before)
            outputs++;
        if (location(rig, 0) != nullptr) {
            reports++;
            if (reports == 2)
                first_repeat = outputs;
        }
    }
    // Reported on the first placement, then not again until the 121st
    // placement after it.
    EXPECT_EQ(first_repeat, 1 + 121);
}

TEST(ComposePlacement, AutoCropToThePanesThatShow)
{
    struct Case {
        int height_den; // the pane is the middle third across, this fraction high
        int out_w, out_h;
    } cases[] = {{1, 212, 360}, {12, 640, 360}};
    for (const Case &c : cases) {
        // Auto-cropping is switched on with a call that takes no compose, before the rig exists.
        // The hints then ask this compose for it as well.
        video_compose_set_auto_cropping(true);
        ComposeRig rig;
        rig.connect_consumer();
        rig.fix_output(640, 360);
        video_compose_usage_hints hints{};
        hints.auto_crop = 1;
        hints.switch_up_delay = 9000;
        video_compose_set_usage_hints(rig.comp(), &hints);
        rig.pane(0, 3, c.height_den, 1, 0, 1, 1);
        video_compose_set_pane_mismatch(rig.comp(), 0, 0);
        feed(rig, 0, 214, 360 / c.height_den, 1000);
        ASSERT_TRUE(run_to_output(rig));
        videosurface *out = rig.consumer().last();
        EXPECT_EQ(out->width, c.out_w) << c.height_den;
        EXPECT_EQ(out->height, c.out_h) << c.height_den;
    }
}

} // namespace
