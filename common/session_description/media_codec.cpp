/*
 * Holds one RTP payload description, MediaCodec, whose Kind selects a row of a fixed table. The
 * row gives the encoding name, the audio or video class, any static payload type, and the default
 * clock rate and channel count. Choosing a kind, by payload type or by encoding name, goes through
 * setKind: it applies the row defaults, clears the kind-specific parameters, then lets the kind's
 * handler from MediaCodecInternal::forKind set its own defaults. The same handler parses and
 * writes fmtp parameters, matches and merges codecs; kinds without a handler skip these steps.
 * Objects are trivially copyable: zeroed on create, copied byte for byte by clone, and checked
 * through a canary value by clone and destroy.
 */
#include "common/session_description/media_codec.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "common/session_description/media_codec_internal.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace {

enum MediaClass : uint8_t { MEDIA_OTHER, MEDIA_AUDIO, MEDIA_VIDEO };
// Rows with this value never match in setPayloadType, because a uint8_t payload type promoted to
// int is always 0..255.
constexpr int NO_STATIC_PAYLOAD_TYPE = -1;

struct CodecRow {
    const char *encodingName;
    MediaClass media;
    int staticPayloadType;
    uint32_t clockRate;
    uint32_t channels;
};

// Indexed by MediaCodec::Kind.
const CodecRow CODEC_TABLE[MediaCodec::KIND_COUNT] = {
    {"unknown", MEDIA_OTHER, NO_STATIC_PAYLOAD_TYPE, 0, 0},
    {"PCMU", MEDIA_AUDIO, 0, 8000, 1},
    {"PCMA", MEDIA_AUDIO, 8, 8000, 1},
    {"G722", MEDIA_AUDIO, 9, 8000, 1},
    {"G723", MEDIA_AUDIO, 4, 8000, 1},
    {"G7231", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 8000, 1},
    {"G728", MEDIA_AUDIO, 15, 8000, 1},
    {"G729", MEDIA_AUDIO, 18, 8000, 1},
    {"G7221", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 16000, 1},
    {"MP4A-LATM", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 90000, 1},
    {"mpeg4-generic", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 48000, 1},
    {"speex", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 8000, 1},
    {"isac", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 16000, 1},
    {"opus", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 48000, 1},
    {"telephone-event", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 8000, 0},
    {"CN", MEDIA_AUDIO, NO_STATIC_PAYLOAD_TYPE, 8000, 0},
    {"H261", MEDIA_VIDEO, 31, 90000, 0},
    {"H263", MEDIA_VIDEO, 34, 90000, 0},
    {"H263-1998", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"H263-2000", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"H264", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"X-H264UC", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"x-ulpfecuc", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 2},
    {"H265", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"VP8", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"VP9", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"x-rtvc1", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"X-IO", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"google-data", MEDIA_VIDEO, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"zelto-whiteboard", MEDIA_OTHER, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
    {"X-BW", MEDIA_OTHER, NO_STATIC_PAYLOAD_TYPE, 90000, 0},
};

// Buffers smaller than this are refused even when the name would fit. For example, "g711u" needs 6
// bytes, yet a capacity of 7 fails.
constexpr uint32_t ENGINE_NAME_MIN_CAPACITY = 8;

const char *engineNameOf(const MediaCodec *codec)
{
    switch (codec->m_kind) {
    case MediaCodec::KIND_PCMU: return "g711u";
    case MediaCodec::KIND_PCMA: return "g711a";
    case MediaCodec::KIND_G722: return "g722";
    case MediaCodec::KIND_G7231: return "g7231";
    case MediaCodec::KIND_G728: return "g728";
    case MediaCodec::KIND_G729: return "g729a";
    case MediaCodec::KIND_G7221:
        // The engine name depends on the clock rate: 16000 gives "g7221", 32000 gives "g7221c",
        // and any other rate has no engine name.
        return codec->m_clockRate == 16000 ? "g7221" : codec->m_clockRate == 32000 ? "g7221c" : nullptr;
    case MediaCodec::KIND_MP4A_LATM:
        // AAC over LATM is chosen by the object type held in the parameters (2, 23 or 39). Other
        // values give no engine name.
        switch (codec->m_parameters.aac.object) {
        case 2: return "aac_lc";
        case 23: return "aac_ld";
        case 39: return "aac_eld";
        default: return nullptr;
        }
    case MediaCodec::KIND_MPEG4_GENERIC: return "aac_tip";
    case MediaCodec::KIND_SPEEX:
        switch (codec->m_clockRate) {
        case 8000: return "speex_nb";
        case 16000: return "speex_wb";
        case 32000: return "speex_uwb";
        default: return nullptr;
        }
    case MediaCodec::KIND_ISAC:
        return codec->m_clockRate == 16000 ? "isac_wb" : codec->m_clockRate == 32000 ? "isac_swb" : nullptr;
    case MediaCodec::KIND_OPUS: return "opus";
    case MediaCodec::KIND_TELEPHONE_EVENT: return "rfc2833";
    case MediaCodec::KIND_CN: return "cn";
    case MediaCodec::KIND_H261: return "h261";
    case MediaCodec::KIND_H263:
    case MediaCodec::KIND_H263_1998:
    case MediaCodec::KIND_H263_2000: return "h263";
    // A stored H.264 profile value of 4 selects the "h264hp" engine; every other value selects
    // "h264".
    case MediaCodec::KIND_H264: return codec->m_parameters.h264.profile == 4 ? "h264hp" : "h264";
    case MediaCodec::KIND_X_H264UC: return "h264uc";
    case MediaCodec::KIND_H265: return "h265";
    case MediaCodec::KIND_VP8: return "webm";
    case MediaCodec::KIND_VP9: return "vp9";
    case MediaCodec::KIND_X_RTVC1: return "rtv";
    case MediaCodec::KIND_WHITEBOARD: return "z-wb";
    default: return nullptr;
    }
}

// Asserts that the codec has not been destroyed and was set up by create; the text is only the
// assertion message.
void checkCanary(const MediaCodec *codec, const char *text)
{
    WQ_ASSERT_TEXT(codec->m_canary == MediaCodec::CANARY_ALIVE, text);
}

} // namespace

