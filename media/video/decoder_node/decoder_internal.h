/*
 * The decoder node record and its output records, shared by the node's source files. An output
 * record is a list node followed by one output connection and names either the whole picture or a
 * single pane by uid. The node keeps the consumers' gathered wishes, usage and pane usage, with
 * their last hash and send time. It also keeps the last picture it put out, so a consumer that
 * connects late can be given that picture again.
 */
#pragma once
// The decoder node's record, shared by its sources.
#include "media/media_common/lipsync/timing.h"
#include "media/video/connection/connection_list.h"
#include "media/video/connection/video_connection.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/decoder_node/video_decoder_node.h"
#include "media/video/layout/lpu.h"

#include <atomic>

struct media_block_allocator;
struct media_clock;
struct wq_media_control_container;

// serialise_usage writes an 8-byte header and fields up to byte 25. The remaining bytes stay zero.
constexpr size_t VIDEO_USAGE_RECORD_BYTES = 36;

// Media-control hello feature bits the node looks at.
constexpr uint32_t DECODER_FEATURE_HLLO = 0x2;
constexpr uint32_t DECODER_FEATURE_RPS = 0x4;
constexpr uint32_t DECODER_FEATURE_USGE = 0x400;
constexpr uint32_t DECODER_FEATURE_PANE = 0x1000;

// link must remain the first member, because record_of turns a list node straight into this
// record.
struct video_decoder_output_record {
    connection_list_node link; // id = the output index
    video_output_connection connection;
    video_decoder_node *node;
    // Nonzero makes this output take the pane of uid; zero makes it take the whole picture.
    uint8_t pane;
    // Outputs with the same uid share one pane usage entry and one cut-out pane surface per
    // picture.
    uint32_t uid;
};

// What the consumers want, gathered over the outputs of one picture.
struct video_usage {
    // Each is 0 or 1 and is copied as one byte into the usage message.
    uint8_t size_known;
    uint8_t bitrate_known;
    uint8_t consumer_count_known;
    // While size is known, each new picture updates these through a dead band rather than raw.
    uint16_t width, height;
    // Once an output pass sets it, it is at least 64000 bit/s.
    uint32_t bitrate;
    uint16_t consumer_count;
};

struct video_payload_entry {
    uint8_t payload_type; // 255 = free
    video_codec_description description;
};

struct video_decoder_node {
    media_environment *environment;
    media_block_allocator *allocator;
    media_clock *clock;
    uint32_t marker;
    rtp_rx *receiver;
    void *instance;
    const video_decoder_fns *fns;
    // Head of the output records. Each record's link id is its output index.
    connection_list_node outputs;
    uint8_t current_payload_type;
    uint32_t ssrc;
    uint32_t octets_received;
    uint32_t rtx_value;
    uint8_t rtx_wanted, rtx_payload_type;
    // counters of the report
    uint32_t frames_decoded, unique_frames, lost_sync, gained_sync, full_update_requests, ltr_frames,
        repair_frames, intra_frames, dropped_no_output, iframes, inband_fec_packets, inband_fec_restored,
        super_p_frames, cached_frames, b_frames, discardable_frames, dropped_no_codec, refused_configs;
    int decoded_width, decoded_height, source_width, source_height;
    uint32_t source_bitrate;
    uint16_t passthrough_consumers, passthrough_exact_consumers;
    uint32_t sar_num, sar_den;
    uint8_t sar_auto;
    uint64_t previous_timestamp;
    uint32_t codec_changes;
    uint32_t local_features, remote_features, acknowledged_local;
    uint32_t runs, connected_outputs;
    uint8_t in_sync;
    uint8_t frames_this_run;
    uint8_t decoded_since_report;
    uint8_t timestamp_fixup;
    uint32_t fixup_ssrc;
    uint32_t kept_clock_rate;
    uint8_t overlay_server_name;
    uint8_t forced_retransmission;
    uint8_t tune_flag;
    uint64_t last_output_timestamp;
    uint64_t full_update_interval_us;
    uint32_t full_update_count;
    uint64_t last_full_update_us;
    uint8_t full_update_asked; // a request was made since the interval started
    uint64_t last_hello_us;
    uint32_t hellos_sent;
    // usage_sent_us and usage_hash let an unchanged usage record be resent only after 0.5 s.
    // lpu_sent_us and lpu_hash do the same for pane usage.
    uint64_t usage_sent_us;
    uint32_t usage_hash;
    uint64_t lpu_sent_us;
    uint32_t lpu_hash;
    int behaviour;
    video_decoder_node_params callbacks;
    // Holds its own reference; the next picture replaces it.
    videosurface *last_output;
    lipsync_clock lipsync_state;
    // Bytes 0 to 7 hold a time and bytes 8 to 11 a value. They are copied into each output picture
    // when valid and timestamp_fixup is off.
    uint8_t lipsync_link[32];
    uint8_t lipsync_link_valid;
    video_payload_entry payload_types[VIDEO_DECODER_PAYLOAD_TYPES];
    surface_sink snapshot;
    // Given, with a new reference, to output pictures that carry no pane data of their own.
    wq_media_control_container *pane_data;
    wq_media_control_container *pending_pane_data;
    video_usage usage;
    // Rebuilt from scratch for every output picture.
    lpu pane_usage;
    uint8_t error_behaviour_set;
    uint32_t error_behaviour;
    video_trace_subscription trace;
    uint16_t throttle_level;
    uint16_t rtx_message_count;
    // Lets layout_report run only when a picture's layout hash changes.
    uint32_t last_layout_hash;
    uint64_t latency_sum, latency_max;
    uint32_t latency_count;
    // Prefixes the node's trace lines.
    char name[VIDEO_DECODER_NAME_MAX + 1];
    char refused[64];
};

// decoder_output.cpp
void decoder_output_surface(video_decoder_node *d, videosurface *s);
void decoder_send_usage(video_decoder_node *d);
void decoder_send_pane_usage(video_decoder_node *d);
// Runs the full output path again with the last picture, but only while it is younger than 0.5 s.
void decoder_redeliver_last(video_decoder_node *d);
bool decoder_both_have(const video_decoder_node *d, uint32_t bits);
uint64_t decoder_now_us(const video_decoder_node *d);
void decoder_send_message(video_decoder_node *d, uint8_t type, const uint8_t *payload, size_t length);
