#pragma once
// The drawing list of one composed frame. Solid fills and surface copies are
// recorded, clipped as they come, and performed only when the frame ends.
// Deferring lets the queue skip everything hidden under a later full-frame
// opaque copy, crop the frame to what was drawn (auto-crop), and hand out an
// input surface itself instead of a drawn copy when the frame is nothing but
// one untouched input (passthrough).
//
// A frame: begin (on a given destination, or on a new surface made at the
// end), any number of operations, end. The surface returned by the end
// belongs to the caller.
//
// Threads: one owner at a time; no lock.
#include <cstdint>

struct videosurface;
struct compose_queue;

constexpr uint32_t COMPOSE_QUEUE_MARKER_ALIVE = 0x3637FA5Fu;
constexpr uint32_t COMPOSE_QUEUE_MARKER_DEAD = 0xB245217Du;

constexpr uint32_t COMPOSE_QUEUE_FLAG_ALLOW_PASSTHROUGH = 1;
constexpr uint32_t COMPOSE_QUEUE_FLAG_AUTO_CROP = 2;

// Why a frame did not pass an input through (ORed; the passthrough reason
// bits of the video pipeline).
constexpr uint32_t COMPOSE_QUEUE_REASON_SOURCE = 0x80000;        // a copy crops, scales or blends its source
constexpr uint32_t COMPOSE_QUEUE_REASON_NO_PARENT = 0x100000;    // no single untouched input is left
constexpr uint32_t COMPOSE_QUEUE_REASON_SOURCE_ALPHA = 0x200000; // a copied source has an alpha plane

compose_queue *compose_queue_create();
// Fatal while a frame is started.
void compose_queue_destroy(compose_queue *q);

// Starts a frame. With a destination (a reference is taken) its size and
// format are used and width, height and the passthrough and auto-crop flags
// must be 0; without one, format, width and height must make a valid surface.
void compose_queue_begin_frame(compose_queue *q, videosurface *dst, uint32_t fmt, int width, int height,
                               uint32_t flags);
void compose_queue_begin_frame_on_surface(compose_queue *q, videosurface *dst);
void compose_queue_begin_frame_new(compose_queue *q, uint32_t fmt, int width, int height, uint32_t flags);

// Later operations are clipped to this rectangle (and always to the frame).
void compose_queue_set_clip(compose_queue *q, int x, int y, int width, int height);
void compose_queue_reset_clip(compose_queue *q);

// A fill with a colour word of the frame's format. no_extent: the fill does
// not count as drawn for auto-crop.
void compose_queue_solid(compose_queue *q, int x, int y, int width, int height, uint32_t colour, bool no_extent);
// Copies width x height of src from (src_x, src_y) to (dst_x, dst_y); alpha
// below 255 blends at that constant alpha. A reference to src is kept until
// the frame ends.
void compose_queue_copy(compose_queue *q, int src_x, int src_y, int dst_x, int dst_y, int width, int height,
                        videosurface *src, uint8_t alpha, bool no_extent);

// Performs the frame and returns its surface; *out_x, *out_y (may be NULL)
// give where it lies in frame coordinates (non-zero with auto-crop or
// passthrough).
videosurface *compose_queue_end_frame(compose_queue *q, int *out_x, int *out_y);
// Drops every operation, source and the passthrough candidate.
void compose_queue_reset(compose_queue *q);
// The passthrough reasons of the current or last frame.
uint32_t compose_queue_passthrough_reasons(const compose_queue *q);
// The union of what the current frame drew so far (x, y, width, height).
void compose_queue_get_extent(const compose_queue *q, int *x, int *y, int *width, int *height);
// Operations recorded and not disabled; for tests and the dump.
int compose_queue_operation_count(const compose_queue *q);
void compose_queue_dump(const compose_queue *q);
