// An echo loop inside the process: what the playout path hands the device
// comes back, delayed and attenuated, as the microphone's block. With the
// canceller on, the microphone output must drop well below its level with
// the canceller off, the canceller's ERLE must be positive, and the
// echo-delay test must follow the loop's delay.

#include <cstdlib>
#include <cstring>
#include <deque>

#include "media/audio/mic_chain/processing.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"
#include "tests/media/audio/playout/playout_kit.h"

namespace {

using mic_kit::Consumer;

constexpr uint32_t kRate = 48000;
constexpr int kBlock = kRate / 100;

class EchoLoopTest : public PlayoutFixture {
  protected:
    void SetUp() override
    {
        PlayoutFixture::SetUp();
        audio_connect(webrtc_io_wrapper_get_output(wrapper), &mic.input);
        wrapper->speaker_gain_enabled = false;
        Connect(0);
    }
    void TearDown() override
    {
        audio_disconnect(webrtc_io_wrapper_get_output(wrapper));
        PlayoutFixture::TearDown();
    }
    // Far-end noise blocks at 32 kHz (a fixed pseudo-random sequence) in
    // bursts: 600 ms loud, 400 ms at a faint floor. The canceller measures
    // its ERL and ERLE only where the far end's average level stands well
    // above its quietest frames, as in talk.
    void PushNoise(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            int16_t noise[320];
            const bool active = m_blocks++ % 100 < 60;
            for (int16_t &s : noise) {
                m_seed = m_seed * 1664525u + 1013904223u;
                const int32_t r = static_cast<int32_t>(m_seed >> 16);
                s = static_cast<int16_t>(active ? r % 6000 - 3000 : r % 60 - 30);
            }
            audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), noise, 320, 1);
            frame->metadata.sample_rate = 32000;
            audio_output_push_frame(&producers[0], frame);
            audioframe_destroy(frame);
        }
    }
    // Runs blocks of the loop; returns the microphone output's RMS over the
    // last measure blocks.
    double Loop(int blocks, int measure, int delay_blocks, bool noise = true)
    {
        std::deque<std::vector<int16_t>> line(static_cast<size_t>(delay_blocks), std::vector<int16_t>(kBlock, 0));
        if (noise)
            PushNoise(10);
        mic.Clear();
        for (int i = 0; i < blocks; ++i) {
            if (noise)
                PushNoise(1);
            std::vector<int16_t> played;
            Play(&played, kRate, 1);
            played.resize(kBlock);
            line.push_back(played);
            std::vector<int16_t> echo = line.front();
            line.pop_front();
            for (int16_t &s : echo)
                s = static_cast<int16_t>(s / 2);
            uint32_t level = 0;
            wrapper->transport->RecordedDataIsAvailable(echo.data(), kBlock, 2, 1, kRate,
                                                        static_cast<uint32_t>(delay_blocks * 10), 0, 128, false,
                                                        level);
        }
        std::vector<int16_t> out = mic.Samples(mic.frames.size() - static_cast<size_t>(measure));
        return mic_kit::Rms(out.data(), out.size());
    }

    Consumer mic;
    uint32_t m_seed = 12345;
    uint32_t m_blocks = 0;
};

TEST_F(EchoLoopTest, CancellerAttenuatesTheEcho)
{
    webrtc_io_wrapper_set_effects(wrapper, false, false, false);
    const double off = Loop(400, 200, 6);
    ASSERT_GT(off, 100.0);
    webrtc_io_wrapper_set_effects(wrapper, true, false, false);
    const double on = Loop(800, 200, 6);
    EXPECT_LT(mic_kit::Db(on / off), -10.0) << "off " << off << " on " << on;
    audio_aec_metrics metrics;
    ASSERT_TRUE(webrtc_io_processing_aec_metrics(wrapper, &metrics));
    char report[1024] = {};
    webrtc_io_processing_report_aec(wrapper, report, sizeof(report));
    EXPECT_GT(metrics.erle.average, 0) << report;
    int median = 0, std_dev = 0;
    float poor = 0;
    EXPECT_TRUE(webrtc_io_processing_aec_delay(wrapper, &median, &std_dev, &poor));
}

// The canceller's echo status in the report, or -1 when it has none.
int MightBeEcho(webrtc_io_wrapper *wrapper)
{
    char report[1024] = {};
    webrtc_io_processing_report_aec(wrapper, report, sizeof(report));
    const char *line = std::strstr(report, "AEC: mightBeEcho ");
    return line ? std::atoi(line + std::strlen("AEC: mightBeEcho ")) : -1;
}

TEST_F(EchoLoopTest, EchoTheCancellerHearsIsADiagnosticOnlyWhileTheMicrophoneIsLive)
{
    webrtc_io_wrapper_set_effects(wrapper, true, false, false);
    Loop(300, 1, 6);
    ASSERT_EQ(1, MightBeEcho(wrapper)) << "the far end is loud and comes back";
    EXPECT_EQ(2, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_ECHO));

    // Muted, the same echo is no problem of the call's.
    wrapper->muted = true;
    ASSERT_EQ(1, MightBeEcho(wrapper));
    EXPECT_EQ(0, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_ECHO));
    wrapper->muted = false;
    ASSERT_EQ(1, MightBeEcho(wrapper));
    EXPECT_EQ(2, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_ECHO));

    // Without diagnostics the report leaves the register alone.
    webrtc_io_wrapper_set_diagnostics(wrapper, false, handle, 7);
    wrapper->muted = true;
    ASSERT_EQ(1, MightBeEcho(wrapper));
    EXPECT_EQ(2, EventLevel(MEDIA_DIAGNOSTICS_AUDIO_ECHO));
}

TEST_F(EchoLoopTest, EchoDelayTestFollowsTheLoopDelay)
{
    webrtc_io_wrapper_set_effects(wrapper, false, false, false);
    float found[2] = {0, 0};
    const int delays[2] = {5, 12};
    for (int i = 0; i < 2; ++i) {
        Loop(50, 1, delays[i], false);
        webrtc_io_wrapper_start_echo_delay_test(wrapper);
        Loop(300, 1, delays[i], false);
        ASSERT_EQ(static_cast<uint32_t>(i + 1), wrapper->echo_delay->tests);
        found[i] = wrapper->echo_delay->delay_ms;
        EXPECT_GT(found[i], 0.0f);
    }
    // 70 ms more loop delay reads as 70 ms more.
    EXPECT_NEAR(70.0f, found[1] - found[0], 12.0f) << found[0] << " " << found[1];
}

} // namespace
