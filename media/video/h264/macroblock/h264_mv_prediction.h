#pragma once

#include <cstdint>

#include "media/video/h264/macroblock/h264_encoder_slice.h"

// Motion-vector prediction of clause 8.4.1.3 (one reference picture,
// reference index 0) and the P_Skip vector of clause 8.4.1.1, from the
// slice's motion-vector rows and the macroblock's availability flags
// (H264_MBF_*). The rows hold the vectors of every 4x4 block already
// coded: reference index 0 for inter blocks, H264_MV_INTRA for intra.
// Vectors are packed words (h264_picture.h) with reference index 0.

// Prediction of a partition of an inter type (1 16x16, 2 16x8, 3 8x16,
// 4 8x8) of the macroblock at column mb_x; the vectors of the partitions
// before it must already be in the rows.
uint32_t h264_mv_predict(const h264_encoder_slice *slice, int mb_x, uint32_t mb_flags, int type, int partition);

// The P_Skip vector of the macroblock.
uint32_t h264_mv_pskip(const h264_encoder_slice *slice, int mb_x, uint32_t mb_flags);

// Writes vector v into the rows for every 4x4 block of a partition.
void h264_mv_store(h264_encoder_slice *slice, int mb_x, int type, int partition, uint32_t v);
// Marks the whole macroblock (intra: H264_MV_INTRA, or one vector).
void h264_mv_store_all(h264_encoder_slice *slice, int mb_x, uint32_t v);
