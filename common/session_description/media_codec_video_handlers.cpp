// Format-parameter handlers of the video kinds and of X-BW, with the H.264
// and H.265 level tables.
#include "common/session_description/media_codec_handlers.h"

#include <cstring>

#include "common/session_description/description_text.h"
#include "common/text_utils/wq_printf/text_buffer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

// level_idc, MaxMBPS, MaxFS, MaxDpbMbs, MaxBR (bit/s), MaxCPB
const H264LevelLimits H264_LEVELS[H264_LEVEL_COUNT] = {
    {10, 1485, 99, 396, 64000, 175},
    {11, 3000, 396, 900, 192000, 500},
    {12, 6000, 396, 2376, 384000, 1000},
    {13, 11880, 396, 2376, 768000, 2000},
    {20, 11880, 396, 2376, 2000000, 2000},
    {21, 19800, 792, 4752, 4000000, 4000},
    {22, 20250, 1620, 8100, 4000000, 4000},
    {30, 40500, 1620, 8100, 10000000, 10000},
    {31, 108000, 3600, 18000, 14000000, 14000},
    {32, 216000, 5120, 20480, 20000000, 20000},
    {40, 245760, 8192, 32768, 20000000, 25000},
    {41, 245760, 8192, 32768, 50000000, 62500},
    {42, 522240, 8704, 34816, 50000000, 62500},
    {50, 589824, 22080, 110400, 135000000, 135000},
    {51, 983040, 36864, 184320, 240000000, 240000},
    {52, 2073600, 36864, 184320, 240000000, 240000},
};

// level x 10, MaxLumaPs, MaxLumaSr
const H265LevelLimits H265_LEVELS[H265_LEVEL_COUNT] = {
    {10, 36864, 552960},       {20, 122880, 3686400},      {21, 245760, 7372800},
    {30, 552960, 16588800},    {31, 983040, 33177600},     {40, 2228224, 66846720},
    {41, 2228224, 133693440},  {50, 8912896, 267386880},   {51, 8912896, 534773760},
    {52, 8912896, 1069547520}, {60, 35651584, 1069547520}, {61, 35651584, 2139095040},
    {62, 35651584, 4278190080u},
};

// Each entry's position is the profile index: parseFmtp stores the index of the matching code, and
// writeFmtp writes the code at that index back, so reordering entries would change what stored
// profiles mean.
const char *const H264_PROFILE_CODES[H264_PROFILE_COUNT] = {"2C", "42", "4D", "58", "64", "6E", "7A", "F4"};

namespace {

// Parsed maxbr is multiplied by this unit and kept in bit/s, and writeFmtp divides by it again, so
// maxbr=640 is stored as 64000 and written back as 640.
constexpr uint32_t MAXBR_UNIT_H26X = 100;   // H.261 / H.263 maxbr is in units of 100 bit/s
constexpr uint32_t MAXBR_UNIT_H264 = 1000;  // H.264 / H.265 max-br is in kbit/s

// Compares ignoring case against a NUL-terminated literal; because the lengths must be equal, a
// null name of length 0 matches none of the non-empty names used here.
bool is(const char *name, uint32_t nameLength, const char *expected)
{
    return MediaCodecInternal::nameEquals(name, nameLength, expected, static_cast<uint32_t>(std::strlen(expected)));
}

void writeUnsigned(MediaCodec::ParameterWriter &writer, const char *name, uint32_t value)
{
    writer.writeUnsigned(name, static_cast<uint32_t>(std::strlen(name)), value);
}

// out is written only after a successful parse, so a malformed value leaves the stored field as it
// was.
bool parseScaled(uint32_t *out, const char *value, uint32_t length, uint32_t scale)
{
    uint32_t number;
    if (!descriptionParseU32(&number, value, length))
        return false;
    // A value too large for bits per second saturates rather than wraps.
    *out = descriptionSaturatingMultiply(number, scale);
    return true;
}

// Exactly one digit from 0 to 2 is accepted; "3", "01" or an empty value is refused, and out is
// left unchanged.
bool parsePacketizationMode(uint32_t *out, const char *value, uint32_t length)
{
    if (length != 1 || value[0] < '0' || value[0] > '2')
        return false;
    *out = static_cast<uint32_t>(value[0] - '0');
    return true;
}

// Reads exactly two hex characters; the caller must guarantee both are readable, which the
// six-character check in the H.264 parser provides.
bool parseHexByte(uint8_t *out, const char *text)
{
    uint32_t value;
    if (!descriptionParseHexU32(&value, text, 2))
        return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

} // namespace

// ---- H.261 --------------------------------------------------------------

void MediaCodecH261::setDefaults(MediaCodec *) const {}

// Known names are parsed into the H.261 part of the parameter union; a malformed value of a known
// name refuses the parameter, while "d" and unknown names are accepted without storing anything.
bool MediaCodecH261::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::H261Parameters &p = codec->m_parameters.h261;
    if (is(name, nameLength, "qcif"))
        return descriptionParseU8(&p.qcif, value, valueLength);
    if (is(name, nameLength, "cif"))
        return descriptionParseU8(&p.cif, value, valueLength);
    if (is(name, nameLength, "d"))
        return true;
    if (is(name, nameLength, "maxbr"))
        return parseScaled(&p.maxBr, value, valueLength, MAXBR_UNIT_H26X);
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown H.261 FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

// Zero means absent, so only picture sizes that were set and a non-zero bit rate are written, the
// bit rate back in units of 100 bit/s.
void MediaCodecH261::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::H261Parameters &p = codec->m_parameters.h261;
    if (p.qcif != 0)
        writeUnsigned(writer, "qcif", p.qcif);
    if (p.cif != 0)
        writeUnsigned(writer, "cif", p.cif);
    if (p.maxBr != 0)
        writeUnsigned(writer, "maxbr", p.maxBr / MAXBR_UNIT_H26X);
}

