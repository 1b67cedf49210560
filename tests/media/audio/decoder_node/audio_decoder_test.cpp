// Decoder node on the manual clock: timestamp check with concealment and
// late drops, payload-type table limits, unknown codecs, sender level skip,
// comfort noise, concealment on request, telephone events once each,
// in-band DTMF, the clock fix-up, recording names and lip-sync blocks.

#include "media/audio/decoder_node/audio_decoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/decoder_node/audio_decoder_internal.h"
#include "media/audio/dtmf/dtmf_generate.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// Payload type numbers the tests configure and send. kCn and kEvents matter only through the
// codecs configured for them below. kSsrc is the fixed source on every packet.
constexpr uint8_t kPcmu = 0;
constexpr uint8_t kCn = 13;
constexpr uint8_t kOpus = 111;
constexpr uint8_t kEvents = 101;
constexpr uint32_t kSsrc = 0x11223344;

// Builds a one-channel description with one frame per RTP packet. rate is the codec sample rate
// and clock is the RTP timestamp rate; they differ only in the clock fix-up test, as 48000 against
// 90000.
audio_codec_description describe(const char *name, uint32_t rate, uint32_t clock, uint16_t frame_ms,
                                 uint16_t stream = AUDIO_STREAM_TYPE_AUDIO)
{
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = clock;
    d.bit_rate = 64000;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.stream_type_index = stream;
    d.max_channels = 1;
    return d;
}

