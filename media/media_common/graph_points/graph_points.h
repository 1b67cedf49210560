#pragma once
// Statistics graph, recording half: named values kept for a diagnostic plotter.
//
// Any media module hands it values by series name. A series is recorded only
// when its name occurs in the selection text (the media configuration key
// "graph"), so with the key empty every call is a cheap no-op. Each series
// keeps its last GRAPH_MAX_POINTS points in a ring. Drawing lives above this
// module (media/video/graph), which registers its display thread here.
//
// Threads: every entry point may be called from any thread; one store lock
// guards the series list and all series records.

#include <cstddef>
#include <cstdint>

constexpr int GRAPH_MAX_POINTS = 512;
constexpr size_t GRAPH_MAX_SELECTION = 256;
constexpr size_t GRAPH_MAX_NAME = 128;

enum : uint32_t {
    GRAPH_MODE_ZERO_LINE = 0x1, // draw the zero row and keep 0 inside the range
    GRAPH_MODE_MAX = 0x4,       // keep the maximum of each accumulation period
    GRAPH_MODE_MIN = 0x8,       // keep the minimum
    GRAPH_MODE_AVERAGE = 0x10,  // keep the average
    GRAPH_MODE_SUM = 0x20,      // keep the sum
    GRAPH_MODE_BARS = 0x40,     // bars from the zero row instead of dots
    GRAPH_MODE_INDEX = 0x80,    // x is the point index; always shown
    GRAPH_MODE_X_ZERO = 0x100,  // vertical line at x = 0 of the x range
    GRAPH_MODE_ACCUMULATE = GRAPH_MODE_MAX | GRAPH_MODE_MIN | GRAPH_MODE_AVERAGE | GRAPH_MODE_SUM,
};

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
    float running_max; // the drawing's slowly shrinking range
    float running_min;
    float x_min;
    float x_max;
    char name[GRAPH_MAX_NAME];
    graph_point_record points[GRAPH_MAX_POINTS];
};

// Reads "graph" from the media config.txt and starts the store when the
// value is not empty.
void graph_init();
// The same with the selection text given by the caller (at most
// GRAPH_MAX_SELECTION - 1 characters are kept); empty or null turns the graph
// off, which stops recording and drawing but keeps the series.
void graph_init_selection(const char *selection);
// Creates the store exactly once (concurrent callers wait until it is ready)
// and starts the registered display. Returns false when the display could
// not be started (recording still works).
bool graph_start();
// True when a selection is set.
bool graph_is_on();

// Records value for series name (instance, when not null, makes the series
// "name:%p"). period_s is the visible history in seconds; accumulating modes
// store one point per period_s / 512.
void graph_add_point(const char *name, const void *instance, float value, uint32_t mode, int period_s);
// Replaces the series by an index series of count values spread over
// x_min..x_max (count at most GRAPH_MAX_POINTS, fatal otherwise).
void graph_set_series(const char *name, const void *instance, const float *values, float x_min, float x_max,
                      int count, uint32_t mode);

// --- inspection ------------------------------------------------------------
// The series record (stable until graph_reset), or null.
graph_data *graph_find(const char *name, const void *instance);
// Points added so far (the ring holds the last GRAPH_MAX_POINTS); -1 when
// the series does not exist.
int graph_points_added(const char *name, const void *instance);
// The point at ring slot index (0 .. GRAPH_MAX_POINTS - 1); false when the
// series or the slot does not exist.
bool graph_point(const char *name, const void *instance, int index, uint64_t *time, float *value);
int graph_series_count();
int graph_active_count();

// --- the drawing layer's access ----------------------------------------------
// The display a drawing module runs: start (true when running), stop (joins
// it; it must not hold the store lock then) and drop (releases what it shows).
struct graph_display_ops {
    bool (*start)();
    void (*stop)();
    void (*drop)();
};
// Registers the display (one; null removes it).
void graph_points_set_display(const graph_display_ops *ops);
// Takes and releases the store lock; the calls below need it held.
void graph_points_lock();
void graph_points_unlock();
graph_data *graph_points_first_locked();
uint64_t graph_points_now_us_locked();
// Points held in the ring (at most GRAPH_MAX_POINTS).
int graph_points_stored(const graph_data *d);
// An index series, or a timed series with a point inside its period.
bool graph_points_active_locked(const graph_data *d, uint64_t now);
int graph_points_active_count_locked(uint64_t now);

// --- tests -----------------------------------------------------------------
// Replaces the microsecond clock (null: the media clock).
void graph_set_clock(uint64_t (*now_us)());
// Drops every series and turns the graph off.
void graph_reset();
// Stops the display (graph_start may start it again).
void graph_stop();
