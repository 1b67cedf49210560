#pragma once

#include <cstdint>

// Plain C intra prediction (slots of h264_kernels.h). Neighbours are read
// from the destination's surroundings: the row above at dst - stride (with
// the upper-right samples after it for 4x4 blocks) and the column at
// dst[-1]. Missing samples read as 128; a missing upper-right part of a 4x4
// block repeats the last upper sample.

enum h264_intra16x16_mode {
    H264_I16_VERTICAL = 0,
    H264_I16_HORIZONTAL = 1,
    H264_I16_DC = 2,
    H264_I16_PLANE = 3,
};

enum h264_intra4x4_mode {
    H264_I4_VERTICAL = 0,
    H264_I4_HORIZONTAL = 1,
    H264_I4_DC = 2,
    H264_I4_DIAGONAL_DOWN_LEFT = 3,
    H264_I4_DIAGONAL_DOWN_RIGHT = 4,
    H264_I4_VERTICAL_RIGHT = 5,
    H264_I4_HORIZONTAL_DOWN = 6,
    H264_I4_VERTICAL_LEFT = 7,
    H264_I4_HORIZONTAL_UP = 8,
};

enum h264_intra_chroma_mode {
    H264_CHROMA_DC = 0,
    H264_CHROMA_HORIZONTAL = 1,
    H264_CHROMA_VERTICAL = 2,
    H264_CHROMA_PLANE = 3,
};

void h264_intra16x16_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left);
int h264_intra4x4_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left, int top_right);
// Chroma intra prediction of one 8x8 component, mode 0..3 (clause 8.3.4).
void h264_intra_chroma_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left);
