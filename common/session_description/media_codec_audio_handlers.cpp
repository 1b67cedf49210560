// Format-parameter handlers of the audio kinds.
#include "common/session_description/media_codec_handlers.h"

#include <cstring>

#include "common/session_description/description_text.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

// True when the counted name equals the NUL-terminated expected name, using the rule of
// nameEquals. The expected name is measured with strlen on each call.
bool is(const char *name, uint32_t nameLength, const char *expected)
{
    return MediaCodecInternal::nameEquals(name, nameLength, expected, static_cast<uint32_t>(std::strlen(expected)));
}

// Compares a counted fmtp value with a literal through descriptionTextIs. The handlers use it for
// enumerated values such as yes/no, on/off or AAC-hbr.
bool valueIs(const char *value, uint32_t length, const char *expected)
{
    return descriptionTextIs(value, length, expected);
}

// These wrappers measure literal names (and texts) with strlen, so the handlers can pass plain
// string literals to the counted ParameterWriter calls.
void writeUnsigned(MediaCodec::ParameterWriter &writer, const char *name, uint32_t value)
{
    writer.writeUnsigned(name, static_cast<uint32_t>(std::strlen(name)), value);
}

void writeText(MediaCodec::ParameterWriter &writer, const char *name, const char *text)
{
    writer.writeText(name, static_cast<uint32_t>(std::strlen(name)), text, static_cast<uint32_t>(std::strlen(text)));
}

} // namespace

// Base rule for handlers without an override: any two codecs of the kind are compatible.
bool MediaCodecInternal::matches(const MediaCodec *, const MediaCodec *) const
{
    return true;
}

void MediaCodecInternal::merge(MediaCodec *, const MediaCodec *) const {}

// Every handler's name test goes through here, so the comparison rule for fmtp names is defined in
// one place.
bool MediaCodecInternal::nameEquals(const char *text, uint32_t length, const char *name, uint32_t nameLength)
{
    return descriptionNameEquals(text, length, name, nameLength);
}

// Returns a handler for the kinds listed below and null for every other kind (PCMU, PCMA, G.722,
// CN, VP8, VP9 and the rest), so callers must check for null. The handlers are function-local
// statics, built once on first call and kept until exit, so a returned pointer may be stored.
// Several kinds share one instance.
const MediaCodecInternal *MediaCodecInternal::forKind(MediaCodec::Kind kind)
{
    static const MediaCodecAac aac;
    static const MediaCodecG7221 g7221;
    static const MediaCodecG729 g729;
    static const MediaCodecSpeex speex;
    static const MediaCodecOpus opus;
    static const MediaCodecIsac isac;
    static const MediaCodecDtmf dtmf;
    static const MediaCodecH261 h261;
    static const MediaCodecH263 h263;
    static const MediaCodecH264 h264;
    static const MediaCodecH264UC h264uc;
    static const MediaCodecH265 h265;
    static const MediaCodecBw bw;
    switch (kind) {
    case MediaCodec::KIND_MP4A_LATM:
    // Both AAC transports share one handler, which branches on m_kind inside.
    case MediaCodec::KIND_MPEG4_GENERIC: return &aac;
    case MediaCodec::KIND_G7221: return &g7221;
    case MediaCodec::KIND_G729: return &g729;
    case MediaCodec::KIND_SPEEX: return &speex;
    case MediaCodec::KIND_ISAC: return &isac;
    case MediaCodec::KIND_OPUS: return &opus;
    case MediaCodec::KIND_TELEPHONE_EVENT: return &dtmf;
    case MediaCodec::KIND_H261: return &h261;
    case MediaCodec::KIND_H263:
    case MediaCodec::KIND_H263_1998:
    case MediaCodec::KIND_H263_2000: return &h263;
    case MediaCodec::KIND_H264: return &h264;
    case MediaCodec::KIND_X_H264UC: return &h264uc;
    case MediaCodec::KIND_H265: return &h265;
    case MediaCodec::KIND_X_BW: return &bw;
    default: return nullptr;
    }
}

// ---- AAC (MP4A-LATM and mpeg4-generic) ----------------------------------