MediaCodec *MediaCodec::create(uint8_t payloadType)
{
    MediaCodec *codec = new (std::nothrow) MediaCodec();
    if (codec == nullptr)
        return nullptr;
    // Cleared whole, padding included: only sound for a trivially copyable type.
    static_assert(std::is_trivially_copyable<MediaCodec>::value, "MediaCodec is cleared with memset");
    // Zeroing leaves every field, including the clock rate and channels, at 0 until a kind
    // supplies defaults.
    std::memset(static_cast<void *>(codec), 0, sizeof *codec);
    codec->m_canary = CANARY_ALIVE;
    // For example, create(8) finds the PCMA row and so gets clock rate 8000 and 1 channel.
    // create(96) matches no row and stays KIND_UNKNOWN with clock rate 0 and channels 0.
    codec->setPayloadType(payloadType);
    return codec;
}

void MediaCodec::destroy(MediaCodec *codec)
{
    if (codec == nullptr)
        return;
    checkCanary(codec, "m_canary == 0XBEEF");
    // The canary is marked dead before the memory is freed, so a later canary check on this
    // pointer no longer sees it as alive.
    codec->m_canary = CANARY_DEAD;
    delete codec;
}

MediaCodec *MediaCodec::clone(const MediaCodec *codec)
{
    checkCanary(codec, "m_canary == 0xBEEF");
    MediaCodec *copy = new (std::nothrow) MediaCodec();
    if (copy == nullptr)
        return nullptr;
    // The byte copy carries the canary and all parameters. Clearing m_next keeps the copy from
    // sharing the source's next link.
    std::memcpy(static_cast<void *>(copy), codec, sizeof *codec);
    copy->m_next = nullptr;
    return copy;
}

void MediaCodec::setPayloadType(uint8_t payloadType)
{
    m_payloadType = payloadType;
    for (uint32_t kind = 0; kind < KIND_COUNT; ++kind) {
        // The first row whose static payload type equals the value wins. The static types in the
        // table are distinct, so at most one row can match.
        if (CODEC_TABLE[kind].staticPayloadType == payloadType) {
            setKind(static_cast<Kind>(kind));
            return;
        }
    }
    // Payload type 255 ("not known yet") and dynamic ones have no row.
    m_kind = KIND_UNKNOWN;
}

