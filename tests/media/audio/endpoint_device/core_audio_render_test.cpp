/*
 * Drives the device's render path against the scripted endpoint system from EndpointDeviceTest.
 * start scripts one render endpoint, creates the device, and starts playout. The tests then set
 * the fake stream's padding and signal its event so the rendering thread wakes, and wait until the
 * fake counts written blocks. They check how many 480-frame blocks fit into the free space, the
 * playout delay with and without a clock, the buffer duration asked for at each rate, how a stream
 * failure ends the thread, and silence when no device buffer is attached. Results are read from
 * the fake's stream state, its recorded sleeps and the captured trace lines.
 */
#include <cstring>
#include <vector>

#include "tests/media/audio/endpoint_device/endpoint_device_fixture.h"

class RenderTest : public EndpointDeviceTest {
  protected:
    // The endpoint must be added before create, because the device enumerates endpoints in Init;
    // index 0 is then this speaker.
    void start(FakeEndpointConfig out)
    {
        m_fake.add_endpoint(ENDPOINT_RENDER, out);
        create();
        ASSERT_EQ(0, m_device->SetPlayoutDevice(uint16_t{0}));
        ASSERT_EQ(0, m_device->InitPlayout());
        ASSERT_EQ(0, m_device->StartPlayout());
        ASSERT_TRUE(m_device->IsPlaying());
    }
    bool wait_blocks(uint32_t blocks)
    {
        // Waits up to 5 s for render stream 0 to have written at least `blocks` blocks.
        return m_fake.wait_stream(ENDPOINT_RENDER, 0, 5000,
                                  [&](const FakeStreamState &s) { return s.blocks_written >= blocks; });
    }
    static FakeEndpointConfig speaker(uint32_t buffer_frames, bool clock)
    {
        FakeEndpointConfig out = endpoint("sink.0", "Out");
        out.buffer_frames = buffer_frames;
        out.latency = 0;
        out.default_period = 100000;
        // Whether the fake offers a clock decides which delay path the device takes, as the
        // missing-clock and clock tests compare.
        out.has_clock = clock;
        return out;
    }
};

TEST_F(RenderTest, WholeBlocksIntoTheFreeSpace)
{
    // 1056 frames at 48 kHz hold 22 ms; 1056 / 480 is 2 in integer division, so the initial delay
    // is 10 * 2 + 10 = 30.
    start(speaker(1056, false));
    // The whole endpoint buffer started as silence; 10 * (1056 / 480) + 10.
    FakeStreamState state = m_fake.stream(ENDPOINT_RENDER, 0);
    EXPECT_EQ(1056u, state.silent_frames_written);
    EXPECT_EQ(0u, state.blocks_written);
    uint16_t delay = 0;
    m_device->GetPlayoutDelay(delay);
    EXPECT_EQ(30, delay);
    EXPECT_EQ(1, m_trace.count("[REND] initial delay        : 30"));

    // 18 frames still queued: 1038 free, room for two blocks; 78 stay free.
    m_transport.set_play(100, 0);
    m_fake.set_padding_and_signal(ENDPOINT_RENDER, 0, 18);
    ASSERT_TRUE(wait_blocks(2));
    ASSERT_EQ(0, m_device->StopPlayout());
    state = m_fake.stream(ENDPOINT_RENDER, 0);
    EXPECT_EQ(2u, state.blocks_written);
    EXPECT_EQ(2, m_transport.play_requests());
    // The 18 frames still queued plus the two new 480-frame blocks give 978.
    EXPECT_EQ(18u + 960u, state.padding);
    // 4 bytes per frame: the 1056 silent frames, then 960 frames from the transport.
    ASSERT_EQ((1056u + 960u) * 4, state.rendered.size());
    int16_t first;
    // Byte 1056 * 4 = 4224 is the first sample after the initial silence.
    std::memcpy(&first, &state.rendered[1056 * 4], 2);
    EXPECT_EQ(100, first);
    // Without a clock the delay keeps its first estimate.
    m_device->GetPlayoutDelay(delay); // reset to 0 by the stop
    EXPECT_EQ(0, delay);
    EXPECT_EQ(1, m_trace.count("failed to get IAudioClock interface from the IAudioClient"));
    // The stop waited out the endpoint buffer: 22 ms for 22.0 ms queued.
    auto sleeps = m_fake.sleeps();
    ASSERT_EQ(1u, sleeps.size());
    EXPECT_EQ(22u, sleeps[0]);
    EXPECT_EQ(1, m_trace.count("_Rendering thread is now terminated properly"));
}

TEST_F(RenderTest, MissingClockKeepsTheInitialDelay)
{
    // Without a clock, the delay stays at its initial 30 even after blocks are written, as long as
    // playout runs.
    start(speaker(1056, false));
    m_fake.set_padding_and_signal(ENDPOINT_RENDER, 0, 0);
    ASSERT_TRUE(wait_blocks(2));
    uint16_t delay = 0;
    m_device->GetPlayoutDelay(delay);
    EXPECT_EQ(30, delay);
}

