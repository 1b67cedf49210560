// The endpoint audio device against a PulseAudio daemon of the test's own.

#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/endpoint_device/core_audio_device.h"
#include "platform/audio_endpoint/pulse/endpoint_pulse.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/device/trace_capture.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"

namespace {

// Runs the endpoint audio device against a private PulseAudio daemon. One test checks that the
// null sink and its monitor are listed with their descriptions, and that the sink is the server's
// default. The other test plays a tone into the sink, records the sink's monitor, and measures the
// level and frequency of what comes back. ToneTransport sits behind an AudioDeviceBuffer as both
// playout source and recording sink; its callbacks run on the device's threads, so the recorded
// samples and rate are shared under one mutex, and a condition variable wakes wait_tone. Members
// are destroyed in reverse order: the endpoint system goes before the daemon is stopped.
constexpr double kToneHz = 1000.0;
// Half of the 32768 full scale, hence -6 dBFS; as a sine its RMS is 16384 / sqrt(2), about 11585,
// which the level check expects back.
constexpr double kToneAmplitude = 16384.0; // -6 dBFS

// Plays a continuous 1 kHz tone and keeps the first channel of what it
// records.
class ToneTransport : public webrtc::AudioTransport {
  public:
    // Reads the buffer as interleaved int16_t and appends only channel 0. With 2 channels and 480
    // samples per channel, it takes values 0, 2, ..., 958. Each block wakes wait_tone so its
    // predicate is checked again.
    int32_t RecordedDataIsAvailable(const void *samples, uint32_t samples_per_channel, uint8_t bytes_per_sample,
                                    uint8_t channels, uint32_t sample_rate, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t &new_mic_level) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int16_t *values = static_cast<const int16_t *>(samples);
        for (uint32_t i = 0; i < samples_per_channel; ++i)
            m_recorded.push_back(values[i * channels]);
        m_recordRate = sample_rate;
        new_mic_level = 0;
        m_changed.notify_all();
        return 0;
    }
    // Writes the same sine value to every channel of a frame. m_phase counts frames across calls,
    // so consecutive blocks continue the tone without a seam; at 48000 Hz one period is 48 frames.
    int32_t NeedMorePlayData(uint32_t samples_per_channel, uint8_t, uint8_t channels, uint32_t sample_rate,
                             void *destination, uint32_t &samples_produced, int64_t *, int64_t *) override
    {
        int16_t *out = static_cast<int16_t *>(destination);
        for (uint32_t i = 0; i < samples_per_channel; ++i, ++m_phase) {
            const int16_t value =
                static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * m_phase / sample_rate)));
            for (uint32_t c = 0; c < channels; ++c)
                out[i * channels + c] = value;
        }
        samples_produced = samples_per_channel;
        return 0;
    }
    // Waits until samples were recorded after the first loud one.
    bool wait_tone(size_t samples, int timeout_ms)
    {
        // The predicate rescans from the start on each wake. It looks for the first sample of
        // magnitude 1000 or more, since the silence before the tone arrives stays below that, and
        // then needs `samples` more from there. Returns false if the timeout passes first.
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
            size_t first = 0;
            while (first < m_recorded.size() && std::abs(m_recorded[first]) < 1000)
                ++first;
            return m_recorded.size() >= first + samples;
        });
    }
    std::vector<int16_t> recorded()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Returns a copy, so the caller can scan it without holding the lock while the recording
        // callback keeps appending.
        return m_recorded;
    }
    uint32_t record_rate()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_recordRate;
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<int16_t> m_recorded;
    // Stays 0 until the first recorded block.
    uint32_t m_recordRate = 0;
    uint64_t m_phase = 0;
};

class PulseDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("pulseaudio"))
            PEER_MISSING("pulseaudio", "pulseaudio");
        ASSERT_TRUE(m_daemon.start()) << "pulseaudio did not come up:\n" << m_daemon.log();
    }

    // The index of the endpoint whose ID is id, or -1.
    int find(webrtc::AudioDeviceWindowsCore &device, bool render, const std::string &id, std::string *name)
    {
        // Walks every index, asks for its name and ID, and returns the first index whose ID equals
        // id; name is written only on a match.
        const int16_t count = render ? device.PlayoutDeviceCount() : device.RecordingDeviceCount();
        for (int i = 0; i < count; ++i) {
            char deviceName[webrtc::kAdmMaxDeviceNameSize];
            char deviceId[webrtc::kAdmMaxGuidSize];
            int32_t result = render ? device.PlayoutDeviceName(static_cast<uint16_t>(i), deviceName, deviceId)
                                    : device.RecordingDeviceName(static_cast<uint16_t>(i), deviceName, deviceId);
            if (result == 0 && id == deviceId) {
                *name = deviceName;
                return i;
            }
        }
        return -1;
    }

    // The device's warnings and errors, for a failure's message.
    std::string problems()
    {
        std::string text;
        // A line counts if either its trace level is warning or worse, or its log severity is at
        // least LS_WARNING.
        for (const auto &line : m_trace.lines())
            if (line.level == webrtc::kTraceWarning || line.level == webrtc::kTraceError ||
                line.level == webrtc::kTraceCritical || line.severity >= webrtc::LS_WARNING)
                text += line.text + "\n";
        return text;
    }

    TraceCapture m_trace;
    PulseDaemon m_daemon;
    PulseEndpointSystem m_system;
};

} // namespace

TEST_F(PulseDeviceTest, EnumeratesSinksAndMonitorsWithDescriptions)
{
    webrtc::AudioDeviceWindowsCore device(0, &m_system);
    ASSERT_EQ(0, device.Init());
    std::string name;
    // Render endpoints are listed by sink name; the capture side lists the sink's monitor as
    // "<sink>.monitor", described as "Monitor of " plus the sink's description.
    EXPECT_LE(0, find(device, true, PulseDaemon::kSinkName, &name));
    EXPECT_EQ(PulseDaemon::kSinkDescription, name);
    EXPECT_LE(0, find(device, false, std::string(PulseDaemon::kSinkName) + ".monitor", &name));
    EXPECT_EQ(std::string("Monitor of ") + PulseDaemon::kSinkDescription, name);
    // The only sink is the server's default.
    char defaultName[webrtc::kAdmMaxDeviceNameSize];
    char defaultId[webrtc::kAdmMaxGuidSize];
    // The default-communication index resolves to the server's default sink, here the only one.
    ASSERT_EQ(0, device.PlayoutDeviceName(webrtc::kDefaultCommunicationDeviceIndex, defaultName, defaultId));
    EXPECT_STREQ(PulseDaemon::kSinkName, defaultId);
    EXPECT_TRUE(webrtc::AudioDeviceWindowsCore::CoreAudioIsSupported(&m_system));
}