// ---- H.263 --------------------------------------------------------------

void MediaCodecH263::setDefaults(MediaCodec *) const {}

bool MediaCodecH263::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::H263Parameters &p = codec->m_parameters.h263;
    // A parameter without "=" arrives as a null name with both lengths 0 and is accepted without
    // effect.
    if (nameLength == 0 && valueLength == 0)
        return true;
    // Binds each picture-size name to the byte it fills, so one loop handles all five sizes.
    struct Interval {
        const char *name;
        uint8_t *field;
    } intervals[] = {{"sqcif", &p.sqcif}, {"qcif", &p.qcif}, {"cif", &p.cif}, {"cif4", &p.cif4}, {"cif16", &p.cif16}};
    for (const Interval &i : intervals)
        if (is(name, nameLength, i.name))
            return descriptionParseU8(i.field, value, valueLength);
    if (is(name, nameLength, "maxbr"))
        return parseScaled(&p.maxBr, value, valueLength, MAXBR_UNIT_H26X);
    // custom takes "width,height,interval"; for "352,288,2" the first comma gives firstLength 3,
    // restLength becomes 5, the second comma gives secondLength 3, and the interval is the last
    // character.
    if (is(name, nameLength, "custom")) {
        const char *comma1 = static_cast<const char *>(std::memchr(value, ',', valueLength));
        if (comma1 == nullptr)
            return false;
        uint32_t firstLength = static_cast<uint32_t>(comma1 - value);
        const char *rest = comma1 + 1;
        uint32_t restLength = valueLength - firstLength - 1;
        const char *comma2 = static_cast<const char *>(std::memchr(rest, ',', restLength));
        if (comma2 == nullptr)
            return false;
        uint32_t secondLength = static_cast<uint32_t>(comma2 - rest);
        MediaCodec::H263Custom custom;
        // Parsed into a local first, so a malformed triple leaves the stored list untouched.
        if (!descriptionParseU32(&custom.width, value, firstLength) ||
            !descriptionParseU32(&custom.height, rest, secondLength) ||
            !descriptionParseU32(&custom.interval, comma2 + 1, restLength - secondLength - 1))
            return false;
        // A full list drops the entry with a message, but the parameter still counts as accepted.
        if (p.customCount >= MediaCodec::H263_MAX_CUSTOM) {
            wq_printf("Run out of custom resolution space for H.263\n");
            return true;
        }
        p.custom[p.customCount++] = custom;
        return true;
    }
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown H.263 FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecH263::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::H263Parameters &p = codec->m_parameters.h263;
    if (p.sqcif != 0)
        writeUnsigned(writer, "sqcif", p.sqcif);
    if (p.qcif != 0)
        writeUnsigned(writer, "qcif", p.qcif);
    if (p.cif != 0)
        writeUnsigned(writer, "cif", p.cif);
    if (p.cif4 != 0)
        writeUnsigned(writer, "cif4", p.cif4);
    if (p.cif16 != 0)
        writeUnsigned(writer, "cif16", p.cif16);
    // Clamped so that a count above H263_MAX_CUSTOM never reads past the array.
    uint32_t count = p.customCount <= MediaCodec::H263_MAX_CUSTOM ? p.customCount : MediaCodec::H263_MAX_CUSTOM;
    for (uint32_t i = 0; i < count; ++i) {
        // Three 32-bit decimals and two commas need at most 32 characters plus the terminator.
        char text[48];
        TextBuffer buffer(text, sizeof text);
        buffer.printf("%u,%u,%u", p.custom[i].width, p.custom[i].height, p.custom[i].interval);
        writer.writeText("custom", 6, buffer.text(), buffer.length());
    }
    // Names are compared ignoring case when read, so this spelling parses back through the maxbr
    // branch.
    if (p.maxBr != 0)
        writeUnsigned(writer, "maxBr", p.maxBr / MAXBR_UNIT_H26X);
}

