#pragma once

// Shared encoders: encoder nodes that code the same mix (frames with the
// same shared-encode key) with the same codec description share one
// encoding. A process-wide table of 4096 buckets holds one entry per
// (description, key) pair; an entry keeps its own codec instance and its
// last four results, each an AS_BYTES frame whose parent is the frame that
// was encoded, so the second node asking for the same frame gets a copy.
//
// Sharing is off until switched on (the framework's "shared_encoders"
// audio debug command).
//
// Threads: any; the table has one lock, each entry its own for encoding.

#include <cstdint>

#include "media/audio/codec/audio_codec.h"

struct audio_shared_encoder;

constexpr uint32_t AUDIO_SHARED_ENCODER_BUCKETS = 4096;
constexpr int AUDIO_SHARED_ENCODER_RESULTS = 4;

void audio_shared_encoders_set_enabled(bool enabled);
bool audio_shared_encoders_enabled();

// The entry of (description, key) with one more reference, or a new one with
// its own codec from the encoder list. NULL when the bucket is held by
// another pair or no codec serves the description.
audio_shared_encoder *audio_shared_encoder_get(const audio_codec_description *description, uint32_t key);
// Drops a reference; the last one releases the results and the codec.
void audio_shared_encoder_release(audio_shared_encoder *encoder);

// The payload of frame: copied from a recent result made for this very
// frame, else encoded now. 0 with *output_bytes set (0 when the codec
// produced nothing or output_size is too small), -1 on a codec failure.
int audio_shared_encoder_encode(audio_shared_encoder *encoder, audioframe *frame, uint8_t *output,
                                uint32_t output_size, uint32_t *output_bytes);

// Entries alive (tests and reports).
uint32_t audio_shared_encoder_count();
