// Per-frame costs on the audio tick: the resampler node against a bare
// speexdsp state, the audio FIFO's put and get, and one resync FIFO step.

#include <benchmark/benchmark.h>

#include <speex/speex_resampler.h>

#include <cmath>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/fifo/audiofifo.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/audio/resampler/wq_resampler.h"
#include "media/audio/resync/audio_resync_fifo.h"
#include "tests/media/audio/manual_clock_environment.h"

namespace {

// The frame holds rate / 100 samples, which is 10 ms of audio: 480 at 48000, 441 at 44100 and 160
// at 16000. It carries a 440 Hz tone of amplitude 8000.
audioframe *tone_frame(uint32_t rate)
{
    const int32_t n = static_cast<int32_t>(rate / 100);
    audioframe *f = audioframe_create(nullptr, AS_S16, n);
    for (int32_t i = 0; i < n; ++i)
        static_cast<int16_t *>(f->samples)[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 440.0 * i / rate));
    f->metadata.sample_rate = rate;
    return f;
}

// A consumer that drops what it gets.
struct Sink {
    // owner is set to the Sink itself, so sink_add can reach samples through the void pointer.
    audio_input ai;
    int64_t samples = 0;
};

// Returning true after counting accepts every frame.
bool sink_add(void *owner, audioframe *f)
{
    static_cast<Sink *>(owner)->samples += f->num_samples;
    return true;
}

void BM_ResamplerNode(benchmark::State &state)
{
    const auto in_rate = static_cast<uint32_t>(state.range(0));
    const auto out_rate = static_cast<uint32_t>(state.range(1));
    wq_resampler *node = wq_resampler_create(nullptr, out_rate, "bench");
    Sink sink;
    audio_input_init(&sink.ai);
    sink.ai.owner = &sink;
    sink.ai.add_frame = sink_add;
    audio_output producer;
    audio_output_init(&producer);
    // The node's output is connected to the sink before the producer is connected to the node's
    // input.
    audio_connect(wq_resampler_get_output(node), &sink.ai);
    audio_connect(&producer, wq_resampler_get_input(node));
    audioframe *f = tone_frame(in_rate);
    for (auto _ : state)
        benchmark::DoNotOptimize(audio_output_push_frame(&producer, f));
    // One item is one 10 ms frame pushed per iteration.
    state.SetItemsProcessed(state.iterations());
    // Both connections are removed before the producer, the node and the sink input are destroyed.
    audioframe_destroy(f);
    audio_disconnect(&producer);
    audio_disconnect(wq_resampler_get_output(node));
    audio_output_destroy(&producer);
    wq_resampler_destroy(node);
    audio_input_destroy(&sink.ai);
}
BENCHMARK(BM_ResamplerNode)->Args({48000, 16000})->Args({44100, 32000});

void BM_BareSpeexdsp(benchmark::State &state)
{
    const auto in_rate = static_cast<uint32_t>(state.range(0));
    const auto out_rate = static_cast<uint32_t>(state.range(1));
    int err = 0;
    // speexdsp is set up with one channel at quality 3.
    SpeexResamplerState *s = speex_resampler_init(1, in_rate, out_rate, 3, &err);
    audioframe *f = tone_frame(in_rate);
    // The output buffer is two samples longer than 10 ms of output, for example 162 samples at
    // 16000 Hz.
    std::vector<int16_t> out(out_rate / 100 + 2);
    for (auto _ : state) {
        // The lengths are reset on every iteration because speexdsp overwrites them with the
        // amounts consumed and produced.
        spx_uint32_t in_len = in_rate / 100;
        spx_uint32_t out_len = out_rate / 100;
        speex_resampler_process_interleaved_int(s, static_cast<const spx_int16_t *>(f->samples), &in_len, out.data(),
                                                &out_len);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
    audioframe_destroy(f);
    speex_resampler_destroy(s);
}
BENCHMARK(BM_BareSpeexdsp)->Args({48000, 16000})->Args({44100, 32000});

// One 10 ms frame in and one out (the split and join path with 20 ms out).
void BM_AudiofifoPutGet(benchmark::State &state)
{
    const auto out_ms = static_cast<uint32_t>(state.range(0));
    audiofifo *fifo = audiofifo_create(nullptr, 1000.0f, AS_S16, true);
    audioframe *f = tone_frame(16000);
    // Four 10 ms frames are queued before the loop, so the FIFO holds 40 ms before the first get.
    for (int i = 0; i < 4; ++i)
        audiofifo_add(fifo, f);
    int i = 0;
    for (auto _ : state) {
        audiofifo_add(fifo, f);
        // With out_ms = 10 a 160-sample frame is taken every iteration. With out_ms = 20 a
        // 320-sample frame (16 * 20) is taken every second iteration. The factor 16 is samples per
        // millisecond at 16000 Hz.
        if (++i % (out_ms / 10) == 0)
            audioframe_destroy(audiofifo_get_frame(fifo, AS_S16, 16000, 16 * out_ms));
    }
    state.SetItemsProcessed(state.iterations());
    audioframe_destroy(f);
    audiofifo_destroy(fifo);
}
BENCHMARK(BM_AudiofifoPutGet)->Arg(10)->Arg(20);

// One producer frame and one consumer get through the resync FIFO on a
// manual clock (histogram, decisions and an occasional SOLA adjustment).
void BM_ResyncStep(benchmark::State &state)
{
    ManualClockEnvironment env;
    media_clock *clock = env.clock();
    audio_resync_fifo *fifo = audio_resync_fifo_create(env.environment(), 16000, "bench");
    audio_output producer;
    audio_output_init(&producer);
    audio_connect(&producer, audio_resync_fifo_get_resampler(fifo));
    audioframe *f = tone_frame(16000);
    // Ten frames are pushed before timing starts. In each step the manual clock is advanced by a
    // fixed 10000, and the returned frame is destroyed.
    for (int i = 0; i < 10; ++i)
        audio_output_push_frame(&producer, f);
    for (auto _ : state) {
        audio_output_push_frame(&producer, f);
        media_clock_advance(clock, 10000);
        audioframe_destroy(audio_resync_fifo_get_10ms(fifo, AS_S16, false));
    }
    state.SetItemsProcessed(state.iterations());
    audioframe_destroy(f);
    audio_disconnect(&producer);
    audio_output_destroy(&producer);
    audio_resync_fifo_destroy(fifo);
}
BENCHMARK(BM_ResyncStep);

void BM_FloatToS16(benchmark::State &state)
{
    std::vector<float> in(960);
    // The ramp runs from -15000 at i = 0 to about 15400 at i = 959, so both signs are converted.
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(i) * 31.7f - 15000.0f;
    std::vector<int16_t> out(960);
    // Arg 0 times audio_float_to_s16_c and Arg 1 times audio_float_to_s16.
    const bool vector = state.range(0) != 0;
    for (auto _ : state) {
        if (vector)
            audio_float_to_s16(in.data(), out.data(), 960);
        else
            audio_float_to_s16_c(in.data(), out.data(), 960);
        benchmark::DoNotOptimize(out.data());
    }
    // Items are counted as samples, 960 per iteration.
    state.SetItemsProcessed(state.iterations() * 960);
}
BENCHMARK(BM_FloatToS16)->Arg(0)->Arg(1);

} // namespace

BENCHMARK_MAIN();
