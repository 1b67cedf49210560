// The statistics graph's chart drawing, overlay and display thread; the
// series themselves are recorded by media_common/graph_points.
#include "media/video/graph/graph.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"

namespace {

// The headless display renders a 1280x720 frame every 30 ms while the graph is on.
constexpr int DISPLAY_WIDTH = 1280;
constexpr int DISPLAY_HEIGHT = 720;
constexpr uint32_t DISPLAY_INTERVAL_MS = 30;

// The store lock of the recording half (recursive), held while series are read.
struct StoreLock {
    StoreLock() { graph_points_lock(); }
    ~StoreLock() { graph_points_unlock(); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
};

// The headless display: its thread and the last picture it rendered.
struct graph_display {
    PlatformMutex *lock;
    PlatformJoinableThread *thread;
    // display_start makes a new flag for each thread, and display_stop deletes it only after
    // joining that thread.
    std::atomic<bool> *stop; // one flag per display thread
    videosurface *frame;
};

graph_display *display() {
    // Created on first use, never freed: the display may run until exit.
    static graph_display *d = [] {
        graph_display *made = new graph_display();
        made->lock = platform_mutex_create();
        wq_media_assert(made->lock != nullptr, "graph: no display lock");
        return made;
    }();
    return d;
}

struct DisplayLock {
    explicit DisplayLock(graph_display *d) : m_display(d) { platform_mutex_lock(d->lock, nullptr); }
    ~DisplayLock() { platform_mutex_unlock(m_display->lock); }
    DisplayLock(const DisplayLock &) = delete;
    DisplayLock &operator=(const DisplayLock &) = delete;
    graph_display *m_display;
};

// Pixels outside the surface are skipped, so spans may cross its edges. Only the Y plane is
// written, which leaves chroma untouched.
void luma_row(videosurface *s, int x, int y, int w, uint8_t value) {
    if (y < 0 || y >= s->height)
        return;
    for (int i = x; i < x + w; i++)
        if (i >= 0 && i < s->width)
            s->y[(ptrdiff_t)y * s->stride_y + i] = value;
}

void luma_column(videosurface *s, int x, int y, int h, uint8_t value) {
    if (x < 0 || x >= s->width)
        return;
    for (int j = y; j < y + h; j++)
        if (j >= 0 && j < s->height)
            s->y[(ptrdiff_t)j * s->stride_y + x] = value;
}

// A YUV420 surface of the same picture, owned by the caller and safe to draw
// on (never a shared or cached one).
videosurface *private_yuv420_copy(videosurface *s) {
    // The picture is first referenced or converted, then copied row by row into a new surface, so
    // drawing never touches a shared surface. Chroma planes are copied at half width and half
    // height.
    videosurface *src = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 ? videosurface_reference(s)
                                                                   : videosurface_convert(s, VIDEOSURFACE_PIXEL_FORMAT_YUV420);
    if (!src)
        return nullptr;
    videosurface *out = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, src->width, src->height, false);
    if (out) {
        for (int j = 0; j < src->height; j++)
            memcpy(out->y + (ptrdiff_t)j * out->stride_y, src->y + (ptrdiff_t)j * src->stride_y, (size_t)src->width);
        for (int j = 0; j < src->height / 2; j++) {
            memcpy(out->u + (ptrdiff_t)j * out->stride_uv, src->u + (ptrdiff_t)j * src->stride_uv, (size_t)src->width / 2);
            memcpy(out->v + (ptrdiff_t)j * out->stride_uv, src->v + (ptrdiff_t)j * src->stride_uv, (size_t)src->width / 2);
        }
        // Metadata comes from the original s, and a layout is added only when the copy did not
        // take one.
        videosurface_copy_metadata(s, out);
        if (!out->layout)
            out->layout = layout_info_reference(s->layout);
    }
    videosurface_destroy(src);
    return out;
}

void overlay_locked(videosurface *out, uint64_t now) {
    // Active series are laid out in a side-by-side grid in store order, each chart in the middle
    // 80 percent of its cell. Example: 5 active series give side 3. On 1280x720 each cell is
    // 426x240, and the fifth series (j=4) sits at column 1, row 1. It is drawn at x 426+42, y
    // 240+24, sized 340x192.
    int active = graph_points_active_count_locked(now);
    int side = graph_grid_side(active);
    int cell_w = out->width / side;
    int cell_h = out->height / side;
    int j = 0;
    for (graph_data *d = graph_points_first_locked(); d; d = d->next) {
        if (!graph_points_active_locked(d, now))
            continue;
        int col = j % side;
        int row = j / side;
        j++;
        // period is scaled by a million to give the time window in microseconds, and a negative
        // period gives 0. Index series ignore this window.
        graph_draw(d, out, col * cell_w + cell_w / 10, row * cell_h + cell_h / 10, cell_w * 8 / 10, cell_h * 8 / 10,
                   (uint64_t)(d->period > 0 ? d->period : 0) * 1000000u);
    }
}

void display_loop(std::atomic<bool> *stop) {
    // Each tick builds a black frame (luma 16, chroma 128), draws the overlay on it and swaps the
    // result in as the last frame. Nothing is rendered while the graph is off or no series exists.
    while (!stop->load(std::memory_order_acquire)) {
        platform_thread_sleep_ms(DISPLAY_INTERVAL_MS);
        if (!graph_is_on())
            continue;
        bool any;
        {
            StoreLock lock;
            any = graph_points_first_locked() != nullptr;
        }
        if (!any)
            continue;
        videosurface *frame =
            videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, DISPLAY_WIDTH, DISPLAY_HEIGHT, false);
        if (!frame)
            continue;
        for (int y = 0; y < DISPLAY_HEIGHT; y++)
            memset(frame->y + (ptrdiff_t)y * frame->stride_y, 16, DISPLAY_WIDTH);
        for (int y = 0; y < DISPLAY_HEIGHT / 2; y++) {
            memset(frame->u + (ptrdiff_t)y * frame->stride_uv, 128, DISPLAY_WIDTH / 2);
            memset(frame->v + (ptrdiff_t)y * frame->stride_uv, 128, DISPLAY_WIDTH / 2);
        }
        // The frame is already a private YUV420 surface, so with copy false the overlay draws on
        // it and returns a new reference. The frame's own reference is then dropped.
        videosurface *shown = graph_overlay(frame, false);
        videosurface_destroy(frame);
        graph_display *d = display();
        videosurface *previous;
        {
            DisplayLock lock(d);
            previous = d->frame;
            d->frame = shown;
        }
        // Surfaces are released outside the display lock.
        if (previous)
            videosurface_destroy(previous);
    }
}

