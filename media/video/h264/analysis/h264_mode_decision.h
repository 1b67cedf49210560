#pragma once

#include <cstdint>

#include "media/video/h264/macroblock/h264_encoder_slice.h"

// Macroblock mode decision: which way each macroblock is coded (P 16x16,
// which the writer turns into P_Skip when the result allows, P 16x8, P 8x16,
// P 8x8, Intra 16x16, Intra 4x4) and with which vectors and modes. Costs are
// SADs plus lambda-weighted side-information estimates; per-QP thresholds
// cut the work short wherever a block is already good enough.

// The decision of one macroblock (on the slice loop's stack).
struct h264_mb_decision {
    uint16_t mb_x, mb_y;
    uint8_t type;            // H264_MB_*
    uint8_t i16_mode;        // clause 8.3.3 numbering
    uint8_t chroma_mode;     // clause 8.3.4 numbering
    uint8_t forced_skip;     // outside the region of interest
    uint8_t inside_region;   // 1 inside the region of interest (or none)
    uint16_t luma_cbp;
    uint16_t flags;          // neighbour flags (H264_MBF_*)
    uint16_t nonzero_mask;
    int16_t history_index;   // best 16x16 candidate in the history
    uint32_t pskip_mv, mv_prediction, best_mv;
    uint32_t partition_mvs[4], partition_predictions[4];
    int32_t chosen_sad, chosen_cost;  // inter: largest 8x8 SAD of the chosen vector(s) and total cost
    int32_t best_inter_sad, best_inter_cost;
};

#define H264_COST_NONE 65280

// T[QP] of the thresholds and lambda, QP 0..51.
extern const uint16_t h264_qp_threshold_base[52];

// Per-QP set-up: QP rounded and limited to 4..50, its luma and chroma
// splits, thresholds, lambda and the vector cost table. Nothing happens
// when the rounded QP is the one in force (and the table was filled).
void h264_encoder_set_qp(h264_encoder_slice *slice, float qp, int discardable, int mb_rate_limited);

// Decides one macroblock: the slice's source, reference, rows and
// neighbour flags are set; decision has mb_x, mb_y, flags, forced_skip,
// inside_region, pskip_mv and mv_prediction. Fills the rest. try_i4 is
// left as it is.
void h264_encoder_decide_mb(h264_encoder_slice *slice, h264_mb_decision *decision, int intra_slice, int *try_i4);

// Intra 16x16 trial; replaces the choice when cheaper.
void h264_encoder_try_i16(h264_encoder_slice *slice, h264_mb_decision *decision);

// Intra 4x4 search with the coding of each block: 1 when Intra 4x4 won and
// its descriptor was appended, 0 when it lost (nothing changed).
int h264_encoder_search_i4(h264_encoder_slice *slice, h264_mb_decision *decision);

// Partition search over the candidate history (no new SADs).
void h264_encoder_partition_search(h264_encoder_slice *slice, h264_mb_decision *decision);

// Whether Intra 4x4 should be tried after the decision (slice loop rule).
int h264_encoder_should_try_i4(const h264_encoder_slice *slice, const h264_mb_decision *decision);
