// The loopback grab over a scripted source: packets of any length become
// 10 ms 16-bit mono frames (stereo averaged, mono converted, silent packets
// zeros) with format notices; the thread ends when the source fails, and
// freeing the record stops and joins a thread that is still polling.

#include <gtest/gtest.h>

#include <cmath>

#include "media/audio/loopback_grab/audio_grab.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/loopback_capture/fake/loopback_fake.h"
#include "tests/media/audio/loopback_grab/grab_consumer.h"

namespace {

class LoopbackGrabTest : public ::testing::Test {
  protected:
    // Initialised once for the whole suite because every test reads the same default allocator.
    static void SetUpTestSuite() { media_environment_initialise(-1); }
    void SetUp() override
    {
        media_environment *environment = nullptr;
        media_environment_get(&environment);
        allocator = environment->default_block_allocator;
        // The fake ops replay whatever the test queues on script, so packets must be queued before
        // Start.
        ops = loopback_capture_fake_ops(&script);
    }
    void TearDown() override
    {
        // Disconnecting first when connected, since tests that create their own grab may not
        // connect it at all.
        if (grab) {
            if (audio_output_is_connected(audio_grab_windows_get_output(grab)))
                audio_disconnect(audio_grab_windows_get_output(grab));
            audio_grab_windows_free(grab);
        }
    }
    void Start()
    {
        grab = audio_grab_windows_create_with(allocator, &ops);
        ASSERT_NE(nullptr, grab);
        audio_connect(audio_grab_windows_get_output(grab), &consumer.input);
    }
    // A packet of frames whose channel c holds value(i, c).
    template <typename Value> LoopbackFakePacket Packet(uint32_t frames, uint32_t channels, Value value,
                                                        uint32_t flags = 0)
    {
        LoopbackFakePacket p;
        p.frames = frames;
        p.flags = flags;
        for (uint32_t i = 0; i < frames; ++i)
            for (uint32_t c = 0; c < channels; ++c)
                p.samples.push_back(value(m_position + i, c));
        m_position += frames;
        return p;
    }

