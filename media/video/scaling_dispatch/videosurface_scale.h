#pragma once

// Resizing surfaces for every consumer of the video pipeline (encoder,
// decoder panes, compose, codec wrappers, file and canvas objects). The
// cheapest scaler that can do the job is picked; results already made for the
// same frame are reused through the derivation cache; large reductions go by
// halves; the common YUV420 scalers run on the work queue, so the caller gets
// an asynchronous surface at once (see media/video/scaling/async_scale.h).
//
// Threads: any thread.

#include <cstdint>

struct videosurface;

// A surface of width x height in the source's format (YUV420 for formats no
// scaler takes), or a new reference to the source when the size is its own.
// NULL for a NULL source. A size the source's format cannot hold is fatal
// ("scale failed dimension check").
videosurface *videosurface_scale(videosurface *s, int width, int height);

// With keep_aspect and an aspect ratio differing by 3 % or more from the
// target's: fill = cover the target (centre cut out), else letterbox on
// black. Otherwise videosurface_scale.
videosurface *videosurface_scale_keep_aspect(videosurface *s, int width, int height, bool keep_aspect, bool fill);

// Scales by height_limit / source height (with fit: the smaller of that and
// width_limit / source width), rounding and aligning the size down to the
// format's alignment. NULL when the size comes to nothing.
videosurface *videosurface_scale_by_factor(videosurface *s, int width_limit, int height_limit, bool fit);

// Which scaler made each result since start, for tests and reports.
struct videosurface_scale_stats {
    uint32_t same_size;  // a reference to the source
    uint32_t cached;     // found in the derivation cache
    uint32_t better_source;
    uint32_t step_down;  // went through a half-size surface first
    uint32_t half, two_thirds, fast, kit, bilinear, nearest;
    uint32_t converted;  // a format no scaler takes, converted to YUV420 first
};
void videosurface_scale_get_stats(videosurface_scale_stats *out);
