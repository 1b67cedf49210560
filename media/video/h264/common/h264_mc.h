#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_picture.h"

// Plain C motion compensation (slots of h264_kernels.h).
int h264_mc_luma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst,
                   int dst_stride, int width, int height);
int h264_mc_chroma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst_cb,
                     uint8_t *dst_cr, int dst_stride, int width, int height);

// The 16 position functions, indexed fy * 4 + fx.
extern const h264_luma_position_fn h264_luma_positions_c[16];

// mc_luma (same contract as h264_mc_luma_c) through a table of 16 position
// functions.
int h264_mc_luma_with(const h264_luma_position_fn *positions, const h264_picture *const *refs, int ref_count, int x,
                      int y, uint32_t mv, uint8_t *dst, int dst_stride, int width, int height);
