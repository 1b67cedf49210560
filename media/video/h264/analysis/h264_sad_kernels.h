#pragma once

#include <cstdint>

// SAD kernels of the motion search, the intra searches and the gated
// residual. All sums are of absolute differences of 8-bit samples.

// Four 8x8 SADs (lower-left, lower-right, upper-left, upper-right) of a
// 16x16 source block against the reference at a quarter-sample position.
// The variant index is fx + 4 * fy (fractional parts); ref points at the
// whole-sample position. Fractional references are built by byte
// averaging, avg(a, b) = (a + b + 1) >> 1: at 1/4 avg(p0, avg(p0, p1)), at
// 1/2 avg(p0, p1), at 3/4 avg(p1, avg(p1, p0)), first horizontally, then
// the same rules between a row and the one below. This approximation
// replaces the 6-tap filter during the search only; it reads one sample
// right of and one row below the block.
typedef void (*h264_sad16x16_quarters_fn)(const uint8_t *ref, int ref_stride, const uint8_t *src, int src_stride,
                                          uint32_t sads[4]);

typedef void (*h264_sad16x16_x4_fn)(const uint8_t *const refs[4], int ref_stride, const uint8_t *src,
                                    int src_stride, uint32_t sads[4][4]);

struct h264_search_kernels {
    h264_sad16x16_quarters_fn sad16x16_quarters[16];
    h264_sad16x16_x4_fn sad16x16_quarters_x4;  // four whole-sample positions in one pass
    uint32_t (*sad4x4)(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride);
    uint32_t (*sad8x8)(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride);
};

// Fills table with the plain versions, then the SIMD ones cpu_flags
// (H264_CPU_*) allow; 0 for plain C.
void h264_search_kernels_init(h264_search_kernels *table, uint32_t cpu_flags);

// The process-wide table (plain C when h264_kernels_plain_c_forced()).
const h264_search_kernels *h264_search_kernels_get(void);

// Refills the process-wide table for cpu_flags (benchmarks and tests that
// compare variants; not while another thread searches).
void h264_search_kernels_select(uint32_t cpu_flags);

// The variant for the fractional position of vector component parts.
static inline h264_sad16x16_quarters_fn h264_sad16x16_select(const h264_search_kernels *k, int mvx, int mvy)
{
    return k->sad16x16_quarters[(mvx & 3) + 4 * (mvy & 3)];
}

// SADs of the sixteen 4x4 blocks of a 16x16 block, in decoding order.
void h264_sad16x16_blocks(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, uint32_t sads[16]);
// SADs of the four 4x4 blocks of an 8x8 block, in raster order.
void h264_sad8x8_blocks(const uint8_t *a, int a_stride, const uint8_t *b, int b_stride, uint32_t sads[4]);