// Level of one frequency at 8 kHz (Goertzel), dB.
double tone_db(const std::vector<int16_t> &x, double f)
{
    // Runs the Goertzel recurrence over the whole vector: s1 and s2 hold the last two filter
    // states, and the closing expression is the squared magnitude at f. For 852 Hz, w is
    // 2π·852/8000, about 0.669 radians. The 1e-9 keeps log10 finite on an all-zero input.
    const double w = 2 * M_PI * f / 8000.0;
    double s1 = 0, s2 = 0;
    for (int16_t v : x) {
        const double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 10 * std::log10(s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2 + 1e-9);
}

// Holds what the sink saw for one frame. pcm is filled only for 16-bit sample frames, so it stays
// empty for any other sample type.
struct Received {
    int32_t frame_type;
    int32_t samples;
    uint32_t rate;
    uint32_t flags;
    float energy;
    uint32_t rtp_timestamp;
    std::vector<int16_t> pcm;
};

class DecoderNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts from a freshly initialised environment and takes its default clock,
        // which moves only when send() advances it.
        media_environment_initialise(-1);
        m_clock = media_environment_get_default_clock();
        m_node = audio_decoder_create(nullptr, "dec test");
        ASSERT_NE(nullptr, m_node);
        audio_input_init(&m_sink);
        m_sink.owner = this;
        // Copies the metadata and, for 16-bit frames, the samples, because the frame is read only
        // inside the callback. Returning true accepts the frame.
        m_sink.add_frame = [](void *c, audioframe *f) {
            Received r{f->metadata.frame_type, f->num_samples, f->metadata.sample_rate, f->metadata.flags,
                       f->metadata.energy, f->metadata.rtp_timestamp, {}};
            if (f->sample_type == AS_S16) {
                const auto *s = static_cast<const int16_t *>(f->samples);
                r.pcm.assign(s, s + f->num_samples);
            }
            static_cast<DecoderNodeTest *>(c)->m_frames.push_back(r);
            return true;
        };
        // Keeps only lateness notices. v1 is stored as the lateness in ms and checked against
        // Case::late_ms; v2 is stored but never checked.
        m_sink.notify = [](void *c, uint32_t code, uint32_t, uint32_t v1, uint32_t v2, uint32_t, uint32_t, uint32_t,
                           uint32_t) {
            if (code == AUDIO_NOTIFY_LATE)
                static_cast<DecoderNodeTest *>(c)->m_late.push_back({v1, v2});
        };
        // Output 0 is the only output the tests use. Frames reach add_frame synchronously during
        // audio_decoder_run.
        audio_connect(audio_decoder_get_output(m_node, 0), &m_sink);
    }
    void TearDown() override
    {
        // Disconnects first, then destroys the sink and then the node, so the node never holds a
        // pointer to a destroyed input.
        audio_disconnect(audio_decoder_get_output(m_node, 0));
        audio_input_destroy(&m_sink);
        audio_decoder_destroy(m_node);
    }

    // One packet arriving now (20 ms after the last one), then a run.
    void send(uint8_t pt, uint16_t seq, uint32_t ts, const std::vector<uint8_t> &payload, int level = -1,
              uint32_t requests = 0, bool marker = false)
    {
        // Advances the manual clock by 20000 before each packet, the 20 ms spacing of one G.711 or
        // Opus packet. Tests that need runs without a packet call audio_decoder_run directly.
        media_clock_advance(m_clock, 20000);
        rtp_packet *p = rtp_packet_create(nullptr, pt, marker, seq, ts, kSsrc, payload.data(), payload.size());
        ASSERT_NE(nullptr, p);
        // A negative level means no extension. A value from 0 to 127 rebuilds the packet with a
        // sender level element.
        if (level >= 0) {
            const uint8_t byte = static_cast<uint8_t>(level);
            ASSERT_TRUE(add_level(&p, byte));
        }
        // The node is handed the packet, and the test releases its own reference right after.
        // requests carries flags such as AUDIO_DECODER_REQUEST_CONCEALMENT into the run.
        audio_decoder_packet_rx(m_node, p);
        rtp_packet_release(p);
        audio_decoder_run(m_node, requests);
    }

    // Rebuilds the packet with a one-byte extension element 1 holding level.
    static bool add_level(rtp_packet **p, uint8_t level)
    {
        // Copies only the fixed 12-byte header, sets the header flag that announces an extension,
        // appends the 8-byte extension block and then the old payload. It replaces *p with a
        // packet parsed from those bytes; if parsing fails, *p is null and the caller's ASSERT
        // fails.
        const rtp_packet *old = *p;
        const int payload = old->length - old->header_length;
        std::vector<uint8_t> bytes(old->data, old->data + 12);
        bytes[0] |= 0x10;
        const uint8_t ext[] = {0xBE, 0xDE, 0x00, 0x01, 0x10, level, 0x00, 0x00};
        bytes.insert(bytes.end(), ext, ext + sizeof ext);
        bytes.insert(bytes.end(), old->data + old->header_length, old->data + old->header_length + payload);
        rtp_packet_release(*p);
        *p = rtp_packet_create_from_data(nullptr, bytes.data(), bytes.size(), "level", false);
        return *p != nullptr;
    }

    // Generates a sine at 8 kHz and encodes it as G.711 µ-law. m_phase carries the sample index
    // across calls, so consecutive packets continue one waveform; for example, the second
    // 160-sample packet starts at index 160.
    std::vector<uint8_t> pcmu_payload(int samples, double amplitude = 3000.0, double freq = 440.0)
    {
        std::vector<int16_t> pcm(static_cast<size_t>(samples));
        for (int i = 0; i < samples; i++)
            pcm[i] = static_cast<int16_t>(amplitude * std::sin(2 * M_PI * freq * (m_phase + i) / 8000.0));
        m_phase += samples;
        return encode("g711u", 8000, pcm);
    }

    static std::vector<uint8_t> encode(const char *name, uint32_t rate, const std::vector<int16_t> &pcm)
    {
        // Uses the encoder list with a 20 ms frame. The input length is passed in bytes, two per
        // sample, and out is trimmed to the bytes written. A null codec returns an empty vector.
        audio_codec_description d = describe(name, rate, rate, 20);
        const audio_codec_entry *entry = nullptr;
        void *codec = audio_codec_list_create(&audio_encoder_codec_list, &d, &entry);
        std::vector<uint8_t> out(4000);
        uint32_t used = 0, bytes = 0;
        EXPECT_NE(nullptr, codec);
        if (codec == nullptr)
            return {};
        entry->process(codec, pcm.data(), static_cast<uint32_t>(pcm.size() * 2), &used, out.data(),
                       static_cast<uint32_t>(out.size()), &bytes);
        entry->destroy(codec);
        out.resize(bytes);
        return out;
    }

    std::string report(bool reset = false)
    {
        // The report is text with one "Name value" line per counter, which the tests search with
        // find. The clock fix-up test also uses report() calls to mark the intervals over which
        // the rate is measured.
        char text[4096];
        audio_decoder_report(m_node, text, sizeof text, reset);
        return text;
    }

    // ms is the lateness taken from the notice's v1; b is its v2.
    struct Late {
        uint32_t ms, b;
    };
    media_clock *m_clock = nullptr;
    audio_decoder *m_node = nullptr;
    audio_input m_sink{};
    std::vector<Received> m_frames;
    std::vector<Late> m_late;
    // Sample index of the next sine sample that pcmu_payload generates.
    int64_t m_phase = 0;
};

