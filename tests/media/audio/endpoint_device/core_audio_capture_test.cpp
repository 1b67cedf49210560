/*
 * Drives a capture endpoint of the fake endpoint system through the device's recording path and
 * checks what reaches the transport. Each test configures the fake, creates the device, selects
 * endpoint 0 and starts recording. It then pushes packets or failures into the fake stream and
 * waits on deliveries or stream counters before stopping. Pushed packets carry a ramp where frame
 * f, channel c holds f*4+c, restarting at 0 in each packet, so a sample value shows which packet
 * and frame a block came from. Time stamps are in 100 ns units against a fixed counter reading, so
 * each packet's age is exact.
 */
#include <algorithm>
#include <vector>

#include "tests/media/audio/endpoint_device/endpoint_device_fixture.h"

namespace {
// The counter is set to this value in start(), so a time stamp of kNow100ns - 20 * kMs reads as
// exactly 20 ms old.
constexpr uint64_t kNow100ns = 1000000000; // the virtual counter's reading
constexpr uint64_t kMs = 10000;             // 100 ns units per millisecond
} // namespace

class CaptureTest : public EndpointDeviceTest {
  protected:
    // One capture endpoint, opened and started.
    void start(FakeEndpointConfig mic)
    {
        // AgcLevelsReachTheMicrophone repeats these steps by hand because it must call SetAGC
        // after create() and before the device is selected.
        m_fake.add_endpoint(ENDPOINT_CAPTURE, mic);
        m_fake.set_counter(kNow100ns);
        create();
        ASSERT_EQ(0, m_device->SetRecordingDevice(uint16_t{0}));
        ASSERT_EQ(0, m_device->InitRecording());
        ASSERT_EQ(0, m_device->StartRecording());
        ASSERT_TRUE(m_device->IsRecording());
    }
    // Waits on capture stream 0 until at least the given number of packets have been taken, and
    // returns whether that happened within the 5000 wait. It is used where a packet is consumed
    // but no delivery can be awaited yet.
    bool wait_taken(uint32_t packets)
    {
        return m_fake.wait_stream(ENDPOINT_CAPTURE, 0, 5000,
                                  [&](const FakeStreamState &s) { return s.packets_taken >= packets; });
    }
};

TEST_F(CaptureTest, MonoOnlyEndpointAt44100)
{
    FakeEndpointConfig mic = endpoint("source.0", "Mic");
    // Only mono 44.1 kHz is accepted, so the format search must pass the three refusals below in
    // that order: stereo before mono, and 48 kHz before 44.1 kHz.
    mic.accepted = {{1, 44100}};
    start(mic);
    std::vector<std::string> refusals;
    for (const auto &line : m_trace.lines())
        if (line.text.find("is not supported") != std::string::npos)
            refusals.push_back(line.text);
    EXPECT_EQ((std::vector<std::string>{"nChannels=2, nSamplesPerSec=48000 is not supported",
                                        "nChannels=1, nSamplesPerSec=48000 is not supported",
                                        "nChannels=2, nSamplesPerSec=44100 is not supported"}),
              refusals);
    // One 10 ms block at 44100 Hz is 441 frames, and a mono 16-bit frame is 2 bytes.
    EXPECT_EQ(1, m_trace.count("_recBlockSize     : 441"));
    EXPECT_EQ(1, m_trace.count("_recAudioFrameSize: 2"));
    EXPECT_EQ(44100, m_buffer.RecordingSampleRate());
    EXPECT_EQ(1, m_buffer.RecordingChannels());

    // Packets of whole 10 ms blocks: one block each, the delay measured
    // from the packet's time stamp (20 ms old).
    for (int i = 0; i < 2; ++i)
        m_fake.push_packet(ENDPOINT_CAPTURE, 0, 441, nullptr, 0, kNow100ns - 20 * kMs);
    ASSERT_TRUE(m_transport.wait_deliveries(2));
    // A packet of two blocks delivers both, the second 10 ms younger.
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 882, nullptr, 0, kNow100ns - 20 * kMs);
    // Four deliveries in all: one for each 441-frame packet and two from the 882-frame packet.
    ASSERT_TRUE(m_transport.wait_deliveries(4));
    ASSERT_EQ(0, m_device->StopRecording());
    auto deliveries = m_transport.deliveries();
    ASSERT_EQ(4u, deliveries.size());
    // Delay is packet age plus frames waiting, less one block. Each short packet gives 20+10-10 =
    // 20. The long packet gives 20+20-10 = 30 for its first block, then 20+10-10 = 20 once 441
    // frames remain.
    const uint32_t expectedDelay[] = {20, 20, 30, 20};
    for (size_t i = 0; i < deliveries.size(); ++i) {
        EXPECT_EQ(441u, deliveries[i].samples_per_channel) << i;
        EXPECT_EQ(2, deliveries[i].bytes_per_sample);
        EXPECT_EQ(expectedDelay[i], deliveries[i].total_delay_ms) << i;
    }
    // The ramp continues across the block boundary of the long packet.
    EXPECT_EQ(0, deliveries[2].samples[0]);
    EXPECT_EQ(441 * 4, deliveries[3].samples[0]);
}