void MediaCodec::setKind(Kind kind)
{
    // An out-of-range kind becomes KIND_UNKNOWN. For an unknown kind the clock rate and channels
    // are kept and only the parameters are cleared.
    m_kind = kind < KIND_COUNT ? kind : KIND_UNKNOWN;
    if (m_kind != KIND_UNKNOWN) {
        m_clockRate = CODEC_TABLE[m_kind].clockRate;
        m_channels = CODEC_TABLE[m_kind].channels;
    }
    std::memset(&m_parameters, 0, sizeof m_parameters);
    // The handler's defaults are applied after the memset, so they are not wiped by it.
    if (const MediaCodecInternal *handler = MediaCodecInternal::forKind(m_kind))
        handler->setDefaults(this);
}

void MediaCodec::setEncodingName(const char *name, uint32_t length)
{
    for (uint32_t kind = 0; kind < KIND_COUNT; ++kind) {
        const char *candidate = CODEC_TABLE[kind].encodingName;
        // Each row name is compared with nameEquals using the name's full length, and the first
        // matching row in table order is used. With no match, setKind(KIND_UNKNOWN) still clears
        // the parameters.
        if (MediaCodecInternal::nameEquals(name, length, candidate, static_cast<uint32_t>(std::strlen(candidate)))) {
            setKind(static_cast<Kind>(kind));
            return;
        }
    }
    setKind(KIND_UNKNOWN);
}

const char *MediaCodec::encodingName() const
{
    return kindEncodingName(m_kind);
}

const char *MediaCodec::kindEncodingName(Kind kind)
{
    // Out-of-range kinds report the name of row 0.
    return kind < KIND_COUNT ? CODEC_TABLE[kind].encodingName : CODEC_TABLE[0].encodingName;
}

int MediaCodec::kindStaticPayloadType(Kind kind)
{
    return kind < KIND_COUNT ? CODEC_TABLE[kind].staticPayloadType : NO_STATIC_PAYLOAD_TYPE;
}

bool MediaCodec::kindDefaults(Kind kind, uint32_t *clockRate, uint32_t *channels)
{
    // Unknown and out-of-range kinds leave both outputs untouched and return false. A null output
    // pointer is skipped.
    if (kind == KIND_UNKNOWN || kind >= KIND_COUNT)
        return false;
    if (clockRate != nullptr)
        *clockRate = CODEC_TABLE[kind].clockRate;
    if (channels != nullptr)
        *channels = CODEC_TABLE[kind].channels;
    return true;
}

bool MediaCodec::isAudioKind(Kind kind)
{
    return kind < KIND_COUNT && CODEC_TABLE[kind].media == MEDIA_AUDIO;
}

bool MediaCodec::isVideoKind(Kind kind)
{
    return kind < KIND_COUNT && CODEC_TABLE[kind].media == MEDIA_VIDEO;
}

bool MediaCodec::parseFmtp(const char *name, uint32_t nameLength, const char *value, uint32_t valueLength)
{
    const MediaCodecInternal *handler = MediaCodecInternal::forKind(m_kind);
    // Kinds without a handler accept no fmtp parameters.
    if (handler == nullptr)
        return false;
    return handler->parseFmtp(this, name, nameLength, value, valueLength);
}

void MediaCodec::writeFmtp(ParameterWriter &writer) const
{
    if (const MediaCodecInternal *handler = MediaCodecInternal::forKind(m_kind))
        handler->writeFmtp(writer, this);
}

bool MediaCodec::engineName(char *buffer, uint32_t capacity) const
{
    if (capacity < ENGINE_NAME_MIN_CAPACITY)
        return false;
    const char *name = engineNameOf(this);
    if (name == nullptr)
        return false;
    // The name comes from engineNameOf. Every name it returns fits in the minimum capacity checked
    // above.
    wq_snprintf(buffer, capacity, "%s", name);
    return true;
}

bool MediaCodec::matches(const MediaCodec *other) const
{
    const MediaCodecInternal *handler = MediaCodecInternal::forKind(m_kind);
    // Kinds without a handler match any other codec. Otherwise the result is whatever this codec's
    // handler decides; the kinds are not compared here.
    return handler == nullptr || handler->matches(this, other);
}

void MediaCodec::merge(const MediaCodec *other)
{
    // Nothing is merged for kinds without a handler.
    if (const MediaCodecInternal *handler = MediaCodecInternal::forKind(m_kind))
        handler->merge(this, other);
}
