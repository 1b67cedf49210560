/*
 * Checks the graph recorder and drawer against a fake microsecond clock injected with
 * graph_set_clock, so slice boundaries, ages and chart positions are exact. Each test starts from
 * graph_reset, picks series with a selection text, records points with graph_add_point or
 * graph_set_series, and reads them back with graph_points_added and graph_point or draws them with
 * graph_draw and graph_overlay. The select helper stops the display thread that
 * graph_init_selection starts, so only the last test, which calls graph_init_selection alone, sees
 * that thread render frames. graph_reset runs in both SetUp and TearDown, and the clock is cleared
 * on the way out.
 */
#include "media/video/graph/graph.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "media/video/videosurface/videosurface.h"
#include "platform/threads/platform_thread.h"

namespace {

// Microseconds, starting at one second, so the 1000000 and 40000 steps in the tests are whole
// seconds and slices; atomic because recording threads and the display thread read it.
std::atomic<uint64_t> g_now{1000000000};
uint64_t fake_now() { return g_now.load(); }

class GraphTest : public ::testing::Test {
protected:
    // The graph is reset before the clock is set, so no state from the last test survives.
    void SetUp() override {
        graph_reset();
        g_now = 1000000000;
        graph_set_clock(fake_now);
    }
    void TearDown() override {
        graph_reset();
        graph_set_clock(nullptr);
    }
    // The selection without the display thread, so drawing is deterministic.
    static void select(const char *text) {
        graph_init_selection(text);
        graph_stop();
    }
};

// Only w bytes of each row are written and chroma is neutral 128, so every luma read in the tests
// sees either the fill value or what was drawn.
videosurface *grey_yuv420(int w, int h, uint8_t luma) {
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    for (int y = 0; y < h; y++)
        memset(s->y + (ptrdiff_t)y * s->stride_y, luma, (size_t)w);
    for (int y = 0; y < h / 2; y++) {
        memset(s->u + (ptrdiff_t)y * s->stride_uv, 128, (size_t)w / 2);
        memset(s->v + (ptrdiff_t)y * s->stride_uv, 128, (size_t)w / 2);
    }
    return s;
}

uint8_t luma_at(const videosurface *s, int x, int y) { return s->y[(ptrdiff_t)y * s->stride_y + x]; }

// Counts pixels of exactly value in the rectangle; comparing with the area proves the rectangle
// was left untouched.
int count_luma(const videosurface *s, int x0, int y0, int w, int h, uint8_t value) {
    int n = 0;
    for (int y = y0; y < y0 + h; y++)
        for (int x = x0; x < x0 + w; x++)
            n += luma_at(s, x, y) == value;
    return n;
}

// A series is recorded when its name occurs anywhere in the selection text, so "fifo" matches; an
// empty selection turns the graph off, and an unrecorded series reports -1 points.
TEST_F(GraphTest, SelectionBySubstringOfTheSeriesName) {
    struct Case {
        const char *selection;
        const char *series;
        bool recorded;
    } cases[] = {
        {"vrf fifo size", "vrf fifo size", true},
        {"vrf fifo size", "vrf lipsync error", false},
        {"vrf fifo size", "fifo", true}, // a name that occurs anywhere in the text
        {"rtp tx bitrate,vrf lipsync error", "vrf lipsync error", true},
        {"rtp tx bitrate,vrf lipsync error", "rtp rx bytes", false},
        {"", "vrf fifo size", false},
    };
    for (const Case &c : cases) {
        graph_reset();
        select(c.selection);
        EXPECT_EQ(graph_is_on(), c.selection[0] != 0) << c.selection;
        graph_add_point(c.series, nullptr, 1.5f, 19, 20);
        EXPECT_EQ(graph_points_added(c.series, nullptr), c.recorded ? 1 : -1) << c.selection << " / " << c.series;
        EXPECT_EQ(graph_series_count(), c.recorded ? 1 : 0);
    }
}

// The instance pointer is part of a series' key: two instances make two series, and the same name
// with null is a third, never recorded key.
TEST_F(GraphTest, InstancesMakeSeparateSeries) {
    select("rtp rx bytes");
    int a = 0, b = 0;
    graph_add_point("rtp rx bytes", &a, 1, 0, 10);
    graph_add_point("rtp rx bytes", &b, 2, 0, 10);
    graph_add_point("rtp rx bytes", &b, 3, 0, 10);
    EXPECT_EQ(graph_series_count(), 2);
    EXPECT_EQ(graph_points_added("rtp rx bytes", &a), 1);
    EXPECT_EQ(graph_points_added("rtp rx bytes", &b), 2);
    EXPECT_EQ(graph_points_added("rtp rx bytes", nullptr), -1);
}

// 20 s / 512 = 39062 us per slice and values come every 10 ms, so the fourth value after a slice
// starts closes it at 40 ms. Slice k holds values 4k-3 to 4k, whose average is 4k-1.5; 200 values
// after the first make 50 points.
TEST_F(GraphTest, AverageModeStoresOnePointPerPeriodSlice) {
    select("vrf fifo size");
    // 20 s over 512 points: one point at least every 39062 us.
    const uint64_t start = g_now;
    std::vector<uint64_t> times;
    for (int i = 0; i <= 200; i++) {
        g_now = start + (uint64_t)i * 10000;
        graph_add_point("vrf fifo size", nullptr, (float)i, GRAPH_MODE_AVERAGE | GRAPH_MODE_ZERO_LINE, 20);
    }
    // The first value of a new series is stored at once, then one point per
    // four values holding their average.
    int n = graph_points_added("vrf fifo size", nullptr);
    ASSERT_EQ(n, 1 + 50);
    uint64_t t;
    float v;
    ASSERT_TRUE(graph_point("vrf fifo size", nullptr, 0, &t, &v));
    EXPECT_EQ(t, start);
    EXPECT_EQ(v, 0.0f);
    ASSERT_TRUE(graph_point("vrf fifo size", nullptr, 1, &t, &v));
    EXPECT_EQ(t, start + 40000);
    EXPECT_FLOAT_EQ(v, (1 + 2 + 3 + 4) / 4.0f);
    for (int k = 2; k < n; k++) {
        uint64_t previous;
        ASSERT_TRUE(graph_point("vrf fifo size", nullptr, k - 1, &previous, nullptr));
        ASSERT_TRUE(graph_point("vrf fifo size", nullptr, k, &t, &v));
        EXPECT_EQ(t - previous, 40000u);
        EXPECT_FLOAT_EQ(v, (float)(4 * k - 1.5));
    }
}

// Period 512 s over 512 points gives 1 s slices; the four values fall within 0.9 s, so the slice
// stays open until the value at exactly 1 s, which joins it. Max 9, min -2, sum 12 and average 12
// / 5 = 2.4, which replaces the table's average entry.
TEST_F(GraphTest, AccumulatingModesCombineTheValuesOfAPeriod) {
    struct Case {
        uint32_t mode;
        float expected;
    } cases[] = {
        {GRAPH_MODE_MAX, 9}, {GRAPH_MODE_MIN, -2}, {GRAPH_MODE_SUM, 9 - 2 + 4 + 1}, {GRAPH_MODE_AVERAGE, 3}};
    const float values[] = {9, -2, 4, 1};
    for (const Case &c : cases) {
        graph_reset();
        select("s");
        graph_add_point("s", nullptr, 100, c.mode, 512); // first point, 1 s slices from now on
        const uint64_t start = g_now;
        for (int i = 0; i < 4; i++) {
            g_now = start + 1 + (uint64_t)i * 300000;
            graph_add_point("s", nullptr, values[i], c.mode, 512);
        }
        EXPECT_EQ(graph_points_added("s", nullptr), 1) << c.mode;
        g_now = start + 1000000;
        graph_add_point("s", nullptr, 0, c.mode, 512); // closes the slice with a fifth value 0
        float v;
        ASSERT_TRUE(graph_point("s", nullptr, 1, nullptr, &v));
        float expected = c.mode == GRAPH_MODE_AVERAGE ? (9 - 2 + 4 + 1 + 0) / 5.0f
                         : c.mode == GRAPH_MODE_MIN   ? -2.0f
                                                      : c.expected;
        EXPECT_FLOAT_EQ(v, expected) << c.mode;
    }
}

// Mode 0 stores each value; 513 values fill the ring and overwrite slot 0 with 512, indices
// address slots rather than age, and index 512 is past the end.
TEST_F(GraphTest, RingKeepsTheLast512Points) {
    select("ring");
    for (int i = 0; i < GRAPH_MAX_POINTS + 1; i++) {
        g_now += 1000;
        graph_add_point("ring", nullptr, (float)i, 0, 10);
    }
    EXPECT_EQ(graph_points_added("ring", nullptr), 513);
    float v;
    ASSERT_TRUE(graph_point("ring", nullptr, 0, nullptr, &v));
    EXPECT_EQ(v, 512.0f); // the 513th point took the first slot
    ASSERT_TRUE(graph_point("ring", nullptr, 1, nullptr, &v));
    EXPECT_EQ(v, 1.0f);
    EXPECT_FALSE(graph_point("ring", nullptr, GRAPH_MAX_POINTS, nullptr, &v));
}

// With a 2 s period, "old" is inactive 2.5 s after its point and "new" after 11 s, while the
// series set by graph_set_series stays active; its point 2 has time 2, its index.
TEST_F(GraphTest, ActivityFollowsThePeriodAndIndexSeriesStayActive) {
    select("old new index");
    graph_add_point("old", nullptr, 1, 0, 2);
    g_now += 1500000;
    graph_add_point("new", nullptr, 1, 0, 2);
    const float values[] = {1, 2, 3};
    graph_set_series("index", nullptr, values, -1, 1, 3, 0);
    EXPECT_EQ(graph_active_count(), 3);
    g_now += 1000000; // "old" is 2.5 s old with a 2 s period
    EXPECT_EQ(graph_active_count(), 2);
    g_now += 10000000;
    EXPECT_EQ(graph_active_count(), 1);
    EXPECT_EQ(graph_points_added("index", nullptr), 3);
    uint64_t t;
    ASSERT_TRUE(graph_point("index", nullptr, 2, &t, nullptr));
    EXPECT_EQ(t, 2u);
}

// The side is the smallest square of at least two that holds the count: 5 needs 3, 10 needs 4, 17
// needs 5.
TEST_F(GraphTest, GridSide) {
    const int expected[][2] = {{0, 2}, {1, 2}, {4, 2}, {5, 3}, {9, 3}, {10, 4}, {17, 5}};
    for (const auto &e : expected)
        EXPECT_EQ(graph_grid_side(e[0]), e[1]) << e[0];
}

// Five series need a 3x3 grid on 300x300, so 100-pixel cells with charts from 10 to 90; overlay
// with true works on a copy, draws a 128 frame and halves the background from 200 to 100.
TEST_F(GraphTest, FiveSeriesFillAThreeByThreeGrid) {
    select("a b c d e");
    for (const char *name : {"a", "b", "c", "d", "e"})
        graph_add_point(name, nullptr, 5, 0, 10);
    videosurface *in = grey_yuv420(300, 300, 200);
    videosurface *out = graph_overlay(in, true);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, in);
    EXPECT_EQ(count_luma(in, 0, 0, 300, 300, 200), 300 * 300); // the copy left the input alone
    // Cells of 100 x 100; each chart spans 10..90 of its cell.
    const int used[][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}};
    for (const auto &cell : used) {
        int x0 = cell[0] * 100 + 10, y0 = cell[1] * 100 + 10;
        EXPECT_EQ(luma_at(out, x0, y0), 128) << cell[0] << "," << cell[1];       // frame
        EXPECT_EQ(luma_at(out, x0 + 40, y0 + 5), 100) << cell[0] << "," << cell[1]; // dimmed
        EXPECT_EQ(luma_at(out, x0 - 1, y0 - 1), 200);                              // outside the chart
    }
    EXPECT_EQ(count_luma(out, 200, 100, 100, 100, 200), 100 * 100); // the sixth cell is empty
    EXPECT_EQ(count_luma(out, 0, 200, 300, 100, 200), 300 * 100);   // so is the third row
    videosurface_destroy(out);
    videosurface_destroy(in);
}

