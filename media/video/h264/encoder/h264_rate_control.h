#pragma once

#include <cstdint>

// The encoder's rate control. Model: a picture area's bits fall by 12 % per
// QP step, so bits x 1.12^QP is a QP-independent "normalized" cost. The
// rate control learns that cost per picture block and frame type, grants
// each frame a budget from a leaky bit buffer, starts the frame at the QP
// the learned cost implies, and corrects the QP every 8 or more macroblocks
// from the bits really spent. All arithmetic is 32-bit floating point.

#define H264_RC_FRAME_TYPES 5  // 0 I-frame, 1 + layer index otherwise

struct h264_rate_control {
    float avg_interval;       // smoothed frame interval, seconds
    float frame_qp;           // starting QP of the frame; after it, its average QP
    float current_qp;
    float target_bitrate;     // bit/s
    float target_tenth;
    float effective_bitrate;  // after this frame's caps
    float effective_tenth;
    float bit_buffer;         // bits that may still be spent (negative: overspent)
    float frame_target_bits;
    float frame_budget;
    float fixed_qp;           // 0 = adaptive
    float emitted_bits;
    float slice_budget_bits;  // 0 = none
    int frame_type;
    int num_layers;
    float qp_sum, qp_min_seen, qp_max_seen;
    float min_qp, max_qp;
    int qp_count;
    int table_width, table_height;
    int num_blocks;
    int mbs_since_update;
    float bits_since_update;
    int slice_mbs;
    float slice_bits;
    int block_count;
    int mb_cols;
    float frame_bits;
    float last_frame_bits, last_avg_qp;
    float (*blocks)[6];  // per block: share of the frame, then the cost per frame type
    float overrun_sum, expected_sum, spent_sum;
    float overrun_avg[H264_RC_FRAME_TYPES], expected_avg[H264_RC_FRAME_TYPES];
    float learn_weight;
    float type_bits[H264_RC_FRAME_TYPES];
    int type_count[H264_RC_FRAME_TYPES];
    float pow112[56];
    int rtx_enabled;
    char name[64];
};

void h264_rc_init(h264_rate_control *rc);
// Once per accepted input: interval in seconds, the framework's throttle
// level (0 none), an extra cap in bit/s when cap_valid.
void h264_rc_set_target(h264_rate_control *rc, float interval_s, int throttle_level, int cap_valid, float cap_bps);
void h264_rc_bits_sent(h264_rate_control *rc, float bits);
void h264_rc_set_layers(h264_rate_control *rc, int count);
// batch_length: the slice loop's batch in macroblocks (block width, at least 8).
void h264_rc_frame_start(h264_rate_control *rc, int width, int height, int intra, int repair, int content,
                         int layer_index, int last_frame_discardable, int batch_length, int rtx_enabled);
void h264_rc_set_slice_budget(h264_rate_control *rc, float bits);
void h264_rc_slice_start(h264_rate_control *rc, float min_qp, float max_qp);
// n macroblocks and b bits since the last call; current_qp the slice loop's
// integer QP. True with *out_qp when a new QP is given.
bool h264_rc_block_qp(h264_rate_control *rc, int n, float b, int current_qp, float *out_qp);
float h264_rc_current_qp(const h264_rate_control *rc);
void h264_rc_frame_end(h264_rate_control *rc);
void h264_rc_free(h264_rate_control *rc);

// The bit-rate cap of a framework throttle level (0: none).
int h264_throttle_level_bitrate(int level);
