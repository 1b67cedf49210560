/*
 * Holds one encoder node: its input connection, the codec table with its instance, a queue of up
 * to three surfaces plus the one being encoded, latency totals, the two feature words,
 * retransmission settings, counters, snapshot and recording outputs, and names. Counters, feature
 * words and the passthrough and retransmission settings are atomics, so each can be loaded and
 * stored on its own; the record also carries a mutex.
 */
#pragma once
// The encoder node's record, shared by its sources.
#include <atomic>
#include <mutex>

#include "media/video/connection/backchannel.h"
#include "media/video/connection/video_connection.h"
#include "media/video/encoder_node/video_encoder_fns.h"
#include "media/video/encoder_node/video_encoder_node.h"

struct media_block_allocator;
struct media_clock;
struct videofile;

constexpr int VIDEO_ENCODER_QUEUE_SIZE = 3;

struct video_encoder_node {
    media_environment *environment;
    media_block_allocator *allocator;
    media_clock *clock;
    video_input_connection input;
    const video_encoder_fns *fns;
    void *instance;
    videosurface *queue[VIDEO_ENCODER_QUEUE_SIZE];
    int queued;
    videosurface *current;
    uint32_t accepted_formats;
    uint8_t producer_bytes[2];
    std::atomic<uint8_t> passthrough;
    std::atomic<uint8_t> far_end_lipsync;
    std::atomic<uint32_t> passthrough_failure;
    std::atomic<uint64_t> source_creation_time;
    // latency_sum divided by latency_count gives the average latency; latency_max keeps the
    // largest seen.
    uint64_t latency_max, latency_sum;
    uint32_t latency_count;
    uint32_t marker;
    std::atomic<uint32_t> local_features, remote_features;
    video_requirements requirements;
    rtp_packet_builder *builder;
    std::atomic<uint8_t> rtx_enabled, rtx_allow_main, rtx_forced;
    std::atomic<uint16_t> rtx_extension_id;
    // The retransmission choice of the last added frame, applied to the
    // builder on the encoding thread (the builder belongs to that thread).
    std::atomic<int> rtx_wanted_state; // -1 leave, 0 off, 1 on
    surface_sink snapshot;
    videofile *recording;
    std::atomic<uint32_t> frames_dropped, frames_in, iframes, conversion_failures;
    int rtx_counter;
    std::atomic<uint32_t> drop_percentage;
    video_trace_subscription trace;
    uint16_t send_time_id;
    // One extra byte for the terminating NUL of a name of VIDEO_ENCODER_NAME_MAX characters.
    char name[VIDEO_ENCODER_NAME_MAX + 1];
    char refused_codec[VIDEO_ENCODER_CODEC_NAME_MAX + 1];
    std::mutex lock;
};
