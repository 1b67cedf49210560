// Encoder node on a manual clock: packet cutting from the FIFO, timestamps,
// telephone events between audio packets, level extension, channel
// hysteresis, shared payloads, loss smoothing, refusal and report.

#include "media/audio/encoder_node/audio_encoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/dtmf/rfc2833.h"
#include "media/audio/encoder/shared_encoder.h"
#include "media/audio/encoder_node/audio_encoder_internal.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "platform/threads/platform_thread.h"
#include "tests/media/audio/manual_clock_environment.h"

namespace {

// Audio uses payload type 0 and events use 101, so of_type can split the single stream the builder
// sends.
constexpr uint8_t kAudioPt = 0;
constexpr uint8_t kEventPt = 101;

// What on_packet keeps of each packet the builder sends.
struct Sent {
    uint8_t payload_type;
    bool marker;
    uint16_t sequence;
    uint32_t timestamp;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> level; // one-byte extension element 1
};

// Builds a description with one frame per RTP packet. Tests vary the name, the sample rate and RTP
// clock pair, the frame length, channels and bit rate.
audio_codec_description describe(const char *name, uint32_t rate, uint32_t rtp_clock, uint16_t frame_ms,
                                 uint32_t max_channels = 1, uint32_t bit_rate = 64000)
{
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = rtp_clock;
    d.bit_rate = bit_rate;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.max_channels = max_channels;
    return d;
}

// Each test gets three connected pieces: a packet builder whose send callback records into m_sent,
// an encoder node that sends through that builder, and a producer output wired to the node's
// input. Tests push frames into the producer, then call audio_encoder_process, with time driven by
// the manual clock.
class EncoderNodeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_builder = rtp_packet_builder_create(m_env.environment());
        rtp_packet_builder_set_payload_type(m_builder, kAudioPt);
        rtp_packet_builder_set_send_callback(m_builder, this, &EncoderNodeTest::on_packet);
        // The builder is created and set up before the node, which receives it at creation.
        m_node = audio_encoder_create(m_env.environment(), m_builder, "enc test");
        ASSERT_NE(nullptr, m_node);
        audio_output_init(&m_producer);
        audio_connect(&m_producer, audio_encoder_get_input(m_node));
    }
    void TearDown() override
    {
        // Teardown reverses setup. The producer is disconnected before the node whose input it
        // feeds is destroyed, and the builder goes last since the node was created on it.
        audio_disconnect(&m_producer);
        audio_output_destroy(&m_producer);
        audio_encoder_destroy(m_node);
        rtp_packet_builder_destroy(m_builder);
    }

    static void on_packet(void *owner, rtp_packet *p)
    {
        auto *self = static_cast<EncoderNodeTest *>(owner);
        Sent s;
        // In the second RTP header byte, the top bit is the marker and the low 7 bits are the
        // payload type.
        s.payload_type = p->data[1] & 0x7f;
        s.marker = (p->data[1] & 0x80) != 0;
        s.sequence = p->sequence_number;
        s.timestamp = p->timestamp;
        // The payload runs from the end of the header to the packet length, less the trailer bytes
        // counted in clear_trailer_bytes.
        s.payload.assign(p->data + p->header_length, p->data + p->length - p->clear_trailer_bytes);
        uint8_t level[16];
        // Reads one-byte extension element 1. n is 0 when the packet carries none, which leaves
        // level empty.
        const size_t n = rtp_packet_get_header_extension(p, 1, level, sizeof level);
        s.level.assign(level, level + n);
        self->m_sent.push_back(s);
    }

    // Pushes ms of a 1 kHz tone (channels 1 or 2) at rate with the given energy mark.
    void push(uint32_t rate, int ms, uint32_t channels = 1, float energy = -20.0f, uint32_t extra_flags = 0,
              uint32_t key = 0)
    {
        // Samples per channel, e.g. 8000 * 20 / 1000 = 160.
        const int n = static_cast<int>(rate) * ms / 1000;
        std::vector<int16_t> pcm(static_cast<size_t>(n) * channels);
        // Every channel gets the same sample. The phase continues from m_phase, so successive
        // pushes form one unbroken tone.
        for (int i = 0; i < n; i++)
            for (uint32_t c = 0; c < channels; c++)
                pcm[static_cast<size_t>(i) * channels + c] =
                    static_cast<int16_t>(m_amplitude * std::sin(2.0 * M_PI * 1000.0 * (m_phase + i) / rate));
        m_phase += n;
        audioframe *f = audioframe_create_from_s16(nullptr, pcm.data(), n, channels);
        f->metadata.sample_rate = rate;
        f->metadata.energy = energy;
        // Marks the energy field as set. extra_flags adds marks such as sender level, silence or
        // shared encoding.
        f->metadata.flags |= AUDIOFRAME_METADATA_ENERGY_SET | extra_flags;
        f->metadata.shared_encode_key = key;
        // A push refused by the node's input fails the test.
        ASSERT_TRUE(audio_output_push_frame(&m_producer, f));
        audioframe_destroy(f);
    }

    std::vector<Sent> of_type(uint8_t pt) const
    {
        std::vector<Sent> out;
        for (const Sent &s : m_sent)
            if (s.payload_type == pt)
                out.push_back(s);
        return out;
    }

    ManualClockEnvironment m_env;
    rtp_packet_builder *m_builder = nullptr;
    audio_encoder *m_node = nullptr;
    audio_output m_producer{};
    std::vector<Sent> m_sent;
    int64_t m_phase = 0;
    // Amplitude of the pushed tone. A test sets it to 0 to push pure silence.
    double m_amplitude = 8000.0;
};

