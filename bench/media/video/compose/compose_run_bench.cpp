// One compose run of 1, 4 and 9 panes into 1280x720, next to the scaler and
// blit calls such a run amounts to when made by hand. Every iteration hands
// each pane a new picture (with no derivation cache), so nothing is reused
// from the previous run.
#include <benchmark/benchmark.h>

#include <vector>

#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "media/video/videoutils/videoutils.h"
#include "tests/kit/video_compose/compose_rig.h"

namespace {

constexpr int kOutW = 1280, kOutH = 720;

// 1, 4 and 9 panes give grid sides 1, 2 and 3; any other count also gives 3.
int grid_side(int panes) { return panes == 1 ? 1 : panes == 4 ? 2 : 3; }

// Writes a diagonal ramp of x + y, wrapping at 256, into luma only; the other planes stay as
// media.surface made them.
videosurface *source(VirtualMedia &media, uint64_t t)
{
    videosurface *s = media.surface(640, 360, t);
    for (int y = 0; y < 360; y++)
        for (int x = 0; x < 640; x++)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>(x + y);
    videosurface_disable_derivation_cache(s);
    return s;
}

// Pane i takes column i % side and row i / side of a side-by-side grid, one cell each. Only
// rig.run and the wait for the last output's rows are timed; handing in frames and clearing the
// consumer run with timing paused.
void BM_ComposeRun(benchmark::State &state)
{
    int panes = static_cast<int>(state.range(0));
    int side = grid_side(panes);
    ComposeRig rig("bench");
    rig.connect_consumer();
    rig.fix_output(kOutW, kOutH);
    for (int i = 0; i < panes; i++)
        rig.pane(i, side, side, i % side, i / side, 1, 1);
    std::vector<videosurface *> pics;
    for (int i = 0; i < panes; i++)
        pics.push_back(source(rig.media(), 0));
    // Starts at 1000 and steps 3000 a run, so every run sees a later timestamp than the last.
    uint64_t t = 1000;
    int outputs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < panes; i++) {
            // A fresh record on the same pixels: a new frame to the compose.
            videosurface *frame = videosurface_derived_copy(pics[static_cast<size_t>(i)]);
            videosurface_disable_derivation_cache(frame);
            frame->metadata.rtp_timestamp = t;
            frame->metadata.creation_time = rig.media().now90();
            rig.producer(i).send(frame);
            videosurface_destroy(frame);
        }
        t += 3000;
        state.ResumeTiming();
        outputs += rig.run();
        // Waiting for every row of the last output counts work still running after rig.run
        // returns; a run with no output has nothing to wait for.
        if (!rig.consumer().got().empty())
            videosurface_wait_rows(rig.consumer().last(), VIDEOSURFACE_ROWS_ALL);
        state.PauseTiming();
        rig.consumer().clear();
        state.ResumeTiming();
    }
    // Sum of rig.run's return values over all iterations.
    state.counters["outputs"] = outputs;
    for (videosurface *p : pics)
        videosurface_destroy(p);
}

// The same layout done by hand, with everything timed, allocation included. Each iteration makes a
// black output, scales a fresh copy of each pane to its cell and copies it into place.
void BM_ScaleAndBlitByHand(benchmark::State &state)
{
    int panes = static_cast<int>(state.range(0));
    int side = grid_side(panes);
    VirtualMedia media;
    std::vector<videosurface *> pics;
    for (int i = 0; i < panes; i++)
        pics.push_back(source(media, 0));
    // Division binds before the mask, so each cell is the output split by side and rounded down to
    // even: 1280 / 3 = 426 and 720 / 3 = 240, while 2 panes a side give 640x360.
    int cw = kOutW / side & ~1, ch = kOutH / side & ~1;
    for (auto _ : state) {
        videosurface *out = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, kOutW, kOutH, false);
        // The whole 1280x720 area is set to black first. Three 426-wide cells cover only 1278
        // columns, so this also fixes the 2 columns on the right.
        videosurface_set_packed(out, 0, videoutils_pack(kOutW, kOutH), VIDEOUTILS_YUV_BLACK);
        for (int i = 0; i < panes; i++) {
            videosurface *frame = videosurface_derived_copy(pics[static_cast<size_t>(i)]);
            videosurface_disable_derivation_cache(frame);
            videosurface *scaled = videosurface_scale(frame, cw, ch);
            videoutils_rect r{0, 0, static_cast<int16_t>(cw), static_cast<int16_t>(ch)};
            videosurface_clipped_copy(out, videoutils_pack((i % side) * cw, (i / side) * ch), scaled, &r, nullptr);
            videosurface_destroy(scaled);
            videosurface_destroy(frame);
        }
        benchmark::DoNotOptimize(out->y[0]);
        videosurface_destroy(out);
    }
    for (videosurface *p : pics)
        videosurface_destroy(p);
}

} // namespace

BENCHMARK(BM_ComposeRun)->Arg(1)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScaleAndBlitByHand)->Arg(1)->Arg(4)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
