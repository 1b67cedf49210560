// The statistics graph's store, point recording, overlay and chart drawing.
#include "media/video/graph/graph.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/configfile/configfile.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/layout/layout_info.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"

struct graph_point_record {
    uint64_t time; // microseconds, or the index of an index series
    float value;
};

struct graph_data {
    graph_data *next;
    int32_t points_added;
    uint64_t period_start_us;
    float accumulator;
    int32_t accumulated;
    uint32_t mode;
    int32_t period; // seconds, or the point count of an index series
    float running_max;
    float running_min;
    float x_min;
    float x_max;
    char name[GRAPH_MAX_NAME];
    graph_point_record points[GRAPH_MAX_POINTS];
};

namespace {

constexpr int DISPLAY_WIDTH = 1280;
constexpr int DISPLAY_HEIGHT = 720;
constexpr uint32_t DISPLAY_INTERVAL_MS = 30;

struct graph_store {
    PlatformMutex *lock;
    graph_data *first;
    char selection[GRAPH_MAX_SELECTION];
    uint64_t (*now_us)();
    PlatformJoinableThread *display_thread;
    std::atomic<bool> *display_stop; // one flag per display thread
    videosurface *display_frame; // the headless display keeps the last picture
};

std::atomic<int> g_start_state{0}; // 0 not started, 1 starting, 2 ready
graph_store *g_store = nullptr;
std::atomic<bool> g_on{false}; // lets callers skip the lock while the graph is off

uint64_t default_now_us() {
    uint64_t counter = platform_clock_counter();
    uint64_t frequency = platform_clock_frequency();
    return frequency ? (uint64_t)((long double)counter * 1000000.0L / frequency) : 0;
}

graph_store *store() {
    if (g_start_state.load(std::memory_order_acquire) != 2) {
        int expected = 0;
        if (g_start_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
            graph_store *s = new graph_store();
            s->lock = platform_mutex_create();
            wq_media_assert(s->lock != nullptr, "graph: no store lock");
            s->now_us = default_now_us;
            g_store = s;
            g_start_state.store(2, std::memory_order_release);
        } else {
            while (g_start_state.load(std::memory_order_acquire) != 2)
                platform_thread_sleep_ms(1);
        }
    }
    return g_store;
}

struct StoreLock {
    explicit StoreLock(graph_store *s) : m_store(s) { platform_mutex_lock(s->lock, nullptr); }
    ~StoreLock() { platform_mutex_unlock(m_store->lock); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    graph_store *m_store;
};

void series_name(char *out, const char *name, const void *instance) {
    if (instance)
        snprintf(out, GRAPH_MAX_NAME, "%s:%p", name, instance);
    else
        snprintf(out, GRAPH_MAX_NAME, "%s", name);
}

// A series is recorded when its own name (without instance) occurs in the
// selection; the selection may list several names with any separators.
bool selected(const graph_store *s, const char *name) {
    return name && name[0] && s->selection[0] && strstr(s->selection, name) != nullptr;
}

graph_data *find_locked(graph_store *s, const char *full_name) {
    for (graph_data *d = s->first; d; d = d->next)
        if (strcmp(d->name, full_name) == 0)
            return d;
    return nullptr;
}

graph_data *find_or_create_locked(graph_store *s, const char *full_name) {
    graph_data *d = find_locked(s, full_name);
    if (d)
        return d;
    d = new (std::nothrow) graph_data();
    if (!d)
        return nullptr;
    d->running_max = -999999.0f;
    d->running_min = 999999.0f;
    snprintf(d->name, sizeof d->name, "%s", full_name);
    graph_data **tail = &s->first;
    while (*tail)
        tail = &(*tail)->next;
    *tail = d;
    return d;
}

int stored_points(const graph_data *d) { return d->points_added < GRAPH_MAX_POINTS ? d->points_added : GRAPH_MAX_POINTS; }

bool active_locked(const graph_data *d, uint64_t now) {
    if (d->mode & GRAPH_MODE_INDEX)
        return true;
    uint64_t period_us = (uint64_t)(d->period > 0 ? d->period : 0) * 1000000u;
    int n = stored_points(d);
    for (int i = 0; i < n; i++) {
        uint64_t t = d->points[i].time;
        if (t <= now && now - t < period_us)
            return true;
    }
    return false;
}

int active_count_locked(graph_store *s, uint64_t now) {
    int n = 0;
    for (graph_data *d = s->first; d; d = d->next)
        n += active_locked(d, now) ? 1 : 0;
    return n;
}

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
        videosurface_copy_metadata(s, out);
        if (!out->layout)
            out->layout = layout_info_reference(s->layout);
    }
    videosurface_destroy(src);
    return out;
}