// ---- H.264 --------------------------------------------------------------

void MediaCodecH264::setDefaults(MediaCodec *) const {}

bool MediaCodecH264::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::H264Parameters &p = codec->m_parameters.h264;
    // Six hex characters: a two-character profile code, the constraint byte kept as profileIop,
    // and level_idc; for a value ending in "e01f", iop is 0xe0 and level_idc 0x1f = 31, which
    // selects the level 3.1 row (MaxMBPS 108000, MaxFS 3600).
    if (is(name, nameLength, "profile-level-id")) {
        if (valueLength != 6)
            return false;
        // H264_PROFILE_COUNT marks that no code matched.
        uint32_t profile = H264_PROFILE_COUNT;
        // RFC 6184 hexadecimal may be written in either case.
        for (uint32_t i = 0; i < H264_PROFILE_COUNT; ++i)
            if (descriptionNameEquals(value, 2, H264_PROFILE_CODES[i], 2))
                profile = i;
        uint8_t iop, levelIdc;
        if (profile == H264_PROFILE_COUNT || !parseHexByte(&iop, value + 2) || !parseHexByte(&levelIdc, value + 4))
            return false;
        // Level 1b and any level_idc missing from the table refuse the parameter; all checks come
        // before any assignment, so p is untouched on refusal.
        const H264LevelLimits *level = nullptr;
        for (const H264LevelLimits &row : H264_LEVELS)
            if (row.levelIdc == levelIdc)
                level = &row;
        if (level == nullptr)
            return false;
        // The level's limits overwrite the max-* fields, so a max-fs or max-br read earlier in the
        // same parameter list is lost, while one read later raises the limit.
        p.profile = profile;
        p.profileIop = iop;
        p.maxMbps = level->maxMbps;
        p.maxFs = level->maxFs;
        p.maxDpb = level->maxDpbMbs;
        p.maxBr = level->maxBr;
        p.maxCpb = level->maxCpb;
        return true;
    }
    struct NumberField {
        const char *name;
        uint32_t *field;
    } numbers[] = {{"max-mbps", &p.maxMbps}, {"max-fs", &p.maxFs},       {"max-cpb", &p.maxCpb},
                   {"max-dpb", &p.maxDpb},   {"max-smbps", &p.maxSmbps}, {"max-fps", &p.maxFps}};
    for (const NumberField &n : numbers)
        if (is(name, nameLength, n.name))
            return descriptionParseU32(n.field, value, valueLength);
    // max-br is given in kbit/s and kept in bit/s, saturating when too large.
    if (is(name, nameLength, "max-br"))
        return parseScaled(&p.maxBr, value, valueLength, MAXBR_UNIT_H264);
    if (is(name, nameLength, "packetization-mode"))
        return parsePacketizationMode(&p.packetizationMode, value, valueLength);
    // Known parameters with no stored field: accepted silently, without the unknown-name message.
    static const char *const IGNORED[] = {"redundant-pic-cap",   "sprop-parameter-sets", "parameter-add",
                                          "sprop-interleaving-depth", "sprop-deint-buf-req", "dein-buf-cap",
                                          "sprop-init-buf-time", "sprop-max-don-diff",   "max-rcmd-nalu-size",
                                          "sif",                 "cif",                  "qcif",
                                          "bitrate",             "level-asymmetry-allowed"};
    for (const char *ignored : IGNORED)
        if (is(name, nameLength, ignored))
            return true;
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown H.264 parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecH264::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::H264Parameters &p = codec->m_parameters.h264;
    // The highest level whose limits the codec meets, scanning upwards from
    // level 1.1 and stopping at the first row it does not meet.
    const H264LevelLimits *chosen = &H264_LEVELS[0];
    // Index 0 is the floor: level 1.0 is chosen even when the codec is below its limits. With
    // maxMbps 108000, maxFs 3600, maxDpb 18000, maxBr 14000000 and maxCpb 14000, row 3.2 fails and
    // 3.1 is chosen.
    for (uint32_t i = 1; i < H264_LEVEL_COUNT; ++i) {
        const H264LevelLimits &row = H264_LEVELS[i];
        if (row.maxMbps > p.maxMbps || row.maxFs > p.maxFs || row.maxDpbMbs > p.maxDpb || row.maxBr > p.maxBr ||
            row.maxCpb > p.maxCpb)
            break;
        chosen = &row;
    }
    // Two code characters, or "XX" for an out-of-range profile, plus four hex digits and the
    // terminator fit easily in 16 bytes; hex is written in lower case, which the parser accepts.
    char text[16];
    TextBuffer buffer(text, sizeof text);
    buffer.printf("%s%02x%02x", p.profile < H264_PROFILE_COUNT ? H264_PROFILE_CODES[p.profile] : "XX",
                  p.profileIop, chosen->levelIdc);
    writer.writeText("profile-level-id", 16, buffer.text(), buffer.length());
    // Only limits above the chosen level are written, since a reader fills in the rest from the
    // level, as parseFmtp does.
    if (p.maxMbps > chosen->maxMbps)
        writeUnsigned(writer, "max-mbps", p.maxMbps);
    if (p.maxFs > chosen->maxFs)
        writeUnsigned(writer, "max-fs", p.maxFs);
    if (p.maxCpb > chosen->maxCpb)
        writeUnsigned(writer, "max-cpb", p.maxCpb);
    if (p.maxDpb > chosen->maxDpbMbs)
        writeUnsigned(writer, "max-dpb", p.maxDpb);
    // Converted back to kbit/s for writing.
    if (p.maxBr > chosen->maxBr)
        writeUnsigned(writer, "max-br", p.maxBr / MAXBR_UNIT_H264);
    if (p.maxSmbps != 0)
        writeUnsigned(writer, "max-smbps", p.maxSmbps);
    if (p.maxFps != 0)
        writeUnsigned(writer, "max-fps", p.maxFps);
    if (p.packetizationMode != 0)
        writeUnsigned(writer, "packetization-mode", p.packetizationMode);
}

