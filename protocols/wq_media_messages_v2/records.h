#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_control_messages/wq_media_messages_records.h"

namespace WqMediaMessagesV2 {

// Streams one advertisement or selection holds, and back-channel streams.
constexpr uint32_t V2_MAX_STREAMS = 8;
constexpr uint32_t V2_MAX_BACK_CHANNEL_STREAMS = 4;

enum AdvertisedStreamType : uint32_t { STREAM_TYPE_MAIN = 0, STREAM_TYPE_EXTENDED = 1 };

struct AdvertisedStream {
    WqGuid guid;  // nil = skipped by the writer
    uint32_t type;  // AdvertisedStreamType
    bool audio;
    bool video;
    bool whiteboard;
    bool annotatedVideo;
    uint32_t layouts;  // layout mask, bit n = layout n
    bool controllable;
    bool annotatable;
};

struct StreamAdvertisement {
    StreamAdvertisement();  // call nil, every stream cleared, count 0
    WqGuid call;
    AdvertisedStream streams[V2_MAX_STREAMS];
    uint32_t count;  // 0..V2_MAX_STREAMS
};

// One media kind of a selected stream.
struct SelectedMedia {
    bool present;
    uint32_t multiplexId;
};

struct SelectedStream {
    WqGuid guid;  // nil = skipped by the writer
    WqMediaMessages::SelectedStreamConfiguration configuration;
    SelectedMedia audio;
    SelectedMedia video;
    SelectedMedia whiteboard;
    SelectedMedia annotatedVideo;
};

struct StreamSelection {
    StreamSelection();  // call nil, every entry cleared, count 0
    WqGuid call;
    SelectedStream streams[V2_MAX_STREAMS];
    uint32_t count;  // 0..V2_MAX_STREAMS
};

struct BackChannelStream {
    WqGuid referred;  // the stream the channel belongs to; nil = skipped
    bool annotation;
    bool control;
};

struct BackChannelStreamAdvertisement {
    BackChannelStreamAdvertisement();  // cleared
    // Clears every entry's flags and the count; call stays.
    void clear();
    WqGuid call;
    BackChannelStream streams[V2_MAX_BACK_CHANNEL_STREAMS];
    uint32_t count;  // 0..V2_MAX_BACK_CHANNEL_STREAMS
};

struct BackChannelSelectedStream {
    WqGuid referred;
    SelectedMedia annotation;
    SelectedMedia control;
};

struct BackChannelStreamSelection {
    BackChannelStreamSelection();  // cleared
    WqGuid call;
    BackChannelSelectedStream streams[V2_MAX_BACK_CHANNEL_STREAMS];
    uint32_t count;  // 0..V2_MAX_BACK_CHANNEL_STREAMS
};

} // namespace WqMediaMessagesV2
