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

// The initialiser of such a table from a template position<FX, FY>.
#define H264_LUMA_POSITION_TABLE(position)                                                   \
    {position<0, 0>, position<1, 0>, position<2, 0>, position<3, 0>, position<0, 1>, position<1, 1>, \
     position<2, 1>, position<3, 1>, position<0, 2>, position<1, 2>, position<2, 2>, position<3, 2>, \
     position<0, 3>, position<1, 3>, position<2, 3>, position<3, 3>}

// mc_luma (same contract as h264_mc_luma_c) through a table of 16 position
// functions.
int h264_mc_luma_with(const h264_luma_position_fn *positions, const h264_picture *const *refs, int ref_count, int x,
                      int y, uint32_t mv, uint8_t *dst, int dst_stride, int width, int height);