// Levels and limits play no part: two H.264 codecs match when profile and packetization mode
// agree.
bool MediaCodecH264::matches(const MediaCodec *a, const MediaCodec *b) const
{
    return a->m_parameters.h264.profile == b->m_parameters.h264.profile &&
           a->m_parameters.h264.packetizationMode == b->m_parameters.h264.packetizationMode;
}

// ---- X-H264UC -----------------------------------------------------------

void MediaCodecH264UC::setDefaults(MediaCodec *codec) const
{
    // This kind starts in packetization mode 1 unless a parameter changes it.
    codec->m_parameters.h264uc.packetizationMode = 1;
}

bool MediaCodecH264UC::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                                 uint32_t valueLength) const
{
    // Only packetization-mode is read; every other name is accepted silently, without a message.
    if (is(name, nameLength, "packetization-mode"))
        return parsePacketizationMode(&codec->m_parameters.h264uc.packetizationMode, value, valueLength);
    return true;
}

void MediaCodecH264UC::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *) const
{
    // Fixed values are written whatever mode the codec holds.
    writeUnsigned(writer, "packetization-mode", 1);
    writer.writeText("mst-mode", 8, "NI-TC", 5);
}

bool MediaCodecH264UC::matches(const MediaCodec *a, const MediaCodec *b) const
{
    return a->m_parameters.h264uc.packetizationMode == b->m_parameters.h264uc.packetizationMode;
}

// ---- H.265 --------------------------------------------------------------

void MediaCodecH265::setDefaults(MediaCodec *) const {}