// Each case below depends on the expected timestamp that the previous cases left behind, so the
// cases run in order on one node.
TEST_F(DecoderNodeTest, TimestampCheckConcealsGapsDropsLatePacketsAndResets)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    // Each case sends one 160-sample packet whose timestamp is offset ticks away from the expected
    // one, at 8 ticks per ms at 8 kHz.
    struct Case {
        const char *what;
        int32_t offset;   // timestamp offset from the expected one
        int gaps;         // concealment frames (10 ms each for G.711) before the packet
        bool decoded;     // the packet's own frame follows
        uint32_t late_ms; // lateness notice
    };
    // +800 ticks is 100 ms and is concealed as ten 10 ms frames of 80 samples. +1600 is 200 ms,
    // which would need twenty frames but is capped at 11. -320 is 40 ms in the past, so it is
    // dropped with a 40 ms late notice. ±2400 lies outside the window, so the expected timestamp
    // resets to the packet with no concealment.
    const Case cases[] = {
        {"in order", 0, 0, true, 0},
        {"+100 ms", 800, 10, true, 0},
        {"+200 ms, the window edge: at most 11", 1600, 11, true, 0},
        {"-40 ms", -320, 0, false, 40},
        {"+300 ms, past the window", 2400, 0, true, 0},
        {"-300 ms, past the window", -2400, 0, true, 0},
    };
    uint16_t seq = 100;
    // The first packet sets the expected timestamp, and every decoded packet moves it to its own
    // timestamp plus 160.
    uint32_t expected = 5000;
    send(kPcmu, seq++, expected, pcmu_payload(160));
    expected += 160;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        m_frames.clear();
        m_late.clear();
        const uint32_t ts = expected + static_cast<uint32_t>(c.offset);
        send(kPcmu, seq++, ts, pcmu_payload(160));
        // Gap frames come first and the packet's decoded frame last, so the count is gaps plus one
        // when the packet decodes.
        ASSERT_EQ(static_cast<size_t>(c.gaps + (c.decoded ? 1 : 0)), m_frames.size());
        for (int i = 0; i < c.gaps; i++) {
            EXPECT_EQ(AUDIOFRAME_TYPE_GAP, m_frames[i].frame_type);
            EXPECT_EQ(80, m_frames[i].samples);
            // Concealment frames are stamped consecutively from the expected timestamp, for
            // example 5320, 5400, 5480 in the +100 ms case.
            EXPECT_EQ(expected + 80u * static_cast<uint32_t>(i), m_frames[i].rtp_timestamp);
        }
        if (c.decoded) {
            EXPECT_EQ(AUDIOFRAME_TYPE_DECODED, m_frames.back().frame_type);
            EXPECT_EQ(160, m_frames.back().samples);
            EXPECT_EQ(ts, m_frames.back().rtp_timestamp);
            EXPECT_TRUE(m_frames.back().flags & AUDIOFRAME_METADATA_DECODED);
            // A dropped late packet leaves expected unchanged, so the next case is measured from
            // the same point as the -40 ms one.
            expected = ts + 160;
        }
        if (c.late_ms != 0) {
            ASSERT_EQ(1u, m_late.size());
            EXPECT_EQ(c.late_ms, m_late[0].ms);
        } else {
            EXPECT_TRUE(m_late.empty());
        }
    }
    const std::string r = report();
    // Totals across the cases are two resets from the ±300 ms packets, one late drop, and 10 + 11
    // = 21 concealment frames.
    EXPECT_NE(std::string::npos, r.find("ExpectedTSReset 2\n")) << r;
    EXPECT_NE(std::string::npos, r.find("PacketsSkippedLate 1\n")) << r;
    EXPECT_NE(std::string::npos, r.find("ConcealedAudioGap 21\n")) << r;
    EXPECT_NE(std::string::npos, r.find("PayloadType 0\n")) << r;
}

