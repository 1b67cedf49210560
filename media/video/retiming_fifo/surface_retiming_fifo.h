#pragma once
// The jitter buffer of decoded video. A producer (a decoder node) adds
// surfaces with their 90 kHz sample times as they arrive; a consumer (a
// compose pane or a display) asks, at its own time base, which surface is due
// now. The FIFO learns the stream's frame interval and whether it is regular,
// anchors the stream's sample times to the consumer's clock with an offset
// (due time = consumer time base + offset), moves that offset by 15 ms steps
// as its delay controller (jitter_buffer.h) decides from the measured buffer
// depth, and measures the lip-sync error of what it hands out. Timing starts
// again on an SSRC change, a jump of the sample times, an overflow or an
// impossible depth.
//
// Threads: adds come from the producer's thread and gets from the
// consumer's; one lock guards the whole record.
#include <cstddef>
#include <cstdint>

struct media_environment;
struct videosurface;
struct video_trace_subscription;
struct surface_retiming_fifo;

constexpr int RETIMING_FIFO_MAX_SURF = 32;
constexpr uint32_t RETIMING_FIFO_MARKER_VALUE = 0x2376438Au;
constexpr uint32_t RETIMING_FIFO_MARKER_DEAD = 0x1DEAD2FBu;

// A FIFO drawing its record from the environment's block allocator and its
// time from the environment's clock; name (cut to 31 characters) labels its
// traces. Fatal without a block allocator.
surface_retiming_fifo *surface_retiming_fifo_create(media_environment *environment, const char *name);
// Drops the queued and the current surface and frees the record.
void surface_retiming_fifo_destroy(surface_retiming_fifo *f);

// Producer side: queues a new reference to surface (NULL does nothing).
void surface_retiming_fifo_add(surface_retiming_fifo *f, videosurface *surface);

// Consumer side: a new reference to the surface due at time_base (90 kHz), or
// NULL when there is none yet. *is_new (may be NULL) is 1 when the surface
// was taken from the queue by this call (or timing was just re-anchored). In
// zero-delay mode surfaces are handed out as they come, keeping at most one
// queued, and the lip-sync error is handed on as an adjustment instead.
videosurface *surface_retiming_fifo_get_due(surface_retiming_fifo *f, uint64_t time_base, uint8_t *is_new,
                                            bool zero_delay);

// Drops the queued surfaces without re-anchoring.
void surface_retiming_fifo_flush(surface_retiming_fifo *f);
// The learnt frame period (90 kHz; 3003 until learnt).
int32_t surface_retiming_fifo_frame_period(surface_retiming_fifo *f);
// Delay bounds of the jitter buffer, in 90 kHz ticks.
void surface_retiming_fifo_set_min_delay(surface_retiming_fifo *f, int32_t ticks);
void surface_retiming_fifo_set_max_delay(surface_retiming_fifo *f, int32_t ticks);
// Copies the trace subscription (NULL turns traces off).
void surface_retiming_fifo_set_trace(surface_retiming_fifo *f, const video_trace_subscription *trace);

// "BMF: CNT %u LS %d (ERR %d->%d) UNCOMP %d\n" and "VJB: %d->%d->%d BA %d\n",
// or nothing before the first surface; restarts the error range. Returns the
// bytes written (at most size - 1).
int surface_retiming_fifo_report(surface_retiming_fifo *f, char *buffer, int size);
// The jitter buffer's report (see video_jitter_buffer_report).
int surface_retiming_fifo_jitter_report(surface_retiming_fifo *f, char *buffer, int size);

// A snapshot of the learnt and measured values, for tests and reports.
struct surface_retiming_fifo_state {
    int32_t queued;
    uint32_t surfaces_added;
    uint32_t overflow_count;
    int64_t offset;
    int32_t frame_period;
    int32_t average_interval;
    int32_t due_threshold;
    uint8_t irregular;
    uint8_t timing_reset_pending;
    int32_t buffer_depth;
    float lipsync_error_ms;
    int64_t lipsync_adjustment;
    int32_t resets;
    float jitter_wanted_ms;
    int32_t jitter_decisions;
};
void surface_retiming_fifo_get_state(surface_retiming_fifo *f, surface_retiming_fifo_state *out);