bool MediaCodecH265::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                               uint32_t valueLength) const
{
    MediaCodec::H265Parameters &p = codec->m_parameters.h265;
    // level-id is 30 times the level; for 93, 93 % 3 == 0 and row 31 gives 31 * 3 == 93, setting
    // maxLps 983040 and maxLsr 33177600. A value not divisible by 3 or not in the table is
    // refused.
    if (is(name, nameLength, "level-id")) {
        uint32_t levelId;
        if (!descriptionParseU32(&levelId, value, valueLength) || levelId % 3 != 0)
            return false;
        // level-id is 30 times the level; the table holds 10 times it.
        for (const H265LevelLimits &row : H265_LEVELS) {
            if (row.level10 * 3 == levelId) {
                p.maxLps = row.maxLumaPs;
                p.maxLsr = row.maxLumaSr;
                return true;
            }
        }
        return false;
    }
    // As with H.264, a level-id read later overwrites max-lps and max-lsr read before it.
    if (is(name, nameLength, "max-lps"))
        return descriptionParseU32(&p.maxLps, value, valueLength);
    if (is(name, nameLength, "max-lsr"))
        return descriptionParseU32(&p.maxLsr, value, valueLength);
    if (is(name, nameLength, "profile-space"))
        return descriptionParseU32(&p.profileSpace, value, valueLength);
    if (is(name, nameLength, "max-br"))
        return parseScaled(&p.maxBr, value, valueLength, MAXBR_UNIT_H264);
    if (is(name, nameLength, "packetization-mode"))
        return parsePacketizationMode(&p.packetizationMode, value, valueLength);
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown H.265 parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecH265::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    const MediaCodec::H265Parameters &p = codec->m_parameters.h265;
    // The rows rise in both limits, so the last row within both is the highest level the codec
    // meets; chosen stays null when the codec is below level 1.
    const H265LevelLimits *chosen = nullptr;
    for (const H265LevelLimits &row : H265_LEVELS)
        if (row.maxLumaPs <= p.maxLps && row.maxLumaSr <= p.maxLsr)
            chosen = &row;
    // With maxLps 983040 and maxLsr 40000000, level 4 needs 2228224, so 3.1 is chosen: level-id 93
    // is written and, since maxLsr differs from 33177600, max-lsr 40000000 too. Without a level
    // both raw limits are written.
    if (chosen != nullptr) {
        writeUnsigned(writer, "level-id", chosen->level10 * 3);
        if (p.maxLsr != chosen->maxLumaSr)
            writeUnsigned(writer, "max-lsr", p.maxLsr);
    } else {
        writeUnsigned(writer, "max-lsr", p.maxLsr);
    }
    if (chosen == nullptr || p.maxLps != chosen->maxLumaPs)
        writeUnsigned(writer, "max-lps", p.maxLps);
    if (p.maxFps != 0)
        writeUnsigned(writer, "max-fps", p.maxFps);
    // Converted back to kbit/s for writing.
    if (p.maxBr != 0)
        writeUnsigned(writer, "max-br", p.maxBr / MAXBR_UNIT_H264);
    if (p.profileSpace != 0)
        writeUnsigned(writer, "profile-space", p.profileSpace);
    if (p.packetizationMode != 0)
        writeUnsigned(writer, "packetization-mode", p.packetizationMode);
}

bool MediaCodecH265::matches(const MediaCodec *a, const MediaCodec *b) const
{
    // Only packetization mode decides whether two H.265 codecs match.
    return a->m_parameters.h265.packetizationMode == b->m_parameters.h265.packetizationMode;
}

// ---- X-BW ---------------------------------------------------------------

void MediaCodecBw::setDefaults(MediaCodec *) const {}

bool MediaCodecBw::parseFmtp(MediaCodec *codec, const char *name, uint32_t nameLength, const char *value,
                             uint32_t valueLength) const
{
    if (is(name, nameLength, "mtu")) {
        // Any value that descriptionTextIs does not match to "enabled", including "disabled",
        // clears the flag.
        codec->m_parameters.bw.mtu = descriptionTextIs(value, valueLength, "enabled") ? 1 : 0;
        return true;
    }
    // Unhandled here (optional by nature): left out, never fatal.
    wq_printf("Unknown Bandwidth estimation FMTP parameter '%*.*s'\n", nameLength, nameLength, name);
    return true;
}

void MediaCodecBw::writeFmtp(MediaCodec::ParameterWriter &writer, const MediaCodec *codec) const
{
    // The flag is always written, as either "enabled" or "disabled".
    const char *state = codec->m_parameters.bw.mtu ? "enabled" : "disabled";
    writer.writeText("mtu", 3, state, static_cast<uint32_t>(std::strlen(state)));
}

void MediaCodecBw::merge(MediaCodec *into, const MediaCodec *from) const
{
    // The result stays enabled only when both sides enable it.
    into->m_parameters.bw.mtu = into->m_parameters.bw.mtu && from->m_parameters.bw.mtu ? 1 : 0;
}
