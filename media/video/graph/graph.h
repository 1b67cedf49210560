#pragma once
// Statistics graph, drawing half: charts of the recorded series.
//
// The series are recorded by media_common/graph_points (included here, so
// callers of the graph see one interface). This half draws a series as a
// small chart into the luma plane of a YUV420 surface and runs a display
// thread that renders all active series into a 1280 x 720 picture every
// 30 ms; linking it registers that thread with graph_start.
//
// Threads: every entry point may be called from any thread; drawing holds the
// recording half's store lock while it reads the series.

#include "media/media_common/graph_points/graph_points.h"

struct videosurface;

// With the graph on and an active series: a YUV420 surface with the charts
// drawn on it (a converted surface when s is not YUV420, a copy when copy is
// set, else a new reference of s drawn in place); it carries s's layout.
// Otherwise a new reference of s. Null s gives null.
videosurface *graph_overlay(videosurface *s, bool copy);
// Draws one chart into the w x h window at (x, y) of the YUV420 surface s;
// period_us is the visible history of a timed series.
void graph_draw(graph_data *series, videosurface *s, int x, int y, int w, int h, uint64_t period_us);

// The side c of the c x c grid used for active series (2 at least).
int graph_grid_side(int active_series);
// The last picture the display thread rendered (new reference), or null.
videosurface *graph_display_last_frame();
