// The audio I/O wrapper with scripted devices: control operations, mute,
// volume clamp, microphone range and state, level statistics, the status
// report with its diagnostics events, and destruction after the device
// thread is joined.

#include <algorithm>
#include <cmath>

#include "media/audio/fifo/audiofifo.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "tests/media/audio/device_thread/device_thread_fixture.h"

namespace {

// Fixture over DeviceThreadTest. StartCapture creates the wrapper, selects "Mic A" and waits until
// the device thread reports recording. DebugText returns what media_debug_modules_print writes.
class AudioIoTest : public DeviceThreadTest {
  protected:
    void StartCapture()
    {
        Create();
        webrtc_io_wrapper_set_capture_device(wrapper, "Mic A");
        // An ASSERT inside a void helper only returns from the helper, so the calling test goes on
        // after a failed start.
        ASSERT_TRUE(WaitFor([&] { return wrapper->recording.load(); }));
    }
    std::string DebugText()
    {
        // The buffer is static, so each call overwrites the same 32768 bytes, and the returned
        // std::string is a copy of them.
        static char text[32768];
        media_debug_modules_print(text, sizeof(text));
        return text;
    }
};

TEST_F(AudioIoTest, InitialRecordAndInputs)
{
    Create();
    EXPECT_EQ(32000, wrapper->processing_sample_rate);
    EXPECT_STREQ("[unset]", wrapper->capture_request);
    EXPECT_NEAR(0.3162f, wrapper->fixed_gain, 1e-3f);
    EXPECT_FLOAT_EQ(6.0f, wrapper->speaker_gain);
    EXPECT_NE(nullptr, webrtc_io_wrapper_get_input(wrapper, 0));
    // The two inputs must be distinct objects.
    EXPECT_NE(webrtc_io_wrapper_get_input(wrapper, 0), webrtc_io_wrapper_get_input(wrapper, 1));
    EXPECT_EQ(&wrapper->mic_output, webrtc_io_wrapper_get_output(wrapper));
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_DEVICE_CREATED);
}

TEST_F(AudioIoTest, ConfiguredProcessingRateAndHighPass)
{
    WriteConfig("audio_io_sample_rate=16000\nmic_high_pass_filter=no\n");
    Create();
    EXPECT_EQ(16000, wrapper->processing_sample_rate);
    EXPECT_FALSE(wrapper->high_pass_enabled);
}

TEST_F(AudioIoTest, InputIndexOutsideTheTwoInputsIsFatal)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The threadsafe style runs each death statement in a freshly started copy of the test binary,
    // as GoogleTest advises when threads may exist. The expected texts are the failing checks for
    // indices 2 and -1.
    EXPECT_DEATH(webrtc_io_wrapper_get_input(nullptr, 2), "index>=0");
    EXPECT_DEATH(webrtc_io_wrapper_get_input(nullptr, -1), "index<MAX_AUDIO_INPUTS");
}

TEST_F(AudioIoTest, NullWrapperIsANoOp)
{
    float a = 0, b = 0, c = 0;
    uint8_t muted = 0;
    EXPECT_FALSE(webrtc_io_wrapper_get_levels(nullptr, &a, &b, &c));
    EXPECT_FALSE(webrtc_io_wrapper_get_mic_state(nullptr, &a, &muted));
    // None of these calls may touch the null record, and the queries report failure instead.
    webrtc_audio_io_wrapper(nullptr, true);
    webrtc_io_wrapper_set_volume(nullptr, 0.5f);
    webrtc_io_wrapper_periodic_run(nullptr);
    webrtc_io_wrapper_destroy(nullptr);
    EXPECT_EQ(nullptr, webrtc_io_wrapper_get_output(nullptr));
}

TEST_F(AudioIoTest, MuteIsSetFlippedAndSetAgain)
{
    Create();
    webrtc_audio_io_wrapper(wrapper, true);
    // One mute request reaches the device as three calls (true, false, true), and the wrapper ends
    // muted.
    EXPECT_EQ((std::vector<bool>{true, false, true}), Device()->mute_calls());
    EXPECT_TRUE(wrapper->muted);
    webrtc_audio_io_wrapper(wrapper, false);
    EXPECT_FALSE(wrapper->muted);
}

TEST_F(AudioIoTest, VolumeIsClampedToTheDeviceRange)
{
    StartCapture();
    struct Case {
        float volume;
        uint32_t device_volume;
    } cases[] = {{1.5f, 255}, {-0.2f, 0}, {0.5f, 127}, {1.0f, 255}};
    for (const Case &c : cases) {
        webrtc_io_wrapper_set_volume(wrapper, c.volume);
        EXPECT_EQ(c.device_volume, Device()->mic_volume()) << c.volume;
    }
}

