#pragma once
// The function table of a video encoder codec and the records the encoder
// node passes through it. Codecs are found by name (encoder_codecs.h).
#include <cstddef>
#include <cstdint>

#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_trace.h"

struct media_environment;
struct rtp_packet_builder;
struct videosurface;

// Media-control hello feature bits.
enum : uint32_t {
    VIDEO_FEATURE_SPR = 0x1,
    VIDEO_FEATURE_HLLO = 0x2,
    VIDEO_FEATURE_RPS = 0x4,
    VIDEO_FEATURE_RPR = 0x8,
    VIDEO_FEATURE_CABC = 0x10,
    VIDEO_FEATURE_DSCF = 0x20,
    VIDEO_FEATURE_FEC = 0x40,
    VIDEO_FEATURE_FRAG = 0x80,
    VIDEO_FEATURE_LAYI = 0x200,
    VIDEO_FEATURE_USGE = 0x400,
    VIDEO_FEATURE_PART = 0x800,
    VIDEO_FEATURE_PANE = 0x1000,
    VIDEO_FEATURE_RETR = 0x2000,
    VIDEO_FEATURE_PDAT = 0x4000,
};

// What a codec reports back after encoding (through the create record's
// feedback entry).
struct video_encoder_feedback {
    uint32_t word0;
    uint32_t must_be_zero;
    uint32_t word2;
    uint32_t local_features;
    uint32_t remote_features;
    uint32_t word5;
    video_requirements requirements; // the requirement part of a backchannel record
    uint8_t passthrough;
    uint32_t passthrough_failure;
    uint8_t iframe_sent;
};

typedef void (*video_encoder_feedback_fn)(void *argument, const video_encoder_feedback *feedback);

struct video_encoder_create_params {
    video_encoder_feedback_fn feedback;
    void *feedback_argument;
    uint32_t words[2];
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t frame_skipping;
    uint8_t restricted_media;
    uint8_t packetization_mode;
    uint8_t refresh;
    rtp_packet_builder *builder;
    media_environment *environment;
    const char *codec_name;
    const char *node_name;
};

struct video_encoder_encode_args {
    videosurface *surface;
    void *argument; // the second argument of video_encoder_node_process
};

struct video_encoder_ratecontrol {
    uint32_t fixed_qp; // 0 = none
    uint32_t bit_rate;
};

// The control record: each present byte qualifies only its own value.
struct video_encoder_control {
    uint8_t iframe_request;
    uint8_t second_request;
    uint8_t value_a_present;
    uint8_t value_b_present;
    uint8_t value_b;
    uint8_t value_c_present;
    uint8_t loss_hint_present;
    uint8_t trace_present;
    uint16_t loss_hint;
    uint32_t value_a;
    uint32_t value_c;
    const char *tune; // null = no change
    uint8_t value_e_present;
    uint8_t value_f_present;
    uint32_t value_e;
    uint32_t value_f[2];
    video_trace_subscription trace;
};

struct video_encoder_fns {
    void *(*create)(const video_encoder_create_params *params);
    void (*destroy)(void *instance);
    void (*encode)(void *instance, const video_encoder_encode_args *args);
    void (*ratecontrol)(void *instance, const video_encoder_ratecontrol *rc);
    void (*control)(void *instance, const video_encoder_control *control);
    void (*media_control)(void *instance, const uint8_t *data, size_t length);
    void (*send_media_control)(void *instance, const uint8_t *data, size_t length);
    // Copies a pending message for the producer once; true when there was one.
    bool (*get_pending_message)(void *instance, uint8_t *buffer, size_t size);
};
