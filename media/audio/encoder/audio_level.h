#pragma once

// Levels an encoder adds to its packets: the RFC 6464 audio-level byte of
// the one-byte header extension (no voice-activity bit) and the telepresence
// audio-activity byte (0..99) with its tracked noise floor.

#include <cstdint>

// The level of a frame whose energy is set (5 log10 of the mean square,
// -44..0): the low byte of trunc(-energy) x 2; a level the sender gave
// (AUDIOFRAME_METADATA_LEVEL_FROM_SENDER) marked silent is 127.
uint8_t audio_level_rfc6464_byte(float energy, uint32_t frame_flags);

// Moves *noise_floor with the frame energy (down at once, up by 1 % of the
// gap) and maps the energy above it to 0..99: below 1 -> 0, 1..20 -> 1..89,
// 20..40 -> 90..98, from 40 on 99.
uint8_t audio_activity_byte(float energy, float *noise_floor);
