#pragma once

#include <cstdint>

// Plain C SAD kernel (slot of h264_kernels.h).
void h264_sad16x16_quarters_x4_c(const uint8_t *const refs[4], int ref_stride, const uint8_t *src, int src_stride,
                                 uint32_t sads[4][4]);
