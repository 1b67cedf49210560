// The wave audio device over ALSA: the "null" PCM opened, played, captured
// and closed, and a tone round trip through the PulseAudio plugin against a
// daemon of the test's own (what is played on its null sink comes back from
// the sink's monitor, the daemon's default source).

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/wave_device/wave_device.h"
#include "platform/audio_mixer/alsa/mixer_alsa.h"
#include "platform/threads/platform_thread.h"
#include "platform/wave_out_in/alsa/wave_alsa.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/device/trace_capture.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"

namespace {

// wait_tone treats any recorded sample louder than half of kToneAmplitude, 6000, as the tone
// coming back.
constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 12000.0;

class ToneTransport : public webrtc::AudioTransport {
  public:
    // Keeps only the first channel of each interleaved frame, records the rate, counts the block
    // and wakes waiters. The mic level is always reported as 0.
    int32_t RecordedDataIsAvailable(const void *samples, uint32_t samples_per_channel, uint8_t, uint8_t channels,
                                    uint32_t sample_rate, uint32_t, int32_t, uint32_t, bool,
                                    uint32_t &new_mic_level) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const int16_t *values = static_cast<const int16_t *>(samples);
        for (uint32_t i = 0; i < samples_per_channel; ++i)
            m_recorded.push_back(values[i * channels]);
        m_recordRate = sample_rate;
        m_blocks++;
        new_mic_level = 0;
        m_changed.notify_all();
        return 0;
    }
    int32_t NeedMorePlayData(uint32_t samples_per_channel, uint8_t, uint8_t channels, uint32_t sample_rate,
                             void *destination, uint32_t &samples_produced, int64_t *, int64_t *) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int16_t *out = static_cast<int16_t *>(destination);
        // m_phase carries over between calls, so consecutive blocks join without a jump in the
        // sine; every channel of a frame gets the same value.
        for (uint32_t i = 0; i < samples_per_channel; ++i, ++m_phase) {
            const int16_t value = static_cast<int16_t>(
                std::lround(kToneAmplitude * std::sin(2 * M_PI * kToneHz * m_phase / sample_rate)));
            for (uint32_t c = 0; c < channels; ++c)
                out[i * channels + c] = value;
        }
        samples_produced = samples_per_channel;
        m_played++;
        return 0;
    }
    // Waits until `count` blocks were recorded and some sample is loud.
    bool wait_tone(int timeout_ms)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
            // Scans only samples added since the last scan. m_checked advances only when nothing
            // loud was found, so a found tone is still seen on a later call.
            for (size_t i = m_checked; i < m_recorded.size(); ++i)
                if (std::abs(m_recorded[i]) > kToneAmplitude / 2)
                    return true;
            m_checked = m_recorded.size();
            return false;
        });
    }
    bool wait_blocks(int count, int timeout_ms)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // wait_for with a predicate returns the predicate's value, so a timeout before count
        // blocks gives false.
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] { return m_blocks >= count; });
    }
    int played()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_played;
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
    size_t m_checked = 0;
    uint32_t m_phase = 0;
    uint32_t m_recordRate = 0;
    int m_blocks = 0;
    int m_played = 0;
};

struct Rig {
    // device is built from mixers, so mixers must be declared before device; members are
    // initialised in declaration order.
    explicit Rig(AlsaWaveSystem *system) : device(0, system, &mixers)
    {
        // The buffer gets the transport and is prepared for both directions before the device is
        // attached to it.
        buffer.RegisterAudioCallback(&transport);
        buffer.InitPlayout();
        buffer.InitRecording();
        device.AttachDeviceBuffer(&buffer);
    }
    AlsaMixerSystem mixers;
    ToneTransport transport;
    webrtc::AudioDeviceBuffer buffer;
    webrtc::AudioDeviceWindowsWave device;
};