TEST_F(AudioIoTest, VolumeNeedsRecordingAndAControl)
{
    Factory().script.mic_volume_available = false;
    StartCapture();
    webrtc_io_wrapper_set_volume(wrapper, 0.0f);
    // With no volume control the call changes nothing, and the device keeps its starting volume of
    // 100.
    EXPECT_EQ(100u, Device()->mic_volume());
}

TEST_F(AudioIoTest, MicrophoneRangeAndState)
{
    Factory().script.max_mic_volume = 1000;
    StartCapture();
    // The device thread learns the range asynchronously, so the test waits for it.
    ASSERT_TRUE(WaitFor([&] { return wrapper->mic_range_known.load(); }));
    EXPECT_EQ(1000u, wrapper->mic_volume_max);
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_MIC_RANGE);
    float volume = 0;
    uint8_t muted = 1;
    // get_mic_state is polled, because it returns false until the state is known.
    ASSERT_TRUE(WaitFor([&] { return webrtc_io_wrapper_get_mic_state(wrapper, &volume, &muted); }));
    EXPECT_FLOAT_EQ(0.1f, volume); // 100 of 1000
    EXPECT_EQ(0, muted);
    EXPECT_NE(std::string::npos, DebugText().find("got mic volume range 0->1000"));
}

TEST_F(AudioIoTest, LevelStatistics)
{
    StartCapture();
    float smoothed = 0, peak = 0, floor = 0;
    ASSERT_TRUE(webrtc_io_wrapper_get_levels(wrapper, &smoothed, &peak, &floor));
    EXPECT_FLOAT_EQ(-100.0f, peak); // capture start
    webrtc_io_wrapper_update_levels(wrapper, -10.0f);
    ASSERT_TRUE(webrtc_io_wrapper_get_levels(wrapper, &smoothed, &peak, &floor));
    EXPECT_FLOAT_EQ(-10.0f, peak);
    // The expectation implies the smoothed level starts at -20 and moves 2% toward the new level:
    // 0.02 × -10 + 0.98 × -20 = -19.8. The floor moves 0.5%: 0.995 × -100 + 0.005 × -10 = -99.55.
    EXPECT_NEAR(0.02f * -10.0f + 0.98f * -20.0f, smoothed, 1e-4f);
    EXPECT_NEAR(0.995f * -100.0f + 0.005f * -10.0f, floor, 1e-3f);
    webrtc_io_wrapper_update_levels(wrapper, -20.0f);
    ASSERT_TRUE(webrtc_io_wrapper_get_levels(wrapper, &smoothed, &peak, &floor));
    // Peak jumps up to a louder level at once but decays slowly: 0.9995 × -10 + 0.0005 × -20 =
    // -10.005.
    EXPECT_NEAR(0.9995f * -10.0f + 0.0005f * -20.0f, peak, 1e-4f);
    // Silence (-44) leaves the floor alone.
    const float before = floor;
    webrtc_io_wrapper_update_levels(wrapper, -44.0f);
    ASSERT_TRUE(webrtc_io_wrapper_get_levels(wrapper, &smoothed, &peak, &floor));
    EXPECT_FLOAT_EQ(before, floor);
    // A delivered block updates them too.
    Device()->deliver_recorded(8000);
    EXPECT_GT(wrapper->current_level, -44.0f);
}

TEST_F(AudioIoTest, SpeakerLossRaisesAudioStoppedAfterFiveReports)
{
    Factory().core_supported = false;
    // With both backends unavailable, Create runs without a device, which the report later shows
    // as "dev (nil)".
    Factory().wave_available = false;
    Create();
    audio_resync_fifo *input = wrapper->inputs[0];
    for (int i = 0; i < 5; ++i) {
        input->fifo->loss = 0.995f;
        webrtc_io_wrapper_status_report(wrapper);
        // AUDIO_STOPPED may be at most 0 for the first four reports of loss 0.995 and reaches
        // level 3 only on the fifth (i = 4). AUDIO_LOSS is at 3 on each report.
        if (i < 4) {
            EXPECT_GE(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_STOPPED)) << i;
        } else {
            EXPECT_EQ(3, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_STOPPED));
        }
        EXPECT_EQ(3, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_LOSS));
    }
    // A report with loss 0.98 resets the run counter and clears the stopped event.
    input->fifo->loss = 0.98f;
    webrtc_io_wrapper_status_report(wrapper);
    EXPECT_GE(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_STOPPED));
    EXPECT_EQ(0u, wrapper->loss_run);
    struct Case {
        float loss;
        int level;
    } cases[] = {{0.15f, 1}, {0.25f, 2}, {0.45f, 3}, {0.05f, 0}};
    for (const Case &c : cases) {
        input->fifo->loss = c.loss;
        webrtc_io_wrapper_status_report(wrapper);
        EXPECT_EQ(c.level, std::max(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_LOSS))) << c.loss;
    }
    const std::string text = DebugText();
    EXPECT_NE(std::string::npos, text.find("AUD: dev (nil) enum 0/0/0"));
    EXPECT_NE(std::string::npos, text.find("SPK: cfg [unset] (G 0 R 0)"));
    EXPECT_NE(std::string::npos, text.find("MIC: def [unset default]"));
    EXPECT_NE(std::string::npos, text.find("AEC: enabled 1"));
}

