#pragma once

#include <cstddef>
#include <cstdint>

#include "media/video/h264/encoder/encoder_services.h"

// The system's own H.264 encoder object, reached through the eight slots of
// the video encoder node's codec table, which serves the codec names
// "h264", "h264hp", "h264uc" and "h264_tip". Slots 0 to 6 run on the worker
// that runs the owning framework object (never concurrently); slot 7 may be
// called from another worker at the same time.

#define H264_ENCODER_MARKER_ALIVE 0x264e3495u
#define H264_ENCODER_MARKER_DEAD 0x4350264eu

// media_control_features: the 32-bit feature word of the hello exchange.
#define H264_FEATURE_SPR (1u << 0)
#define H264_FEATURE_HLLO (1u << 1)
#define H264_FEATURE_RPS (1u << 2)
#define H264_FEATURE_RPR (1u << 3)
#define H264_FEATURE_CABC (1u << 4)
#define H264_FEATURE_DSCF (1u << 5)
#define H264_FEATURE_FEC (1u << 6)
#define H264_FEATURE_FRAG (1u << 7)
#define H264_FEATURE_LAYI (1u << 9)
#define H264_FEATURE_USGE (1u << 10)
#define H264_FEATURE_PART (1u << 11)
#define H264_FEATURE_PANE (1u << 12)
#define H264_FEATURE_RETR (1u << 13)
#define H264_FEATURE_PDAT (1u << 14)
#define H264_LOCAL_FEATURES 0x7ef7u
#define H264_LOCAL_FEATURES_PASSTHROUGH 0x7603u

struct h264_encoder;
struct h264_encoder_status;

typedef void (*h264_encoder_status_callback)(void *node, const h264_encoder_status *status);
typedef void (*h264_encoder_log_callback)(void *const user[4], const char *format, ...);

struct h264_encoder_create_params {
    h264_encoder_status_callback status_callback;
    void *status_user;
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t frame_skipping;  // the codec entry allows it and the process-wide switch is on
    uint8_t tip_restricted_media;
    uint8_t tip_video_refresh;
    uint8_t packetization_mode;
    const h264_packet_builder *packet_builder;  // may be null
    const h264_encoder_owner *owner;            // may be null (platform clock)
    const char *codec_name;                     // "h264", "h264hp", "h264uc", "h264_tip"; may be null
    const char *name;                           // instance name for log lines
};

// Zeroed by the caller; the control slot reads the fields in this order.
struct h264_encoder_control_params {
    uint8_t iframe;
    uint8_t gdr;
    uint8_t periodic_gdr_valid;
    uint8_t temporal_layers_valid;
    uint8_t temporal_layers;
    uint8_t periodic_iframe_valid;
    uint8_t loss_report_valid;
    uint8_t log_callback_valid;
    uint8_t loss_report;
    uint32_t periodic_gdr_ms;
    uint32_t periodic_iframe_ms;
    const char *tune;  // or null
    uint8_t iframe_request_id_valid;
    uint8_t iframe_sfr_valid;
    int32_t iframe_request_id;
    uint64_t iframe_sfr;
    void *log_user[4];
    h264_encoder_log_callback log_callback;
};

struct h264_encoder_ratecontrol_params {
    int32_t fixed_qp;  // 0 = adaptive
    int32_t bit_rate;  // bit/s; 0 = unchanged
};

// The far end's encoder request (type-9 messages) and pane usage
// (type-34 messages); fields no message has set stay zero.
#define H264_MAX_PANE_USAGES 16
struct h264_encoder_far_request {
    uint8_t size_limit_valid;
    uint8_t bitrate_limit_valid;
    uint8_t request_flag;
    uint16_t request_value;
    uint16_t max_width;
    uint16_t max_height;
    uint32_t max_bit_rate;
    uint16_t request_extra;
    uint8_t pane_usage_count;
    uint8_t pane_usages[H264_MAX_PANE_USAGES][9];  // 9 bytes per pane as received
};

struct h264_encoder_status {
    const uint8_t *data;
    size_t length;
    const void *surf;  // the reconstructed picture
    uint32_t local_features;
    uint32_t remote_features;
    uint32_t reflected_features;
    h264_encoder_far_request far_request;
    uint8_t passthrough_forwarding;
    uint32_t passthrough_reason;
    uint8_t intra;
};

// Slot 0: a new encoder, or null when memory is short.
h264_encoder *h264_encoder_create(const h264_encoder_create_params *params);
// Slot 1.
void h264_encoder_destroy(h264_encoder *enc);
// Slot 3.
void h264_encoder_ratecontrol(h264_encoder *enc, const h264_encoder_ratecontrol_params *params);
// Slot 4.
void h264_encoder_control(h264_encoder *enc, const h264_encoder_control_params *params);
// Slot 5: one or more concatenated media-control messages from the far end.
// Malformed input is reported and never changes the encoder beyond the
// messages handled before it.
void h264_encoder_media_control(h264_encoder *enc, const uint8_t *bytes, size_t length);
// Slot 6: queues application data (shorter than 1000 bytes) as a type-5
// message for the in-band media control. True when appended.
bool h264_encoder_send_data(h264_encoder *enc, const uint8_t *bytes, size_t length);
// Slot 7: copies the last type-6 message (64 bytes, zero-padded) once.
// True when copied. Any thread.
bool h264_encoder_get_pending_message(h264_encoder *enc, uint8_t *buffer, size_t size);

// Where the encoder's NAL units go until the packetizer takes them.
void h264_encoder_set_nal_sink(h264_encoder *enc, const h264_nal_sink *sink);

// Sends the hello acknowledgement when the far end speaks the hello
// protocol (see the source for the rules).
void h264_encoder_send_hello_ack(h264_encoder *enc, int force);

// Internal error codes and their names.
enum h264_encoder_error {
    H264_ENC_ERR_PT_FUA_IN_STAP = 0,
    H264_ENC_ERR_PT_TOO_LONG_STAP = 1,
    H264_ENC_ERR_AGGREGATION_STATE = 2,
    H264_ENC_ERR_PACKETIZATION = 3,
    H264_ENC_ERR_LAYOUT_SERIALIZATION = 4,
    H264_ENC_ERR_ENQUEUE_MEDIA_CONTROL = 5,
    H264_ENC_ERR_PACKET_SIZE = 6,
    H264_ENC_ERR_PACKETIZATION_LOOP = 7,
};
const char *h264_encoder_error_name(int code);
void h264_encoder_internal_error(h264_encoder *enc, int code);

// The index of the first temporal layer i (0 .. num_temporal_layers - 1)
// whose bit 16 + i is set in the 64-bit value high:low, or -1.
int h264_uc_first_layer(const h264_encoder *enc, uint32_t low, uint32_t high);
