#pragma once

#include <cstdint>

#include "common/session_description/media_codec.h"

// The kind handlers of MediaCodec: one shared, stateless object per handler
// class, created on first use and alive for the rest of the process; usable
// from any thread. Unknown parameter names are reported on standard output.
class MediaCodecInternal {
public:
    virtual ~MediaCodecInternal() = default;

    // Stores the kind's default parameters into codec.
    virtual void setDefaults(MediaCodec *codec) const = 0;

    // Reads one parameter (name null and 0 for a parameter without "=");
    // false when the parameter is refused.
    virtual bool parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                           uint32_t valueLength) const = 0;

    // Emits the codec's parameters in a fixed order.
    virtual void writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const = 0;

    // Whether two codecs of the kind are compatible. Default: true.
    virtual bool matches(const MediaCodec *a, const MediaCodec *b) const;

    // Narrows into's parameters to what both support. Default: nothing.
    virtual void merge(MediaCodec *into, const MediaCodec *from) const;

    // The handler of a kind, or null for kinds without one.
    static const MediaCodecInternal *forKind(MediaCodec::Kind kind);

    // Equal lengths and equal characters ignoring case.
    static bool nameEquals(const char *text, uint32_t length, const char *name, uint32_t nameLength);
};

// H.264 level limits (ITU-T H.264 Table A-1, level 1b left out).
struct H264LevelLimits {
    uint32_t levelIdc;
    uint32_t maxMbps;
    uint32_t maxFs;
    uint32_t maxDpbMbs;
    uint32_t maxBr; // bits per second
    uint32_t maxCpb;
};
constexpr uint32_t H264_LEVEL_COUNT = 16;
extern const H264LevelLimits H264_LEVELS[H264_LEVEL_COUNT];

// H.265 general-tier limits (Annex A), level stored as ten times the level.
struct H265LevelLimits {
    uint32_t level10;
    uint32_t maxLumaPs;
    uint32_t maxLumaSr;
};
constexpr uint32_t H265_LEVEL_COUNT = 13;
extern const H265LevelLimits H265_LEVELS[H265_LEVEL_COUNT];

// The H.264 profile codes by profile index, as written in profile-level-id.
constexpr uint32_t H264_PROFILE_COUNT = 8;
extern const char *const H264_PROFILE_CODES[H264_PROFILE_COUNT];
