#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "media/video/h264/encoder/h264_encoder.h"
#include "media/video/h264/encoder/h264_encoder_tune.h"
#include "media/video/h264/encoder/h264_rate_control.h"
#include "media/media_common/bitstream/bitstream.h"
#include "media/media_common/media_control/wq_media_control.h"

// The encoder record. Fields for the frame driver, the packetizer, the
// reference-picture buffer and passthrough join those modules.
struct h264_encoder {
    uint32_t marker;  // H264_ENCODER_MARKER_ALIVE while alive
    h264_encoder_create_params params;
    char name[64];    // copy of params.name (the record must not depend on the caller's text)

    int16_t width, height;      // picture being encoded
    int16_t width16, height16;  // rounded up to 16

    int32_t frame_num_count;
    int32_t frame_count;
    int32_t poc;
    int16_t poc_type;                // 2, or 0 for "h264_tip"
    int16_t log2_max_poc_lsb_minus4; // 4

    h264_rate_control rc;

    uint32_t rtp_timestamp;
    int32_t iframe_request_id;  // -1 at creation
    uint32_t last_layout;       // hash of the layout last sent in-band
    float cost_fraction;
    uint8_t intra_request;
    uint8_t intra_request_limited;
    uint8_t cabac;
    uint8_t discardable;
    uint8_t reliable_rtx;
    uint8_t is_tip;
    uint8_t tip_restricted;
    uint8_t refresh_flag;
    int8_t rtx_qp_adjust;
    uint8_t param_sets_pending;

    uint64_t min_frame_interval;  // 90 kHz: 1000, or 3000 for "h264uc"
    uint64_t last_sent_ts;
    uint64_t last_intra_time;
    float max_mb_bits;            // 100.0 at creation
    uint32_t error_flags;
    uint64_t last_error_report_us;

    uint16_t gdr_step, gdr_position;
    uint64_t last_gdr_time_us;
    uint32_t periodic_gdr_ms;

    wq_media_control_container *mc_out;

    uint64_t hello_time;
    int32_t hello_count;
    uint32_t local_features;
    uint32_t remote_features;
    uint32_t reflected_features;
    int32_t nal_count;
    int32_t uc_intra_count;
    uint8_t uc_ref_count;       // multi-layer frames sent outside the top layer (8-bit, wraps)
    int32_t rpb_stress;         // clamped on every write (h264_encoder_set_rpb_stress)
    int32_t rpb_messages;       // type-3 messages waiting for the reference-picture buffer
    uint8_t rpb_last_message[24];
    uint32_t loss_history;      // 0xffff at creation
    uint32_t periodic_iframe_ms;
    uint8_t param_set_id;       // 0..3

    uint8_t is_hp, is_uc;
    uint8_t temporal_layer, num_temporal_layers;
    uint8_t frame_num_bits;     // 8 for "h264uc" and "h264_tip", else 6

    std::mutex lock;            // guards pending_message
    uint8_t pending_message[64];
    std::atomic<uint8_t> pending_message_valid;  // tested before taking the lock

    h264_encoder_far_request far_request;
    uint64_t last_hello_ack;    // 90 kHz

    h264_encoder_tuning tune;

    void *log_user[4];
    h264_encoder_log_callback log_callback;

    h264_nal_sink nal_sink;
    uint64_t emitted_bytes;     // NAL bytes handed to the sink (rate accounting)

    // The frame driver's state between pictures (references, buffers,
    // history); created by the first encode call, freed with the encoder.
    struct h264_frame_state *frame_state;
    void (*frame_state_free)(struct h264_frame_state *state);
    // The reference picture buffer's handler of type-3 feedback, set by
    // the frame driver once it exists; until then the newest message is
    // only kept in rpb_last_message.
    void (*rpb_feedback)(h264_encoder *enc, const uint8_t *message, size_t length);
};

// The frame driver sets the picture size before it writes anything.
static inline void h264_encoder_set_picture_size(h264_encoder *enc, int width, int height)
{
    enc->width = (int16_t)width;
    enc->height = (int16_t)height;
    enc->width16 = (int16_t)((width + 15) & ~15);
    enc->height16 = (int16_t)((height + 15) & ~15);
}

uint64_t h264_encoder_now_90khz(const h264_encoder *enc);
uint64_t h264_encoder_now_us(const h264_encoder *enc);

// Hands one NAL unit (header byte and RBSP) to the sink.
void h264_encoder_emit_nal(h264_encoder *enc, uint8_t header, const uint8_t *rbsp, size_t length);

// Appends one whole message to mc_out (creating it with capacity 2048).
bool h264_encoder_enqueue_media_control(h264_encoder *enc, const uint8_t *message, size_t length);

// The stress value the reference-picture buffer derives from far-end
// feedback, clamped to 0..H264_MAX_RPB_STRESS before it is stored.
#define H264_MAX_RPB_STRESS 20
void h264_encoder_set_rpb_stress(h264_encoder *enc, int64_t value);
