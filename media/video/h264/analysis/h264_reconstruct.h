#pragma once

#include <cstdint>

#include "media/video/h264/macroblock/h264_mb_descriptor.h"

// The decoder's residual steps (clause 8.5) from the coefficient entries of
// a descriptor, so that the encoder's reconstruction is, by construction,
// what a decoder computes from the written levels. Each adds to the
// prediction already in dst.

// Expands count entries into the raster levels of one 4x4 block whose
// entries start at zig-zag position start (0, or 1 for AC blocks).
void h264_entries_to_block(const uint16_t *entries, int count, int start, int16_t levels[16]);

// Luma of types 1..4: every coded 4x4 block of the descriptor at qp.
void h264_reconstruct_luma(uint8_t *dst, int stride, const h264_mb_descriptor *mb, int qp);

// One Intra 4x4 block (decoding index block) from count entries.
void h264_reconstruct_luma_block(uint8_t *dst, int stride, const uint16_t *entries, int count, int qp);

// Luma of an Intra 16x16 descriptor: DC through the inverse Hadamard
// transform, AC when coded.
void h264_reconstruct_i16x16(uint8_t *dst, int stride, const h264_mb_descriptor *mb, int qp);

// Both chroma components from the macroblock's chroma entries (Cb DC, Cr
// DC, Cb AC blocks, Cr AC blocks) at the luma qp (chroma QP from Table 8-15).
void h264_reconstruct_chroma(uint8_t *cb, uint8_t *cr, int stride, const h264_mb_descriptor *mb,
                             const uint16_t *chroma, int qp);
