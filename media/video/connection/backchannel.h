#pragma once
// The backchannel record: what a consumer wants of the stream it is given
// (size, bit rate, how many receivers show it, pane usage), filled by the
// consumer when its producer asks through the connection's query entry. The
// encoder node answers with its codec's requirements and a pending message.
// 500 bytes in a fixed byte layout, so records can be hashed and compared.
#include <cstddef>
#include <cstdint>

#include "media/video/layout/lpu.h"

constexpr size_t VIDEO_BACKCHANNEL_EXTENSION_SIZE = 64;

#pragma pack(push, 1)
struct video_backchannel {
    uint8_t size_valid;
    uint8_t bitrate_valid;
    uint8_t stable_bitrate_valid;
    uint8_t encoder_answer;   // 1 when the encoder node answered
    uint8_t value_valid;
    uint8_t consumer_count_valid;
    uint8_t zero_delay;       // the encoder's far end has good lip sync
    uint8_t take_unscaled;    // deliver the picture at its own size
    uint8_t pad0[2];
    uint16_t consumer_count;
    uint16_t wanted_width;
    uint16_t wanted_height;
    uint16_t producer_values[2];
    uint32_t value;
    uint32_t bitrate_limit;   // bit/s
    uint32_t stable_bitrate;  // bit/s
    uint8_t pad1[8];
    uint16_t min_throttle_level;
    uint8_t pad2[2];
    lpu pane_usage;           // valid with its flag LPU_FLAG_DATA
    uint8_t extension_present;
    uint8_t hint_mode;
    uint8_t consumer_flag;    // the encoder's codec forwards received video
    uint8_t extension[VIDEO_BACKCHANNEL_EXTENSION_SIZE];
    uint8_t pad3;
};
#pragma pack(pop)

static_assert(sizeof(lpu) == 388, "pane usage record");
static_assert(offsetof(video_backchannel, consumer_count) == 10, "layout");
static_assert(offsetof(video_backchannel, value) == 20, "layout");
static_assert(offsetof(video_backchannel, min_throttle_level) == 40, "layout");
static_assert(offsetof(video_backchannel, pane_usage) == 44, "layout");
static_assert(offsetof(video_backchannel, extension_present) == 432, "layout");
static_assert(sizeof(video_backchannel) == 500, "a backchannel record is 500 bytes");

// The requirement part: size valid through the pane usage. Codecs keep their
// current requirements in this layout.
constexpr size_t VIDEO_BACKCHANNEL_REQUIREMENT_SIZE = offsetof(video_backchannel, extension_present);
struct video_requirements {
    uint8_t bytes[VIDEO_BACKCHANNEL_REQUIREMENT_SIZE];
};