TEST_F(PulseDeviceTest, ToneThroughTheNullSinkAndItsMonitor)
{
    if (!PeerKit::commandExists("pacat"))
        PEER_MISSING("pacat", "pulseaudio-utils");
    // Without the feeder the idle sink renders ahead in long bursts, and recording could stall
    // waiting for data.
    ASSERT_TRUE(m_daemon.keep_sink_running()) << m_daemon.log();
    webrtc::AudioDeviceBuffer buffer;
    ToneTransport transport;
    // The transport is registered and the buffer attached before Init, so both threads have
    // somewhere to pull and push samples once started.
    buffer.RegisterAudioCallback(&transport);
    webrtc::AudioDeviceWindowsCore device(0, &m_system);
    device.AttachDeviceBuffer(&buffer);
    ASSERT_EQ(0, device.Init());
    std::string name;
    const int sink = find(device, true, PulseDaemon::kSinkName, &name);
    const int monitor = find(device, false, std::string(PulseDaemon::kSinkName) + ".monitor", &name);
    ASSERT_LE(0, sink);
    ASSERT_LE(0, monitor);
    ASSERT_EQ(0, device.SetPlayoutDevice(static_cast<uint16_t>(sink)));
    ASSERT_EQ(0, device.SetRecordingDevice(static_cast<uint16_t>(monitor)));
    ASSERT_EQ(0, device.InitPlayout());
    ASSERT_EQ(0, device.InitRecording());
    ASSERT_EQ(0, device.StartPlayout());
    ASSERT_EQ(0, device.StartRecording());

    // One second of tone after it first arrives.
    const bool arrived = transport.wait_tone(48000, 20000);
    // Stopping first means the callbacks no longer append, and the error flags and trace are final
    // before they are checked.
    EXPECT_EQ(0, device.StopRecording());
    EXPECT_EQ(0, device.StopPlayout());
    EXPECT_FALSE(device.HasRecordingError()) << problems();
    EXPECT_FALSE(device.HasPlayoutError());
    ASSERT_TRUE(arrived) << "recorded " << transport.recorded().size() << " samples without the tone\n"
                         << problems() << m_daemon.log();

    const uint32_t rate = transport.record_rate();
    // A fixed rate also makes the sample arithmetic below exact.
    ASSERT_EQ(48000u, rate);
    std::vector<int16_t> recorded = transport.recorded();
    size_t first = 0;
    while (std::abs(recorded[first]) < 1000)
        ++first;
    // Half a second from the middle of the tone.
    const size_t begin = first + rate / 4;
    const size_t length = rate / 2;
    ASSERT_LE(begin + length, recorded.size());
    // The level is the median of the 10 ms blocks' levels and the period
    // the median distance between rising zero crossings, placed between
    // samples by linear interpolation: a block the server dropped or
    // repeated under load moves a few blocks and crossings, not the medians.
    const size_t blockLength = rate / 100;
    std::vector<double> blockLevels;
    double blockSum = 0;
    std::vector<double> periods;
    double lastCrossing = -1;
    for (size_t i = begin; i < begin + length; ++i) {
        blockSum += double(recorded[i]) * recorded[i];
        // Closes a block every 480 samples counted from begin and stores its RMS.
        if ((i - begin + 1) % blockLength == 0) {
            blockLevels.push_back(std::sqrt(blockSum / blockLength));
            blockSum = 0;
        }
        // A rising crossing lies between a negative sample and a non-negative one. For example,
        // before = -100 and after = 300 give a crossing 0.25 of a sample after i - 1.
        if (recorded[i - 1] < 0 && recorded[i] >= 0) {
            const double before = recorded[i - 1];
            const double after = recorded[i];
            const double crossing = double(i - 1) + (-before) / (after - before);
            // The first crossing only sets lastCrossing. Half a second of 1 kHz gives about 500
            // crossings and so about 499 periods of about 48 samples each.
            if (lastCrossing >= 0)
                periods.push_back(crossing - lastCrossing);
            lastCrossing = crossing;
        }
    }
    // nth_element places the median at index size / 2 (index 25 of 50) without sorting the rest.
    std::nth_element(blockLevels.begin(), blockLevels.begin() + blockLevels.size() / 2, blockLevels.end());
    const double rms = blockLevels[blockLevels.size() / 2];
    const double expectedRms = kToneAmplitude / std::sqrt(2.0);
    // The level must be within 1 dB of 11585.
    EXPECT_NEAR(20 * std::log10(rms / expectedRms), 0.0, 1.0) << "rms " << rms;
    ASSERT_GT(periods.size(), 100u) << "too few zero crossings for a " << kToneHz << " Hz tone";
    std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
    // A median period of 48 samples gives 48000 / 48 = 1000 Hz; the 10 Hz tolerance allows a
    // median of about 47.5 to 48.5 samples.
    const double frequency = rate / periods[periods.size() / 2];
    EXPECT_NEAR(kToneHz, frequency, 10.0) << periods.size() << " periods";
}