void MediaCodecAac::setDefaults(MediaCodec *codec) const
{
    MediaCodec::AacParameters &p = codec->m_parameters.aac;
    // profile-level-id defaults to 30 and is always written back. cpresent starts at 1 for LATM
    // and at 0 for mpeg4-generic.
    p.profileLevelId = 30;
    p.cpresent = codec->m_kind == MediaCodec::KIND_MP4A_LATM ? 1 : 0;
}

bool MediaCodecAac::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                              uint32_t valueLength) const
{
    MediaCodec::AacParameters &p = codec->m_parameters.aac;
    if (is(name, nameLength, "profile-level-id"))
        return descriptionParseU32(&p.profileLevelId, value, valueLength);
    if (is(name, nameLength, "bitrate"))
        return descriptionParseU32(&p.bitrate, value, valueLength);
    if (is(name, nameLength, "ptime"))
        return descriptionParseU32(&p.ptime, value, valueLength);
    if (is(name, nameLength, "config")) {
        // config is hex with two digits per byte and at most 12 bytes, so an odd length or more
        // than 24 digits fails. Example: "40002410" gives the bytes 0x40 0x00 0x24 0x10 and
        // configLength 4. An empty value passes and sets configLength to 0.
        if (valueLength % 2 != 0 || valueLength / 2 > sizeof p.config)
            return false;
        // Decoding into a local buffer first means a bad digit halfway through returns false and
        // leaves the previous config untouched.
        uint8_t bytes[sizeof p.config];
        for (uint32_t i = 0; i < valueLength; i += 2) {
            int high = descriptionHexDigit(value[i]);
            int low = descriptionHexDigit(value[i + 1]);
            if (high < 0 || low < 0)
                return false;
            bytes[i / 2] = static_cast<uint8_t>(high * 16 + low);
        }
        std::memcpy(p.config, bytes, valueLength / 2);
        p.configLength = valueLength / 2;
        return true;
    }
    // For LATM, any name other than the common ones, object and cpresent is logged and accepted.
    // So streamtype, mode and the like never reach the mpeg4-generic fields.
    if (codec->m_kind == MediaCodec::KIND_MP4A_LATM) {
        if (is(name, nameLength, "object"))
            return descriptionParseU32(&p.object, value, valueLength);
        if (is(name, nameLength, "cpresent")) {
            // cpresent must be exactly one character, 0 or 1. Anything else fails.
            if (valueLength != 1 || (value[0] != '0' && value[0] != '1'))
                return false;
            p.cpresent = value[0] == '1' ? 1 : 0;
            return true;
        }
        // Unhandled here (optional by nature): left out, never fatal.
        wq_printf("Unknown AAC FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
        return true;
    }
    // From here on the kind is mpeg4-generic. Here object and cpresent fall through to the final
    // silent accept.
    if (is(name, nameLength, "streamtype"))
        return descriptionParseU32(&p.streamType, value, valueLength);
    if (is(name, nameLength, "sizeLength"))
        return descriptionParseU32(&p.sizeLength, value, valueLength);
    if (is(name, nameLength, "indexLength"))
        return descriptionParseU32(&p.indexLength, value, valueLength);
    if (is(name, nameLength, "indexDeltaLength"))
        return descriptionParseU32(&p.indexDeltaLength, value, valueLength);
    if (is(name, nameLength, "constantDuration"))
        return descriptionParseU32(&p.constantDuration, value, valueLength);
    if (is(name, nameLength, "mode")) {
        // mode accepts only AAC-hbr. Any other value fails the parameter.
        if (!valueIs(value, valueLength, "AAC-hbr"))
            return false;
        p.mode = MediaCodec::AAC_MODE_HBR;
        return true;
    }
    return true; // mpeg4-generic ignores other names
}

void MediaCodecAac::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::AacParameters &p = codec->m_parameters.aac;
    // The output order is fixed: profile-level-id always, then bitrate, ptime and config only when
    // nonzero, then the kind-specific names.
    writeUnsigned(writer, "profile-level-id", p.profileLevelId);
    if (p.bitrate != 0)
        writeUnsigned(writer, "bitrate", p.bitrate);
    if (p.ptime != 0)
        writeUnsigned(writer, "ptime", p.ptime);
    if (p.configLength != 0) {
        char hex[2 * sizeof p.config + 1];
        static const char DIGITS[] = "0123456789abcdef";
        // The length is clamped to the array size before encoding. The hex text is not
        // NUL-terminated, since its length 2*n is passed explicitly. Example: configLength 4 gives
        // 8 lowercase digits.
        uint32_t n = p.configLength <= sizeof p.config ? p.configLength : sizeof p.config;
        for (uint32_t i = 0; i < n; ++i) {
            hex[2 * i] = DIGITS[p.config[i] >> 4];
            hex[2 * i + 1] = DIGITS[p.config[i] & 15];
        }
        writer.writeText("config", 6, hex, 2 * n);
    }
    if (codec->m_kind == MediaCodec::KIND_MP4A_LATM) {
        // LATM writes object even when it is 0, and writes cpresent only when it is 0, the
        // opposite of its default of 1. It then returns before the mpeg4-generic fields.
        writeUnsigned(writer, "object", p.object);
        if (p.cpresent == 0)
            writeUnsigned(writer, "cpresent", 0);
        return;
    }
    if (p.streamType != 0)
        writeUnsigned(writer, "streamtype", p.streamType);
    if (p.mode == MediaCodec::AAC_MODE_HBR)
        writeText(writer, "mode", "AAC-hbr");
    if (p.sizeLength != 0)
        writeUnsigned(writer, "sizeLength", p.sizeLength);
    if (p.indexLength != 0)
        writeUnsigned(writer, "indexLength", p.indexLength);
    if (p.indexDeltaLength != 0)
        writeUnsigned(writer, "indexDeltaLength", p.indexDeltaLength);
    if (p.constantDuration != 0)
        writeUnsigned(writer, "constantDuration", p.constantDuration);
}

