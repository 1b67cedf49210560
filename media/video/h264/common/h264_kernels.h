#pragma once

#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

// The codec's table of hot kernels. It is filled once per process, when the
// codec's block allocator is created (h264_block_allocator.h), and never
// written again; encoder and decoder threads read it without a lock. Every
// slot starts with the plain C version; a SIMD variant replaces a slot only
// when the processor has its instructions and plain C is not forced. All
// variants compute identical results.

struct h264_deblock_context;

// Luma prediction of a width x height block at (x, y) (luma samples) from
// refs[mv ref index] with the quarter-sample vector of the packed word mv
// (clause 8.4.2.2.1). A missing reference (null, or an index at or beyond
// ref_count) fills the block with 128 and returns 0; else 1.
typedef int (*h264_mc_luma_fn)(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv,
                               uint8_t *dst, int dst_stride, int width, int height);

// Chroma prediction of a width x height block at (x, y) (chroma samples) of
// both components with the eighth-sample vector the luma vector implies
// (clause 8.4.2.2.2). Same reference rules as luma (128 and 0 when missing).
typedef int (*h264_mc_chroma_fn)(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv,
                                 uint8_t *dst_cb, uint8_t *dst_cr, int dst_stride, int width, int height);

// Inverse 4x4 transform of count blocks of 16 coefficients (raster order)
// in place; each output already carries the final (r + 32) >> 6 rounding.
typedef void (*h264_inverse_transform_fn)(int16_t *blocks, int count);

// Dequantises, inverse-transforms and adds the coded 4x4 blocks of a 16x16
// block. coefficients holds one block of 16 levels (raster order) per set
// bit of nonzero_bits, packed in decoding order (8x8 quadrants in raster
// order, 4x4 blocks in raster order within each; bit i = block i). The
// levels are consumed (overwritten).
typedef void (*h264_add_residual_fn)(uint8_t *dst, int stride, int16_t *coefficients, uint32_t nonzero_bits, int qp);

// Intra 16x16 prediction of mode 0..3 into dst (clause 8.3.3); the
// neighbours are read from dst[-stride ..] and dst[-1] as far as available.
typedef void (*h264_intra16x16_fn)(uint8_t *dst, int stride, int mode, int left, int top, int top_left);

// Intra 4x4 prediction of mode 0..8 (clause 8.3.1.2). Returns 1 when the
// mode needed a missing neighbour or is above 8 (nothing is then written
// for a mode above 8), else 0.
typedef int (*h264_intra4x4_fn)(uint8_t *dst, int stride, int mode, int left, int top, int top_left,
                                int top_right);

// Filters the macroblocks of an edge list in place (h264_loop_filter.h).
typedef void (*h264_loop_filter_fn)(const h264_deblock_context *context, const uint32_t *edges, int records);

// SADs of one 16x16 source block against four whole-sample reference
// positions; per position the four 8x8 SADs in the order lower-left,
// lower-right, upper-left, upper-right.
typedef void (*h264_sad_x4_fn)(const uint8_t *const refs[4], int ref_stride, const uint8_t *src, int src_stride,
                               uint32_t sads[4][4]);

// One luma position function: predicts a width x height block whose
// full-sample origin is src (the reference sample G of Figure 8-4) at one
// fractional position (fx, fy) in quarter samples.
typedef void (*h264_luma_position_fn)(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width,
                                      int height);

struct h264_kernels {
    h264_inverse_transform_fn inverse_transform;
    h264_sad_x4_fn sad16x16_quarters_x4;
    h264_mc_chroma_fn mc_chroma;
    h264_mc_luma_fn mc_luma;
    h264_add_residual_fn add_residual_4x4;
    h264_intra16x16_fn intra16x16_predict;
    h264_intra4x4_fn intra4x4_predict;
    h264_loop_filter_fn loop_filter_luma;
    h264_loop_filter_fn loop_filter_chroma;
    // The 16 luma position functions, indexed fy * 4 + fx (the decoder's
    // prediction, which clamps its own vectors, calls them directly).
    const h264_luma_position_fn *luma_positions;
};

// Fills table: every slot with the plain C version, then the SIMD variants
// that cpu_flags (H264_CPU_* of cpu_features.h) allow. Pass 0 for the plain
// table. Tests call it directly to compare variants.
void h264_kernels_init(h264_kernels *table, uint32_t cpu_flags);

// Writes the plain C motion, intra, residual and loop-filter slots.
void h264_recon_table_init(h264_kernels *table);

// The vendor kit's H.264 primitives are not part of this build: always
// false, so the table never takes kit functions.
bool h264_kit_usable(void);

// True when plain C is forced for the process: the environment variable
// HALYARD_H264_FORCE_PLAIN_C is set to anything but "0" when the table is
// filled, or h264_kernels_force_plain_c(true) was called before that.
bool h264_kernels_plain_c_forced(void);
void h264_kernels_force_plain_c(bool on);

// The process-wide table, creating the codec allocator (and filling the
// table) on first use. Any thread.
const h264_kernels *h264_kernels_get(void);
