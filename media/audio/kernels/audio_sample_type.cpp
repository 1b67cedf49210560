/*
 * Answers questions about a sample type from one constant table indexed by the type value: channel
 * count, float or 16-bit flag, bytes of one interleaved sample and the float type with the same
 * channels. Any value outside 1..9 reads row 0, whose fields are all zero, so an invalid type
 * reports no channels and neither format. The reverse lookups from a channel count to a type use
 * short arrays in which 0 and every count above 4 give the mono type.
 */
#include "media/audio/kernels/audio_sample_type.h"

namespace {
struct TypeInfo {
    uint32_t channels;
    bool is_float;
    bool is_s16;
    uint32_t bytes;
    // AS_BYTES maps to itself here, and every other valid type maps to its float layout, so
    // callers can ask for float processing without first checking the format.
    uint32_t float_equivalent;
};

// clang-format off
constexpr TypeInfo kTypes[AUDIO_SAMPLE_TYPE_COUNT] = {
    {0, false, false, 0,  0},               // no type
    {1, false, true,  2,  AS_FLOAT},        // AS_S16
    {1, true,  false, 4,  AS_FLOAT},        // AS_FLOAT
    {2, false, true,  4,  AS_FLOAT_STEREO}, // AS_S16_STEREO
    {2, true,  false, 8,  AS_FLOAT_STEREO}, // AS_FLOAT_STEREO
    {3, false, true,  6,  AS_FLOAT_LCR},    // AS_S16_LCR
    {3, true,  false, 12, AS_FLOAT_LCR},    // AS_FLOAT_LCR
    {4, false, true,  8,  AS_FLOAT_LCRA},   // AS_S16_LCRA
    {4, true,  false, 16, AS_FLOAT_LCRA},   // AS_FLOAT_LCRA
    {1, false, false, 1,  AS_BYTES},        // AS_BYTES
};
// clang-format on

const TypeInfo &info(uint32_t type)
{
    return kTypes[audio_sample_type_valid(type) ? type : 0];
}
} // namespace

uint32_t audio_sample_num_channels(uint32_t type)
{
    return info(type).channels;
}

bool audio_sample_is_float_type(uint32_t type)
{
    return info(type).is_float;
}

bool audio_sample_is_s16_type(uint32_t type)
{
    return info(type).is_s16;
}

uint32_t audio_sample_bytes_per_sample(uint32_t type)
{
    return info(type).bytes;
}

uint32_t audio_sample_s16_type_for_channels(uint32_t channels)
{
    static const uint32_t kS16[5] = {AS_S16, AS_S16, AS_S16_STEREO, AS_S16_LCR, AS_S16_LCRA};
    // For example, 3 gives AS_S16_LCR, while 0 and 7 both give AS_S16.
    return channels <= 4 ? kS16[channels] : AS_S16;
}

uint32_t audio_sample_float_type_for_channels(uint32_t channels)
{
    static const uint32_t kFloat[5] = {AS_FLOAT, AS_FLOAT, AS_FLOAT_STEREO, AS_FLOAT_LCR, AS_FLOAT_LCRA};
    return channels <= 4 ? kFloat[channels] : AS_FLOAT;
}

uint32_t audio_sample_float_equivalent(uint32_t type)
{
    return info(type).float_equivalent;
}