bool MediaCodecAac::matches(const MediaCodec *a, const MediaCodec *b) const
{
    // The kind is taken from a alone. LATM codecs match only with equal object, and mpeg4-generic
    // pairs always match.
    if (a->m_kind == MediaCodec::KIND_MP4A_LATM)
        return a->m_parameters.aac.object == b->m_parameters.aac.object;
    return true;
}

// ---- G.722.1 ------------------------------------------------------------

void MediaCodecG7221::setDefaults(MediaCodec *) const {}

bool MediaCodecG7221::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                                uint32_t valueLength) const
{
    // bitrate is the only G.722.1 parameter stored. A value that descriptionParseU32 refuses fails
    // the parameter.
    if (is(name, nameLength, "bitrate"))
        return descriptionParseU32(&codec->m_parameters.g7221.bitrate, value, valueLength);
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown g.722.1 FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecG7221::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    // bitrate is written even when it is 0, unlike the optional AAC fields.
    writeUnsigned(writer, "bitrate", codec->m_parameters.g7221.bitrate);
}

bool MediaCodecG7221::matches(const MediaCodec *a, const MediaCodec *b) const
{
    return a->m_parameters.g7221.bitrate == b->m_parameters.g7221.bitrate;
}

// ---- G.729 --------------------------------------------------------------

void MediaCodecG729::setDefaults(MediaCodec *codec) const
{
    // annexb defaults to on, so a codec that never sees an annexb parameter is written as yes.
    codec->m_parameters.g729.annexb = 1;
}

bool MediaCodecG729::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    if (is(name, nameLength, "annexb")) {
        // Only yes and no are valid. Any other value fails.
        if (valueIs(value, valueLength, "yes"))
            codec->m_parameters.g729.annexb = 1;
        else if (valueIs(value, valueLength, "no"))
            codec->m_parameters.g729.annexb = 0;
        else
            return false;
        return true;
    }
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown g.729 FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecG729::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    writeText(writer, "annexb", codec->m_parameters.g729.annexb ? "yes" : "no");
}

void MediaCodecG729::merge(MediaCodec *into, const MediaCodec *from) const
{
    // A logical AND: annexb survives only when both codecs have it. Example: 1 merged with 0 gives
    // 0.
    into->m_parameters.g729.annexb = into->m_parameters.g729.annexb && from->m_parameters.g729.annexb ? 1 : 0;
}

