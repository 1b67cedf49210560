// DTMF detector and suppressor cost per 10 ms frame, on a held digit and on
// voice-like audio (the common case: nothing to find).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "media/audio/frame/audioframe.h"
#include "media/ipp/ipp_interface_audio/dtmf_detect.h"
#include "media/ipp/ipp_interface_audio/dtmf_suppress.h"

namespace {

// Builds 100 frames of 10 ms (rate/100 samples each), 1 s in all. t counts from the first frame,
// so the waves carry on across frames without jumps. With digit set the frames hold 770 Hz plus
// 1336 Hz; otherwise they hold 180, 360 and 540 Hz. The peaks stay at most 6000 and 8000, inside
// int16. The caller destroys the frames.
std::vector<audioframe *> frames(uint32_t rate, bool digit)
{
    std::vector<audioframe *> out;
    const int n = int(rate) / 100;
    for (int f = 0; f < 100; f++) {
        audioframe *frame = audioframe_create(nullptr, AS_S16, n);
        auto *s = static_cast<int16_t *>(frame->samples);
        for (int i = 0; i < n; i++) {
            double t = double(f * n + i) / rate;
            double v = digit ? 3000 * std::sin(2 * M_PI * 770 * t) + 3000 * std::sin(2 * M_PI * 1336 * t)
                             : 4000 * std::sin(2 * M_PI * 180 * t) + 2500 * std::sin(2 * M_PI * 360 * t) +
                                   1500 * std::sin(2 * M_PI * 540 * t);
            s[i] = int16_t(v);
        }
        frame->metadata.sample_rate = rate;
        // Fills in energy and duration metadata so each frame arrives as a decoded frame would.
        audioframe_update_metadata(frame, AUDIOFRAME_UPDATE_ENERGY | AUDIOFRAME_UPDATE_DURATION);
        out.push_back(frame);
    }
    return out;
}

void BM_DtmfDetect10ms(benchmark::State &state)
{
    uint32_t rate = uint32_t(state.range(0));
    std::vector<audioframe *> in = frames(rate, state.range(1) != 0);
    dtmf_detector *d = dtmf_detector_create();
    size_t i = 0;
    // Cycles through the 100 frames, so the input repeats every second of audio.
    for (auto _ : state) {
        int current = -1;
        benchmark::DoNotOptimize(dtmf_detect(d, in[i++ % in.size()], &current));
    }
    ipp_dtmf_detector_destroy(d);
    for (audioframe *f : in)
        audioframe_destroy(f);
}
// The arguments are the sample rate and a digit flag; only 8000 Hz is also run on the held digit.
BENCHMARK(BM_DtmfDetect10ms)->Args({8000, 1})->Args({8000, 0})->Args({16000, 0})->Args({48000, 0});

void BM_DtmfSuppress10ms(benchmark::State &state)
{
    uint32_t rate = uint32_t(state.range(0));
    std::vector<audioframe *> in = frames(rate, true);
    dtmf_suppressor *s = dtmf_suppressor_create();
    size_t i = 0;
    // Always suppresses on the digit frames.
    for (auto _ : state)
        dtmf_suppress(s, in[i++ % in.size()], 5);
    ipp_dtmf_suppressor_destroy(s);
    for (audioframe *f : in)
        audioframe_destroy(f);
}
BENCHMARK(BM_DtmfSuppress10ms)->Arg(8000)->Arg(48000);

} // namespace

BENCHMARK_MAIN();
