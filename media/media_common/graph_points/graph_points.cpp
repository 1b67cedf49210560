// The statistics graph's store and point recording.
#include "media/media_common/graph_points/graph_points.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/configfile/configfile.h"
#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"

namespace {

// The single store behind every entry point. The lock guards the series list and the selection.
// first lists the series in creation order, because new ones are appended at the tail. now_us
// stamps every recorded point. store() builds it once and never frees it; graph_reset only empties
// it.
struct graph_store {
    PlatformMutex *lock;
    graph_data *first;
    char selection[GRAPH_MAX_SELECTION];
    uint64_t (*now_us)();
};

// Only the thread whose compare-exchange moves 0 to 1 builds the store. Other threads sleep in 1
// ms steps until 2 is published. The release store of 2 is what makes g_store visible to their
// acquire loads.
std::atomic<int> g_start_state{0}; // 0 not started, 1 starting, 2 ready
graph_store *g_store = nullptr;
std::atomic<bool> g_on{false}; // lets callers skip the lock while the graph is off
std::atomic<const graph_display_ops *> g_display{nullptr};

// The multiplication is done in long double, so counter * 1000000 is never formed in 64-bit
// integers, where it could wrap. For example, counter 3000000 at frequency 1000000 gives 3000000
// us. A zero frequency gives 0 instead of a division by zero.
uint64_t default_now_us() {
    uint64_t counter = platform_clock_counter();
    uint64_t frequency = platform_clock_frequency();
    return frequency ? (uint64_t)((long double)counter * 1000000.0L / frequency) : 0;
}

// Once the state is 2, this is a single acquire load. Only the first callers go through creation
// or waiting.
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

// Holds the store lock for one scope, so every early return releases it. Copying is deleted so one
// lock is never unlocked twice.
struct StoreLock {
    explicit StoreLock(graph_store *s) : m_store(s) { platform_mutex_lock(s->lock, nullptr); }
    ~StoreLock() { platform_mutex_unlock(m_store->lock); }
    StoreLock(const StoreLock &) = delete;
    StoreLock &operator=(const StoreLock &) = delete;
    graph_store *m_store;
};

// snprintf truncates the full name to GRAPH_MAX_NAME - 1 characters. Two long names that differ
// only past that point therefore share one series.
void series_name(char *out, const char *name, const void *instance) {
    if (instance)
        snprintf(out, GRAPH_MAX_NAME, "%s:%p", name, instance);
    else
        snprintf(out, GRAPH_MAX_NAME, "%s", name);
}

// A series is recorded when its own name (without instance) occurs in the
// selection; the selection may list several names with any separators.
bool selected(const graph_store *s, const char *name) {
    // This is a substring test. With selection "decode_ms,fps", the names "fps" and "decode_ms"
    // are recorded, and so is "ms". A null or empty name, or an empty selection, is never
    // selected.
    return name && name[0] && s->selection[0] && strstr(s->selection, name) != nullptr;
}

// Linear scan by full name. The caller holds the store lock.
graph_data *find_locked(graph_store *s, const char *full_name) {
    for (graph_data *d = s->first; d; d = d->next)
        if (strcmp(d->name, full_name) == 0)
            return d;
    return nullptr;
}

// The value-initialised record starts with points_added, mode, accumulated and period at zero.
// running_max and running_min start reversed and far out, so the first drawn value sets both. A
// failed allocation returns null, and the caller drops the value.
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

} // namespace

// The release store pairs with the acquire loads in graph_start, graph_stop and graph_reset.
void graph_points_set_display(const graph_display_ops *ops) { g_display.store(ops, std::memory_order_release); }

void graph_points_lock() { platform_mutex_lock(store()->lock, nullptr); }

void graph_points_unlock() { platform_mutex_unlock(store()->lock); }

graph_data *graph_points_first_locked() { return store()->first; }

uint64_t graph_points_now_us_locked() { return store()->now_us(); }

// After 600 additions this returns 512, the ring's size.
int graph_points_stored(const graph_data *d) {
    return d->points_added < GRAPH_MAX_POINTS ? d->points_added : GRAPH_MAX_POINTS;
}

bool graph_points_active_locked(const graph_data *d, uint64_t now) {
    if (d->mode & GRAPH_MODE_INDEX)
        return true;
    // A zero or negative period gives period_us 0, so a timed series with such a period is never
    // active.
    uint64_t period_us = (uint64_t)(d->period > 0 ? d->period : 0) * 1000000u;
    int n = graph_points_stored(d);
    for (int i = 0; i < n; i++) {
        uint64_t t = d->points[i].time;
        // t <= now skips points stamped after now, for example after graph_set_clock swapped in
        // another clock. With period 10 s, a point stamped 3 s ago makes the series active.
        if (t <= now && now - t < period_us)
            return true;
    }
    return false;
}

