#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
// SSE2 variant of sad16x16_quarters_x4; same contract as the plain one.
void h264_sad16x16_quarters_x4_sse2(const uint8_t *const refs[4], int ref_stride, const uint8_t *src,
                                    int src_stride, uint32_t sads[4][4]);
#endif