void overlay_locked(graph_store *st, videosurface *out, uint64_t now) {
    int active = active_count_locked(st, now);
    int side = graph_grid_side(active);
    int cell_w = out->width / side;
    int cell_h = out->height / side;
    int j = 0;
    for (graph_data *d = st->first; d; d = d->next) {
        if (!active_locked(d, now))
            continue;
        int col = j % side;
        int row = j / side;
        j++;
        graph_draw(d, out, col * cell_w + cell_w / 10, row * cell_h + cell_h / 10, cell_w * 8 / 10, cell_h * 8 / 10,
                   (uint64_t)(d->period > 0 ? d->period : 0) * 1000000u);
    }
}

void display_loop(graph_store *st, std::atomic<bool> *stop) {
    while (!stop->load(std::memory_order_acquire)) {
        platform_thread_sleep_ms(DISPLAY_INTERVAL_MS);
        if (!g_on.load(std::memory_order_acquire))
            continue;
        bool any;
        {
            StoreLock lock(st);
            any = st->first != nullptr;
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
        videosurface *shown = graph_overlay(frame, false);
        videosurface_destroy(frame);
        videosurface *previous;
        {
            StoreLock lock(st);
            previous = st->display_frame;
            st->display_frame = shown;
        }
        // Surfaces are released outside the store lock.
        if (previous)
            videosurface_destroy(previous);
    }
}

} // namespace

void graph_init() {
    char selection[GRAPH_MAX_SELECTION];
    if (!configfile_get_string("graph", selection, sizeof selection))
        selection[0] = 0;
    graph_init_selection(selection);
}

void graph_init_selection(const char *selection) {
    graph_store *st = store();
    {
        StoreLock lock(st);
        snprintf(st->selection, sizeof st->selection, "%s", selection ? selection : "");
        g_on.store(st->selection[0] != 0, std::memory_order_release);
    }
    if (g_on.load(std::memory_order_acquire))
        graph_start();
}

bool graph_start() {
    graph_store *st = store();
    StoreLock lock(st);
    if (st->display_thread)
        return true;
    std::atomic<bool> *stop = new std::atomic<bool>(false);
    st->display_thread = platform_thread_start_joinable([st, stop] { display_loop(st, stop); });
    if (!st->display_thread) {
        delete stop;
        return false;
    }
    st->display_stop = stop;
    return true;
}

void graph_stop() {
    graph_store *st = store();
    PlatformJoinableThread *thread;
    std::atomic<bool> *stop;
    {
        StoreLock lock(st);
        thread = st->display_thread;
        stop = st->display_stop;
        st->display_thread = nullptr;
        st->display_stop = nullptr;
        if (stop)
            stop->store(true, std::memory_order_release);
    }
    // Joined outside the lock: the display thread takes it.
    if (thread)
        platform_thread_join(thread);
    delete stop;
}

bool graph_is_on() { return g_on.load(std::memory_order_acquire); }

void graph_add_point(const char *name, const void *instance, float value, uint32_t mode, int period_s) {
    if (!g_on.load(std::memory_order_acquire))
        return;
    graph_store *st = store();
    StoreLock lock(st);
    if (!selected(st, name))
        return;
    char full[GRAPH_MAX_NAME];
    series_name(full, name, instance);
    graph_data *d = find_or_create_locked(st, full);
    if (!d)
        return;
    uint64_t now = st->now_us();
    // The mode of the previous call decides, so a new series stores its first
    // value at once.
    if (d->mode & GRAPH_MODE_ACCUMULATE) {
        if (d->accumulated == 0) {
            d->accumulator = value;
        } else if (d->mode & GRAPH_MODE_MAX) {
            d->accumulator = value > d->accumulator ? value : d->accumulator;
        } else if (d->mode & GRAPH_MODE_MIN) {
            d->accumulator = value < d->accumulator ? value : d->accumulator;
        } else {
            d->accumulator += value;
        }
        d->accumulated++;
        uint64_t interval = (uint64_t)(d->period > 0 ? d->period : 0) * 1000000u / GRAPH_MAX_POINTS;
        if (now - d->period_start_us < interval)
            return;
        value = d->accumulator;
        if (d->mode & GRAPH_MODE_AVERAGE)
            value /= (float)d->accumulated;
        d->accumulated = 0;
    }
    // Every stored point starts the next accumulation period, so the first
    // point of a new series does not close a period of its own at once.
    d->period_start_us = now;
    graph_point_record &p = d->points[d->points_added % GRAPH_MAX_POINTS];
    p.time = now;
    p.value = value;
    d->points_added++;
    d->mode = mode;
    d->period = period_s;
}

