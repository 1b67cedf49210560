#pragma once

// Speech-codec wrapper: the encoder and decoder entries of the codec lists
// for "g711a g711u g722 g7221 g7221c g728 g729a g7231 amr amr_wb", over the
// kit-name interface of platform/speech_codecs. A payload is a run of raw
// codec frames of (frame_ms x bit_rate + 4000) / 8000 bytes; G.729A may end
// with a 2-byte SID frame. Names without a codec on this platform (G.722.1,
// G.722.1 Annex C, G.728) give no instance.

#include <cstdint>

#include "media/audio/codec/audio_codec.h"

extern const audio_codec_entry ipp_audio_encoder_entry;
extern const audio_codec_entry ipp_audio_decoder_entry;

// One row of the speech-codec table.
struct ipp_audio_codec_row {
    const char *name;
    const char *kit_name;
    uint32_t sample_rate;
    uint32_t rtp_clock_rate;
    uint32_t bit_rate;
    uint16_t frame_size_ms;
    uint16_t frames_per_rtp_packet;
    int full_frame_type;
    int short_frame_length;  // 0: none
    int short_frame_type;
    int lost_frame_type;
    bool word_swap;          // payload 16-bit words are big-endian (RFC 3047)
    bool swap_repair;        // guess the byte order from decode failures
    int32_t kit_words[3];    // kit set-up values, unused by the Linux codecs
};

// The row of a name (exact match), or NULL.
const ipp_audio_codec_row *ipp_audio_codec_find(const char *name);

// Payload bytes of one full frame at a bit rate.
uint32_t ipp_audio_frame_bytes(uint16_t frame_size_ms, uint32_t bit_rate);