int graph_points_active_count_locked(uint64_t now) {
    int n = 0;
    for (graph_data *d = store()->first; d; d = d->next)
        n += graph_points_active_locked(d, now) ? 1 : 0;
    return n;
}

void graph_init() {
    char selection[GRAPH_MAX_SELECTION];
    // A missing key or a failed read leaves the selection empty, which turns the graph off.
    if (!configfile_get_string("graph", selection, sizeof selection))
        selection[0] = 0;
    graph_init_selection(selection);
}

void graph_init_selection(const char *selection) {
    graph_store *st = store();
    {
        StoreLock lock(st);
        snprintf(st->selection, sizeof st->selection, "%s", selection ? selection : "");
        // g_on is set under the lock together with the selection. The lock-free check in
        // graph_add_point then sees a value that matches a stored selection. Turning the graph off
        // here does not stop the display.
        g_on.store(st->selection[0] != 0, std::memory_order_release);
    }
    if (g_on.load(std::memory_order_acquire))
        graph_start();
}

bool graph_start() {
    // The store exists before the display is started. No display, or no start hook, counts as
    // success.
    store();
    const graph_display_ops *display = g_display.load(std::memory_order_acquire);
    return display && display->start ? display->start() : true;
}

void graph_stop() {
    store();
    const graph_display_ops *display = g_display.load(std::memory_order_acquire);
    if (display && display->stop)
        display->stop();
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
    // For an accumulating series, interval is period * 1000000 / 512. With period 10 s that is
    // 19531 us. Values arriving sooner after period_start_us are only folded into the accumulator.
    // A zero period gives interval 0, so every call stores a point.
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
    // The slot is points_added modulo 512, so the 513th point overwrites slot 0.
    graph_point_record &p = d->points[d->points_added % GRAPH_MAX_POINTS];
    p.time = now;
    p.value = value;
    d->points_added++;
    // mode and period are saved after the point is stored, so they govern the next call.
    d->mode = mode;
    d->period = period_s;
}

void graph_set_series(const char *name, const void *instance, const float *values, float x_min, float x_max,
                      int count, uint32_t mode) {
    // The assert comes before the g_on check, so a count over GRAPH_MAX_POINTS is fatal even while
    // the graph is off.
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
    // Times are the indices 0..count-1. Ring slots past count keep old data, but
    // graph_points_stored no longer reports them.
    for (int i = 0; i < count; i++) {
        d->points[i].time = (uint64_t)i;
        d->points[i].value = values[i];
    }
    d->points_added = count;
    d->accumulated = 0;
    // GRAPH_MODE_INDEX keeps the series always active. period holds the point count, not seconds.
    d->mode = mode | GRAPH_MODE_INDEX;
    d->period = count;
    d->x_min = x_min;
    d->x_max = x_max;
}

graph_data *graph_find(const char *name, const void *instance) {
    if (!name)
        return nullptr;
    graph_store *st = store();
    char full[GRAPH_MAX_NAME];
    // The name is built before taking the lock. The returned record is used after the lock is
    // released.
    series_name(full, name, instance);
    StoreLock lock(st);
    return find_locked(st, full);
}

int graph_points_added(const char *name, const void *instance) {
    graph_store *st = store();
    graph_data *d = graph_find(name, instance);
    // graph_find takes and releases the lock itself, so the lock is taken again here for the read.
    StoreLock lock(st);
    return d ? d->points_added : -1;
}

bool graph_point(const char *name, const void *instance, int index, uint64_t *time, float *value) {
    graph_store *st = store();
    graph_data *d = graph_find(name, instance);
    StoreLock lock(st);
    // index is a ring slot, not chronological order. Once the ring has wrapped, slot 0 may hold a
    // newer point than slot 511.
    if (!d || index < 0 || index >= graph_points_stored(d))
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
    return graph_points_active_count_locked(st->now_us());
}

void graph_set_clock(uint64_t (*now_us)()) {
    graph_store *st = store();
    StoreLock lock(st);
    st->now_us = now_us ? now_us : default_now_us;
}

void graph_reset() {
    // The display is stopped before the lock is taken, because stop joins the display thread and
    // must not hold the store lock. The list is detached under the lock and freed outside it. drop
    // comes last, after the series are gone.
    graph_stop();
    graph_store *st = store();
    graph_data *list;
    {
        StoreLock lock(st);
        g_on.store(false, std::memory_order_release);
        st->selection[0] = 0;
        list = st->first;
        st->first = nullptr;
    }
    while (list) {
        graph_data *next = list->next;
        delete list;
        list = next;
    }
    const graph_display_ops *display = g_display.load(std::memory_order_acquire);
    if (display && display->drop)
        display->drop();
}
