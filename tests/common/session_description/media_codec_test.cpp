/*
 * Exercises MediaCodec through small helpers. Each test builds a codec from a payload type or an
 * encoding name, then feeds it fmtp parameters one name/value pair at a time through parseFmtp. It
 * reads back either the codec's public fields or the fmtp text that writeFmtp emits through
 * JoiningWriter. Codecs live in CodecPtr, so MediaCodec::destroy runs when they go out of scope.
 * The cases cover static payload type defaults, engine selection, H.264 level handling, parameter
 * validation and saturation, matching, merging and cloning, and the canary check in destroy.
 */
#include "common/session_description/media_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Joins the parameters a codec writes as "name=value;..." (a value without a
// name alone), the way an fmtp line carries them.
class JoiningWriter : public MediaCodec::ParameterWriter {
public:
    // Every override funnels into add, so output order is exactly the order in which writeFmtp
    // calls the writer.
    void writeValue(const char *text, uint32_t length) override { add(std::string(text, length)); }
    void writeUnsigned(const char *name, uint32_t nameLength, uint32_t value) override
    {
        add(std::string(name, nameLength) + "=" + std::to_string(value));
    }
    void writeText(const char *name, uint32_t nameLength, const char *text, uint32_t length) override
    {
        add(std::string(name, nameLength) + "=" + std::string(text, length));
    }
    std::string text;

private:
    // The first parameter gets no separator, so a codec that writes nothing yields "" and one that
    // writes a single parameter yields no stray ";".
    void add(const std::string &parameter) { text += (text.empty() ? "" : ";") + parameter; }
};

// Lets std::unique_ptr release codecs through MediaCodec::destroy rather than delete, so the
// destroy path runs in every test.
struct CodecDeleter {
    void operator()(MediaCodec *codec) const { MediaCodec::destroy(codec); }
};
using CodecPtr = std::unique_ptr<MediaCodec, CodecDeleter>;

// Payload type 96 has no static defaults (kind unknown, rate and channels 0), so kind and rate
// come only from the name; a clockRate of 0 keeps whatever rate the name set.
CodecPtr codecNamed(const char *name, uint32_t clockRate = 0)
{
    CodecPtr codec(MediaCodec::create(96));
    codec->setEncodingName(name, static_cast<uint32_t>(std::strlen(name)));
    if (clockRate != 0)
        codec->m_clockRate = clockRate;
    return codec;
}

// A null name is passed with length 0; telephone-event lists are parsed this way, as a bare value
// with no parameter name.
bool fmtp(MediaCodec *codec, const char *name, const char *value)
{
    return codec->parseFmtp(name, name ? static_cast<uint32_t>(std::strlen(name)) : 0, value,
                            static_cast<uint32_t>(std::strlen(value)));
}

std::string written(const MediaCodec *codec)
{
    JoiningWriter writer;
    codec->writeFmtp(writer);
    return writer.text;
}

// Payload types not in the static table, such as 96 and 255, leave kind unknown with zero rate and
// channels; video kinds get 90000 and channel count 0.
TEST(MediaCodecTest, StaticPayloadTypesSetKindAndDefaults)
{
    struct Case {
        uint8_t payloadType;
        MediaCodec::Kind kind;
        uint32_t clockRate;
        uint32_t channels;
    } cases[] = {
        {0, MediaCodec::KIND_PCMU, 8000, 1}, {8, MediaCodec::KIND_PCMA, 8000, 1},
        {9, MediaCodec::KIND_G722, 8000, 1}, {18, MediaCodec::KIND_G729, 8000, 1},
        {31, MediaCodec::KIND_H261, 90000, 0}, {34, MediaCodec::KIND_H263, 90000, 0},
        {96, MediaCodec::KIND_UNKNOWN, 0, 0}, {255, MediaCodec::KIND_UNKNOWN, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payloadType);
        CodecPtr codec(MediaCodec::create(c.payloadType));
        EXPECT_EQ(codec->m_kind, c.kind);
        EXPECT_EQ(codec->m_clockRate, c.clockRate);
        EXPECT_EQ(codec->m_channels, c.channels);
    }
}