// ---- Speex --------------------------------------------------------------

void MediaCodecSpeex::setDefaults(MediaCodec *) const {}

bool MediaCodecSpeex::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                                uint32_t valueLength) const
{
    MediaCodec::SpeexParameters &p = codec->m_parameters.speex;
    if (is(name, nameLength, "vbr")) {
        // vbr maps on to 1, off to 0 and vad to 2. Other values fail.
        if (valueIs(value, valueLength, "on"))
            p.vbr = 1;
        else if (valueIs(value, valueLength, "off"))
            p.vbr = 0;
        else if (valueIs(value, valueLength, "vad"))
            p.vbr = 2;
        else
            return false;
        return true;
    }
    if (is(name, nameLength, "cng")) {
        // Unlike vbr, an unrecognised cng value is accepted and leaves cng unchanged.
        if (valueIs(value, valueLength, "on"))
            p.cng = 1;
        else if (valueIs(value, valueLength, "off"))
            p.cng = 0;
        return true;
    }
    if (is(name, nameLength, "mode"))
        return true;
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown Speex FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecSpeex::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::SpeexParameters &p = codec->m_parameters.speex;
    // vbr off (0) is not written, and cng is written only when on.
    if (p.vbr == 1)
        writeText(writer, "vbr", "on");
    else if (p.vbr == 2)
        writeText(writer, "vbr", "vad");
    if (p.cng)
        writeText(writer, "cng", "on");
}

// ---- Opus ---------------------------------------------------------------

void MediaCodecOpus::setDefaults(MediaCodec *codec) const
{
    MediaCodec::OpusParameters &p = codec->m_parameters.opus;
    // The defaults are 48000 Hz for both rates and ptime 20 within 3..120. 0xFFFFFFFF marks
    // maxaveragebitrate as not stated.
    p.maxPlaybackRate = 48000;
    p.spropMaxCaptureRate = 48000;
    p.maxPtime = 120;
    p.ptime = 20;
    p.minPtime = 3;
    p.maxAverageBitrate = 0xFFFFFFFFu;
}

bool MediaCodecOpus::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::OpusParameters &p = codec->m_parameters.opus;
    // This flag is set on every call, before the name is checked, so even an unknown name marks
    // the codec as having parameters.
    p.parametersSeen = 1;
    struct NumberField {
        const char *name;
        uint32_t *field;
    } numbers[] = {
        {"maxplaybackrate", &p.maxPlaybackRate}, {"sprop-maxcapturerate", &p.spropMaxCaptureRate},
        {"maxptime", &p.maxPtime},               {"ptime", &p.ptime},
        {"minptime", &p.minPtime},               {"maxaveragebitrate", &p.maxAverageBitrate},
    };
    // Numeric names go through descriptionParseU32 and may fail. Flag names below never fail.
    for (const NumberField &n : numbers)
        if (is(name, nameLength, n.name))
            return descriptionParseU32(n.field, value, valueLength);
    struct FlagField {
        const char *name;
        uint8_t *field;
    } flags[] = {
        {"stereo", &p.stereo}, {"sprop-stereo", &p.spropStereo}, {"cbr", &p.cbr},
        {"useinbandfec", &p.useInbandFec}, {"usedtx", &p.useDtx},
    };
    for (const FlagField &f : flags) {
        if (is(name, nameLength, f.name)) {
            *f.field = valueIs(value, valueLength, "1") ? 1 : 0;
            return true;
        }
    }
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown Opus FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecOpus::writeFmtp(MediaCodec::ParameterWriter &, const MediaCodec *) const {}

// ---- iSAC ---------------------------------------------------------------

void MediaCodecIsac::setDefaults(MediaCodec *) const {}

bool MediaCodecIsac::parseFmtp(MediaCodec *, const char *name, uint32_t nameLength, const char *, uint32_t) const
{
    if (is(name, nameLength, "maxbitrate") || is(name, nameLength, "ibitrate"))
        return true;
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown ISAC FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecIsac::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::IsacParameters &p = codec->m_parameters.isac;
    // Writes maxbitrate and then ibitrate, each only when it is nonzero.
    if (p.maxBitrate != 0)
        writeUnsigned(writer, "maxbitrate", p.maxBitrate);
    if (p.ibitrate != 0)
        writeUnsigned(writer, "ibitrate", p.ibitrate);
}