// A running thread makes this return true without starting another. The stop flag is created
// before the thread so the lambda can capture it. If the thread fails to start, the flag is
// deleted and nothing is recorded.
bool display_start() {
    graph_display *d = display();
    DisplayLock lock(d);
    if (d->thread)
        return true;
    std::atomic<bool> *stop = new std::atomic<bool>(false);
    d->thread = platform_thread_start_joinable([stop] { display_loop(stop); });
    if (!d->thread) {
        delete stop;
        return false;
    }
    d->stop = stop;
    return true;
}

void display_stop() {
    graph_display *d = display();
    PlatformJoinableThread *thread;
    std::atomic<bool> *stop;
    {
        // The thread and flag are detached from the display under the lock, so a display_start
        // after this point may start a new thread while the old one is still finishing.
        DisplayLock lock(d);
        thread = d->thread;
        stop = d->stop;
        d->thread = nullptr;
        d->stop = nullptr;
        if (stop)
            stop->store(true, std::memory_order_release);
    }
    // Joined outside the lock: the display thread takes it.
    if (thread)
        platform_thread_join(thread);
    // The flag is deleted only after the join, because the old thread reads it until it exits.
    delete stop;
}

void display_drop() {
    graph_display *d = display();
    videosurface *frame;
    {
        DisplayLock lock(d);
        // The frame is taken out under the lock and released after the lock is let go.
        frame = d->frame;
        d->frame = nullptr;
    }
    if (frame)
        videosurface_destroy(frame);
}

const graph_display_ops g_display_ops = {display_start, display_stop, display_drop};

// Linking the drawing half registers its display with the recording half,
// so graph_start and graph_init run the display thread.
[[maybe_unused]] const bool g_display_registered = (graph_points_set_display(&g_display_ops), true);

} // namespace

// Returns the smallest side, at least 2, whose square holds the series: 0 to 4 give 2, 5 to 9 give
// 3, and 10 gives 4.
int graph_grid_side(int active_series) {
    int c = 2;
    while (c * c < active_series)
        c++;
    return c;
}

// Returns a reference the caller releases. It is s itself when the graph is off, no series is
// active, or the copy fails. Otherwise it is a drawn surface, which is s itself when copy is false
// and s is already YUV420.
videosurface *graph_overlay(videosurface *s, bool copy) {
    if (!s)
        return nullptr;
    if (!graph_is_on())
        return videosurface_reference(s);
    {
        StoreLock lock;
        if (graph_points_active_count_locked(graph_points_now_us_locked()) == 0)
            return videosurface_reference(s);
    }
    videosurface *out = (copy || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) ? private_yuv420_copy(s)
                                                                               : videosurface_reference(s);
    if (!out)
        return videosurface_reference(s);
    StoreLock lock;
    overlay_locked(out, graph_points_now_us_locked());
    return out;
}