TEST_F(CaptureTest, ShortPacketsCollectIntoBlocks)
{
    start(endpoint("source.0", "Mic")); // 48 kHz stereo, 480-frame blocks
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 300, nullptr, 0, kNow100ns);
    // Waiting until the first packet is taken keeps the two pushes as separate packets. Its 300
    // frames alone make no block, so there is no delivery to wait for yet.
    ASSERT_TRUE(wait_taken(1));
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 300, nullptr, 0, kNow100ns);
    ASSERT_TRUE(m_transport.wait_deliveries(1));
    // 600 frames make one 480-frame block and the other 120 stay buffered, so only one delivery
    // exists after stopping.
    ASSERT_TRUE(wait_taken(2));
    ASSERT_EQ(0, m_device->StopRecording());
    auto deliveries = m_transport.deliveries();
    ASSERT_EQ(1u, deliveries.size());
    // 480 frames times 2 interleaved channels.
    ASSERT_EQ(960u, deliveries[0].samples.size());
    // Frames 0..299 of the first packet, then 0..179 of the second.
    EXPECT_EQ(299 * 4 + 1, deliveries[0].samples[2 * 299 + 1]);
    EXPECT_EQ(0, deliveries[0].samples[2 * 300]);
    EXPECT_EQ(179 * 4, deliveries[0].samples[2 * 479]);
    // 0 ms old, 600 frames waiting = 12 ms, less the block: 2 ms.
    EXPECT_EQ(2u, deliveries[0].total_delay_ms);
}

TEST_F(CaptureTest, SilentPacketDeliversZeros)
{
    start(endpoint("source.0", "Mic"));
    // The packet is flagged silent, so the delivered block must be all zeros rather than the
    // fake's ramp, and the flag is traced once at warning level.
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 480, nullptr, ENDPOINT_BUFFER_SILENT, kNow100ns);
    ASSERT_TRUE(m_transport.wait_deliveries(1));
    auto deliveries = m_transport.deliveries();
    EXPECT_EQ(std::vector<int16_t>(960, 0), deliveries[0].samples);
    EXPECT_EQ(1, m_trace.count("AUDCLNT_BUFFERFLAGS_SILENT"));
    EXPECT_EQ(webrtc::kTraceWarning, m_trace.level_of("AUDCLNT_BUFFERFLAGS_SILENT"));
}

TEST_F(CaptureTest, OversizedPacketIsCutToTheSyncBuffer)
{
    // Endpoint buffer 480 frames: the sync buffer holds 960. A packet of
    // 1500 frames keeps 960 (two blocks) and drops the rest.
    FakeEndpointConfig mic = endpoint("source.0", "Mic");
    mic.buffer_frames = 480;
    start(mic);
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 1500, nullptr, 0, kNow100ns);
    ASSERT_TRUE(m_transport.wait_deliveries(2));
    // Also waits until the stream counts the packet as taken before stopping.
    ASSERT_TRUE(wait_taken(1));
    ASSERT_EQ(0, m_device->StopRecording());
    EXPECT_EQ(2u, m_transport.deliveries().size());
    // 1500 - 960 = 540 frames dropped.
    EXPECT_EQ(1, m_trace.count("capture packet of 1500 frames exceeds the sync buffer, 540 dropped"));
}

TEST_F(CaptureTest, DeviceErrorEndsTheThreadWithTheRecordingError)
{
    start(endpoint("source.0", "Mic"));
    EXPECT_FALSE(m_device->HasRecordingError());
    // No audio follows the failure, so the test waits for the stream reset instead of a delivery.
    m_fake.push_failure(ENDPOINT_CAPTURE, 0, ENDPOINT_E_DEVICE_INVALIDATED);
    ASSERT_TRUE(m_fake.wait_stream(ENDPOINT_CAPTURE, 0, 5000, [](const FakeStreamState &s) { return s.resets > 0; }));
    // The thread ends just after the reset; StopRecording waits for it.
    EXPECT_EQ(0, m_device->StopRecording());
    // The error flag outlives StopRecording and stays set until ClearRecordingError.
    EXPECT_TRUE(m_device->HasRecordingError());
    EXPECT_EQ(1, m_trace.count("kRecordingError message posted: capturing thread has ended pre-maturely"));
    EXPECT_TRUE(m_trace.contains("IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR"));
    m_device->ClearRecordingError();
    EXPECT_FALSE(m_device->HasRecordingError());
}

