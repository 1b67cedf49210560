#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/common/h264_picture.h"

struct h264_encoder_slice;

// Source macroblocks for the slice loop: pointers straight into the input
// picture when its planes allow it, otherwise copies taken one strip (the
// slice loop's batch) at a time. Macroblocks that reach over the right or
// lower edge are always copied, with the last sample column and row
// repeated. Chroma copies are interleaved: eight rows of 16 bytes, the 8 Cb
// samples then the 8 Cr samples, so both components are read with stride
// 16 and Cr starts 8 bytes after Cb. One record per picture, one thread.

struct h264_source_mb_access {
    const h264_picture *surface;
    uint8_t direct;              // planes are read in place
    int16_t luma_x, luma_y;      // first cached macroblock of the strip (-1: empty)
    int16_t chroma_x, chroma_y;
    int16_t cached;              // macroblocks in the strip
    int16_t strip_length;
    int16_t mb_width;            // (width + 15) / 16
    uint8_t *luma_cache;         // 256 bytes per macroblock, stride 16
    uint8_t *chroma_cache;       // 128 bytes per macroblock, interleaved
    alignas(16) uint8_t local_luma[256];   // direct mode: edge macroblocks
    alignas(16) uint8_t local_chroma[128];
};

// Bytes a record needs for the surface and the strip length.
size_t h264_source_mb_access_size(const h264_picture *surface, int strip_length);

// Builds the record in memory (16-byte aligned, of the size above).
h264_source_mb_access *h264_source_mb_access_init(const h264_picture *surface, int strip_length, void *memory);

// Set the slice's source pointers and strides for macroblock (mb_x, mb_y).
void h264_source_mb_fetch_luma(h264_source_mb_access *access, int mb_x, int mb_y, h264_encoder_slice *slice);
void h264_source_mb_fetch_chroma(h264_source_mb_access *access, int mb_x, int mb_y, h264_encoder_slice *slice);

// Copies one macroblock with edge repetition: luma into 16x16 at stride 16,
// chroma into the interleaved 8 rows of 16 bytes.
void h264_source_mb_copy(const h264_picture *surface, int mb_x, int mb_y, uint8_t *luma, uint8_t *chroma);
