#pragma once
// The function table of a video decoder codec and the records the decoder
// node exchanges with it. Codecs are found by name (decoder_codecs.h).
#include <cstddef>
#include <cstdint>

#include "media/video/connection/video_trace.h"

struct media_environment;
struct rtp_packet;
struct videosurface;

// What a codec gives back after a decode step (through the output entry).
struct video_decoder_output {
    uint32_t status; // 0 or 1 carry the feature words
    uint32_t word1;
    videosurface *surface; // a decoded picture, or null (the node takes its own reference)
    uint32_t error_code;   // see video_decoder_error_name
    uint8_t gained_sync;
    uint8_t iframe;
    uint32_t local_features;
    uint32_t remote_features;
    uint32_t acknowledged_local;
    uint32_t passthrough_consumers;
    uint32_t passthrough_exact_consumers;
    uint16_t inband_fec_packets;
    uint8_t full_update_value8;
    uint32_t full_update_value32;
};

typedef void (*video_decoder_output_fn)(void *argument, const video_decoder_output *output);
// A media-control message for the sender of the stream.
typedef void (*video_decoder_send_message_fn)(void *argument, const uint8_t *message, size_t length, uint32_t ssrc);
// A message of the codec for the node: its type and payload.
typedef void (*video_decoder_codec_message_fn)(void *argument, uint8_t type, const uint8_t *payload, size_t length);

struct video_decoder_create_params {
    video_decoder_output_fn output;
    void *output_argument;
    uint8_t one;
    uint8_t packetization_mode;
    video_decoder_send_message_fn send_message;
    void *send_message_argument;
    video_decoder_codec_message_fn codec_message;
    void *codec_message_argument;
    media_environment *environment;
    const char *codec_name;
    const char *node_name;
};

struct video_decoder_decode_args {
    uint32_t zero[2];
    rtp_packet *packet;
};

struct video_decoder_control {
    uint8_t error_behaviour_present;
    uint32_t error_behaviour;
    uint8_t output_now_present;
    uint8_t output_now;
    const char *tune; // null = no change
    uint8_t tune_flag_present;
    uint8_t tune_flag;
    uint8_t trace_present;
    uint8_t throttle_present;
    uint16_t throttle_level;
    video_trace_subscription trace;
};

struct video_decoder_fns {
    void *(*create)(const video_decoder_create_params *params);
    void (*destroy)(void *instance);
    void (*decode)(void *instance, const video_decoder_decode_args *args);
    void (*control)(void *instance, const video_decoder_control *control); // optional
};

// The codec description a payload type maps to (24 bytes).
struct video_codec_description {
    char codec_name[16];
    uint8_t packetization_mode;
    uint8_t force_retransmission;
    uint8_t multistream;
    uint8_t spare[5];
};
static_assert(sizeof(video_codec_description) == 24, "codec description");