    media_block_allocator *allocator = nullptr;
    LoopbackFakeScript script;
    loopback_capture_ops ops{};
    audio_grab_windows *grab = nullptr;
    GrabConsumer consumer;
    uint32_t m_position = 0;
};

struct Mix {
    uint32_t rate;
    uint32_t channels;
    uint32_t packet_frames;
};

class LoopbackGrabMixTest : public LoopbackGrabTest, public ::testing::WithParamInterface<Mix> {};

TEST_P(LoopbackGrabMixTest, PacketsBecomeTenMillisecondMonoFrames)
{
    const Mix &m = GetParam();
    // Every case queues 7 frames' worth of audio; with 441-frame packets at 48 kHz no packet
    // boundary matches a 10 ms boundary.
    script.format = {m.rate, m.channels, m.rate};
    // Left a ramp, right its negative half: the average is a quarter ramp.
    auto value = [&](uint32_t i, uint32_t c) {
        // The ramp runs from -0.5 to 0.495 over 200 frames; averaged with the negated half on the
        // right channel it becomes a quarter ramp.
        const float ramp = static_cast<float>(static_cast<int>(i % 200) - 100) / 200.0f;
        return c == 0 ? ramp : -0.5f * ramp;
    };
    // rate / 100 frames is 10 ms, so total is 70 ms: 3360 frames at 48000 Hz, 1120 at 16000 Hz.
    const uint32_t total = m.rate / 100 * 7;
    for (uint32_t done = 0; done < total; done += m.packet_frames)
        script.queue(Packet(std::min(m.packet_frames, total - done), m.channels, value));
    Start();
    ASSERT_TRUE(GrabConsumer::WaitFor([&] { return consumer.count() >= 7; }));
    EXPECT_EQ(m.rate, grab->sample_rate.load());
    std::lock_guard<std::mutex> guard(consumer.lock);
    ASSERT_EQ(7u, consumer.frames.size());
    uint32_t index = 0;
    for (audioframe *frame : consumer.frames) {
        EXPECT_EQ(static_cast<uint32_t>(AS_S16), frame->sample_type);
        ASSERT_EQ(static_cast<int32_t>(m.rate / 100), frame->num_samples);
        EXPECT_EQ(m.rate, frame->metadata.sample_rate);
        EXPECT_FLOAT_EQ(10.0f, frame->metadata.duration_ms);
        const int16_t *s = static_cast<const int16_t *>(frame->samples);
        for (int32_t k = 0; k < frame->num_samples; ++k, ++index) {
            const float expected = m.channels == 2 ? (value(index, 0) + value(index, 1)) * 0.5f : value(index, 0);
            // Samples are the float value times 32768 within one step; at index 0 in stereo, (-0.5
            // + 0.25) * 0.5 * 32768 = -4096.
            ASSERT_NEAR(expected * 32768.0f, s[k], 1.0f) << index;
        }
    }
    ASSERT_FALSE(consumer.formats.empty());
    EXPECT_EQ(std::make_pair(m.rate, 1u), consumer.formats.back());
}

INSTANTIATE_TEST_SUITE_P(Mixes, LoopbackGrabMixTest,
                         ::testing::Values(Mix{48000, 2, 441}, Mix{48000, 2, 480}, Mix{48000, 1, 1000},
                                           Mix{44100, 2, 1024}, Mix{16000, 1, 37}));

TEST_F(LoopbackGrabTest, SilentPacketsGiveZeros)
{
    // The silent flag wins over the 0.9 payload: the grab emits zeros instead of converting it.
    script.queue(Packet(480, 2, [](uint32_t, uint32_t) { return 0.9f; }, LOOPBACK_PACKET_SILENT));
    script.queue(Packet(480, 2, [](uint32_t, uint32_t) { return 0.25f; }));
    Start();
    ASSERT_TRUE(GrabConsumer::WaitFor([&] { return consumer.count() >= 2; }));
    std::lock_guard<std::mutex> guard(consumer.lock);
    const int16_t *silent = static_cast<const int16_t *>(consumer.frames[0]->samples);
    const int16_t *loud = static_cast<const int16_t *>(consumer.frames[1]->samples);
    for (int k = 0; k < 480; ++k) {
        ASSERT_EQ(0, silent[k]);
        // 0.25 * 32768 = 8192 for every sample, left and right being equal.
        ASSERT_EQ(8192, loud[k]);
    }
    // An all-zero frame reports the energy floor of -44.
    EXPECT_FLOAT_EQ(-44.0f, consumer.frames[0]->metadata.energy);
}

TEST_F(LoopbackGrabTest, FreeStopsAndJoinsAPollingThread)
{
    // Nothing is queued, so the thread keeps polling an empty source until freed.
    Start();
    ASSERT_TRUE(GrabConsumer::WaitFor([&] {
        std::lock_guard<std::mutex> guard(script.lock);
        return script.polls > 3;
    }));
    EXPECT_FALSE(grab->finished.load());
    EXPECT_EQ(10u, grab->poll_ms); // half of a 1 s buffer, capped
    audio_disconnect(audio_grab_windows_get_output(grab));
    audio_grab_windows_free(grab);
    grab = nullptr;
    std::lock_guard<std::mutex> guard(script.lock);
    // Freeing stops the thread and closes the source exactly once; polls above 3 show it was still
    // running when freed.
    EXPECT_EQ(1, script.closes);
    const int polls = script.polls;
    EXPECT_GT(polls, 3);
}

TEST_F(LoopbackGrabTest, SourceFailuresEndTheThread)
{
    // Each case runs a fresh script and grab without a consumer; closes is the count expected once
    // the thread has ended.
    struct Case {
        bool open_fails;
        bool poll_fails;
        loopback_capture_format format;
        int closes;
    };
    const Case cases[] = {
        {true, false, {48000, 2, 48000}, 0},  // the output cannot be opened
        {false, true, {48000, 2, 48000}, 1},  // the stream fails while polled
        {false, false, {48000, 6, 48000}, 1}, // a mix the grab does not take
        {false, false, {0, 2, 48000}, 1},
    };
    for (const Case &c : cases) {
        LoopbackFakeScript s;
        s.open_fails = c.open_fails;
        s.fail_next_poll = c.poll_fails;
        s.format = c.format;
        const loopback_capture_ops o = loopback_capture_fake_ops(&s);
        audio_grab_windows *g = audio_grab_windows_create_with(allocator, &o);
        ASSERT_NE(nullptr, g);
        EXPECT_TRUE(GrabConsumer::WaitFor([&] { return g->finished.load(); }));
        audio_grab_windows_free(g);
        std::lock_guard<std::mutex> guard(s.lock);
        // Every case opens once; a failed open leaves nothing to close.
        EXPECT_EQ(1, s.opens);
        EXPECT_EQ(c.closes, s.closes);
    }
}

TEST(LoopbackGrabNull, NullRecord)
{
    EXPECT_EQ(nullptr, audio_grab_windows_get_output(nullptr));
    audio_grab_windows_free(nullptr);
    // A null allocator and ops give no grab record.
    EXPECT_EQ(nullptr, audio_grab_windows_create_with(nullptr, nullptr));
}

} // namespace
