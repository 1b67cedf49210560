#pragma once

#include <cstdint>

// The encoder's forward steps: 4x4 integer transform, Hadamard transforms
// of the DC coefficients, quantisation with a dead zone, and zig-zag
// run-level extraction into coefficient entries with their cost.

// Residual src - pred of a 4x4 block into raster order.
void h264_residual_4x4(const uint8_t *src, int src_stride, const uint8_t *pred, int pred_stride, int16_t out[16]);

// Cf * X * Cf^T with the rows (1, 1, 1, 1), (2, 1, -1, -2), (1, -1, -1, 1),
// (1, -2, 2, -1), in place.
void h264_forward_transform_4x4(int16_t block[16]);

// Forward 4x4 Hadamard of the luma DC (raster), halved (arithmetic shift).
void h264_forward_hadamard_4x4(int32_t dc[16]);

// 2x2 Hadamard of the chroma DC (c0 c1 / c2 c3), halved; used forward.
void h264_hadamard_2x2_halved(int32_t dc[4]);

// Quantises positions first..15 of a block: level = (|c| * MF + offset)
// >> qbits with the sign of c. Returns 1 when any level is non-zero.
int h264_quantise_4x4(int16_t block[16], int qp_mod6, int qbits, int offset, int first);

// Zig-zag run-level extraction from scan position start: appends entries,
// returns their number and adds the block's cost (3/2/2/1/1/1/0 by run,
// +128 when a level of magnitude 2 or more occurs) to *cost.
int h264_extract_entries(const int16_t block[16], int start, uint16_t *entries, int *cost);

// Dead-zone offsets.
static inline int h264_intra_offset(int qbits) { return (1 << qbits) / 3; }
static inline int h264_inter_offset(int qbits) { return (1 << qbits) / 6; }
