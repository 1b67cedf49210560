#pragma once

// Whole-picture resizing of 8-bit planes, 32-bit pixels and NV12 pictures.
// The interpolation is chosen from the two sizes: area averaging when the
// target is smaller than the source in both dimensions, Lanczos otherwise.
// Sources may be read up to 16 bytes past the end of each row (surfaces have
// guard bands); destinations are written exactly within their rows.
//
// Threads: any thread; each thread keeps its own small cache of scaler
// contexts, so calls on different threads share nothing.
//
// Failures: false for sizes that are not positive, row steps shorter than
// the row, or a context the library cannot make; the destination is then
// untouched.

#include <cstdint>

enum platform_resize_filter {
    PLATFORM_RESIZE_AREA = 8,     // shrinking both ways
    PLATFORM_RESIZE_LANCZOS = 16, // any other pair of sizes
};

// The filter a resize from (sw, sh) to (dw, dh) uses.
platform_resize_filter platform_resize_choose(int sw, int sh, int dw, int dh);

// One 8-bit plane.
bool platform_resize_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                           int dh);

// Four 8-bit channels per pixel (steps in bytes); the channels are resized
// alike, whatever their order.
bool platform_resize_rgb32(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                           int dh);

// An NV12 (or NV21: the pair order does not matter) picture: the luma plane
// and the interleaved chroma plane of half the size each way. Sizes even.
bool platform_resize_nv12(const uint8_t *src_y, int src_y_step, const uint8_t *src_uv, int src_uv_step, int sw,
                          int sh, uint8_t *dst_y, int dst_y_step, uint8_t *dst_uv, int dst_uv_step, int dw, int dh);