TEST_F(DecoderNodeTest, OpusGapIsConcealedInTwentyMillisecondFrames)
{
    audio_codec_description opus = describe("opus", 48000, 48000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kOpus, &opus));
    // 960 samples are one 20 ms frame at 48 kHz.
    std::vector<int16_t> pcm(960);
    for (int i = 0; i < 960; i++)
        pcm[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 440 * i / 48000.0));
    const std::vector<uint8_t> payload = encode("opus", 48000, pcm);
    ASSERT_FALSE(payload.empty());
    send(kOpus, 1, 0, payload);
    m_frames.clear();
    // The timestamp lies 4800 ticks (100 ms at 48 kHz) beyond the expected 960, so five 960-sample
    // frames conceal the gap before the decoded frame.
    send(kOpus, 2, 960 + 4800, payload); // 100 ms late in the timestamps
    ASSERT_EQ(6u, m_frames.size());
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(AUDIOFRAME_TYPE_GAP, m_frames[i].frame_type);
        EXPECT_EQ(960, m_frames[i].samples);
    }
    EXPECT_EQ(48000u, m_frames.back().rate);
}

TEST_F(DecoderNodeTest, PayloadTypeTableHoldsThirtyTwoAndRefusesMore)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    // Fills every slot with payload types 0 up to AUDIO_DECODER_PAYLOAD_TYPES - 1.
    for (int pt = 0; pt < AUDIO_DECODER_PAYLOAD_TYPES; pt++)
        ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, static_cast<uint8_t>(pt), &pcmu));
    EXPECT_EQ(AUDIO_DECODER_TABLE_FULL, audio_decoder_configure(m_node, 40, &pcmu));
    // Payload type 40 was refused while the table was full, and reconfiguring 5 only updates its
    // slot. Clearing 5 frees a slot that 40 then takes. 41 is refused for its stream type, and 255
    // is refused because 40 used the freed slot. That makes three refusals: 40, 41 and 255.
    EXPECT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, 5, &pcmu)); // an existing one is updated
    EXPECT_EQ(AUDIO_DECODER_CLEARED, audio_decoder_configure(m_node, 5, nullptr));
    EXPECT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, 40, &pcmu)); // the freed slot
    audio_codec_description bad = describe("g711u", 8000, 8000, 20, 3);
    EXPECT_EQ(AUDIO_DECODER_BAD_STREAM, audio_decoder_configure(m_node, 41, &bad));
    EXPECT_EQ(AUDIO_DECODER_TABLE_FULL, audio_decoder_configure(m_node, 255, &pcmu));
    EXPECT_NE(std::string::npos, report().find("ConfigureRefused 3\n"));
    // The node still decodes.
    send(kPcmu, 1, 0, pcmu_payload(160));
    EXPECT_EQ(1u, m_frames.size());
}

TEST_F(DecoderNodeTest, UnknownCodecAndUnlistedPayloadTypeProduceNothing)
{
    audio_codec_description none = describe("no such codec", 8000, 8000, 20);
    // A description naming no known codec is still accepted into the table, yet nothing is
    // expected to decode from it.
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, 96, &none));
    for (uint16_t i = 0; i < 3; i++)
        send(96, i, 160u * i, pcmu_payload(160));
    send(97, 9, 0, pcmu_payload(160)); // never configured
    // Even an explicit concealment request yields no frame while no codec exists for the stream.
    audio_decoder_run(m_node, AUDIO_DECODER_REQUEST_CONCEALMENT);
    EXPECT_TRUE(m_frames.empty());
    const std::string r = report();
    EXPECT_NE(std::string::npos, r.find("FramesDecoded 0\n")) << r;
}

