// An echo loop through a PulseAudio daemon of the test's own: the wrapper
// plays far-end noise into the null sink and captures the sink's monitor,
// so everything it plays comes back as microphone signal. With the echo
// canceller on, the captured level must fall well below its level with the
// canceller off and the canceller must report a positive ERLE; the
// echo-delay test must report the loop's delay. Levels are medians of the
// frames' levels, compared with wide margins (the machine may be loaded);
// nothing here is timed.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/audio_io/webrtc_io_wrapper.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_wait_object.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/endpoint_device/pulse_daemon.h"
#include "tests/media/audio/mic_chain/mic_chain_kit.h"

namespace {

using Clock = std::chrono::steady_clock;

class EchoLoopPulse : public ::testing::Test {
  protected:
    // Far-end noise in talk-like bursts (600 ms loud, 400 ms faint), pushed
    // to keep about 100 ms queued ahead of real time, for seconds.
    void FeedFarEnd(double seconds)
    {
        const auto start = Clock::now();
        double pushed_ms = 0;
        for (;;) {
            const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            if (elapsed >= seconds * 1000.0)
                break;
            while (pushed_ms < elapsed + 100.0) {
                int16_t noise[320];
                const bool loud = m_blocks++ % 100 < 60;
                for (int16_t &s : noise) {
                    m_seed = m_seed * 1664525u + 1013904223u;
                    const int32_t r = static_cast<int32_t>(m_seed >> 16);
                    s = static_cast<int16_t>(loud ? r % 8000 - 4000 : r % 60 - 30);
                }
                audioframe *frame = audioframe_create_from_s16(audioframe_context_default(), noise, 320, 1);
                frame->metadata.sample_rate = 32000;
                audio_output_push_frame(&m_producer, frame);
                audioframe_destroy(frame);
                pushed_ms += 10.0;
            }
            platform_wait_object_signal(m_wrapper->wake);
            platform_thread_sleep_ms(5);
        }
    }
    // The microphone output's level since frame first: the median of its
    // frames' RMS levels. A glitch of the sound server (an underrun moves
    // the echo against the far end, and the canceller takes a while to
    // find it again) spoils a few frames; one RMS over the whole stretch
    // would let those few decide, the median reads what most frames heard.
    double Level(size_t first)
    {
        std::vector<double> levels;
        {
            std::lock_guard<std::mutex> guard(m_mic.lock);
            for (size_t i = first; i < m_mic.frames.size(); ++i) {
                const audioframe *f = m_mic.frames[i];
                levels.push_back(mic_kit::Rms(static_cast<const int16_t *>(f->samples),
                                              f->num_samples * audio_sample_num_channels(f->sample_type)));
            }
        }
        if (levels.empty())
            return 0.0;
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        return levels[levels.size() / 2];
    }
    size_t Frames()
    {
        std::lock_guard<std::mutex> guard(m_mic.lock);
        return m_mic.frames.size();
    }

    webrtc_io_wrapper *m_wrapper = nullptr;
    audio_output m_producer;
    mic_kit::Consumer m_mic;
    uint32_t m_seed = 99;
    uint32_t m_blocks = 0;
};

TEST_F(EchoLoopPulse, CancellerAttenuatesTheMonitorEcho)
{
    if (!PeerKit::commandExists("pulseaudio"))
        PEER_MISSING("pulseaudio", "pulseaudio");
    if (!PeerKit::commandExists("pacat"))
        PEER_MISSING("pacat", "pulseaudio-utils");
    PulseDaemon daemon;
    ASSERT_TRUE(daemon.start()) << daemon.log();
    ASSERT_TRUE(daemon.keep_sink_running());

    media_environment_initialise(0);
    m_wrapper = webrtc_io_wrapper_create(nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, m_wrapper);
    ASSERT_NE(nullptr, m_wrapper->device.load()) << daemon.log();
    webrtc_io_wrapper_set_effects(m_wrapper, false, false, false);
    audio_output_init(&m_producer);
    audio_connect(&m_producer, webrtc_io_wrapper_get_input(m_wrapper, 0));
    audio_connect(webrtc_io_wrapper_get_output(m_wrapper), &m_mic.input);
    webrtc_io_wrapper_set_playback_device(m_wrapper, "default");
    webrtc_io_wrapper_set_capture_device(m_wrapper, (std::string("Monitor of ") + PulseDaemon::kSinkDescription).c_str());
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!(m_wrapper->playing && m_wrapper->recording) && Clock::now() < deadline) {
        platform_wait_object_signal(m_wrapper->wake);
        platform_thread_sleep_ms(20);
    }
    ASSERT_TRUE(m_wrapper->playing && m_wrapper->recording)
        << m_wrapper->playback_status << " / " << m_wrapper->capture_status;

    // Canceller off: the echo comes back at the loop's level.
    FeedFarEnd(2.0);
    size_t first = Frames();
    FeedFarEnd(3.0);
    const double off = Level(first);
    ASSERT_GT(Frames() - first, 100u) << "the monitor delivered too little";
    ASSERT_GT(off, 100.0);

    // The echo-delay test on the same loop (its tones replace the far end
    // for 1.2 s).
    webrtc_io_wrapper_start_echo_delay_test(m_wrapper);
    FeedFarEnd(3.0);

    // Canceller on: it converges over a few seconds; the last ones count.
    webrtc_io_wrapper_set_effects(m_wrapper, true, false, false);
    FeedFarEnd(8.0);
    first = Frames();
    FeedFarEnd(4.0);
    const double on = Level(first);
    audio_aec_metrics metrics;
    const bool have_metrics = webrtc_io_processing_aec_metrics(m_wrapper, &metrics);
    int median = 0, std_dev = 0;
    float poor = 0;
    const bool have_delay = webrtc_io_processing_aec_delay(m_wrapper, &median, &std_dev, &poor);
    std::printf("echo loop: level off %.1f on %.1f (%.1f dB); ERLE avg %d max %d; canceller delay median %d ms "
                "std %d; echo-delay test %.1f ms (%u tests)\n",
                off, on, mic_kit::Db(on / off), have_metrics ? metrics.erle.average : -999,
                have_metrics ? metrics.erle.max : -999, median, std_dev,
                static_cast<double>(m_wrapper->echo_delay->delay_ms), m_wrapper->echo_delay->tests);

    EXPECT_LT(mic_kit::Db(on / off), -6.0) << "off " << off << " on " << on;
    ASSERT_TRUE(have_metrics);
    // The average needs a long run of measurements above the mean; one
    // positive reading (instant, average or the maximum seen) shows the
    // canceller measured the echo it removed.
    EXPECT_GT(std::max({metrics.erle.instant, metrics.erle.average, metrics.erle.max}), 0);
    EXPECT_TRUE(have_delay);
    // The monitor loop is short (a few tens of ms at most): the test must
    // have run to its end with a delay in that range. The estimate counts
    // in 10 ms frames and takes two frames of its own pipeline off, so a
    // loop shorter than that pipeline reads as up to two frames below 0.
    EXPECT_EQ(1u, m_wrapper->echo_delay->tests);
    EXPECT_GE(m_wrapper->echo_delay->delay_ms, -20.0f);
    EXPECT_LE(m_wrapper->echo_delay->delay_ms, 300.0f);

    audio_disconnect(webrtc_io_wrapper_get_output(m_wrapper));
    audio_disconnect(&m_producer);
    webrtc_io_wrapper_destroy(m_wrapper);
    audio_output_destroy(&m_producer);
}

} // namespace
