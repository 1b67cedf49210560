#pragma once

// Whole-picture colour conversions between YCbCr 4:2:0 (BT.601, limited
// range) and 8-bit RGB. Sizes must be even and positive; row steps at least
// the row. Destinations are written exactly within their rows.
//
// Threads: any thread; nothing is shared between calls.
//
// Failures: false for bad arguments or a conversion the library cannot set
// up; the destination is then untouched.

#include <cstdint>

// Planar Y, U, V to 32-bit pixels B, G, R, 0 in memory (0x00RRGGBB words on
// little-endian machines).
bool platform_convert_yuv420_to_bgr0(const uint8_t *y, int y_step, const uint8_t *u, const uint8_t *v, int uv_step,
                                     int width, int height, uint8_t *dst, int dst_step);
// Y plane and interleaved V, U pairs (NV21) to the same 32-bit pixels.
bool platform_convert_nv21_to_bgr0(const uint8_t *y, int y_step, const uint8_t *vu, int vu_step, int width,
                                   int height, uint8_t *dst, int dst_step);
// 24-bit B, G, R pixels, rows src_step bytes apart (negative: a bottom-up
// picture whose first row in memory is its last), to planar 4:2:0.
bool platform_convert_bgr24_to_yuv420(const uint8_t *src, int src_step, int width, int height, uint8_t *y, int y_step,
                                      uint8_t *u, uint8_t *v, int uv_step);
