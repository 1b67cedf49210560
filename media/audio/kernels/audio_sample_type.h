#pragma once

// Sample types of audio frames. Samples are interleaved; layouts of more
// than two channels are left, centre, right and a fourth channel A that is
// mixed into every side when folded down (LCRA). Float samples use the
// 16-bit scale: full scale is 32768.0, not 1.0. AS_BYTES holds opaque bytes
// (encoded payloads) that are never mixed or converted.

#include <cstdint>

enum audio_sample_type : uint32_t {
    AS_S16 = 1,
    AS_FLOAT = 2,
    AS_S16_STEREO = 3,
    AS_FLOAT_STEREO = 4,
    AS_S16_LCR = 5,
    AS_FLOAT_LCR = 6,
    AS_S16_LCRA = 7,
    AS_FLOAT_LCRA = 8,
    AS_BYTES = 9,
};

constexpr uint32_t AUDIO_SAMPLE_TYPE_COUNT = 10; // table size: entry 0 is "no type"
constexpr int AUDIO_MAX_CHANNELS = 4;

// True for 1..9.
inline bool audio_sample_type_valid(uint32_t type)
{
    return type >= 1 && type <= 9;
}

// The four lookups; every one gives 0 for an invalid type.
uint32_t audio_sample_num_channels(uint32_t type);
bool audio_sample_is_float_type(uint32_t type);
bool audio_sample_is_s16_type(uint32_t type);
// Bytes of one sample of all channels.
uint32_t audio_sample_bytes_per_sample(uint32_t type);

// 16-bit and float type of a channel count 1..4 (AS_S16 / AS_FLOAT for any
// other count).
uint32_t audio_sample_s16_type_for_channels(uint32_t channels);
uint32_t audio_sample_float_type_for_channels(uint32_t channels);
// Float type of the same channel count (AS_BYTES stays AS_BYTES).
uint32_t audio_sample_float_equivalent(uint32_t type);
