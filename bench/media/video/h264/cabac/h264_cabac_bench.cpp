/*
 * Times CABAC encoding and decoding of one fixed set of 65,536 bins, a mix of context-coded
 * decisions and bypass bins. workload builds the bin values, context indices and bypass choices
 * once, together with the starting context states. encode codes those bins into a caller's buffer
 * and returns the byte count. cabac_decode encodes once before timing, then decodes the same bins
 * in every iteration and stops with an error if any bin differs.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "media/video/h264/cabac/h264_cabac.h"

namespace {

const size_t kBins = 1 << 16;

struct Workload {
    std::vector<uint8_t> values, contexts, bypass;
    std::vector<uint8_t> encoded;
    h264_cabac_contexts start;
    // The starting states are computed once. Each encoder and decoder copies them in, so every
    // pass begins from the same states however far earlier passes adapted theirs.
    Workload() { h264_cabac_init_slice_contexts(start.mb, start.residual, 0, 30, 0); }
};

Workload &workload()
{
    // Built on the first call and shared by both benchmarks; seed 7 gives the same bins on every
    // run.
    static Workload w = [] {
        Workload x;
        std::mt19937 rng(7);
        x.values.resize(kBins);
        x.contexts.resize(kBins);
        x.bypass.resize(kBins);
        for (size_t i = 0; i < kBins; i++) {
            // Context indices range from 105 to 204.
            x.contexts[i] = (uint8_t)(105 + rng() % 100);  // residual-like contexts
            x.bypass[i] = rng() % 8 == 0;                   // one bin in eight bypass (signs, suffixes)
            // A value is 1 when rng() % 100 is below 20, so about one bin in five is 1.
            x.values[i] = (uint8_t)(rng() % 100 < 20);     // skewed, as coded data is
        }
        return x;
    }();
    return w;
}

// Codes every bin in order, as bypass or as a decision on the bin's context index. It then ends
// the slice and returns how many bytes the writer holds.
size_t encode(Workload &w, std::vector<uint8_t> &buffer)
{
    h264_bit_writer writer;
    h264_bit_writer_init(&writer, buffer.data(), buffer.size());
    h264_cabac_encoder enc;
    h264_cabac_encode_init(&enc, &writer);
    enc.contexts = w.start;
    for (size_t i = 0; i < kBins; i++) {
        if (w.bypass[i])
            h264_cabac_encode_bypass(&enc, w.values[i]);
        else
            h264_cabac_encode_decision(&enc, w.values[i], h264_cabac_context_at(&enc.contexts, w.contexts[i]));
    }
    h264_cabac_encode_terminate(&enc, 1);
    h264_cabac_encode_finish(&enc);
    h264_bit_writer_flush(&writer);
    return h264_bit_writer_bytes(&writer);
}

void cabac_encode(benchmark::State &state)
{
    Workload &w = workload();
    // The output buffer holds one byte per bin and is reused by every iteration.
    std::vector<uint8_t> buffer(kBins);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(w, buffer));
    state.SetItemsProcessed((int64_t)(state.iterations() * kBins));  // bins
}
BENCHMARK(cabac_encode);

void cabac_decode(benchmark::State &state)
{
    Workload &w = workload();
    std::vector<uint8_t> buffer(kBins);
    size_t length = encode(w, buffer);
    // Eight 0xFF bytes are appended after the coded data. The decoder is then given length+3
    // bytes, which stay within that padding.
    buffer.resize(length + 8, 0xFF);
    for (auto _ : state) {
        h264_cabac_decoder dec;
        size_t position = 0;
        h264_cabac_decode_init(&dec, length + 3, buffer.data(), 0, &position);
        // Contexts are reset every iteration because decoding adapts them.
        dec.contexts = w.start;
        size_t mismatches = 0;
        for (size_t i = 0; i < kBins; i++) {
            int bin = w.bypass[i] ? h264_cabac_decode_bypass(&dec)
                                  : h264_cabac_decode_decision(&dec, h264_cabac_context_at(&dec.contexts, w.contexts[i]));
            // Each decoded bin is checked against the encoded value, so a decoder that goes wrong
            // stops the run instead of being timed.
            mismatches += bin != w.values[i];
        }
        if (mismatches) {
            state.SkipWithError("decoded bins differ from the encoded ones");
            return;
        }
    }
    // Items are bins, 65,536 per iteration.
    state.SetItemsProcessed((int64_t)(state.iterations() * kBins));
}
BENCHMARK(cabac_decode);

} // namespace

BENCHMARK_MAIN();
