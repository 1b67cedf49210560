#pragma once
// Statistics graph: a diagnostic plotter for named values.
//
// Any media module hands it values by series name. A series is recorded only
// when its name occurs in the selection text (the media configuration key
// "graph"), so with the key empty every call is a cheap no-op. Each series
// keeps its last GRAPH_MAX_POINTS points in a ring and can be drawn as a small
// chart into the luma plane of a YUV420 surface; a display thread renders all
// active series into a 1280 x 720 picture every 30 ms.
//
// Threads: every entry point may be called from any thread; one store lock
// guards the series list and all series records.

#include <cstddef>
#include <cstdint>

struct videosurface;
struct graph_data;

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

// Reads "graph" from the media config.txt and starts the store when the
// value is not empty.
void graph_init();
// The same with the selection text given by the caller (at most
// GRAPH_MAX_SELECTION - 1 characters are kept); empty or null turns the graph
// off, which stops recording and drawing but keeps the series.
void graph_init_selection(const char *selection);
// Creates the store and the display thread exactly once; concurrent callers
// wait until the store is ready. Returns false when the display thread could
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

// With the graph on and an active series: a YUV420 surface with the charts
// drawn on it (a converted surface when s is not YUV420, a copy when copy is
// set, else a new reference of s drawn in place); it carries s's layout.
// Otherwise a new reference of s. Null s gives null.
videosurface *graph_overlay(videosurface *s, bool copy);
// Draws one chart into the w x h window at (x, y) of the YUV420 surface s;
// period_us is the visible history of a timed series.
void graph_draw(graph_data *series, videosurface *s, int x, int y, int w, int h, uint64_t period_us);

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
// The side c of the c x c grid used for active series (2 at least).
int graph_grid_side(int active_series);
// The last picture the display thread rendered (new reference), or null.
videosurface *graph_display_last_frame();

// --- tests -----------------------------------------------------------------
// Replaces the microsecond clock (null: the media clock).
void graph_set_clock(uint64_t (*now_us)());
// Drops every series and turns the graph off.
void graph_reset();
// Stops the display thread (graph_start may start it again).
void graph_stop();
