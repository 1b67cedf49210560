/*
 * Times three groups of kernels, each in its plain C and its CPU-selected variant. The groups are
 * four-position 16x16 SAD, 16x16 luma motion compensation at sixteen motion vectors, and luma plus
 * chroma loop filtering of one macroblock. All three share a single random picture built on first
 * use. Both kernel tables are filled on the first call to table. The SAD benchmark checks the
 * chosen variant against plain C before timing, and the loop-filter benchmark restores the picture
 * afterwards because it filters in place.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_loop_filter.h"

namespace {

// A 1280x720 luma plane with a 64-sample border, random content.
struct Plane {
    int width = 1280, height = 720, border = 64;
    // The stride of 1408 is the 1280 width plus the 64-sample border on both sides.
    int stride = 1280 + 128;
    std::vector<uint8_t> storage;
    uint8_t *origin;
    h264_picture view{};
    Plane()
    {
        std::mt19937 rng(42);
        // Storage holds 848 bordered luma rows, half as much again for chroma, and 4096 spare
        // bytes; every sample is random in 96..159.
        storage.resize((size_t)stride * (height + 2 * border) * 3 / 2 + 4096);
        for (auto &v : storage)
            v = (uint8_t)(rng() % 64 + 96);
        origin = storage.data() + border * stride + border;
        view.width = width;
        view.height = height;
        view.planes[0] = origin;
        view.strides[0] = stride;
        // Both chroma planes start after the bordered luma area, 32 rows and 32 columns in, and
        // share the full stride. The second starts half a stride (704 bytes) right of the first,
        // so the two sit side by side in the same rows.
        view.planes[1] = storage.data() + (size_t)stride * (height + 2 * border) + 32 * stride + 32;
        view.planes[2] = view.planes[1] + stride / 2;
        view.strides[1] = view.strides[2] = stride;
    }
};

Plane &plane()
{
    // One picture is shared by every benchmark in this file.
    static Plane p;
    return p;
}

// Variant 0 returns the table initialised with no feature flags; any other variant returns the one
// built for the CPU's flags.
const h264_kernels &table(int variant)
{
    static h264_kernels plain, native;
    static bool ready = false;
    if (!ready) {
        h264_kernels_init(&plain, 0);
        h264_kernels_init(&native, h264_cpu_feature_flags());
        ready = true;
    }
    return variant ? native : plain;
}

void sad_x4(benchmark::State &state)
{
    const h264_kernels &k = table((int)state.range(0));
    Plane &p = plane();
    // The block sits at row 100, column 200, well inside the picture. The four references are one
    // sample left, right, up and down of it, and the other block passed starts three samples to
    // its right.
    const uint8_t *src = p.origin + 100 * p.stride + 200;
    const uint8_t *refs[4] = {src - 1, src + 1, src - p.stride, src + p.stride};
    uint32_t sads[4][4], check[4][4];
    // The plain C table's output is the check value, computed once before timing.
    table(0).sad16x16_quarters_x4(refs, p.stride, src + 3, p.stride, check);
    k.sad16x16_quarters_x4(refs, p.stride, src + 3, p.stride, sads);
    if (memcmp(sads, check, sizeof(sads)) != 0) {
        state.SkipWithError("variant differs from plain C");
        return;
    }
    for (auto _ : state) {
        k.sad16x16_quarters_x4(refs, p.stride, src + 3, p.stride, sads);
        benchmark::DoNotOptimize(sads);
    }
    state.SetItemsProcessed(state.iterations());  // macroblocks, four positions each
}
BENCHMARK(sad_x4)->Arg(0)->Arg(1)->ArgName("simd");

void luma_mc_16x16(benchmark::State &state)
{
    const h264_kernels &k = table((int)state.range(1));
    Plane &p = plane();
    const h264_picture *refs[1] = {&p.view};
    int position = (int)state.range(0);
    // The low two bits of position are added to x and the high two bits to y. Position 6 gives
    // (14, -7) and position 15 gives (15, -5).
    uint32_t mv = h264_mv_pack(12 + (position & 3), -8 + (position >> 2), 0);
    alignas(16) uint8_t out[16 * 16];
    for (auto _ : state) {
        k.mc_luma(refs, 1, 320, 240, mv, out, 16, 16, 16);
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(luma_mc_16x16)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 15, 1), {0, 1}})
    ->ArgNames({"position", "simd"});

void loop_filter_macroblock(benchmark::State &state)
{
    const h264_kernels &k = table((int)state.range(0));
    Plane &p = plane();
    // The context points at the shared picture, so filtering writes into its samples.
    h264_deblock_context ctx{&p.view, 0, 0, 0};
    // a P macroblock with every edge at strength 2 and its left edge at 4
    uint32_t words = 0x00000001u;
    uint32_t luma[6] = {words | (10u << 16), 32u | (32u << 8) | (32u << 16) | H264_EDGE_INTERNAL_FLAG,
                        0x4444u | (0x2222u << 16), 0x22222222u, 0x22222222u, 0x22222222u};
    uint32_t chroma[4] = {words | (10u << 16), 30u | (30u << 8) | (30u << 16) | H264_EDGE_INTERNAL_FLAG,
                          0x4444u | (0x2222u << 16), 0x22222222u};
    // The whole storage is copied before timing and restored after it, so the in-place filtering
    // leaves the picture unchanged for benchmarks that run later.
    std::vector<uint8_t> pristine = p.storage;
    for (auto _ : state) {
        k.loop_filter_luma(&ctx, luma, 1);
        k.loop_filter_chroma(&ctx, chroma, 1);
        // ClobberMemory keeps the filtered writes from being optimised away, since nothing reads
        // them.
        benchmark::ClobberMemory();
    }
    p.storage = pristine;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(loop_filter_macroblock)->Arg(0)->Arg(1)->ArgName("simd");

} // namespace

BENCHMARK_MAIN();