void graph_set_series(const char *name, const void *instance, const float *values, float x_min, float x_max,
                      int count, uint32_t mode) {
    wq_media_assert(count <= GRAPH_MAX_POINTS, "num<=GRAPH_MAX_POINTS");
    if (!g_on.load(std::memory_order_acquire) || count < 0 || (count > 0 && !values))
        return;
    graph_store *st = store();
    StoreLock lock(st);
    if (!selected(st, name))
        return;
    char full[GRAPH_MAX_NAME];
    series_name(full, name, instance);
    graph_data *d = find_or_create_locked(st, full);
    if (!d)
        return;
    for (int i = 0; i < count; i++) {
        d->points[i].time = (uint64_t)i;
        d->points[i].value = values[i];
    }
    d->points_added = count;
    d->accumulated = 0;
    d->mode = mode | GRAPH_MODE_INDEX;
    d->period = count;
    d->x_min = x_min;
    d->x_max = x_max;
}

int graph_grid_side(int active_series) {
    int c = 2;
    while (c * c < active_series)
        c++;
    return c;
}

videosurface *graph_overlay(videosurface *s, bool copy) {
    if (!s)
        return nullptr;
    if (!g_on.load(std::memory_order_acquire))
        return videosurface_reference(s);
    graph_store *st = store();
    {
        StoreLock lock(st);
        if (active_count_locked(st, st->now_us()) == 0)
            return videosurface_reference(s);
    }
    videosurface *out = (copy || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420) ? private_yuv420_copy(s)
                                                                               : videosurface_reference(s);
    if (!out)
        return videosurface_reference(s);
    StoreLock lock(st);
    overlay_locked(st, out, st->now_us());
    return out;
}

void graph_draw(graph_data *d, videosurface *s, int x, int y, int w, int h, uint64_t period_us) {
    if (!d || !s || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || w <= 0 || h <= 0)
        return;
    graph_store *st = store();
    StoreLock lock(st);
    uint64_t now = st->now_us();
    bool index_series = (d->mode & GRAPH_MODE_INDEX) != 0;
    int n = stored_points(d);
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
    d->running_min = 0.99f * d->running_min + 0.01f * d->running_max;
    d->running_max = 0.99f * d->running_max + 0.01f * d->running_min;
    bool draw_min_label = true, draw_max_label = true;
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
    min -= span * 0.0625;
    max += span * 0.0625;
    span = max - min;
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
        wq_media_assert(xx >= 0, "xx>=0");
        wq_media_assert(xx <= w, "xx<=w");
        wq_media_assert(yy >= 0, "yy>=0");
        wq_media_assert(yy <= h, "yy<=h");
        int px = clamp_pixel(xx, w);
        int py = clamp_pixel(yy, h);
        if (d->mode & GRAPH_MODE_BARS) {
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

graph_data *graph_find(const char *name, const void *instance) {
    if (!name)
        return nullptr;
    graph_store *st = store();
    char full[GRAPH_MAX_NAME];
    series_name(full, name, instance);
    StoreLock lock(st);
    return find_locked(st, full);
}

int graph_points_added(const char *name, const void *instance) {
    graph_store *st = store();
    graph_data *d = graph_find(name, instance);
    StoreLock lock(st);
    return d ? d->points_added : -1;
}

bool graph_point(const char *name, const void *instance, int index, uint64_t *time, float *value) {
    graph_store *st = store();
    graph_data *d = graph_find(name, instance);
    StoreLock lock(st);
    if (!d || index < 0 || index >= stored_points(d))
        return false;
    if (time)
        *time = d->points[index].time;
    if (value)
        *value = d->points[index].value;
    return true;
}

int graph_series_count() {
    graph_store *st = store();
    StoreLock lock(st);
    int n = 0;
    for (graph_data *d = st->first; d; d = d->next)
        n++;
    return n;
}

int graph_active_count() {
    graph_store *st = store();
    StoreLock lock(st);
    return active_count_locked(st, st->now_us());
}

videosurface *graph_display_last_frame() {
    graph_store *st = store();
    StoreLock lock(st);
    return st->display_frame ? videosurface_reference(st->display_frame) : nullptr;
}

void graph_set_clock(uint64_t (*now_us)()) {
    graph_store *st = store();
    StoreLock lock(st);
    st->now_us = now_us ? now_us : default_now_us;
}

void graph_reset() {
    graph_stop();
    graph_store *st = store();
    graph_data *list;
    videosurface *frame;
    {
        StoreLock lock(st);
        g_on.store(false, std::memory_order_release);
        st->selection[0] = 0;
        list = st->first;
        st->first = nullptr;
        frame = st->display_frame;
        st->display_frame = nullptr;
    }
    while (list) {
        graph_data *next = list->next;
        delete list;
        list = next;
    }
    if (frame)
        videosurface_destroy(frame);
}