TEST_F(RenderTest, ClockGivesThePlayoutDelay)
{
    start(speaker(1056, true));
    // 1056 frames played of the 2016 that will have been written: 20 ms.
    m_fake.set_clock_position(ENDPOINT_RENDER, 0, 1056, 48000);
    m_fake.set_padding_and_signal(ENDPOINT_RENDER, 0, 18);
    ASSERT_TRUE(wait_blocks(2));
    bool updated = false;
    // The delay is updated on the render thread after the blocks are written, so this polls up to
    // 500 times. Each wait's predicate never holds, so each wait is a 10 ms pause, about 5 s in
    // all.
    for (int i = 0; i < 500 && !updated; ++i) {
        uint16_t delay = 0;
        m_device->GetPlayoutDelay(delay);
        updated = delay == 20;
        if (!updated)
            m_fake.wait_stream(ENDPOINT_RENDER, 0, 10, [](const FakeStreamState &) { return false; });
    }
    EXPECT_TRUE(updated);
}

TEST_F(RenderTest, ShortTransportBlockIsPlayedWithAWarning)
{
    // A 960-frame buffer with 480 frames still queued leaves room for exactly one block.
    start(speaker(960, false));
    m_transport.set_play(5, 300);
    m_fake.set_padding_and_signal(ENDPOINT_RENDER, 0, 480);
    ASSERT_TRUE(wait_blocks(1));
    ASSERT_EQ(0, m_device->StopPlayout());
    EXPECT_EQ(1, m_trace.count("nSamples(300) != _playBlockSize(480)"));
    EXPECT_EQ(1u, m_fake.stream(ENDPOINT_RENDER, 0).blocks_written);
}

TEST_F(RenderTest, BufferDurationPerRate)
{
    struct Case {
        uint32_t rate;
        EndpointTime100ns duration;
    };
    // A separate fake and device for each rate, so no stream state carries over. At 44100 a
    // duration of 300000 is requested; at 48000 and 16000 the duration is 0. Every case uses the
    // event-callback stream flag.
    for (const Case &c : {Case{44100, 300000}, Case{48000, 0}, Case{16000, 0}}) {
        FakeEndpointSystem fake;
        FakeEndpointConfig out = endpoint("sink.0", "Out");
        out.accepted = {{2, c.rate}};
        fake.add_endpoint(ENDPOINT_RENDER, out);
        webrtc::AudioDeviceWindowsCore device(0, &fake);
        ASSERT_EQ(0, device.Init());
        ASSERT_EQ(0, device.SetPlayoutDevice(uint16_t{0}));
        ASSERT_EQ(0, device.InitPlayout()) << c.rate;
        EXPECT_EQ(c.duration, fake.stream(ENDPOINT_RENDER, 0).buffer_duration) << c.rate;
        EXPECT_EQ(ENDPOINT_STREAM_EVENT_CALLBACK, fake.stream(ENDPOINT_RENDER, 0).stream_flags);
        EXPECT_EQ(0, device.StopPlayout());
    }
}

TEST_F(RenderTest, StreamFailureEndsTheThreadWithThePlayoutError)
{
    start(speaker(960, false));
    // The next padding query fails; signalling the stream wakes the rendering thread into that
    // failure.
    m_fake.fail("get_current_padding", ENDPOINT_E_DEVICE_INVALIDATED);
    m_fake.signal_stream(ENDPOINT_RENDER, 0);
    // A stream reset shows that the thread has gone through its exit path.
    ASSERT_TRUE(m_fake.wait_stream(ENDPOINT_RENDER, 0, 5000, [](const FakeStreamState &s) { return s.resets > 0; }));
    EXPECT_EQ(0, m_device->StopPlayout());
    EXPECT_TRUE(m_device->HasPlayoutError());
    EXPECT_EQ(1, m_trace.count("kPlayoutError message posted: rendering thread has ended pre-maturely"));
}

TEST_F(RenderTest, SilenceWithoutADeviceBuffer)
{
    // A local fake and device with no AttachDeviceBuffer, so the fixture's TearDown never touches
    // them.
    FakeEndpointSystem fake;
    fake.add_endpoint(ENDPOINT_RENDER, speaker(960, false));
    webrtc::AudioDeviceWindowsCore device(0, &fake);
    ASSERT_EQ(0, device.Init());
    ASSERT_EQ(0, device.SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, device.InitPlayout());
    ASSERT_EQ(0, device.StartPlayout());
    fake.set_padding_and_signal(ENDPOINT_RENDER, 0, 0);
    ASSERT_TRUE(fake.wait_stream(ENDPOINT_RENDER, 0, 5000, [](const FakeStreamState &s) { return s.blocks_written >= 2; }));
    ASSERT_EQ(0, device.StopPlayout());
    FakeStreamState state = fake.stream(ENDPOINT_RENDER, 0);
    // Everything after the first 960 frames (4 bytes each) of initial silence must also be zero.
    for (size_t i = 960 * 4; i < state.rendered.size(); ++i)
        ASSERT_EQ(0, state.rendered[i]) << i;
}