TEST(WaveDeviceAlsa, NullPcmOpensPlaysCapturesAndCloses)
{
    // Both directions and both defaults use the ALSA "null" PCM, which accepts playback and
    // supplies capture without hardware.
    AlsaWaveSystem system({"null"}, {"null"}, "null", "null");
    std::unique_ptr<WaveOut> probe;
    WaveFormat format;
    format.channels = 2;
    format.samples_per_sec = 48000;
    format.bits_per_sample = 16;
    format.block_align = 4;
    format.avg_bytes_per_sec = 192000;
    // A query open of 48 kHz stereo 16-bit probes for the PCM; if it is absent the test reports a
    // missing peer instead of failing.
    if (system.out_open(nullptr, 0, format, WAVE_OPEN_QUERY) != WAVE_OK)
        PEER_MISSING("the ALSA null PCM", "libasound2");

    Rig rig(&system);
    ASSERT_EQ(0, rig.device.Init());
    ASSERT_EQ(0, rig.device.SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, rig.device.SetRecordingDevice(webrtc::kDefaultDevice));
    ASSERT_EQ(0, rig.device.InitPlayout());
    ASSERT_EQ(0, rig.device.InitRecording());
    ASSERT_EQ(0, rig.device.StartPlayout());
    ASSERT_EQ(0, rig.device.StartRecording());
    // Capture must deliver 5 blocks within 10 s. Playback is then polled every 10 ms, up to 2 s,
    // for 5 play requests.
    EXPECT_TRUE(rig.transport.wait_blocks(5, 10000));
    for (int i = 0; i < 200 && rig.transport.played() < 5; ++i)
        platform_thread_sleep_ms(10);
    EXPECT_GE(rig.transport.played(), 5);
    // The transport saw the 48 kHz capture rate the device opened with.
    EXPECT_EQ(48000u, rig.transport.record_rate());
    EXPECT_EQ(0, rig.device.StopRecording());
    EXPECT_EQ(0, rig.device.StopPlayout());
    EXPECT_EQ(0, rig.device.Terminate());
}

TEST(WaveDeviceAlsa, ToneRoundTripThroughThePulsePlugin)
{
    // The round trip needs a PulseAudio daemon that the test starts itself, and keep_sink_running
    // also needs pacat.
    if (!PeerKit::commandExists("pulseaudio"))
        PEER_MISSING("pulseaudio", "pulseaudio");
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.log();
    if (!daemon.keep_sink_running())
        PEER_MISSING("pacat", "pulseaudio-utils");

    AlsaWaveSystem system({"pulse"}, {"pulse"}, "pulse", "pulse");
    WaveFormat format;
    format.channels = 2;
    format.samples_per_sec = 48000;
    format.bits_per_sample = 16;
    format.block_align = 4;
    format.avg_bytes_per_sec = 192000;
    // The same query open now checks that the ALSA pulse PCM, provided by the plugin, can be
    // opened.
    if (system.out_open(nullptr, 0, format, WAVE_OPEN_QUERY) != WAVE_OK)
        PEER_MISSING("the ALSA PulseAudio plugin", "libasound2-plugins");

    TraceCapture trace;
    Rig rig(&system);
    ASSERT_EQ(0, rig.device.Init());
    char name[webrtc::kAdmMaxDeviceNameSize];
    char guid[webrtc::kAdmMaxGuidSize];
    ASSERT_EQ(0, rig.device.PlayoutDeviceName(0, name, guid));
    // Device 0's guid is the ALSA PCM name handed to the system, here "pulse".
    EXPECT_STREQ("pulse", guid);
    ASSERT_EQ(0, rig.device.SetPlayoutDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, rig.device.SetRecordingDevice(static_cast<uint16_t>(0)));
    ASSERT_EQ(0, rig.device.InitPlayout());
    ASSERT_EQ(0, rig.device.InitRecording());
    ASSERT_EQ(0, rig.device.StartPlayout());
    ASSERT_EQ(0, rig.device.StartRecording());
    // Waits up to 15 s for a loud sample and prints the daemon log if none arrives.
    EXPECT_TRUE(rig.transport.wait_tone(15000)) << daemon.log();
    uint16_t delay = 0;
    EXPECT_EQ(0, rig.device.GetPlayoutDelay(delay));
    // An estimate from the queued audio (0 right after an underrun on a
    // loaded machine), never more than the device queue can hold.
    EXPECT_LT(delay, 400);
    EXPECT_EQ(0, rig.device.StopRecording());
    EXPECT_EQ(0, rig.device.StopPlayout());
    EXPECT_EQ(0, rig.device.Terminate());
    // Recording must have run without its error flag being raised at any point up to Terminate.
    EXPECT_FALSE(rig.device.HasRecordingError());
}

} // namespace