TEST(MediaCodecTest, EncodingNamesIgnoreCase)
{
    CodecPtr codec = codecNamed("h264");
    EXPECT_EQ(codec->m_kind, MediaCodec::KIND_H264);
    // The stored name is the canonical spelling, not the text passed in: "h264" reads back as
    // "H264" and also sets the 90000 clock rate.
    EXPECT_STREQ(codec->encodingName(), "H264");
    EXPECT_EQ(codec->m_clockRate, 90000u);
    codec->setEncodingName("OPUS", 4);
    EXPECT_EQ(codec->m_kind, MediaCodec::KIND_OPUS);
    codec->setEncodingName("no-such-codec", 13);
    EXPECT_EQ(codec->m_kind, MediaCodec::KIND_UNKNOWN);
    codec->setEncodingName("H26", 3); // a prefix is not a name
    EXPECT_EQ(codec->m_kind, MediaCodec::KIND_UNKNOWN);
}

// The engine depends on both name and clock rate; a rate with no row, such as G7221 at 24000 or
// speex at 44100, makes engineName return false.
TEST(MediaCodecTest, EngineNames)
{
    struct Case {
        const char *name;
        uint32_t clockRate;
        const char *engine; // null: no engine
    } cases[] = {
        {"G7221", 16000, "g7221"}, {"G7221", 32000, "g7221c"}, {"G7221", 24000, nullptr},
        {"speex", 8000, "speex_nb"}, {"speex", 32000, "speex_uwb"}, {"speex", 44100, nullptr},
        {"isac", 32000, "isac_swb"}, {"opus", 0, "opus"},          {"telephone-event", 0, "rfc2833"},
        {"G723", 0, nullptr},      {"VP8", 0, "webm"},             {"X-BW", 0, nullptr},
        {"H264", 0, "h264"},       {"zelto-whiteboard", 0, "z-wb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "/" + std::to_string(c.clockRate));
        CodecPtr codec = codecNamed(c.name, c.clockRate);
        char engine[16];
        // engineName reports through its return value whether an engine exists; engine is compared
        // only when one is expected.
        EXPECT_EQ(codec->engineName(engine, sizeof engine), c.engine != nullptr);
        if (c.engine != nullptr) {
            EXPECT_STREQ(engine, c.engine);
        }
    }
    CodecPtr high = codecNamed("H264");
    // An fmtp parameter can change the engine: this profile-level-id moves H264 from "h264" to
    // "h264hp".
    ASSERT_TRUE(fmtp(high.get(), "profile-level-id", "640028"));
    char engine[16];
    ASSERT_TRUE(high->engineName(engine, sizeof engine));
    EXPECT_STREQ(engine, "h264hp");
    EXPECT_FALSE(high->engineName(engine, 7)); // below the minimum capacity

    CodecPtr latm = codecNamed("MP4A-LATM");
    // Likewise for MP4A-LATM, the object parameter 23 selects "aac_ld" instead of the name's
    // default.
    ASSERT_TRUE(fmtp(latm.get(), "object", "23"));
    ASSERT_TRUE(latm->engineName(engine, sizeof engine));
    EXPECT_STREQ(engine, "aac_ld");
}

TEST(MediaCodecTest, H264ProfileLevelIdSetsLevelLimits)
{
    CodecPtr codec = codecNamed("H264");
    ASSERT_TRUE(fmtp(codec.get(), "profile-level-id", "42e01f"));
    // One valid profile-level-id fills the profile, the profile-iop byte and all five level limits
    // together.
    const MediaCodec::H264Parameters &p = codec->m_parameters.h264;
    EXPECT_EQ(p.profile, 1u); // "42"
    EXPECT_EQ(p.profileIop, 0xe0);
    EXPECT_EQ(p.maxMbps, 108000u);
    EXPECT_EQ(p.maxFs, 3600u);
    EXPECT_EQ(p.maxDpb, 18000u);
    EXPECT_EQ(p.maxBr, 14000000u);
    EXPECT_EQ(p.maxCpb, 14000u);
    // Because the limits match the level exactly, the writer emits the same profile-level-id and
    // nothing else.
    EXPECT_EQ(written(codec.get()), "profile-level-id=42e01f");
}

// RFC 6184 hexadecimal is case-insensitive; Main profile peers commonly
// send "4d".
TEST(MediaCodecTest, H264ProfileCodeIsCaseInsensitive)
{
    // Upper, lower and mixed case hex all parse, and "f4" is accepted as a profile code as well.
    for (const char *value : {"4d001f", "4D001F", "4d001F", "f4001f"}) {
        SCOPED_TRACE(value);
        CodecPtr codec = codecNamed("H264");
        EXPECT_TRUE(fmtp(codec.get(), "profile-level-id", value));
    }
    CodecPtr codec = codecNamed("H264");
    ASSERT_TRUE(fmtp(codec.get(), "profile-level-id", "4d001f"));
    EXPECT_EQ(codec->m_parameters.h264.profile, 2u);
    // The written text is rebuilt from the stored fields, not echoed: the profile code comes out
    // as "4D" while the remaining bytes stay lower case.
    EXPECT_EQ(written(codec.get()), "profile-level-id=4D001f");
}

TEST(MediaCodecTest, H264BadProfileLevelIds)
{
    // Rejected: five or seven characters, profile code 43, level byte 1b, non-hex digits in either
    // half, and empty text. In every case the limits stay at 0.
    for (const char *value : {"42e01", "42e01f0", "43e01f", "42e01b", "42zz1f", "42e0zz", ""}) {
        SCOPED_TRACE(value);
        CodecPtr codec = codecNamed("H264");
        EXPECT_FALSE(fmtp(codec.get(), "profile-level-id", value));
        EXPECT_EQ(codec->m_parameters.h264.maxMbps, 0u);
    }
}

TEST(MediaCodecTest, H264WriterChoosesLevelAndWritesOnlyExcess)
{
    CodecPtr codec = codecNamed("H264");
    MediaCodec::H264Parameters &p = codec->m_parameters.h264;
    p.profile = 1;
    // Meets every row: level 5.2.
    p.maxMbps = p.maxFs = p.maxDpb = p.maxCpb = 0xFFFFFFFF / 2;
    p.maxBr = 240000000;
    // Only the prefix is compared, because limits above level 5.2 are then written as extra
    // parameters after it.
    EXPECT_EQ(written(codec.get()).substr(0, 23), "profile-level-id=420034");
    // Does not meet level 1.1: level 1 with its limits exceeded nowhere.
    p = MediaCodec::H264Parameters();
    p.profile = 1;
    p.maxMbps = 1485;
    p.maxFs = 99;
    p.maxDpb = 396;
    p.maxBr = 64000;
    p.maxCpb = 175;
    // These values are exactly level 1's limits, so profile-level-id=42000a is written with iop
    // byte 00 and no excess parameters.
    EXPECT_EQ(written(codec.get()), "profile-level-id=42000a");
    // max-br equal to the level's MaxBR is not written; above it is, in kbit/s.
    ASSERT_TRUE(fmtp(codec.get(), "profile-level-id", "42e01f"));
    // max-br is in kbit/s: 14000 times 1000 equals the level's 14000000, so nothing beyond
    // profile-level-id is written.
    ASSERT_TRUE(fmtp(codec.get(), "max-br", "14000"));
    EXPECT_EQ(written(codec.get()), "profile-level-id=42e01f");
    ASSERT_TRUE(fmtp(codec.get(), "max-br", "20000"));
    ASSERT_TRUE(fmtp(codec.get(), "packetization-mode", "1"));
    ASSERT_TRUE(fmtp(codec.get(), "max-fps", "3000"));
    // Written order is profile-level-id, max-br, max-fps, packetization-mode, regardless of the
    // order in which they were parsed.
    EXPECT_EQ(written(codec.get()), "profile-level-id=42e01f;max-br=20000;max-fps=3000;packetization-mode=1");
    // packetization-mode 3 fails to parse.
    EXPECT_FALSE(fmtp(codec.get(), "packetization-mode", "3"));
    EXPECT_TRUE(fmtp(codec.get(), "sprop-parameter-sets", "Z0IACpZTBYmI,aMljiA=="));
    EXPECT_TRUE(fmtp(codec.get(), "level-asymmetry-allowed", "1")); // RFC 6184, sent by browsers
    EXPECT_TRUE(fmtp(codec.get(), "no-such-parameter", "1")); // unknown: skipped
}

TEST(MediaCodecTest, LargeBitRatesSaturateInsteadOfWrapping)
{
    CodecPtr codec = codecNamed("H264");
    // 4294968 kbit/s times 1000 is 4294968000, above 4294967295, so the stored bit rate is clamped
    // to 0xFFFFFFFF instead of wrapping.
    ASSERT_TRUE(fmtp(codec.get(), "max-br", "4294968"));
    EXPECT_EQ(codec->m_parameters.h264.maxBr, 0xFFFFFFFFu);
    CodecPtr h263 = codecNamed("H263-1998");
    ASSERT_TRUE(fmtp(h263.get(), "maxbr", "50000000"));
    // The H.263 maxbr path clamps the same way for a value this large.
    EXPECT_EQ(h263->m_parameters.h263.maxBr, 0xFFFFFFFFu);
}

TEST(MediaCodecTest, TelephoneEventLists)
{
    struct Case {
        const char *value;
        bool ok;
        // Bit n of events stands for event n: "0,2,4" sets bits 0, 2 and 4, giving 0x15, and
        // "0-11,13" gives 0xFFF plus 0x2000, or 0x2FFF.
        uint16_t events;
        const char *written;
    } cases[] = {
        {"0-15", true, 0xFFFF, "0-15"},
        {"0,2,4", true, 0x15, "0,2,4"},
        {"0-11,13", true, 0x2FFF, "0-11,13"},
        {"16", true, 0, ""},
        {"17", false, 0, nullptr},
        {"0-255", true, 0xFFFF, "0-15"}, // a range to the 8-bit limit still ends
        {"0-256", false, 0, nullptr},
        {"a", false, 0, nullptr},
        {"", false, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        CodecPtr codec = codecNamed("telephone-event");
        EXPECT_EQ(codec->m_parameters.dtmf.events, 0xFFFF); // default: all of 0..15
        // The list is passed with a null name, as the bare value of the fmtp line.
        EXPECT_EQ(fmtp(codec.get(), nullptr, c.value), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(codec->m_parameters.dtmf.events, c.events);
        EXPECT_EQ(written(codec.get()), c.written);
    }
}

TEST(MediaCodecTest, H263CustomFormatsAreBounded)
{
    CodecPtr codec = codecNamed("H263-1998");
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(fmtp(codec.get(), "custom", "1024,768,4"));
    // At most 10 custom formats are kept; the eleventh still returns true but customCount stays at
    // 10.
    EXPECT_TRUE(fmtp(codec.get(), "custom", "800,600,2")); // eleventh: reported and ignored
    EXPECT_EQ(codec->m_parameters.h263.customCount, 10u);
    // A custom format needs three numeric fields: two fields, or a non-number, fail.
    EXPECT_FALSE(fmtp(codec.get(), "custom", "800,600"));
    EXPECT_FALSE(fmtp(codec.get(), "custom", "800,x,2"));
    // A null name with empty text is accepted as a no-op.
    EXPECT_TRUE(codec->parseFmtp(nullptr, 0, "", 0));

    CodecPtr small = codecNamed("H263");
    ASSERT_TRUE(fmtp(small.get(), "qcif", "1"));
    ASSERT_TRUE(fmtp(small.get(), "cif", "2"));
    ASSERT_TRUE(fmtp(small.get(), "custom", "352,240,1"));
    ASSERT_TRUE(fmtp(small.get(), "maxbr", "3840"));
    // Written order is qcif, cif, custom, then maxbr under the spelling "maxBr"; a qcif value of
    // 300 is then rejected.
    EXPECT_EQ(written(small.get()), "qcif=1;cif=2;custom=352,240,1;maxBr=3840");
    EXPECT_FALSE(fmtp(small.get(), "qcif", "300"));
}

TEST(MediaCodecTest, AudioParameterTable)
{
    struct Case {
        const char *codec;
        const char *name;
        const char *value;
        bool ok;
        const char *written; // null: not checked
    } cases[] = {
        {"opus", "stereo", "true", true, ""},
        {"opus", "useinbandfec", "1", true, ""},
        {"opus", "maxplaybackrate", "16000", true, ""},
        {"opus", "maxplaybackrate", "", false, nullptr},
        {"opus", "bogus", "1", true, ""}, // unknown: skipped
        {"G729", "annexb", "no", true, "annexb=no"},
        {"G729", "annexb", "maybe", false, nullptr},
        {"G7221", "bitrate", "24000", true, "bitrate=24000"},
        {"speex", "vbr", "vad", true, "vbr=vad"},
        {"speex", "cng", "sometimes", true, ""},
        {"speex", "mode", "any", true, ""},
        {"mpeg4-generic", "sizeLength", "13", true, "profile-level-id=30;sizeLength=13"},
        {"mpeg4-generic", "mode", "AAC-hbr", true, "profile-level-id=30;mode=AAC-hbr"},
        {"mpeg4-generic", "mode", "CELP-cbr", false, nullptr},
        {"mpeg4-generic", "whatever", "1", true, nullptr},
        {"MP4A-LATM", "cpresent", "0", true, "profile-level-id=30;object=0;cpresent=0"},
        {"MP4A-LATM", "cpresent", "2", false, nullptr},
        {"MP4A-LATM", "config", "400026103fc0", true, "profile-level-id=30;config=400026103fc0;object=0"},
        {"MP4A-LATM", "config", "40002", false, nullptr},
        {"MP4A-LATM", "whatever", "1", true, nullptr},
        {"X-BW", "mtu", "enabled", true, "mtu=enabled"},
        {"X-BW", "mtu", "on", true, "mtu=disabled"},
        {"PCMU", "anything", "1", false, nullptr},
        {"H265", "level-id", "93", true, "level-id=93"},
        {"H265", "level-id", "94", false, nullptr},
        {"H265", "max-fps", "30", true, nullptr},
        {"H265", "sprop-vps", "QAEMAf//AWAAAAMAkAAAAwAAAwB4mZgJ", true, nullptr},
        {"H265", "tier-flag", "0", true, nullptr},
        {"H265", "tx-mode", "SRST", true, nullptr},
        {"X-H264UC", "anything", "1", true, "packetization-mode=1;mst-mode=NI-TC"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + c.name + "=" + c.value);
        CodecPtr codec = codecNamed(c.codec);
        EXPECT_EQ(fmtp(codec.get(), c.name, c.value), c.ok);
        if (c.written != nullptr) {
            EXPECT_EQ(written(codec.get()), c.written);
        }
    }
    CodecPtr opus = codecNamed("opus");
    ASSERT_TRUE(fmtp(opus.get(), "stereo", "true"));
    // "true" counts as a seen parameter but leaves stereo at 0; only "1" sets it, as the next step
    // shows.
    EXPECT_EQ(opus->m_parameters.opus.stereo, 0);
    EXPECT_EQ(opus->m_parameters.opus.parametersSeen, 1);
    ASSERT_TRUE(fmtp(opus.get(), "stereo", "1"));
    EXPECT_EQ(opus->m_parameters.opus.stereo, 1);
}

TEST(MediaCodecTest, MatchAndMerge)
{
    CodecPtr a = codecNamed("H264");
    CodecPtr b = codecNamed("H264");
    ASSERT_TRUE(fmtp(a.get(), "profile-level-id", "42e01f"));
    ASSERT_TRUE(fmtp(b.get(), "profile-level-id", "42e028"));
    // A different level in profile-level-id still matches, but a different packetization-mode does
    // not.
    EXPECT_TRUE(a->matches(b.get()));
    ASSERT_TRUE(fmtp(b.get(), "packetization-mode", "1"));
    EXPECT_FALSE(a->matches(b.get()));

    CodecPtr g1 = codecNamed("G729");
    CodecPtr g2 = codecNamed("G729");
    ASSERT_TRUE(fmtp(g2.get(), "annexb", "no"));
    // merge copies the other codec's parsed parameters, so annexb=no arrives in g1 as 0.
    g1->merge(g2.get());
    EXPECT_EQ(g1->m_parameters.g729.annexb, 0);
}

TEST(MediaCodecTest, CloneCopiesEverythingButTheLink)
{
    CodecPtr codec = codecNamed("H263-1998");
    codec->m_feedback = MediaCodec::FEEDBACK_NACK | MediaCodec::FEEDBACK_CCM_FIR;
    codec->m_capabilityCount = 1;
    codec->m_capabilities[0] = {{1, 2, 3}, 15.0f};
    ASSERT_TRUE(fmtp(codec.get(), "custom", "1,2,3"));
    // Locals are destroyed in reverse order, so other dies before codec; m_next is reset to null
    // after cloning so that codec never points at a dead object.
    MediaCodec other = *codec;
    codec->m_next = &other;
    CodecPtr copy(MediaCodec::clone(codec.get()));
    codec->m_next = nullptr;
    // clone copies fields, capabilities and fmtp parameters, but leaves the copy unlinked from any
    // list.
    EXPECT_EQ(copy->m_next, nullptr);
    EXPECT_EQ(copy->m_kind, MediaCodec::KIND_H263_1998);
    EXPECT_EQ(copy->m_feedback, codec->m_feedback);
    EXPECT_EQ(copy->m_capabilities[0].frameRate, 15.0f);
    EXPECT_EQ(written(copy.get()), "custom=1,2,3");
}

TEST(MediaCodecDeathTest, DestroyTwiceHitsTheCanary)
{
    MediaCodec *codec = MediaCodec::create(0);
    // Keep the memory so the second destroy reads the marked canary.
    codec->m_canary = MediaCodec::CANARY_DEAD;
    // EXPECT_DEATH runs destroy in a child process, so this process still owns the codec and can
    // free it after the check.
    EXPECT_DEATH(MediaCodec::destroy(codec), "m_canary == 0XBEEF");
    // The real canary value is restored so the final destroy passes its check and releases the
    // memory.
    codec->m_canary = MediaCodec::CANARY_ALIVE;
    MediaCodec::destroy(codec);
}

} // namespace