TEST_F(DecoderNodeTest, SenderSilenceStopsDecodingFromTheEleventhPacket)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    // Sender levels are read from extension element id 1, the id that add_level writes.
    audio_decoder_set_rfc6464_id(m_node, 1);
    uint16_t seq = 1;
    for (int i = 0; i < 12; i++)
        send(kPcmu, seq, 160u * seq, pcmu_payload(160), 127), seq++;
    ASSERT_EQ(12u, m_frames.size());
    for (size_t i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(m_frames[i].flags & AUDIOFRAME_METADATA_SILENT);
        EXPECT_FLOAT_EQ(-44.0f, m_frames[i].energy);
        bool all_zero = true;
        for (int16_t v : m_frames[i].pcm)
            all_zero = all_zero && v == 0;
        // The first ten silent packets still decode the tone. From the eleventh (index 10) on,
        // frames are all zero, while every frame stays flagged silent with energy -44.
        EXPECT_EQ(i >= 10, all_zero); // the tone is decoded for the first ten
    }
    // A level above silence resumes decoding at once; energy follows the sender.
    m_frames.clear();
    // Level 30 on the very next packet is expected to bring back real samples and an energy of
    // -15.025 at once.
    send(kPcmu, seq, 160u * seq, pcmu_payload(160), 30), seq++;
    ASSERT_EQ(1u, m_frames.size());
    EXPECT_FALSE(m_frames[0].flags & AUDIOFRAME_METADATA_SILENT);
    EXPECT_FLOAT_EQ(-15.025f, m_frames[0].energy);
    EXPECT_NE(0, m_frames[0].pcm[10]);
}

TEST_F(DecoderNodeTest, ComfortNoiseOnlyAfterSidAndOnRequest)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    audio_codec_description cn = describe("cn", 8000, 8000, 20, AUDIO_STREAM_TYPE_COMFORT_NOISE);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kCn, &cn));
    send(kPcmu, 1, 0, pcmu_payload(160));
    m_frames.clear();
    // A comfort noise request before any SID produces nothing.
    audio_decoder_run(m_node, AUDIO_DECODER_REQUEST_COMFORT_NOISE); // no SID yet
    EXPECT_TRUE(m_frames.empty());
    // The SID carries one byte, 40, at timestamp 160.
    send(kCn, 2, 160, {40}); // SID: level 40
    EXPECT_TRUE(m_frames.empty()); // a SID alone makes no audio
    audio_decoder_run(m_node, 0);
    EXPECT_TRUE(m_frames.empty());
    // The two requests after the SID give two 160-sample noise frames stamped 160 ticks apart. The
    // run with 0 gave none, so noise comes only on request.
    audio_decoder_run(m_node, AUDIO_DECODER_REQUEST_COMFORT_NOISE);
    audio_decoder_run(m_node, AUDIO_DECODER_REQUEST_COMFORT_NOISE | AUDIO_DECODER_REQUEST_CONCEALMENT);
    ASSERT_EQ(2u, m_frames.size());
    EXPECT_EQ(160, m_frames[0].samples);
    EXPECT_EQ(160u, m_frames[1].rtp_timestamp - m_frames[0].rtp_timestamp);
    double energy = 0;
    for (int16_t v : m_frames[0].pcm)
        energy += double(v) * v;
    EXPECT_GT(energy, 0.0);
    // Audio ends comfort noise: a request then conceals instead.
    send(kPcmu, 3, 480, pcmu_payload(160));
    m_frames.clear();
    // With both flags set after audio, concealment wins: one NO_PACKET frame, counted as a request
    // concealment.
    audio_decoder_run(m_node, AUDIO_DECODER_REQUEST_COMFORT_NOISE | AUDIO_DECODER_REQUEST_CONCEALMENT);
    ASSERT_EQ(1u, m_frames.size());
    EXPECT_EQ(AUDIOFRAME_TYPE_NO_PACKET, m_frames[0].frame_type);
    const std::string r = report();
    EXPECT_NE(std::string::npos, r.find("ComfortNoisePackets 1\n")) << r;
    EXPECT_NE(std::string::npos, r.find("ComfortNoiseOutput 2\n")) << r;
    EXPECT_NE(std::string::npos, r.find("ConcealedAudioRequest 1\n")) << r;
}