TEST_F(AudioIoTest, ReportShowsRunningDevices)
{
    StartCapture();
    webrtc_io_wrapper_set_playback_device(wrapper, "Speaker A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->playing.load(); }));
    // The thread writes the report every eighth pass.
    ASSERT_TRUE(WaitFor([&] { return DebugText().find("MIC: cfg Mic A (G 0 R 1)") != std::string::npos; }));
    // Each marker is waited for on its own, because the report is rewritten while the thread runs.
    ASSERT_TRUE(WaitFor([&] { return DebugText().find("SPK: sel Speaker A") != std::string::npos; }));
    ASSERT_TRUE(WaitFor([&] { return DebugText().find("SPK: vol 5 / 100") != std::string::npos; }));
    const std::string text = DebugText();
    EXPECT_NE(std::string::npos, text.find("SPK: vol 5 / 100 = 0.050000"));
    EXPECT_NE(std::string::npos, text.find("MIC: cfg Mic A (G 0 R 1)"));
    // A speaker volume of 5 of 100 (0.05) raises SPEAKER_LOW_VOLUME at level 1.
    EXPECT_EQ(1, EventLevel(MEDIA_DIAGNOSTICS_SPEAKER_LOW_VOLUME));
}

TEST_F(AudioIoTest, EffectsAndSettings)
{
    Create();
    // Clearing the flags first shows that turning every effect off sets no reinit flag, while
    // turning them on sets AEC_ON.
    wrapper->reinit_flags = 0;
    webrtc_io_wrapper_set_effects(wrapper, false, false, false);
    EXPECT_FALSE(wrapper->aec_enabled);
    EXPECT_FALSE(Device()->agc());
    EXPECT_EQ(0, wrapper->reinit_flags.load());
    webrtc_io_wrapper_set_effects(wrapper, true, true, true);
    EXPECT_TRUE(wrapper->reinit_flags & WEBRTC_IO_REINIT_AEC_ON);
    EXPECT_TRUE(Device()->agc());
    webrtc_io_wrapper_set_aec_delay(wrapper, 120);
    webrtc_io_wrapper_set_pan(wrapper, -3);
    webrtc_io_wrapper_set_updown_interval(wrapper, 9);
    webrtc_io_wrapper_set_write_playback(wrapper, true, "tap_");
    webrtc_io_wrapper_set_test_effects(wrapper, false, true);
    EXPECT_EQ(120, wrapper->aec_delay.load());
    EXPECT_EQ(-3, wrapper->pan.load());
    EXPECT_EQ(9u, wrapper->inputs[1]->updown_interval);
    EXPECT_STREQ("tap_", wrapper->write_playback_prefix);
    EXPECT_FALSE(wrapper->speaker_gain_enabled);
    webrtc_io_wrapper_start_echo_delay_test(wrapper);
    // A freshly started echo delay test leaves its estimator in state 0.
    EXPECT_EQ(0, wrapper->echo_delay->state);
}

TEST_F(AudioIoTest, DestroyJoinsTheDeviceThreadFirst)
{
    StartCapture();
    webrtc_io_wrapper_set_playback_device(wrapper, "Speaker A");
    ASSERT_TRUE(WaitFor([&] { return wrapper->playing.load(); }));
    EXPECT_EQ(0, FakeAudioDevice::destroyed());
    webrtc_io_wrapper_destroy(wrapper);
    // The pointer is cleared after destroy, so nothing later in the test reaches the freed record.
    wrapper = nullptr;
    // The thread stopped and destroyed the device before the record went.
    EXPECT_EQ(1, FakeAudioDevice::destroyed());
    EXPECT_EQ(1, FakeAudioDevice::stopped_at_destruction());
}

} // namespace
