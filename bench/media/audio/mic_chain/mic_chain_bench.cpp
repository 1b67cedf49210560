// Cost of one 10 ms microphone block: our chain (band split, high-pass,
// gain control, canceller, suppressor, synthesis, fixed gain) against the
// library's AudioProcessing front end doing the same work internally.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device_thread/audio_io_record.h"
#include "media/audio/mic_chain/processing.h"
#include "media/audio/mic_chain/recorded_data.h"
#include "media/audio/signal_blocks/echo_delay_estimator.h"
#include "media/media_common/media_environment/media_environment.h"
#include "webrtc/modules/audio_processing/include/audio_processing.h"
#include "webrtc/modules/interface/module_common_types.h"

namespace {

// Ten seconds of a voice-like test signal: two tones and noise.
std::vector<int16_t> Signal(int rate)
{
    // The signal holds ten seconds at the given rate, which is rate * 10 samples, or 1000 blocks
    // of 10 ms.
    std::vector<int16_t> s(static_cast<size_t>(rate) * 10);
    uint32_t seed = 7;
    for (size_t i = 0; i < s.size(); ++i) {
        // A fixed seed gives the same noise on every run. (seed >> 16) % 600 - 300 keeps the noise
        // in -300..299, and the peak of 3000 + 1500 + 300 fits in int16.
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        s[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 220 * t) + 1500 * std::sin(2 * M_PI * 1870 * t) +
                                    static_cast<int32_t>(seed >> 16) % 600 - 300);
    }
    return s;
}

// The benchmark rates map 16000 to -1, 32000 to 0 and 48000 to 1.
int TradeOffFor(int rate) { return rate == 16000 ? -1 : rate == 48000 ? 1 : 0; }

void BM_MicChain(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    media_environment *environment = nullptr;
    media_environment_initialise(-1);
    media_environment_get(&environment);
    // The wrapper is filled in field by field here before the first processing call.
    auto *w = new webrtc_io_wrapper();
    w->environment = environment;
    w->clock = environment->default_clock;
    w->buffer = new webrtc::AudioDeviceBuffer();
    w->echo_delay = echo_delay_estimator_create(environment->default_block_allocator);
    // mic_volume_max of 255 matches the 0..255 analog limits set in the bare benchmark.
    w->fixed_gain = 0.3162f;
    w->cpu_tradeoff = TradeOffFor(rate);
    w->mic_volume_max = 255;
    w->reinit_flags = WEBRTC_IO_REINIT_DEVICE_CREATED;
    webrtc_high_pass_filter_init(&w->high_pass, 16000);
    audio_output_init(&w->mic_output);
    for (auto &m : w->level_meters)
        audio_signal_monitor_init(&m, "bench");
    const std::vector<int16_t> signal = Signal(rate);
    // A block is 10 ms of samples: 160 at 16000 and 480 at 48000.
    const size_t block = static_cast<size_t>(rate / 100);
    size_t at = 0;
    for (auto _ : state) {
        uint32_t level = 0;
        // The 40 and 128 passed here are the same values the bare benchmark sets as its stream
        // delay and analog level.
        webrtc_io_mic_chain_process(w, &signal[at], static_cast<uint32_t>(block), 2, 1, static_cast<uint32_t>(rate),
                                    40, 0, 128, level);
        // Because the signal length is an exact multiple of block, at wraps back to 0 after 1000
        // iterations and never reads past the end.
        at = (at + block) % signal.size();
    }
    state.SetItemsProcessed(state.iterations());
    // The processing state is destroyed first, then the output, the estimator, the device buffer
    // and finally the wrapper.
    webrtc_io_processing_destroy(w);
    audio_output_destroy(&w->mic_output);
    echo_delay_estimator_destroy(w->echo_delay);
    delete w->buffer;
    delete w;
}

void BM_BareAudioProcessing(benchmark::State &state)
{
    const int rate = static_cast<int>(state.range(0));
    std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
    apm->high_pass_filter()->Enable(true);
    apm->echo_cancellation()->Enable(true);
    apm->echo_cancellation()->enable_metrics(true);
    apm->gain_control()->set_analog_level_limits(0, 255);
    apm->gain_control()->set_mode(webrtc::GainControl::kAdaptiveAnalog);
    apm->gain_control()->Enable(true);
    apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kModerate);
    apm->noise_suppression()->Enable(true);
    const std::vector<int16_t> signal = Signal(rate);
    const size_t block = static_cast<size_t>(rate / 100);
    webrtc::AudioFrame frame;
    frame.sample_rate_hz_ = rate;
    frame.num_channels_ = 1;
    frame.samples_per_channel_ = block;
    size_t at = 0;
    for (auto _ : state) {
        // ProcessStream works on the frame in place, so each block is copied in fresh before the
        // call.
        std::copy(&signal[at], &signal[at] + block, frame.data_);
        // The stream delay and analog level are set again before every ProcessStream call.
        apm->set_stream_delay_ms(40);
        apm->gain_control()->set_stream_analog_level(128);
        benchmark::DoNotOptimize(apm->ProcessStream(&frame));
        at = (at + block) % signal.size();
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// The three rates run the chain at all three TradeOffFor values.
BENCHMARK(BM_MicChain)->Arg(16000)->Arg(32000)->Arg(48000);
BENCHMARK(BM_BareAudioProcessing)->Arg(16000)->Arg(32000)->Arg(48000);
BENCHMARK_MAIN();
