#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_mc.h"

#if defined(__x86_64__) || defined(__i386__)
// SSE2 variants of the 16 luma position functions (same index, same results
// to the last bit as h264_luma_positions_c). Blocks 4, 8 or 16 samples wide
// and at most 16 rows high take the SIMD path; any other size is passed to
// the plain function. Every variant reads exactly the reference samples the
// plain one reads, so a border that suffices for one suffices for both.
extern const h264_luma_position_fn h264_luma_positions_sse2[16];

// mc_luma through the SSE2 positions (same contract as h264_mc_luma_c).
int h264_mc_luma_sse2(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst,
                      int dst_stride, int width, int height);
#endif
