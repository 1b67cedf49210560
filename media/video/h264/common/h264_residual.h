#pragma once

#include <cstdint>

// Plain C residual reconstruction (slots of h264_kernels.h).

// Dequantises count blocks of 16 levels (raster order) in place for qp
// (0..51): level * v[qp % 6][position] << (qp / 6) (flat scaling lists).
void h264_dequantise_4x4(int16_t *blocks, int count, int qp);

void h264_inverse_transform_c(int16_t *blocks, int count);
void h264_add_residual_4x4_c(uint8_t *dst, int stride, int16_t *coefficients, uint32_t nonzero_bits, int qp);
