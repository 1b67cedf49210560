#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/encoder/h264_encoder_internal.h"
#include "media/video/h264/frame/h264_encode.h"

struct h264_frame_state;

// The frame driver's decisions for one input, taken in this order: input
// pacing (drop), stream (SSRC) and size changes, rate-control skip, the
// periodic gradual refresh, the I-frame decision with its reasons, the entropy and discardable mode
// switches, whether this frame is discardable, the slice size, the batch
// length and the QP limits.
struct h264_frame_plan {
    float interval;          // seconds since the previous input (at most 2)
    uint8_t intra;
    uint8_t discardable;
    uint8_t deblock;         // slices carry the loop filter
    uint32_t intra_reasons;
    int mb_cols, mb_rows;
    int batch_length;
    int32_t slice_bits;      // bit budget of one slice
    size_t slice_buffer_bytes;
    int min_qp, max_qp;
    int32_t qp_bump;
    uint8_t gdr_start;       // a gradual refresh starts with this frame
    uint8_t mb_rate_limited; // the input's macroblock rates apply
    int refresh_first_column, refresh_columns;  // intra columns of a running refresh
};

// Fills the plan; returns -1 to code the frame, else the outcome of an
// input that is not coded (H264_ENCODE_DROPPED before any state changed;
// H264_ENCODE_SKIPPED or H264_ENCODE_SKIP_PICTURE after the interval was
// taken, H264_ENCODE_RATE_LIMITED when the macroblock rate holds it back). Changes the encoder's modes and history as the decisions say.
int h264_frame_plan_decide(h264_encoder *enc, h264_frame_state *state, const h264_encoder_input *input,
                           h264_frame_plan *plan);

// The batch length of the slice loop for the "superblock_size" tune value
// and the picture width in macroblocks: 24, 22 or 20 where the width is a
// multiple of it and the tune value allows, else the tune value.
int h264_frame_batch_length(int superblock_size, int mb_cols);

// QP limits of a frame: macroblock count, I-frame, shared content, whether
// the rate control may skip frames, and how much the retransmission
// buffer lowers (or, negative, raises) the maximum.
void h264_frame_qp_limits(int macroblocks, int intra, int content, int skipping_allowed, int rtx_adjust, int *min_qp,
                          int *max_qp);