TEST_F(CaptureTest, StartTwiceAndStopsCleanly)
{
    start(endpoint("source.0", "Mic"));
    // A second StartRecording while recording answers 0 but does not start the stream again:
    // starts stays at 1.
    EXPECT_EQ(0, m_device->StartRecording());
    EXPECT_EQ(1, m_fake.stream(ENDPOINT_CAPTURE, 0).starts);
    EXPECT_EQ(0, m_device->StopRecording());
    EXPECT_FALSE(m_device->IsRecording());
    // StopRecording also drops initialization, which is why the restart below calls InitRecording
    // again.
    EXPECT_FALSE(m_device->RecordingIsInitialized());
    EXPECT_EQ(1, m_trace.count("_Capturing thread is now terminated properly"));
    EXPECT_EQ(1, m_trace.count("webrtc_core_audio_capture_thread is now closed"));
    EXPECT_FALSE(m_device->HasRecordingError());
    // Restart on the same device.
    ASSERT_EQ(0, m_device->InitRecording());
    ASSERT_EQ(0, m_device->StartRecording());
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 480, nullptr, 0, kNow100ns);
    EXPECT_TRUE(m_transport.wait_deliveries(1));
}

TEST_F(CaptureTest, AgcLevelsReachTheMicrophone)
{
    FakeEndpointConfig mic = endpoint("source.0", "Mic");
    mic.volume = 0.2f;
    m_fake.add_endpoint(ENDPOINT_CAPTURE, mic);
    m_fake.set_counter(kNow100ns);
    create();
    ASSERT_EQ(0, m_device->SetAGC(true));
    ASSERT_EQ(0, m_device->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, m_device->InitRecording());
    ASSERT_EQ(0, m_device->StartRecording());

    // Level 0 from the transport asks for nothing.
    m_transport.set_answers(0, 0);
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 480, nullptr, 0, kNow100ns);
    ASSERT_TRUE(m_transport.wait_deliveries(1));
    // Waiting for the packet to be taken as well as delivered gives any volume change time to land
    // before the volume is checked.
    ASSERT_TRUE(m_fake.wait_stream(ENDPOINT_CAPTURE, 0, 5000, [](const FakeStreamState &s) { return s.packets_taken >= 1; }));
    EXPECT_FALSE(m_trace.contains("AGC change of volume"));
    EXPECT_EQ(0.2f, m_fake.endpoint_volume(ENDPOINT_CAPTURE, 0));

    m_transport.set_answers(0, 200);
    m_fake.push_packet(ENDPOINT_CAPTURE, 0, 480, nullptr, 0, kNow100ns);
    ASSERT_TRUE(m_transport.wait_deliveries(2));
    // The setter thread applies it.
    bool applied = false;
    // The volume is applied on another thread, so this polls up to 500 times. Each wait_stream
    // call with a never-true predicate only sleeps for its timeout of 10.
    for (int i = 0; i < 500 && !applied; ++i) {
        // This compares floats exactly, so the value set must equal this same product.
        applied = m_fake.endpoint_volume(ENDPOINT_CAPTURE, 0) == 200.0f * 0.003921569f;
        if (!applied)
            m_fake.wait_stream(ENDPOINT_CAPTURE, 0, 10, [](const FakeStreamState &) { return false; });
    }
    EXPECT_TRUE(applied);
    EXPECT_TRUE(m_trace.contains("AGC change of volume: new=200"));
}

TEST_F(CaptureTest, PriorityRefusedGivesTheWarning)
{
    // With this set_priority setting, enabling MMCSS fails with err=1 and no priority raise
    // happens, yet the capture thread still gets its name.
    m_fake.set_priority(true, false, false);
    start(endpoint("source.0", "Mic"));
    ASSERT_EQ(0, m_device->StopRecording());
    EXPECT_EQ(1, m_trace.count("failed to enable MMCSS on capture thread (err=1)"));
    EXPECT_EQ(0, m_fake.priority_raises());
    auto names = m_fake.thread_names();
    EXPECT_NE(names.end(), std::find(names.begin(), names.end(), "webrtc_core_audio_capture_thread"));
}

TEST_F(CaptureTest, PriorityRaisedAndReverted)
{
    // With this setting there is one raise while recording and one revert at stop, each counted
    // once.
    m_fake.set_priority(true, true, false);
    start(endpoint("source.0", "Mic"));
    ASSERT_EQ(0, m_device->StopRecording());
    EXPECT_EQ(1, m_trace.count("failed to boost rec-thread using MMCSS"));
    EXPECT_EQ(1, m_trace.count("capture thread is now registered with MMCSS (taskIndex=0)"));
    EXPECT_EQ(1, m_fake.priority_raises());
    EXPECT_EQ(1, m_fake.priority_reverts());
}
