#pragma once

#include <cstdint>

struct h264_encoder_slice;

// The per-picture context of one encode call, as far as the slice code
// reads and writes it. The frame driver owns it, fills it before the first
// slice and reads the counts after the last one.
struct h264_encoder_frame {
    uint8_t discardable;      // not used for reference (nal_ref_idc 0)
    uint8_t mb_rate_limited;  // the search threshold is raised by half
    uint8_t remote_hello;     // the far end spoke the hello protocol
    uint8_t pan_valid;        // pan_dx / pan_dy hold the pan between input and reference
    uint8_t scale_valid;      // the scaling fields below hold
    int16_t pan_dx, pan_dy;   // whole samples
    float scale_x, scale_y;
    float in_offset_x, in_offset_y, ref_offset_x, ref_offset_y;
    int32_t mv_scale;         // 256 = the previous picture's vectors unchanged
    int32_t qp_bump;
    int32_t uc_nal_count;
    int32_t cost_count;       // static macroblocks written (zero vector, no coefficients)
    int32_t high_motion_a;    // inter macroblocks with a large vector
    int32_t high_motion_b;    // intra macroblocks
    // per-macroblock vector fields (width x height in macroblocks), or null
    uint32_t *mv_field;       // this picture's
    const uint32_t *prev_mv_field;  // the previous picture's
    // called by the slice loop when the picture's last slice is coded (the
    // driver extends the reconstruction's borders and reports it); may be null
    void (*picture_done)(void *user, h264_encoder_slice *slice);
    void *picture_done_user;
};