// ---- telephone-event ----------------------------------------------------

namespace {
// Events 0..15 fit the 16-bit set. A lone event 16 is accepted but dropped, and 17 or above fails.
// Ranges may reach 255 but are cut at 15.
constexpr uint32_t DTMF_EVENT_COUNT = 16;     // events 0..15 fit the set
constexpr uint32_t DTMF_MAX_SINGLE_EVENT = 16; // a lone event above this fails
} // namespace

void MediaCodecDtmf::setDefaults(MediaCodec *codec) const
{
    // The default is every event 0..15 (0xFFFF), marked as stated so that it gets written.
    codec->m_parameters.dtmf.events = 0xFFFF;
    codec->m_parameters.dtmf.eventsStated = 1;
}

bool MediaCodecDtmf::parseFmtp(MediaCodec *codec, const char *, uint32_t, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::DtmfParameters &p = codec->m_parameters.dtmf;
    // The name is ignored and the set is cleared first, so the list replaces the default. A
    // failure partway through returns false and keeps the events parsed so far.
    p.events = 0;
    p.eventsStated = 1;
    uint32_t start = 0;
    // The test uses <=, so an empty item after a trailing comma, or an empty value, is still
    // parsed as an item.
    while (start <= valueLength) {
        uint32_t end = start;
        while (end < valueLength && value[end] != ',')
            ++end;
        const char *item = value + start;
        uint32_t itemLength = end - start;
        const char *hyphen = static_cast<const char *>(std::memchr(item, '-', itemLength));
        if (hyphen != nullptr) {
            uint8_t first, last;
            // Example "0-11": firstLength is 1, first is 0 and last is 11, so bits 0..11 are set
            // and events becomes 0x0FFF. A reversed range such as 5-3 sets nothing and still
            // succeeds.
            uint32_t firstLength = static_cast<uint32_t>(hyphen - item);
            if (!descriptionParseU8(&first, item, firstLength) ||
                !descriptionParseU8(&last, hyphen + 1, itemLength - firstLength - 1))
                return false;
            // An int counter: a range ending at 255 must still end.
            for (int event = first; event <= last && event < static_cast<int>(DTMF_EVENT_COUNT); ++event)
                p.events = static_cast<uint16_t>(p.events | (1u << event));
        } else {
            uint8_t event;
            if (!descriptionParseU8(&event, item, itemLength) || event > DTMF_MAX_SINGLE_EVENT)
                return false;
            if (event < DTMF_EVENT_COUNT)
                p.events = static_cast<uint16_t>(p.events | (1u << event));
        }
        // This steps past the comma. For the last item, end equals valueLength, so start becomes
        // valueLength+1 and the loop stops.
        start = end + 1;
    }
    return true;
}

void MediaCodecDtmf::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::DtmfParameters &p = codec->m_parameters.dtmf;
    // Nothing is written unless events were stated. A stated but empty set writes an empty value.
    if (!p.eventsStated)
        return;
    char text[64];
    TextBuffer buffer(text, sizeof text);
    uint32_t event = 0;
    bool first = true;
    // Consecutive set bits are folded into runs. Example: 0xFFFF gives "0-15", and bits 0..11 plus
    // 13 give "0-11,13". At most 16 two-digit numbers with separators fit in the 64-byte buffer.
    while (event < DTMF_EVENT_COUNT) {
        if ((p.events & (1u << event)) == 0) {
            ++event;
            continue;
        }
        uint32_t last = event;
        while (last + 1 < DTMF_EVENT_COUNT && (p.events & (1u << (last + 1))) != 0)
            ++last;
        if (!first)
            buffer.writeChar(',');
        first = false;
        if (last > event)
            buffer.printf("%u-%u", event, last);
        else
            buffer.printf("%u", event);
        event = last + 1;
    }
    writer.writeValue(buffer.text(), buffer.length());
}
