// Frames per second of YUV420 downscales, one thread: the dispatcher with its
// asynchronous job run to the end (cache off, so every frame is scaled), each
// plane kernel alone, and libswscale (area, bilinear) and libyuv (box,
// bilinear) over the same three planes.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

#include <random>

#include "media/ipp/ipp_interface_video/ipp_scale.h"
#include "media/media_common/work_queue/work_queue.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Source width and height, then destination width and height, for one downscale. The benchmark
// argument indexes kPairs.
struct size_pair {
    int sw, sh, dw, dh;
};
// Index 0 halves (1280 to 640), index 1 scales by two thirds (1920 to 1280), and index 2 by three
// quarters (1280 to 960).
const size_pair kPairs[] = {{1280, 720, 640, 360}, {1920, 1080, 1280, 720}, {1280, 720, 960, 540}};

// Fills a YUV420 surface from a generator seeded with a fixed value, so every run and every scaler
// gets identical pixels. The chroma planes are half size in each direction; for example they are
// 640x360 for a 1280x720 source.
videosurface *random_picture(int w, int h)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, false);
    std::mt19937 gen(7);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            s->y[r * s->stride_y + c] = static_cast<uint8_t>(gen());
    for (int r = 0; r < h / 2; r++)
        for (int c = 0; c < w / 2; c++) {
            s->u[r * s->stride_uv + c] = static_cast<uint8_t>(gen());
            s->v[r * s->stride_uv + c] = static_cast<uint8_t>(gen());
        }
    videosurface_disable_derivation_cache(s);
    return s;
}

// The label reads like "1280x720->640x360". fps is iterations over elapsed time, where one
// iteration is one complete three-plane frame.
void label(benchmark::State &state, const size_pair &p)
{
    state.SetLabel(std::to_string(p.sw) + "x" + std::to_string(p.sh) + "->" + std::to_string(p.dw) + "x" +
                   std::to_string(p.dh));
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Each iteration creates a scaled surface, waits until all its rows are produced, then destroys
// it. Allocation and job handoff are therefore part of the measured cost.
void BM_Dispatcher(benchmark::State &state)
{
    const size_pair &p = kPairs[state.range(0)];
    videosurface *s = random_picture(p.sw, p.sh);
    for (auto _ : state) {
        videosurface *d = videosurface_scale(s, p.dw, p.dh);
        videosurface_wait_rows(d, VIDEOSURFACE_ROWS_ALL);
        // Reading one output byte keeps the compiler from discarding the scaling work.
        benchmark::DoNotOptimize(d->y[0]);
        videosurface_destroy(d);
    }
    label(state, p);
    videosurface_destroy(s);
}

// The arguments are the source pointer, stride, width and height, followed by the same four for
// the destination.
typedef void (*plane_fn)(const uint8_t *, int, int, int, uint8_t *, int, int, int);

// The Y plane is scaled at full size, and U and V at half width and height with the chroma stride.
// One destination surface is reused, so only the kernel calls are timed.
void run_planes(benchmark::State &state, plane_fn fn)
{
    const size_pair &p = kPairs[state.range(0)];
    videosurface *s = random_picture(p.sw, p.sh);
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, p.dw, p.dh, false);
    for (auto _ : state) {
        fn(s->y, s->stride_y, p.sw, p.sh, d->y, d->stride_y, p.dw, p.dh);
        fn(s->u, s->stride_uv, p.sw / 2, p.sh / 2, d->u, d->stride_uv, p.dw / 2, p.dh / 2);
        fn(s->v, s->stride_uv, p.sw / 2, p.sh / 2, d->v, d->stride_uv, p.dw / 2, p.dh / 2);
        benchmark::DoNotOptimize(d->y[0]);
    }
    label(state, p);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

void BM_HalfKernel(benchmark::State &state) { run_planes(state, scale_half_plane); }
void BM_TwoThirdsKernel(benchmark::State &state) { run_planes(state, scale_two_thirds_plane); }
void BM_FastKernel(benchmark::State &state) { run_planes(state, scale_fast_plane); }
void BM_KitResize(benchmark::State &state) { run_planes(state, ipp_resize_plane); }

// The context is created once per pair, with YUV420P on both sides. Each iteration scales all
// source rows, from 0 to p.sh, in a single sws_scale call.
void run_swscale(benchmark::State &state, int flags)
{
    const size_pair &p = kPairs[state.range(0)];
    videosurface *s = random_picture(p.sw, p.sh);
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, p.dw, p.dh, false);
    SwsContext *ctx = sws_getContext(p.sw, p.sh, AV_PIX_FMT_YUV420P, p.dw, p.dh, AV_PIX_FMT_YUV420P, flags, nullptr,
                                     nullptr, nullptr);
    const uint8_t *const in[3] = {s->y, s->u, s->v};
    const int in_steps[3] = {s->stride_y, s->stride_uv, s->stride_uv};
    uint8_t *const out[3] = {d->y, d->u, d->v};
    const int out_steps[3] = {d->stride_y, d->stride_uv, d->stride_uv};
    for (auto _ : state) {
        sws_scale(ctx, in, in_steps, 0, p.sh, out, out_steps);
        benchmark::DoNotOptimize(d->y[0]);
    }
    label(state, p);
    sws_freeContext(ctx);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

void BM_SwscaleArea(benchmark::State &state) { run_swscale(state, SWS_AREA); }
void BM_SwscaleBilinear(benchmark::State &state) { run_swscale(state, SWS_FAST_BILINEAR); }

// I420Scale handles all three planes in one call, using the given filter mode.
void run_libyuv(benchmark::State &state, libyuv::FilterMode mode)
{
    const size_pair &p = kPairs[state.range(0)];
    videosurface *s = random_picture(p.sw, p.sh);
    videosurface *d = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, p.dw, p.dh, false);
    for (auto _ : state) {
        libyuv::I420Scale(s->y, s->stride_y, s->u, s->stride_uv, s->v, s->stride_uv, p.sw, p.sh, d->y, d->stride_y,
                          d->u, d->stride_uv, d->v, d->stride_uv, p.dw, p.dh, mode);
        benchmark::DoNotOptimize(d->y[0]);
    }
    label(state, p);
    videosurface_destroy(d);
    videosurface_destroy(s);
}

void BM_LibyuvBox(benchmark::State &state) { run_libyuv(state, libyuv::kFilterBox); }
void BM_LibyuvBilinear(benchmark::State &state) { run_libyuv(state, libyuv::kFilterBilinear); }

} // namespace

// DenseRange(0, 2) runs arguments 0, 1 and 2, which covers every entry in kPairs.
BENCHMARK(BM_Dispatcher)->DenseRange(0, 2);
// The half kernel runs only on the halving pair, and the two-thirds kernel only on pair 1.
BENCHMARK(BM_HalfKernel)->Arg(0);
BENCHMARK(BM_TwoThirdsKernel)->Arg(1);
BENCHMARK(BM_FastKernel)->DenseRange(1, 2); // a halving is outside its range
BENCHMARK(BM_KitResize)->DenseRange(0, 2);
BENCHMARK(BM_SwscaleArea)->DenseRange(0, 2);
BENCHMARK(BM_SwscaleBilinear)->DenseRange(0, 2);
BENCHMARK(BM_LibyuvBox)->DenseRange(0, 2);
BENCHMARK(BM_LibyuvBilinear)->DenseRange(0, 2);
BENCHMARK_MAIN();
