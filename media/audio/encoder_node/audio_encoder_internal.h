#pragma once

// The encoder node's record, shared by its source files and white-box tests.

#include <cstdint>

#include "media/audio/codec/audio_codec.h"
#include "media/audio/dtmf/telephone_event_sender.h"
#include "media/audio/encoder_node/audio_encoder.h"

struct audiofifo;
struct audio_shared_encoder;
struct media_clock;
struct wq_resampler;

struct audio_encoder {
    media_environment *environment;
    media_clock *clock;
    rtp_packet_builder *builder;
    audio_codec_description description;
    const audio_codec_entry *entry;  // NULL while no codec
    void *codec;
    audio_shared_encoder *shared;
    uint32_t shared_key;
    uint32_t samples_per_packet;
    uint32_t ms_per_packet;
    wq_resampler *resampler;         // input end -> codec rate
    audiofifo *fifo;                 // 120 ms, limiter at full scale
    uint32_t channels;               // current channel count (starts 1)
    int32_t fewer_channel_calls;     // packets in a row that offered fewer
    uint32_t rtp_timestamp;          // of the next packet
    bool clock_differs;
    uint32_t rtp_clock_rate;
    uint32_t sample_rate;
    uint16_t rfc6464_id;             // 0: off
    uint8_t smoothed_loss;
    bool tip_enabled;
    bool tip_in_use;                 // "aac_tip" and enabled
    bool tip_override_present;
    uint8_t tip_override_value;
    float noise_floor;
    // in-band tones
    char inband_digits[AUDIO_ENCODER_MAX_DTMF_DIGITS];
    int inband_length;               // 0: idle
    int inband_duration_ms;
    int inband_gap_ms;
    int peak_a, peak_b;
    int modifier_a, modifier_b;
    int64_t inband_position;         // samples generated so far
    // telephone events
    uint8_t rfc2833_payload_type;    // 255: none
    uint32_t rfc2833_clock_rate;
    telephone_event_sender events;
    // statistics
    int32_t frames_wrong_rate;
    int32_t input_not_used;
    uint32_t shared_hits;            // consecutive shared-encode successes
    uint32_t shared_sent;            // packets that carried a shared payload
    uint32_t audio_packets;
    uint32_t event_packets;
    float min_energy;
    float max_energy;
    uint64_t last_noisy_ms;
    char name[64];
};