TEST_F(DecoderNodeTest, OutputRequestsReachTheRun)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    send(kPcmu, 1, 0, pcmu_payload(160));
    m_frames.clear();
    // The request goes through the sink rather than the run argument. The next run conceals once,
    // and the following run finds the request already consumed.
    audio_input_request(&m_sink, AUDIO_DECODER_REQUEST_CONCEALMENT);
    audio_decoder_run(m_node, 0);
    ASSERT_EQ(1u, m_frames.size());
    EXPECT_EQ(AUDIOFRAME_TYPE_NO_PACKET, m_frames[0].frame_type);
    audio_decoder_run(m_node, 0); // taken once
    EXPECT_EQ(1u, m_frames.size());
}

// One dedup scenario: an audio clock rate and up to eight event packets, of which only the first
// count are checked, each with the expected is_new answer.
struct EventCase {
    const char *what;
    uint32_t audio_clock;
    struct Packet {
        uint8_t event;
        uint16_t duration;
        uint32_t timestamp;
        bool is_new;
    } packets[8];
    int count;
};

TEST(EventDedupTest, SenderStampingModes)
{
    // In the first mode, a fixed start timestamp of 1000 with growing duration is one event until
    // the timestamp changes, and a new code at an unchanged timestamp is not new. In the 16 kHz
    // mode, timestamps advance 320 per 160 event ticks and stay within one event. At 8 kHz they
    // advance 160 per 160. While undecided, a shorter duration or a new code counts as new.
    const EventCase cases[] = {
        {"start timestamp on every packet (RFC 4733)", 8000,
         {{1, 160, 1000, true}, {1, 320, 1000, false}, {1, 480, 1000, false}, {1, 480, 1000, false},
          {1, 160, 2600, true}, {2, 160, 2600, false}, {2, 160, 4200, true}},
         7},
        {"timestamp advancing with a 16 kHz audio clock", 16000,
         {{5, 160, 1000, true}, {5, 320, 1320, false}, {5, 480, 1640, false}, {5, 480, 1960, false},
          {5, 160, 4000, true}, {6, 160, 4320, true}},
         6},
        {"timestamp advancing with the audio clock at the event clock", 8000,
         {{5, 160, 1000, true}, {5, 320, 1160, false}, {5, 480, 1320, false}},
         3},
        {"undecided: shorter duration or a new code", 8000,
         {{3, 400, 100, true}, {3, 200, 300, true}, {4, 200, 500, true}},
         3},
        {"undecided: the same duration again with a step longer than it", 8000,
         {{7, 160, 0, true}, {7, 160, 500, false}},
         2},
    };
    for (const EventCase &c : cases) {
        SCOPED_TRACE(c.what);
        event_dedup d;
        event_dedup_init(&d);
        for (int i = 0; i < c.count; i++) {
            const auto &p = c.packets[i];
            EXPECT_EQ(p.is_new, event_dedup_is_new(&d, true, p.event, p.duration, p.timestamp, c.audio_clock, 8000)) << i;
        }
    }
    event_dedup d;
    event_dedup_init(&d);
    EXPECT_TRUE(event_dedup_is_new(&d, true, 1, 160, 0, 8000, 8000));
    // An invalid packet answers false and clears the state, so the identical valid packet after it
    // counts as new again.
    EXPECT_FALSE(event_dedup_is_new(&d, false, 1, 160, 0, 8000, 8000)); // invalid: cleared
    EXPECT_TRUE(event_dedup_is_new(&d, true, 1, 160, 0, 8000, 8000));
}