TEST_F(EncoderNodeTest, CutsWholePacketsAndAdvancesTheTimestampInRtpTicks)
{
    struct Case {
        const char *name;
        uint32_t rate, rtp_clock;
        uint16_t frame_ms;
        int queued_ms;
        int packets;
        uint32_t step;
        size_t payload_bytes;
    };
    // step is the RTP ticks per packet, rtp_clock * frame_ms / 1000. For g722 that is 8000 * 20 /
    // 1000 = 160, even though each packet holds 320 samples at 16 kHz. For g711u, 45 ms queued in
    // 20 ms packets gives 2 packets with 5 ms left over.
    const Case cases[] = {
        {"g711u", 8000, 8000, 20, 45, 2, 160, 160},  // 5 ms stay queued
        {"g722", 16000, 8000, 20, 40, 2, 160, 160},  // 8 kHz clock for 16 kHz audio
        {"g711a", 8000, 8000, 10, 35, 3, 80, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_sent.clear();
        audio_codec_description d = describe(c.name, c.rate, c.rtp_clock, c.frame_ms);
        ASSERT_TRUE(audio_encoder_configure(m_node, &d));
        // The second packet's timestamp wraps: 0xfffffff0 + 160 becomes 0x90. The uint32_t cast in
        // the check reproduces that wrap.
        audio_encoder_set_timestamp(m_node, 0xfffffff0u); // wraps inside the run
        push(c.rate, c.queued_ms);
        EXPECT_EQ(c.packets, audio_encoder_process(m_node));
        ASSERT_EQ(static_cast<size_t>(c.packets), m_sent.size());
        for (int i = 0; i < c.packets; i++) {
            EXPECT_EQ(static_cast<uint32_t>(0xfffffff0u + c.step * static_cast<uint32_t>(i)), m_sent[i].timestamp);
            EXPECT_EQ(c.payload_bytes, m_sent[i].payload.size());
            EXPECT_FALSE(m_sent[i].marker);
            if (i > 0) {
                // Sequence numbers rise by one per packet. They are compared as uint16_t, so a
                // wrap would also pass.
                EXPECT_EQ(static_cast<uint16_t>(m_sent[i - 1].sequence + 1), m_sent[i].sequence);
            }
        }
        EXPECT_EQ(0, audio_encoder_process(m_node)); // the rest is less than a packet
        // The leftover plus frame_ms of new audio gives exactly one more packet. For g711u that is
        // 5 + 20 = 25 ms; for g711a it is 5 + 10 = 15 ms.
        push(c.rate, c.frame_ms);                    // the remainder plus one more packet's worth
        EXPECT_EQ(1, audio_encoder_process(m_node));
    }
}

TEST_F(EncoderNodeTest, AtMostSixteenPacketsPerProcessCall)
{
    audio_codec_description d = describe("g711u", 8000, 8000, 10);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // 110 ms in 10 ms packets gives 11 packets from one call.
    push(8000, 110);
    EXPECT_EQ(11, audio_encoder_process(m_node));
    push(8000, 110); // 220 ms cannot fit the 120 ms FIFO: what was refused is lost, the rest is cut
    // Only the upper bound is checked, since how much of the second push the FIFO accepted is not
    // fixed here.
    EXPECT_LE(audio_encoder_process(m_node), AUDIO_ENCODER_MAX_PACKETS_PER_PROCESS);
}

TEST_F(EncoderNodeTest, TelephoneEventsGoBetweenAudioPacketsWithTheDigitsTimestamp)
{
    audio_codec_description d = describe("g711u", 8000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // Events use payload type 101 on an 8 kHz clock, matching the audio's 160 ticks per 20 ms
    // slot.
    audio_encoder_set_rfc2833(m_node, kEventPt, 8000);
    audio_encoder_set_timestamp(m_node, 1000);
    // 4 is the string's length. Unlike the in-band test below, the fifth field here is false, and
    // the node sends telephone events instead of tones.
    audio_encoder_dtmf dtmf{"1,2x", 4, 150, 50, false, 4, 3000, 3000, 1000, 1000};
    audio_encoder_set_dtmf(m_node, &dtmf); // 'x' is filtered out
    for (int i = 0; i < 20; i++) {
        push(8000, 20);
        audio_encoder_process(m_node);
    }
    // '2' ends in slot 15, so the string is finished well before the 20th frame.
    EXPECT_FALSE(audio_encoder_dtmf_active(m_node));
    const std::vector<Sent> audio = of_type(kAudioPt);
    const std::vector<Sent> events = of_type(kEventPt);
    // Events take no audio slot: each of the 20 frames still gives one audio packet.
    EXPECT_EQ(20u, audio.size());
    // Per digit: 3 updates and the end sent 3 times; ',' takes 4 silent slots.
    ASSERT_EQ(12u, events.size());
    struct Expect {
        uint8_t event;
        uint32_t timestamp;
        bool marker, end;
        uint16_t duration;
    };
    // As in the sender, durations grow by 160 per slot, and each digit keeps its first slot's
    // timestamp: 1000 + 10 * 160 = 2600.
    const Expect expect[] = {
        {1, 1000, true, false, 160},  {1, 1000, false, false, 320}, {1, 1000, false, false, 480},
        {1, 1000, false, true, 640},  {1, 1000, false, true, 640},  {1, 1000, false, true, 640},
        // the digit took slots 0..5, the pause 6..9; '2' starts at slot 10
        {2, 1000 + 10 * 160, true, false, 160}, {2, 2600, false, false, 320}, {2, 2600, false, false, 480},
        {2, 2600, false, true, 640},            {2, 2600, false, true, 640},  {2, 2600, false, true, 640},
    };
    for (size_t i = 0; i < events.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(4u, events[i].payload.size());
        const rfc2833_event_record r = rfc2833_parse(events[i].payload.data(), 4);
        EXPECT_EQ(expect[i].event, r.event);
        EXPECT_EQ(expect[i].end, r.end != 0);
        EXPECT_EQ(expect[i].duration, r.duration);
        // The node writes volume 9 on every event here.
        EXPECT_EQ(9, r.volume);
        EXPECT_EQ(expect[i].timestamp, events[i].timestamp);
        EXPECT_EQ(expect[i].marker, events[i].marker);
    }
    // Every packet used the next sequence number of the one stream.
    for (size_t i = 1; i < m_sent.size(); i++) {
        EXPECT_EQ(static_cast<uint16_t>(m_sent[i - 1].sequence + 1), m_sent[i].sequence);
    }
}

TEST_F(EncoderNodeTest, InbandTonesAreAddedUntilTheStringEnds)
{
    audio_codec_description d = describe("g711u", 8000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // '5' with a 40 ms tone and 20 ms gap, then '*' (a 40 ms tone) over silent input.
    audio_encoder_dtmf dtmf{"5*", 2, 40, 20, true, 4, 3000, 3000, 1000, 1000};
    audio_encoder_set_dtmf(m_node, &dtmf);
    EXPECT_TRUE(audio_encoder_dtmf_active(m_node));
    // With zero amplitude the input is silence, so any loud byte in a payload can only come from
    // the added tones.
    m_amplitude = 0.0;
    for (int i = 0; i < 8; i++) {
        push(8000, 20);
        ASSERT_EQ(1, audio_encoder_process(m_node));
    }
    EXPECT_FALSE(audio_encoder_dtmf_active(m_node));
    ASSERT_EQ(8u, m_sent.size());
    // mu-law codes of zero and -1 are 0xff and 0x7f: silence.
    const bool tone[] = {true, true, false, true, true, false, false, false};
    for (size_t i = 0; i < m_sent.size(); i++) {
        int loud = 0;
        // Counts bytes that are neither silence code. A tone slot needs more than 120 of its 160
        // bytes loud.
        for (uint8_t b : m_sent[i].payload)
            loud += (b != 0xff && b != 0x7f) ? 1 : 0;
        if (tone[i]) {
            EXPECT_GT(loud, 120) << i;
        } else {
            EXPECT_EQ(0, loud) << i;
        }
    }
}

TEST_F(EncoderNodeTest, LevelExtensionFollowsFrameEnergyAndSenderSilence)
{
    audio_codec_description d = describe("g711u", 8000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // Turns on the level extension with element id 1, the id on_packet reads.
    audio_encoder_set_rfc6464_id(m_node, 1);
    struct Case {
        float energy;
        uint32_t flags;
        uint8_t level;
    };
    // The level is twice the energy truncated toward zero, e.g. -3.6 becomes -3 and gives 6. A
    // sender's level with the silent flag gives 127.
    const Case cases[] = {
        {-20.0f, 0, 40},
        {-44.0f, 0, 88},
        {-3.6f, 0, 6},
        {-10.0f, AUDIOFRAME_METADATA_LEVEL_FROM_SENDER, 20},
        {-10.0f, AUDIOFRAME_METADATA_LEVEL_FROM_SENDER | AUDIOFRAME_METADATA_SILENT, 127},
    };
    for (const Case &c : cases) {
        m_sent.clear();
        push(8000, 20, 1, c.energy, c.flags);
        ASSERT_EQ(1, audio_encoder_process(m_node));
        ASSERT_EQ(1u, m_sent.size());
        ASSERT_EQ(1u, m_sent[0].level.size());
        EXPECT_EQ(c.level, m_sent[0].level[0]) << c.energy;
    }
    // Id 0 turns the extension off, so the next packet carries no level.
    audio_encoder_set_rfc6464_id(m_node, 0);
    m_sent.clear();
    push(8000, 20);
    ASSERT_EQ(1, audio_encoder_process(m_node));
    EXPECT_TRUE(m_sent[0].level.empty());
}

TEST_F(EncoderNodeTest, StereoIsLimitedByTheCodecAndAChannelDropWaits251Packets)
{
    // max_channels 1: a stereo source is encoded as mono (Opus TOC stereo bit clear).
    audio_codec_description mono = describe("opus", 48000, 48000, 20, 1, 32000);
    ASSERT_TRUE(audio_encoder_configure(m_node, &mono));
    push(48000, 20, 2);
    ASSERT_EQ(1, audio_encoder_process(m_node));
    ASSERT_FALSE(m_sent.empty());
    ASSERT_FALSE(m_sent[0].payload.empty());
    // Bit 0x04 of the first payload byte is the Opus TOC stereo flag.
    EXPECT_EQ(0, m_sent[0].payload[0] & 0x04);

    audio_codec_description stereo = describe("opus", 48000, 48000, 20, 2, 32000);
    ASSERT_TRUE(audio_encoder_configure(m_node, &stereo));
    m_sent.clear();
    push(48000, 20, 2);
    ASSERT_EQ(1, audio_encoder_process(m_node));
    // channels is read from the node's internal state.
    EXPECT_EQ(2u, m_node->channels);
    EXPECT_EQ(0x04, m_sent.back().payload[0] & 0x04);
    // After a stereo frame, 250 mono frames are still encoded as stereo. The 251st switches to
    // mono.
    for (int i = 1; i <= 251; i++) {
        push(48000, 20, 1);
        ASSERT_EQ(1, audio_encoder_process(m_node));
        EXPECT_EQ(i <= 250 ? 2u : 1u, m_node->channels) << i;
    }
    EXPECT_EQ(0, m_sent.back().payload[0] & 0x04);
    push(48000, 20, 2); // a rise takes effect at once
    ASSERT_EQ(1, audio_encoder_process(m_node));
    EXPECT_EQ(2u, m_node->channels);
}

TEST_F(EncoderNodeTest, SharedPayloadIsSentFromTheTenthConsecutiveHit)
{
    // Shared encoding is a process-wide switch, so it is turned off again at the end to leave
    // other tests unaffected.
    audio_shared_encoders_set_enabled(true);
    audio_codec_description d = describe("g711a", 8000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // A fresh key keeps this run from reusing an entry made by an earlier test.
    const uint32_t key = audio_source_id_next();
    for (int i = 1; i <= 12; i++) {
        push(8000, 20, 1, -20.0f, AUDIOFRAME_METADATA_SHARED_ENCODE, key);
        ASSERT_EQ(1, audio_encoder_process(m_node));
        EXPECT_EQ(static_cast<uint32_t>(i), m_node->shared_hits);
        // shared_hits counts consecutive marked frames. The shared payload is sent only from the
        // tenth hit on, so shared_sent is i - 9 from i = 10, e.g. 3 at i = 12.
        EXPECT_EQ(i < 10 ? 0u : static_cast<uint32_t>(i - 9), m_node->shared_sent) << i;
    }
    char report[512];
    audio_encoder_report(m_node, report, sizeof report, false);
    // The report counts all 12 hits as successes, though only 3 shared payloads were sent.
    EXPECT_NE(nullptr, std::strstr(report, "SharedEncodeSuccess 12\n"));
    // A frame without the mark ends the run.
    push(8000, 20);
    ASSERT_EQ(1, audio_encoder_process(m_node));
    // One unmarked frame resets the consecutive count to 0.
    EXPECT_EQ(0u, m_node->shared_hits);
    // Shared and own payloads agree for a stateless codec, so the stream is seamless.
    for (size_t i = 1; i < m_sent.size(); i++)
        EXPECT_EQ(160u, m_sent[i].payload.size());
    audio_shared_encoders_set_enabled(false);
}

TEST_F(EncoderNodeTest, LossHintRisesFastAndFallsSlowly)
{
    // A higher hint moves the smoothed loss halfway up, with hints capped at 255. So 0 → 50 → 75,
    // and 1000 counts as 255, giving (75 + 255) / 2 = 165. Lower hints pull it down only 10 per
    // call here: 165 → 155 → 145. An equal hint leaves it at 200.
    const struct {
        uint32_t hint;
        uint8_t smoothed;
    } steps[] = {{100, 50}, {100, 75}, {1000, 165}, {0, 155}, {0, 145}, {255, 200}, {200, 200}};
    for (const auto &s : steps) {
        audio_encoder_packet_loss_hint(m_node, s.hint); // without a codec too
        EXPECT_EQ(s.smoothed, audio_encoder_smoothed_loss(m_node)) << s.hint;
    }
    audio_codec_description d = describe("opus", 48000, 48000, 20, 1, 32000);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    // With a codec configured, the hint and throttle calls only have to run; their effect is not
    // checked.
    audio_encoder_packet_loss_hint(m_node, 10);
    audio_encoder_set_throttle(m_node, 2);
}

TEST_F(EncoderNodeTest, UnknownCodecIsRefusedAndNothingIsSent)
{
    const audio_codec_description refused[] = {
        describe("no such codec", 8000, 8000, 20),
        describe("aac_tip", 48000, 48000, 20),
        describe("g711u", 8000, 8000, 0), // no packet length
    };
    // Each description is refused and leaves the node without a codec.
    for (const audio_codec_description &d : refused) {
        EXPECT_FALSE(audio_encoder_configure(m_node, &d)) << d.name;
        EXPECT_FALSE(audio_encoder_has_codec(m_node));
        // Frames pushed to a node without a codec produce no packets.
        push(8000, 20);
        EXPECT_EQ(0, audio_encoder_process(m_node));
    }
    EXPECT_TRUE(m_sent.empty());
}

TEST_F(EncoderNodeTest, ReportLinesAndReset)
{
    // g722 runs 16 kHz audio on an 8000 Hz RTP clock, and the report shows the clock.
    audio_codec_description d = describe("g722", 16000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    push(16000, 20, 1, -30.0f);
    push(16000, 20, 1, -12.5f);
    ASSERT_EQ(2, audio_encoder_process(m_node));
    char report[512];
    // Passing true resets the minimum and maximum after reporting them. The next report therefore
    // shows the reset values 0.0 and -100.0, since no frames came in between.
    audio_encoder_report(m_node, report, sizeof report, true);
    EXPECT_STREQ("RtpTimestampFrequency 8000\nEncodedMinEnergy -30.0\nEncodedMaxEnergy -12.5\nLastNoisy 0\n",
                 report);
    // LastNoisy reads 3000 after 3000 ms on the manual clock with no frames pushed.
    m_env.advance_us(3000 * 1000);
    audio_encoder_report(m_node, report, sizeof report, true);
    EXPECT_STREQ("RtpTimestampFrequency 8000\nEncodedMinEnergy 0.0\nEncodedMaxEnergy -100.0\nLastNoisy 3000\n",
                 report);
    // A small buffer stays terminated.
    char small[10];
    // The return is the number of characters written: 9 for a 10-byte buffer, whose last byte
    // holds the terminator.
    const size_t n = audio_encoder_report(m_node, small, sizeof small, false);
    EXPECT_EQ(9u, n);
    EXPECT_EQ('\0', small[9]);
}

} // namespace

namespace {

// A producer thread pushes while the worker thread encodes: every frame
// pushed comes out as exactly one packet.
TEST_F(EncoderNodeTest, ProducerThreadAndWorkerShareTheInput)
{
    audio_codec_description d = describe("g711u", 8000, 8000, 20);
    ASSERT_TRUE(audio_encoder_configure(m_node, &d));
    constexpr int kFrames = 200;
    std::atomic<bool> done{false};
    std::vector<int16_t> pcm(160, 1000);
    // The producer runs on its own thread, while this thread acts as the worker calling process.
    PlatformJoinableThread *producer = platform_thread_start_joinable([&] {
        for (int i = 0; i < kFrames;) {
            audioframe *f = audioframe_create_from_s16(nullptr, pcm.data(), 160, 1);
            f->metadata.sample_rate = 8000;
            // A push fails while the FIFO is full, and the same frame is then retried. So i counts
            // only accepted frames.
            if (audio_output_push_frame(&m_producer, f))
                i++;
            else
                platform_thread_sleep_ms(1); // the FIFO is full: wait for the worker
            audioframe_destroy(f);
        }
        // Set only after all 200 frames were accepted.
        done = true;
    });
    ASSERT_NE(nullptr, producer);
    int packets = 0;
    while (packets < kFrames) {
        const int made = audio_encoder_process(m_node);
        packets += made;
        // done may become true just after process found an empty FIFO. So one more call checks for
        // frames pushed in between before giving up.
        if (made == 0 && done && audio_encoder_process(m_node) == 0)
            break;
        if (made == 0)
            platform_thread_sleep_ms(1);
    }
    platform_thread_join(producer);
    // After the join no frame can arrive anymore; this collects any still queued.
    packets += audio_encoder_process(m_node);
    EXPECT_EQ(kFrames, packets);
    // Each counted packet must have reached the builder's callback exactly once.
    EXPECT_EQ(static_cast<size_t>(kFrames), m_sent.size());
}

} // namespace
