#pragma once

// Opus wrapper: the "opus" encoder and decoder entries of the codec lists.
//
// Configuration the library would refuse (a rate other than 48 kHz for the
// encoder, a packet length Opus cannot code, a failing create or ctl call)
// is refused at create with a log line: the entry gives no instance and the
// node reports the codec as missing. Encode and decode errors are logged and
// counted; the stream goes on with the next packet.

#include <cstdint>

#include "media/audio/codec/audio_codec.h"

extern const audio_codec_entry opus_encoder_entry;
extern const audio_codec_entry opus_decoder_entry;

// Largest decode of one packet: 120 ms at 48 kHz, per channel.
constexpr int OPUS_WRAPPER_MAX_FRAME_SAMPLES = 5760;

struct opus_wrapper;

// Encodes pcm_bytes / 2 16-bit values as one packet of `channels`
// interleaved channels (1 or 2); a change of channel count recreates the
// encoder with the same settings. 0 and *output_bytes > 0 on success; -1
// (logged, *output_bytes 0) on an Opus error such as an illegal length.
int wq_opus_encode(opus_wrapper *wrapper, const int16_t *pcm, uint32_t pcm_bytes, uint32_t *used, uint32_t channels,
                   uint8_t *output, uint32_t output_size, uint32_t *output_bytes);

// Decodes one packet into `channels` interleaved channels; a NULL or empty
// payload asks for concealment (20 ms when the room holds 20 ms, else 10 ms;
// the room must hold 10 ms). 0 with the PCM bytes written, or -1 (logged and
// counted, *output_bytes 0).
int opus_wrapper_decode(opus_wrapper *wrapper, const uint8_t *payload, uint32_t payload_bytes, uint32_t *used,
                        uint32_t channels, int16_t *output, uint32_t output_size_bytes, uint32_t *output_bytes);