TEST_F(DecoderNodeTest, TelephoneEventsAreReportedOncePerEvent)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    audio_codec_description events = describe("rfc2833", 8000, 8000, 20, AUDIO_STREAM_TYPE_TELEPHONE_EVENT);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kEvents, &events));
    std::vector<audio_decoder_event> heard;
    audio_decoder_set_event_callback(
        m_node, [](void *u, const audio_decoder_event *e) { static_cast<std::vector<audio_decoder_event> *>(u)->push_back(*e); },
        &heard);
    uint16_t seq = 1;
    for (uint8_t digit : {5, 11}) {
        // start is fixed for all six packets of a digit: 160 for digit 5 and 1120 for digit 11.
        const uint32_t start = 160u * seq;
        for (int k = 1; k <= 6; k++) {
            uint8_t payload[4];
            // Durations run 160, 320, 480, 640, 640, 640, with the end flag from the fourth packet
            // on and volume 10. The marker is set only on the first packet.
            rfc2833_write(payload, digit, k >= 4, 10, static_cast<uint16_t>(160 * std::min(k, 4)));
            send(kEvents, seq++, start, std::vector<uint8_t>(payload, payload + 4), -1, 0, k == 1);
        }
    }
    // Six packets per digit, repeated end packets included, give exactly one event each, reported
    // with the first packet's duration of 160.
    ASSERT_EQ(2u, heard.size());
    EXPECT_EQ(5, heard[0].event);
    EXPECT_EQ(11, heard[1].event);
    EXPECT_EQ(10, heard[0].volume);
    EXPECT_EQ(160, heard[0].duration);
}

TEST_F(DecoderNodeTest, InbandDigitIsDetectedOnceAndSuppressed)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    std::vector<int> digits;
    audio_decoder_set_dtmf(
        m_node, true, true, 0, [](void *u, int digit) { static_cast<std::vector<int> *>(u)->push_back(digit); },
        &digits);
    uint16_t seq = 1;
    std::vector<int16_t> sent;
    for (int i = 0; i < 10; i++) {
        std::vector<int16_t> pcm(160);
        // Each 20 ms block continues the tone from sample offset i*160, so the ten packets carry
        // 200 ms of one continuous '7'.
        dtmf_tone('7', i * 160, pcm.data(), 160, 8000, 6000, 6000, 1000, 1000);
        sent.insert(sent.end(), pcm.begin(), pcm.end());
        send(kPcmu, seq, 160u * seq, encode("g711u", 8000, pcm)), seq++;
    }
    ASSERT_EQ(1u, digits.size());
    EXPECT_EQ(7, digits[0]);
    // Once the digit is heard its two tones are notched out.
    std::vector<int16_t> heard;
    // Frames from index 5 on are taken as after detection. source is the matching tail of what was
    // sent, aligned by length.
    for (size_t i = 5; i < m_frames.size(); i++)
        heard.insert(heard.end(), m_frames[i].pcm.begin(), m_frames[i].pcm.end());
    const std::vector<int16_t> source(sent.end() - static_cast<long>(heard.size()), sent.end());
    // 852 Hz and 1209 Hz are the two tones of digit 7. Each must end up more than 20 dB below its
    // level in the sent signal.
    for (double f : {852.0, 1209.0}) {
        EXPECT_LT(tone_db(heard, f), tone_db(source, f) - 20.0) << f;
    }
}

TEST_F(DecoderNodeTest, WrongSenderClockIsFixedAndUndone)
{
    // The announced RTP clock is 90000 while the encoder runs at 48000.
    audio_codec_description opus = describe("opus", 48000, 90000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kOpus, &opus));
    std::vector<int16_t> pcm(960, 0);
    const std::vector<uint8_t> payload = encode("opus", 48000, pcm);
    uint16_t seq = 1;
    // The sender stamps 960 ticks per 20 ms although it announced 90 kHz;
    // the receiver measures the rate between reports.
    for (int round = 0; round < 4; round++) {
        // Four rounds of 25 packets are 100 packets over 2 s of manual clock. At 960 ticks per 20
        // ms that is 48000 ticks per second, and report() runs after each round.
        for (int i = 0; i < 25; i++)
            send(kOpus, seq, 960u * seq, payload), seq++;
        report();
    }
    std::string r = report();
    // The fix-up line names payload type 111 and the measured rate 48000.
    EXPECT_NE(std::string::npos, r.find("RtpTimestampFixup 111 48000 ")) << r;
    EXPECT_EQ(48000u, m_node->fixup_rate);
    // This first packet after the fix-up is where the test expects the codec to be made again.
    send(kOpus, seq, 960u * seq, payload), seq++; // the codec is made again for the fixed clock
    const int32_t resets = m_node->stats.expected_ts_resets;
    const int32_t gaps = m_node->stats.concealed_gaps;
    for (int i = 0; i < 10; i++)
        send(kOpus, seq, 960u * seq, payload), seq++;
    // Ten more packets at 960 ticks each cause no reset or concealment, so timestamps are now read
    // at the fixed rate.
    EXPECT_EQ(resets, m_node->stats.expected_ts_resets);
    EXPECT_EQ(gaps, m_node->stats.concealed_gaps);
    // The sender moves to a real 90 kHz clock: the fix-up is undone.
    const uint32_t base = 960u * seq;
    for (int round = 0; round < 4; round++) {
        for (int i = 0; i < 25; i++)
            send(kOpus, seq, base + 1800u * static_cast<uint32_t>(round * 25 + i), payload), seq++;
        report();
    }
    EXPECT_EQ(0u, m_node->fixup_rate);
    EXPECT_EQ(std::string::npos, report().find("RtpTimestampFixup"));
}

