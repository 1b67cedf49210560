#pragma once

// Asynchronous YUV420 scaling: the caller gets the destination surface at
// once, marked asynchronous, and a work-queue job fills it plane by plane as
// the source's planes become ready (luma first, so an encoder or compose can
// start on it). The destination is registered as a derivation of the source.
//
// The job never blocks a work-queue thread: a source plane not yet written
// requeues it (or parks it on the retry list once it has done some work).
// A destination whose users have all let go before it is finished is
// abandoned: its rows are marked written without touching the pixels, it is
// withdrawn from the derivation cache, and both references are released.
//
// Threads: start on any thread; jobs run on work-queue threads.

#include <cstdint>

struct videosurface;

// Resizes one 8-bit plane of sw x sh to dw x dh.
typedef void (*scale_plane_fn)(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                               int dh);

struct scale_async_kind {
    const char *job_label;   // trace entry when the job runs ("scale half async")
    const char *abort_label; // trace entry of an abandoned destination ("scale half abort")
    const char *done_label;  // trace entry when finished, or null
    scale_plane_fn plane;    // used for luma, chroma and alpha
};

// Makes the YUV420 destination of width x height (with alpha when the source
// has it) with the source's metadata and pane data, and submits its job.
// NULL when the size is not a valid YUV420 size.
videosurface *scale_async_start(videosurface *src, int width, int height, const scale_async_kind *kind);

// Totals since start, for tests and reports.
struct scale_async_stats {
    uint32_t started;
    uint32_t completed;
    uint32_t aborted;
    uint32_t requeued; // runs that found a source plane not ready
};
void scale_async_get_stats(scale_async_stats *out);