// A 10 s window with the newest point at the right edge puts a point 5 s old at column 100;
// margins of 6.25 % of the range 10 add 0.625 on each side for a span of 11.25.
TEST_F(GraphTest, ChartPlacesPointsByAgeAndValue) {
    select("chart");
    // Values 0 and 10 over a 10 s period; the newest at the right edge.
    graph_add_point("chart", nullptr, 0, 0, 10);
    g_now += 5000000;
    graph_add_point("chart", nullptr, 10, 0, 10);
    videosurface *s = grey_yuv420(200, 200, 0);
    graph_data *d = graph_find("chart", nullptr);
    ASSERT_NE(d, nullptr);
    graph_draw(d, s, 0, 0, 200, 200, 10000000);
    // Range 0..10 with 6.25 % margins: 0 at row 200 * (1 - 0.625 / 11.25),
    // 10 at 200 * (0.625 / 11.25). The older point is half-way across.
    int row_zero = (int)(200 * (1 - 0.625 / 11.25));
    int row_ten = (int)(200 * (0.625 / 11.25));
    EXPECT_EQ(luma_at(s, 100, row_zero), 255);
    EXPECT_EQ(luma_at(s, 199, row_ten), 255);
    // Lines across the chart at the minimum and maximum rows.
    EXPECT_EQ(count_luma(s, 1, row_zero, 198, 1, 255), 198);
    EXPECT_EQ(count_luma(s, 1, row_ten, 198, 1, 255), 198);
    EXPECT_EQ(luma_at(s, 50, 100), 0); // dimmed black stays black
    EXPECT_EQ(luma_at(s, 0, 100), 128);
    videosurface_destroy(s);
}

