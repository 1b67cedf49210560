#pragma once
// The video decoder node: the codec-independent part of receiving one video
// stream. It owns the stream's RTP receiver, picks the codec by each
// packet's payload type (configured payload types map to codec
// descriptions), drives the codec through its table, and hands decoded
// pictures to any number of outputs, whole or cut into panes, scaled to what
// each consumer asks for. Towards the sender it keeps the media-control
// conversation: hellos with the feature words, full-update requests or
// out-of-sync messages while the picture is lost (250 ms apart, doubling
// after every 8 up to 5 s), retransmission feedback, the usage and pane
// usage messages. It also writes the decoder report.
//
// Configuration comes from negotiation: an unknown codec name, a 17th
// payload type, or a name without a codec is refused and reported, never
// fatal.
//
// Threads: every entry on the framework's object thread; the codec's output
// and message entries run inside its decode call.
#include <cstddef>
#include <cstdint>

#include "media/video/connection/surface_sink.h"
#include "media/video/connection/video_trace.h"

struct layout_info;
struct media_environment;
struct rtp_packet;
struct rtp_rx;
struct video_codec_description;
struct video_decoder_node;
struct video_output_connection;

constexpr uint32_t DEC_MARKER = 0xABCD0123u;
constexpr uint32_t DEC_MARKER_DEAD = 0xDEAD1111u;
constexpr int VIDEO_DECODER_PAYLOAD_TYPES = 16;
constexpr int VIDEO_DECODER_NAME_MAX = 64;

struct video_decoder_node_params {
    media_environment *environment; // null: the global one
    // A full-update request (payload type, SSRC, the codec's two values).
    void (*full_update)(void *argument, uint8_t payload_type, uint32_t ssrc, uint32_t value32, uint8_t value8);
    void *full_update_argument;
    // A media-control message for the sender.
    void (*send_message)(void *argument, const uint8_t *message, size_t length, uint32_t ssrc);
    void *send_message_argument;
    // A new layout of the decoded pictures; application data of the stream.
    void (*layout_report)(void *argument, const layout_info *layout);
    void (*data)(void *argument, const uint8_t *data, size_t length);
    void *report_argument;
    const char *name;
};

enum video_decoder_behaviour {
    VIDEO_DECODER_NEVER = 0,
    VIDEO_DECODER_ALWAYS = 1,
    VIDEO_DECODER_WHILE_CONNECTED = 2, // the initial behaviour
};

video_decoder_node *video_decoder_node_create(const video_decoder_node_params *params);
void video_decoder_node_destroy(video_decoder_node *node);

// Maps payload_type to description (NULL or codec "none": removes it).
// False, with a report line, for a codec name outside the table or when all
// 16 entries are taken by other payload types.
bool video_decoder_node_add_payload_type(video_decoder_node *node, uint8_t payload_type, uint8_t fec_payload_type,
                                         const video_codec_description *description);
// Selects the codec of payload_type now (0: the first configured entry).
void video_decoder_node_force_codec(video_decoder_node *node, uint8_t payload_type);

void video_decoder_node_packet_rx(video_decoder_node *node, rtp_packet *packet);
void video_decoder_node_run(video_decoder_node *node);
uint32_t video_decoder_node_get_reorder_delay(video_decoder_node *node);
bool video_decoder_node_has_decoded(video_decoder_node *node);
bool video_decoder_node_report_due(video_decoder_node *node);

video_output_connection *video_decoder_node_get_output(video_decoder_node *node, uint32_t index);
void video_decoder_node_set_output_pane(video_decoder_node *node, uint32_t index, bool enabled, uint32_t uid);

int video_decoder_node_report(video_decoder_node *node, char *text, int size, bool reset);
void video_decoder_node_get_latency(video_decoder_node *node, uint32_t *average, uint32_t *maximum);

void video_decoder_node_set_behaviour(video_decoder_node *node, int behaviour);
void video_decoder_node_set_error_behaviour(video_decoder_node *node, uint32_t value);
void video_decoder_node_set_tune(video_decoder_node *node, const char *tune, bool set_flag, bool flag);
void video_decoder_node_set_throttle(video_decoder_node *node, uint16_t level);
void video_decoder_node_set_trace(video_decoder_node *node, const video_trace_subscription *trace);
// With a sender report's NTP and RTP times: once frames are being shown,
// sends the 48-byte lip-sync link record (the sender pair, then the playout
// pair, clock rate 90000; see media/media_common/lipsync/timing.h) through
// the send-message entry. False when there was nothing to send.
bool video_decoder_node_rtcp_lipsync(video_decoder_node *node, uint64_t ntp_time, uint32_t rtp_time);
// Taken only when length is 32.
void video_decoder_node_set_lipsync_link(video_decoder_node *node, const uint8_t *record, size_t length);
// Draws each pane's server name (from the pane data) into the delivered
// pictures; from the media configuration key "overlay_server_name" at
// creation.
void video_decoder_node_set_overlay_server_name(video_decoder_node *node, bool on);
void video_decoder_node_set_snapshot_output(video_decoder_node *node, const surface_sink *sink);
rtp_rx *video_decoder_node_receiver(video_decoder_node *node); // the receiver settings go straight to it

// Process-wide switch: outputs may be scaled to what consumers ask.
void video_decoder_set_output_scaling(bool on);

// The kept clock rate after a measured one (only 45001..149999 are taken,
// smoothed 1 : 3), and whether timestamp fix-up is on afterwards: on beyond
// 10000 Hz from 90 kHz, off again only within 5000 Hz.
uint32_t video_decoder_smooth_clock_rate(uint32_t kept, uint32_t measured);
bool video_decoder_fixup_after(bool on, uint32_t kept);

const char *video_decoder_error_name(uint32_t code);
// Keeps the first non-zero code of a decoding step in *word.
void video_decoder_es_error(uint32_t *word, uint32_t code);
void video_decoder_set_show_errors(bool on);
// "SPR B,HLLO L,..." for the two feature words.
int video_decoder_features_print(char *text, int size, uint32_t local, uint32_t remote);
