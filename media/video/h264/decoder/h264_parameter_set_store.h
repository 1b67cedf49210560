#pragma once

#include <cstdint>

#include "media/video/h264/decoder/h264_bit_reader.h"

// Sequence and picture parameter sets (clauses 7.3.2.1.1, 7.3.2.2, E.1.1)
// restricted to the subset the decoder supports, and the per-decoder store
// of at most 32 of each, the least recently used one giving way.

#define H264_MAX_SPS 32
#define H264_MAX_PPS 32
#define H264_SPS_MARKER_ALIVE 0x28258239u
#define H264_SPS_MARKER_DEAD 0x78893582u
#define H264_PPS_MARKER_ALIVE 0x48295839u
#define H264_PPS_MARKER_DEAD 0x35647839u

struct h264_sps {
    uint32_t sps_id;
    uint8_t profile;
    uint8_t constraint_flags;  // constraint_set0..3, set0 in bit 3
    uint8_t level;
    uint8_t scaling_matrix_present_flag;
    uint8_t scaling_list_present_flag[8];
    uint8_t log2_max_frame_num_minus_4;
    uint8_t picture_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4;
    uint8_t delta_pic_order_always_zero_flag;
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    uint8_t num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint8_t frame_mbs_only_flag;
    uint8_t direct_8x8_inference_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint8_t frame_cropping_flag;
    uint8_t vui_present_flag;
    uint16_t crop_left, crop_right, crop_top, crop_bottom;  // luma samples
    // VUI
    uint8_t sar_present;
    uint32_t sar_num, sar_denom;
    uint8_t overscan_info_present, overscan_appropriate_flag;
    uint8_t video_signal_type_present, video_format, video_full_range_flag;
    uint8_t colour_description_present, colour_primaries, transfer_characteristics, matrix_coefficients;
    uint8_t chroma_loc_info_present_flag, chroma_sample_loc_type_top, chroma_sample_loc_type_bottom;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick, time_scale;
    uint8_t fixed_frame_rate_flag, nal_hrd_present, vcl_hrd_present, pic_struct_present_flag;
    uint8_t bitstream_restriction_flag, motion_vectors_over_pic_boundaries_flag;
    uint32_t max_bytes_per_pic_denom, max_bits_per_mb_denom;
    uint8_t log2_max_mv_length_horizontal, log2_max_mv_length_vertical, num_reorder_frames;
    uint32_t max_dec_frame_buffering;
    uint32_t marker;
};

struct h264_pps {
    uint32_t pps_id;
    uint32_t sps_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t pic_order_present_flag;
    uint8_t num_slice_groups_minus_1;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t num_ref_idx_l1_active_minus1;
    uint8_t weighted_pred_flag;
    uint8_t weighted_bipred_idc;
    int8_t pic_init_qp_minus26;
    int8_t pic_init_qs_minus26;
    int8_t chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t scaling_matrix_present_flag;
    uint8_t scaling_list_present_flag[8];
    int8_t second_chroma_qp_index_offset;
    uint32_t marker;
};

// Milliseconds for the least-recently-used stamps.
typedef uint64_t (*h264_clock_ms_fn)(void *user);

struct h264_parameter_sets {
    h264_clock_ms_fn clock;
    void *clock_user;
    h264_pps *pps[H264_MAX_PPS];
    uint64_t pps_used[H264_MAX_PPS];
    h264_sps *sps[H264_MAX_SPS];
    uint64_t sps_used[H264_MAX_SPS];
};

// clock may be null: the process's monotonic clock.
void h264_parameter_sets_init(h264_parameter_sets *store, h264_clock_ms_fn clock, void *clock_user);
void h264_parameter_sets_clear(h264_parameter_sets *store);

// The reader stands after the NAL header. A set outside the supported
// subset or with an out-of-range field gives null (nothing is recorded).
h264_sps *h264_read_sps(h264_bit_reader *r);
h264_pps *h264_read_pps(h264_bit_reader *r);
void h264_sps_free(h264_sps *sps);
void h264_pps_free(h264_pps *pps);
bool h264_sps_equal(const h264_sps *a, const h264_sps *b);
bool h264_pps_equal(const h264_pps *a, const h264_pps *b);

// Lookups stamp the slot as used now.
h264_sps *h264_parameter_sets_find_sps(h264_parameter_sets *store, uint32_t id);
h264_pps *h264_parameter_sets_find_pps(h264_parameter_sets *store, uint32_t id);
// The store takes the record over.
void h264_parameter_sets_store_sps(h264_parameter_sets *store, h264_sps *sps);
void h264_parameter_sets_store_pps(h264_parameter_sets *store, h264_pps *pps);

void h264_sps_print(const h264_sps *sps);
void h264_pps_print(const h264_pps *pps);

static inline int h264_sps_width(const h264_sps *s) { return 16 * (s->pic_width_in_mbs_minus1 + 1); }
static inline int h264_sps_height(const h264_sps *s) { return 16 * (s->pic_height_in_map_units_minus1 + 1); }