// The vertical range spans -5 to 5 with zero mid-height at row 50; the bar of -5 reaches row 75
// and the empty quarter at 25,25 stays black.
TEST_F(GraphTest, BarsRiseFromTheZeroRow) {
    select("bars");
    const float values[] = {-5, 5};
    graph_set_series("bars", nullptr, values, -1, 1, 2, GRAPH_MODE_BARS | GRAPH_MODE_ZERO_LINE | GRAPH_MODE_X_ZERO);
    videosurface *s = grey_yuv420(100, 100, 0);
    graph_draw(graph_find("bars", nullptr), s, 0, 0, 100, 100, 0);
    // Zero row in the middle; point 0 at x 0 goes down, point 1 at x 50 up;
    // the x = 0 column of the range -1..1 is also at 50.
    EXPECT_EQ(count_luma(s, 1, 50, 98, 1, 255), 98);
    EXPECT_EQ(luma_at(s, 0, 75), 255); // point 0 at x 0 reaches down to -5
    EXPECT_EQ(luma_at(s, 50, 10), 255);
    EXPECT_EQ(luma_at(s, 50, 90), 255); // the zero column spans the chart
    EXPECT_EQ(luma_at(s, 25, 25), 0);
    videosurface_destroy(s);
}

// When the graph is off, or on with nothing recorded, or drawing in place, the input pointer comes
// back as another reference, which is why out and in are each destroyed.
TEST_F(GraphTest, OverlayReferencesWhenOffOrIdleAndConvertsOtherFormats) {
    videosurface *in = grey_yuv420(64, 64, 50);
    videosurface *out = graph_overlay(in, false); // graph off
    EXPECT_EQ(out, in);
    videosurface_destroy(out);
    select("x");
    out = graph_overlay(in, false); // on, but nothing recorded
    EXPECT_EQ(out, in);
    videosurface_destroy(out);
    graph_add_point("x", nullptr, 1, 0, 10);
    out = graph_overlay(in, false); // drawn in place
    EXPECT_EQ(out, in);
    // 64 pixels in a 2x2 grid make 32-pixel cells with the chart from 3 to 28; the background 50
    // is halved to 25.
    EXPECT_EQ(luma_at(in, 3, 3), 128); // 2 x 2 grid of 32-pixel cells: chart from 3 to 28
    EXPECT_EQ(luma_at(in, 6, 6), 25);
    videosurface_destroy(out);
    videosurface_destroy(in);

    // An RGB32 input is drawn on a new YUV420 surface of the same width, and a null input yields
    // null.
    videosurface *rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 64, 64, false);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            rgb->rgb[y * rgb->stride_rgb + x] = 0xff808080u;
    out = graph_overlay(rgb, false);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->fmt, (uint32_t)VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    EXPECT_EQ(out->width, 64);
    EXPECT_EQ(luma_at(out, 3, 3), 128);
    videosurface_destroy(out);
    videosurface_destroy(rgb);
    EXPECT_EQ(graph_overlay(nullptr, true), nullptr);
}

