#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// Plain C motion compensation (slots of h264_kernels.h).
int h264_mc_luma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst,
                   int dst_stride, int width, int height);
int h264_mc_chroma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst_cb,
                     uint8_t *dst_cr, int dst_stride, int width, int height);

// One luma position function: predicts a width x height block whose
// full-sample origin is src (the reference sample G of Figure 8-4) at the
// fractional position (fx, fy) in quarter samples.
typedef void (*h264_luma_position_fn)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
                                      int height);

// The 16 position functions, indexed fy * 4 + fx.
extern const h264_luma_position_fn h264_luma_positions_c[16];
