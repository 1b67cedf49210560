/*
 * Builds a reference luma picture from summed sines and cosines with slight noise. It then derives
 * a source picture that reads the reference three columns right and two rows down, plus added
 * noise. Each benchmark iteration times the mode decision and coding of one macroblock. Content
 * owns the bordered Planes and exposes them as h264_picture views. decide_macroblocks wires those
 * views into an encoder slice and walks the macroblocks in raster order, wrapping back to the top
 * after the last row. The search kernels are selected before the picture is built, and each
 * registered run pairs a width, a plain-C switch and a noise amplitude.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_mode_decision.h"
#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_block_allocator.h"
#include "media/video/h264/encoder/h264_encoder_tune.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"

// Mode decision with its motion search (and the coding of the choice) per
// macroblock, on a textured picture that moved by a few samples with some
// noise (a little, or enough that most macroblocks search and code a
// residual), at 640x360 and 1280x720; plain C and the SIMD kernels.

namespace {

// Owns one plane filled with 128, with a 48-sample border on every side. origin points at the
// first visible sample, so reads up to 48 samples outside the picture stay inside storage.
struct Plane {
    int width, height, border = 48, stride;
    std::vector<uint8_t> storage;
    uint8_t *origin;

    Plane(int w, int h) : width(w), height(h)
    {
        // For w=640 the stride is 640 + 96 = 736.
        stride = w + 2 * border;
        storage.assign((size_t)stride * (h + 2 * border), 128);
        origin = storage.data() + border * stride + border;
    }
};

// Holds the reference, source and reconstruction planes for one size. Only the two luma planes get
// content; the chroma and reconstruction planes keep the 128 fill.
struct Content {
    int width, height;
    Plane ref_y, ref_c1, ref_c2, src_y, src_c1, src_c2, rec_y, rec_c1, rec_c2;
    h264_picture reference{}, source{}, recon{};

    Content(int w, int h, int noise)
        : width(w), height(h), ref_y(w, h), ref_c1(w / 2, h / 2), ref_c2(w / 2, h / 2), src_y(w, h),
          src_c1(w / 2, h / 2), src_c2(w / 2, h / 2), rec_y(w, h), rec_c1(w / 2, h / 2), rec_c2(w / 2, h / 2)
    {
        // A fixed seed gives every run of a benchmark the same pictures.
        std::mt19937 rng(4);
        // The reference texture also covers the border, because the source reads up to three
        // columns and two rows past the picture edge.
        for (int y = -48; y < h + 48; y++)
            for (int x = -48; x < w + 48; x++) {
                double v = 128 + 50 * std::sin(x / 9.0 + y / 23.0) + 40 * std::cos(y / 7.0 - x / 31.0);
                ref_y.origin[y * ref_y.stride + x] = (uint8_t)(v + (rng() % 9));
            }
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int sx = std::min(x + 3, w + 40), sy = std::min(y + 2, h + 40);
                // rng() % (2*noise+1) - noise spreads the noise evenly over -noise..noise, for
                // example -3..3 for noise 3. The sum is clamped to 0..255 before it is stored.
                int v = ref_y.origin[sy * ref_y.stride + sx] + (int)(rng() % (2 * noise + 1)) - noise;
                src_y.origin[y * src_y.stride + x] = (uint8_t)std::max(0, std::min(255, v));
            }
        fill(reference, ref_y, ref_c1, ref_c2);
        fill(source, src_y, src_c1, src_c2);
        fill(recon, rec_y, rec_c1, rec_c2);
    }

    // Points a picture view at the three plane origins and their strides. The views borrow the
    // Plane storage, so they stay valid only as long as this Content does.
    void fill(h264_picture &p, Plane &y, Plane &c1, Plane &c2)
    {
        p.width = width;
        p.height = height;
        p.planes[0] = y.origin;
        p.planes[1] = c1.origin;
        p.planes[2] = c2.origin;
        p.strides[0] = y.stride;
        p.strides[1] = c1.stride;
        p.strides[2] = c2.stride;
    }
};

void decide_macroblocks(benchmark::State &state)
{
    // The height follows a 16:9 frame: 640 gives 360 and 1280 gives 720.
    const int width = (int)state.range(0), height = width * 9 / 16;
    const bool plain = state.range(1) != 0;
    const int noise = (int)state.range(2);
    // Zero feature flags keep the plain C kernels; otherwise the kernels for the CPU's reported
    // features are selected before any search runs.
    h264_search_kernels_select(plain ? 0 : h264_cpu_feature_flags());
    // Rounding the height up to a multiple of 16 gives whole macroblock rows: 360 becomes 368 (23
    // rows) and 720 stays 720 (45 rows).
    Content content(width, (height + 15) & ~15, noise);
    h264_encoder_slice s{};
    s.mb_width = width / 16;
    s.mb_height = content.height / 16;
    s.width = width;
    s.height = content.height;
    h264_encoder_tuning_defaults(&s.tune, false, false);
    s.allow_i4 = 1;
    s.reference = &content.reference;
    s.recon = &content.recon;
    // A 1 MiB luma descriptor area. Its used count is reset after every macroblock, so each
    // decision starts from empty scratch.
    std::vector<uint8_t> descriptors(1 << 20);
    s.descriptor_mem_luma = descriptors.data();
    s.descriptor_mem_luma_total = (uint32_t)descriptors.size();
    // Row state set up here is advanced at each row end and freed after the loop.
    h264_encoder_slice_rows_init(&s);
    h264_encoder_set_qp(&s, 28, 0, 0);
    h264_encoder_set_search_range(&s);
    int x = 0, y = 0;
    for (auto _ : state) {
        // Each iteration handles one macroblock at x, y in macroblock units, so the source pointer
        // moves 16 samples per step.
        s.src_luma = content.source.planes[0] + 16 * y * content.source.strides[0] + 16 * x;
        s.src_luma_stride = content.source.strides[0];
        h264_encoder_set_mb_pointers(&s, x, y);
        // The neighbour flags mark which earlier macroblocks exist. The top-left macroblock gets
        // none, and up-right is set only when there is a row above and a column to the right.
        uint32_t flags = (x > 0 ? H264_MBF_LEFT : 0) | (y > 0 ? H264_MBF_UP : 0) |
                         (x > 0 && y > 0 ? H264_MBF_UP_LEFT : 0) | (y > 0 && x + 1 < s.mb_width ? H264_MBF_UP_RIGHT : 0);
        h264_mb_decision d{};
        d.mb_x = (uint16_t)x;
        d.mb_y = (uint16_t)y;
        d.flags = (uint16_t)flags;
        d.inside_region = 1;
        // The P-skip and predicted motion vectors are computed from the same flags, so they see
        // the same neighbours as the decision.
        d.pskip_mv = h264_mv_pskip(&s, x, flags);
        d.mv_prediction = h264_mv_predict(&s, x, flags, 1, 0);
        int try_i4 = 1;
        h264_encoder_decide_mb(&s, &d, 0, &try_i4);
        // Normal coding runs only when the intra 4x4 path is not tried or its search returns zero.
        if (!(h264_encoder_should_try_i4(&s, &d) && h264_encoder_search_i4(&s, &d)))
            h264_encoder_code_mb(&s, &d);
        benchmark::DoNotOptimize(d.best_mv);
        s.descriptor_mem_luma_used = 0;
        // After the last column the slice advances a row, and after the last row the walk restarts
        // at the top, so any iteration count is covered.
        if (++x == s.mb_width) {
            x = 0;
            h264_encoder_slice_next_row(&s);
            if (++y == s.mb_height)
                y = 0;
        }
    }
    h264_encoder_slice_rows_free(&s);
    // One item is one macroblock.
    state.SetItemsProcessed(state.iterations());
    // Amplitudes above 8 are labelled noisy, so the runs with 24 read noisy and those with 3 read
    // clean.
    state.SetLabel(std::string(plain ? "plain C" : "SIMD") + (noise > 8 ? ", noisy" : ", clean"));
}

// Args: width, plain C, noise amplitude of the moved picture
BENCHMARK(decide_macroblocks)
    ->Args({640, 1, 3})
    ->Args({640, 0, 3})
    ->Args({1280, 1, 3})
    ->Args({1280, 0, 3})
    ->Args({640, 1, 24})
    ->Args({640, 0, 24})
    ->Args({1280, 1, 24})
    ->Args({1280, 0, 24});

} // namespace
BENCHMARK_MAIN();