// Four threads record into one shared sum series and into one series each; period 0 closes every
// slice at once, so all 8000 shared points are counted even though the ring keeps 512.
TEST_F(GraphTest, ConcurrentRecordingKeepsEveryPoint) {
    select("load");
    constexpr int THREADS = 4, POINTS = 2000;
    int instances[THREADS];
    std::vector<PlatformJoinableThread *> threads;
    for (int t = 0; t < THREADS; t++)
        threads.push_back(platform_thread_start_joinable([t, &instances] {
            for (int i = 0; i < POINTS; i++) {
                graph_add_point("load", nullptr, (float)i, GRAPH_MODE_SUM, 0);
                graph_add_point("load", &instances[t], (float)i, 0, 1);
            }
        }));
    for (auto *thread : threads) {
        ASSERT_NE(thread, nullptr);
        platform_thread_join(thread);
    }
    // Period 0: every accumulated value closes its slice at once.
    EXPECT_EQ(graph_points_added("load", nullptr), THREADS * POINTS);
    for (int t = 0; t < THREADS; t++)
        EXPECT_EQ(graph_points_added("load", &instances[t]), POINTS);
    EXPECT_EQ(graph_series_count(), THREADS + 1);
}

// graph_init_selection without graph_stop leaves the display thread running; it renders 1280x720
// frames, and one series gives a 2x2 grid of 640x360 cells whose chart frame starts at 64,36 with
// black 16 around it.
TEST_F(GraphTest, DisplayThreadRendersTheActiveSeries) {
    graph_init_selection("shown");
    graph_add_point("shown", nullptr, 3, 0, 3600);
    videosurface *frame = nullptr;
    for (int i = 0; i < 1000 && !frame; i++) { // up to 10 s on a loaded machine
        platform_thread_sleep_ms(10);
        frame = graph_display_last_frame();
    }
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 1280);
    EXPECT_EQ(frame->height, 720);
    EXPECT_EQ(luma_at(frame, 64, 36), 128);  // the first chart's frame
    EXPECT_EQ(luma_at(frame, 10, 10), 16);   // black around it
    videosurface_destroy(frame);
}

} // namespace
