#pragma once

// The record both Opus entries share.

#include <opus/opus.h>

#include "media/audio/opus/opus_wrapper.h"

struct opus_wrapper {
    uint32_t marker;            // own address ^ 0xdeadbeef while alive
    OpusEncoder *enc;
    OpusDecoder *dec;
    uint32_t sample_rate;
    uint32_t channels;          // of the current encoder or decoder
    uint32_t max_channels;      // decoders: at most this many channels out
    uint32_t bit_rate;
    int complexity;
    audioframe_context *context;
    bool context_present;
    int32_t frames_ok;
    int32_t frames_failed;
};

constexpr const char *OPUS_WRAPPER_MARKER_NAME = "opus wrapper";

// 1 or 2: Opus codes no more channels.
inline uint32_t opus_wrapper_channel_limit(uint32_t max_channels)
{
    return max_channels == 0 ? 1 : (max_channels > 2 ? 2 : max_channels);
}
