// JPEG encode (quality 75) and decode of a 1280x720 YUV420 frame through
// the surface interface.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/ipp/ipp_interface_image/ipp_jpeg.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Fills a 1280x720 YUV420 surface: luma is a gradient with an x*y term for texture, and chroma is
// a 640x360 gradient per plane. Rows are addressed through the strides, so any row padding is
// skipped. The caller destroys the surface.
videosurface *frame720()
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 1280, 720, false);
    for (int y = 0; y < 720; y++)
        for (int x = 0; x < 1280; x++)
            s->y[y * s->stride_y + x] = static_cast<uint8_t>((x * 7 + y * 3 + (x * y >> 6)) & 0xFF);
    for (int y = 0; y < 360; y++)
        for (int x = 0; x < 640; x++) {
            s->u[y * s->stride_uv + x] = static_cast<uint8_t>(96 + (x >> 3));
            s->v[y * s->stride_uv + x] = static_cast<uint8_t>(160 - (y >> 3));
        }
    return s;
}

void BM_JpegEncode720p(benchmark::State &state)
{
    videosurface *s = frame720();
    // 4 MiB output buffer; n keeps the last encoded size for the bytes counter.
    std::vector<uint8_t> out(4 << 20);
    size_t n = 0;
    for (auto _ : state) {
        n = ipp_jpeg_encode(s, out.data(), out.size(), 75);
        benchmark::DoNotOptimize(n);
    }
    state.counters["bytes"] = static_cast<double>(n);
    videosurface_destroy(s);
}
BENCHMARK(BM_JpegEncode720p)->Unit(benchmark::kMillisecond);

void BM_JpegDecode720p(benchmark::State &state)
{
    videosurface *s = frame720();
    std::vector<uint8_t> out(4 << 20);
    // Encodes once outside the loop and trims the buffer to the encoded length, so each decode
    // reads exactly one stream.
    out.resize(ipp_jpeg_encode(s, out.data(), out.size(), 75));
    videosurface_destroy(s);
    for (auto _ : state) {
        videosurface *d = ipp_jpeg_decode(out.data(), out.size());
        // A failed decode marks the run as an error and leaves the loop, since further timing
        // would mean nothing.
        if (d == nullptr) {
            state.SkipWithError("decode failed");
            break;
        }
        videosurface_destroy(d);
    }
}
BENCHMARK(BM_JpegDecode720p)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
