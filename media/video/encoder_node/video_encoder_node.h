#pragma once
// The video encoder node: the codec-independent part of sending one video
// stream. A producer (compose, camera, screen grab) adds surfaces on its
// thread; the framework's periodic run encodes at most one per call through
// the codec table chosen by name, converting each surface to a format the
// codec accepts. The node also drives retransmission on the packet builder
// (switched on after 7 frames in a row that want it, off after 7 that do
// not), stamps the absolute-send-time header extension, feeds an optional
// snapshot sink and input recording, answers its producer's backchannel
// queries with the codec's requirements, and keeps the encoder report.
//
// Configuration comes from negotiation: a codec name outside the table, or
// a codec that cannot be created, is refused and reported, and the node
// then encodes nothing.
//
// Threads: add_surface on the producer's thread; everything else on the
// framework's object thread.
#include <cstddef>
#include <cstdint>

#include "media/video/connection/surface_sink.h"
#include "media/video/connection/video_trace.h"

struct media_environment;
struct rtp_packet_builder;
struct video_encoder_control;
struct video_encoder_ratecontrol;
struct video_encoder_node;
struct video_input_connection;
struct videosurface;

constexpr uint32_t ENCODER_MARKER = 0xBEEF123Au;
constexpr uint32_t ENCODER_MARKER_DEAD = 0xDEADDEADu;
constexpr int VIDEO_ENCODER_NAME_MAX = 64;
constexpr int VIDEO_ENCODER_CODEC_NAME_MAX = 32;

struct video_encoder_node_params {
    media_environment *environment; // null: the global one
    rtp_packet_builder *builder;
    const char *name;
};

// The configure message's record (defaults from the framework's codec
// description, some fields overridden by the message's parameters).
struct video_encoder_configure {
    char codec_name[VIDEO_ENCODER_CODEC_NAME_MAX];
    uint32_t bit_rate; // 0 = leave
    uint8_t use_cabac;
    uint8_t use_discardable_frames;
    uint8_t frame_skipping_allowed;
    uint8_t spare0;
    uint8_t restricted_media;
    uint8_t packetization_mode;
    uint8_t force_retransmission;
    uint8_t refresh;
    uint8_t producer_bytes[2];
    uint8_t spare1[2];
    uint32_t accepted_formats; // bit (1 << VIDEOSURFACE_PIXEL_FORMAT) per format
};

video_encoder_node *video_encoder_node_create(const video_encoder_node_params *params);
void video_encoder_node_destroy(video_encoder_node *node);
video_input_connection *video_encoder_node_get_input(video_encoder_node *node);

// The force-retransmission byte in the low byte, or -1 when the codec name
// is not one of the table's or its codec could not be created (the node then
// has no codec instance; the refusal is printed, traced and reported).
int video_encoder_node_configure(video_encoder_node *node, uint8_t payload_type, const video_encoder_configure *cfg);
void video_encoder_node_set_ratecontrol(video_encoder_node *node, const video_encoder_ratecontrol *rc);
void video_encoder_node_control(video_encoder_node *node, video_encoder_control *control);
// Passed on only when length >= 8 (a media-control header).
void video_encoder_node_media_control(video_encoder_node *node, const uint8_t *data, size_t length);
void video_encoder_node_send_media_control(video_encoder_node *node, const uint8_t *data, size_t length);
void video_encoder_node_set_retransmission(video_encoder_node *node, bool set_enabled, bool enabled, bool set_id,
                                           uint16_t extension_id, bool set_allow, bool allow_on_main_video);
// ID 0 turns it off; above 14 is fatal.
void video_encoder_node_set_send_time_extension(video_encoder_node *node, uint16_t id);
void video_encoder_node_set_far_end_lipsync(video_encoder_node *node, bool flag);
void video_encoder_node_set_trace(video_encoder_node *node, const video_trace_subscription *trace);
void video_encoder_node_set_snapshot_output(video_encoder_node *node, const surface_sink *sink);
// Records the input to a raw YUV file in the media data folder. Only a plain
// file name is taken (no folder separators, no leading dot); false for any
// other name or a file that cannot be opened. NULL or "" stops recording.
bool video_encoder_node_record_input(video_encoder_node *node, const char *file_name);

// The input connection's add-surface entry: the queue length.
int video_encoder_node_add_surface(video_encoder_node *node, videosurface *surface);
bool video_encoder_node_process(video_encoder_node *node, void *argument);

int video_encoder_node_report(video_encoder_node *node, char *text, int size, bool reset);
// Average and maximum in 90 kHz ticks since the last call.
void video_encoder_node_get_latency(video_encoder_node *node, uint32_t *average, uint32_t *maximum);
void video_encoder_node_get_features(video_encoder_node *node, uint32_t *local, uint32_t *remote);
uint32_t video_encoder_node_get_drop_percentage(video_encoder_node *node);

// Process-wide switches of the framework's debug commands.
void video_encoder_set_frame_skipping(bool on);       // on at start
void video_encoder_set_rtp_retransmission(bool on);   // off at start