void graph_draw(graph_data *d, videosurface *s, int x, int y, int w, int h, uint64_t period_us) {
    if (!d || !s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || w <= 0 || h <= 0)
        return;
    StoreLock lock;
    uint64_t now = graph_points_now_us_locked();
    bool index_series = (d->mode & GRAPH_MODE_INDEX) != 0;
    int n = graph_points_stored(d);
    // Index series show every stored point; time series show only points from the last period_us
    // microseconds.
    auto visible = [&](const graph_point_record &p) {
        return index_series || (p.time <= now && now - p.time < period_us);
    };

    // 1. The value range of the visible points.
    bool any = false;
    float lo = 0, hi = 0;
    for (int i = 0; i < n; i++) {
        if (!visible(d->points[i]))
            continue;
        float v = d->points[i].value;
        if (!std::isfinite(v))
            continue;
        if (!any || v < lo)
            lo = v;
        if (!any || v > hi)
            hi = v;
        any = true;
    }
    if (!any)
        return;
    // A flat series is widened by 0.1 each way, so the span is never zero.
    if (lo == hi) {
        lo -= 0.1f;
        hi += 0.1f;
    }

    // 2. Running range: it takes in the new range at once and otherwise
    // shrinks slowly, so a chart does not jump with every spike.
    if (lo < d->running_min)
        d->running_min = lo;
    if (hi > d->running_max)
        d->running_max = hi;
    double min = d->running_min;
    double max = d->running_max;
    // The chart uses the bounds captured above; the shrink applies to the next call. Example: a
    // running range of 0..100 becomes 1..99.01, because the new max uses the already updated min.
    d->running_min = 0.99f * d->running_min + 0.01f * d->running_max;
    d->running_max = 0.99f * d->running_max + 0.01f * d->running_min;
    bool draw_min_label = true, draw_max_label = true;
    // The range is stretched to include zero, and the side that was stretched gets no label line.
    if (d->mode & GRAPH_MODE_ZERO_LINE) {
        if (min > 0) {
            min = 0;
            draw_min_label = false;
        }
        if (max < 0) {
            max = 0;
            draw_max_label = false;
        }
    }
    double label_min = min, label_max = max;

    // 3. Dim the cell and frame it.
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    if (x + w > s->width)
        w = s->width - x;
    if (y + h > s->height)
        h = s->height - y;
    if (w <= 1 || h <= 1)
        return;
    for (int j = 0; j < h; j++) {
        uint8_t *row = s->y + (ptrdiff_t)(y + j) * s->stride_y + x;
        for (int i = 0; i < w; i++)
            row[i] = (j == 0 || j == h - 1 || i == 0 || i == w - 1) ? 128 : (uint8_t)(row[i] >> 1);
    }
    double span = max - min;
    // A margin of 6.25 percent is added at each end. Example: 0..16 becomes -1..17, with a span of
    // 18.
    min -= span * 0.0625;
    max += span * 0.0625;
    span = max - min;
    // The maximum maps to row 0 and the minimum to row h.
    auto row_of = [&](double v) { return (1.0 - (v - min) / span) * h; };
    auto clamp_pixel = [](double v, int limit) {
        int p = (int)v;
        return p < 0 ? 0 : (p >= limit ? limit - 1 : p);
    };

    // 4. Zero row and zero column.
    int zero_row = clamp_pixel(row_of(0.0), h);
    if (d->mode & GRAPH_MODE_ZERO_LINE)
        luma_row(s, x, y + zero_row, w, 255);
    if ((d->mode & GRAPH_MODE_X_ZERO) && d->x_max > d->x_min) {
        // Example: an x range of -10..30 on a width of 200 puts the zero column at 50.
        double column = -d->x_min * w / (d->x_max - d->x_min);
        if (column >= 0 && column < w)
            luma_column(s, x + (int)column, y, h, 255);
    }

    // 5. The points.
    int count = index_series ? (d->period > 0 ? d->period : 1) : 1;
    for (int i = 0; i < n; i++) {
        const graph_point_record &p = d->points[i];
        if (!visible(p) || !std::isfinite(p.value))
            continue;
        double xx = index_series ? (double)p.time / count * w
                                 : (1.0 - (double)(now - p.time) / (double)period_us) * w;
        double yy = row_of(p.value);
        // Visible values lie within the running range, which already takes in this call's lo and
        // hi, so yy stays in 0..h. Clamping maps xx equal to w onto the last column.
        wq_media_assert(xx >= 0, "xx>=0");
        wq_media_assert(xx <= w, "xx<=w");
        wq_media_assert(yy >= 0, "yy>=0");
        wq_media_assert(yy <= h, "yy<=h");
        int px = clamp_pixel(xx, w);
        int py = clamp_pixel(yy, h);
        if (d->mode & GRAPH_MODE_BARS) {
            // A bar runs from the point to the zero row, whichever of the two lies higher.
            int top = py < zero_row ? py : zero_row;
            int bottom = py < zero_row ? zero_row : py;
            luma_column(s, x + px, y + top, bottom - top + 1, 255);
        } else {
            s->y[(ptrdiff_t)(y + py) * s->stride_y + x + px] = 255;
        }
    }

    // 6. Lines at the minimum and maximum of the range (the side widened to
    // take in zero has none).
    if (draw_min_label)
        luma_row(s, x, y + clamp_pixel(row_of(label_min), h), w, 255);
    if (draw_max_label)
        luma_row(s, x, y + clamp_pixel(row_of(label_max), h), w, 255);
}

// Returns a new reference to the last rendered frame for the caller to release. It is null before
// the first render and after display_drop.
videosurface *graph_display_last_frame() {
    graph_display *d = display();
    DisplayLock lock(d);
    return d->frame ? videosurface_reference(d->frame) : nullptr;
}
