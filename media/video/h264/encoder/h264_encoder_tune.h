#pragma once

#include <cstddef>
#include <cstdint>

// The encoder's tuning words, copied into every slice context.
struct h264_encoder_tuning {
    int16_t threshold_scale;              // 256
    int16_t threshold_scale_discardable;  // 377
    int16_t i4_try_inter;                 // 128: intra-4x4 try factor against inter
    int16_t i4_try_i16;                   // 64
    int16_t superblock_size;              // "superblock_size": 8 when tip-restricted, else 24
    int16_t high_motion_mv;               // 256
    int16_t high_motion_discardable;      // "high_motion_discardable": 95 (per mille)
    int16_t high_motion_non_discardable;  // "high_motion_non_discardable": 53
    int16_t p8x8_bias;                    // 50
    int16_t p16x8_bias;                   // 12
    int16_t p8x8_mv_bias;                 // 10
    int16_t p16x8_mv_bias;                // 8
    int16_t lambda_scale_discardable;     // 153
    int16_t lambda_scale;                 // 84
    int16_t skip_bias;                    // "skip_bias": 69
    int16_t quality;                      // "quality": 0 (100 also sets i4_try_inter to 80)
    int16_t deblock_offset_discardable;   // 0
    int16_t deblock_offset;               // 1
    int16_t i16_bias_slope;               // 64
    int16_t i16_bias;                     // 30
    int16_t subpel_threshold;             // 120
    int16_t temporal_mv_threshold;        // 8
    int16_t mv_cost_slope;                // 16
    int32_t max_slice_size_bytes;         // "max_slice_size_bytes": 3200 for "h264_tip", else 61440
    uint8_t partition_search;             // "partition_search": 1
    uint8_t i4;                           // "i4": 1
    uint8_t dbf;                          // "dbf": 1
    uint8_t chroma_i_pred_search;         // "chroma_i_pred_search": 1
};

// The defaults of a new encoder.
void h264_encoder_tuning_defaults(h264_encoder_tuning *t, bool is_tip, bool tip_restricted);

// Applies the keys present in a tune text ("key=value;key=value"); absent
// keys leave their fields unchanged.
void h264_encoder_apply_tune_text(h264_encoder_tuning *t, const char *text);

// The process-wide tune string (at most 255 characters), set by the debug
// console while encoders may read it: writes and reads take a lock, so no
// reader sees half a string.
void h264_encoder_set_tune_string(const char *text);
// Copies the current tune string into buffer (always terminated).
void h264_encoder_get_tune_string(char *buffer, size_t size);

// parse_param_* of the media layer: the first occurrence of key must be
// followed directly by '='; the value runs to the next ';' or the end (at
// most 31 characters) and is read as a decimal integer (0 without digits).
// False, *value untouched, when the key is absent or has no '='.
bool h264_parse_param_int(const char *text, const char *key, int32_t *value);