TEST_F(DecoderNodeTest, RecordingsTakeOnlyPlainNamesAndLipSyncBlocksTheirSize)
{
    // mkdtemp replaces the X's to make a unique directory, and the data folder is set with a
    // trailing slash.
    char folder[] = "/tmp/halyard_decoder_rec_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(folder));
    wq_media_set_data_folder((std::string(folder) + "/").c_str());
    // Both recorders refuse parent references, absolute paths, subdirectories and names that start
    // with a dot.
    for (const char *bad : {"../escape.wav", "/tmp/abs.wav", "sub/dir.wav", ".hidden.wav"}) {
        EXPECT_FALSE(audio_decoder_record_wav(m_node, bad)) << bad;
        EXPECT_FALSE(audio_decoder_record_rtp(m_node, bad, false)) << bad;
    }
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    ASSERT_TRUE(audio_decoder_record_wav(m_node, "decoded.wav"));
    ASSERT_TRUE(audio_decoder_record_rtp(m_node, "received.rtp", false));
    send(kPcmu, 1, 0, pcmu_payload(160));
    // An empty name stops each recording and succeeds, after which both files exist in the data
    // folder.
    EXPECT_TRUE(audio_decoder_record_wav(m_node, ""));
    EXPECT_TRUE(audio_decoder_record_rtp(m_node, "", false));
    EXPECT_EQ(0, access((std::string(folder) + "/decoded.wav").c_str(), F_OK));
    EXPECT_EQ(0, access((std::string(folder) + "/received.rtp").c_str(), F_OK));

    uint8_t block[64] = {};
    // Only a block of exactly sizeof(ls_link_v2a_t) bytes is accepted; 32 and 64 are refused.
    EXPECT_FALSE(audio_decoder_lipsync_link(m_node, block, 32));
    EXPECT_FALSE(audio_decoder_lipsync_link(m_node, block, 64));
    EXPECT_TRUE(audio_decoder_lipsync_link(m_node, block, sizeof(ls_link_v2a_t)));
}

TEST_F(DecoderNodeTest, LostPacketIsReportedForFeedback)
{
    audio_codec_description pcmu = describe("g711u", 8000, 8000, 20);
    ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(m_node, kPcmu, &pcmu));
    std::vector<uint16_t> lost;
    audio_decoder_set_loss_callback(
        m_node, [](void *u, uint16_t seq, uint32_t) { static_cast<std::vector<uint16_t> *>(u)->push_back(seq); },
        &lost);
    // seq 3 is never sent, while the later packets keep arriving 20 ms apart.
    for (uint16_t seq = 1; seq <= 30; seq++)
        if (seq != 3)
            send(kPcmu, seq, 160u * seq, pcmu_payload(160));
    ASSERT_FALSE(lost.empty());
    // The loss callback reports sequence number 3 first.
    EXPECT_EQ(3, lost[0]);
    // The gap was concealed once the receiver gave the packet up.
    EXPECT_GE(m_node->stats.concealed_gaps, 2);
}

} // namespace
