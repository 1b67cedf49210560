// Each conversion of the table at 640x360, 1280x720 and 1920x1080, one
// thread, frames per second; the same conversions through libyuv and
// libswscale; and a memcpy of the bytes each conversion touches (source plus
// destination) as the memory-bandwidth floor. Also the drawing kernels that
// run per frame (alpha blit, constant-alpha blit, fill) at 720p and 1080p.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}
#include <libyuv.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "media/video/colourspace/colourspace.h"
#include "media/video/videoutils/videoutils.h"

namespace {

struct frame_size {
    int w, h;
};
// Every conversion, swscale pair and memcpy floor is registered at each of these three sizes.
const frame_size kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}};

// Fills every plane the format uses with bytes from a Mersenne Twister seeded with 1, so the same
// format and size always give the same contents. The fill lambda writes row by row, stepping by
// stride, so any padding past the row's bytes is left alone. For YUV420 at 1280x720, Y is 1280x720
// and U and V are 640x360 each.
videosurface *random_surface(uint32_t fmt, int w, int h, bool alpha = false)
{
    videosurface *s = videosurface_create(fmt, w, h, alpha);
    std::mt19937 gen(1);
    auto fill = [&gen](uint8_t *p, int stride, int bytes, int rows) {
        for (int r = 0; r < rows; r++)
            for (int i = 0; i < bytes; i++)
                p[static_cast<ptrdiff_t>(r) * stride + i] = static_cast<uint8_t>(gen());
    };
    switch (fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        fill(s->y, s->stride_y, w, h);
        fill(s->u, s->stride_uv, w / 2, h / 2);
        fill(s->v, s->stride_uv, w / 2, h / 2);
        if (alpha)
            fill(s->alpha, s->stride_alpha, w, h);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
        fill(s->y, s->stride_y, w, h);
        fill(s->uv, s->stride_uv, w, h / 2);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        // The RGB strides are multiplied by the pixel size here, so stride_rgb counts pixels, not
        // bytes.
        fill(reinterpret_cast<uint8_t *>(s->rgb), 4 * s->stride_rgb, 4 * w, h);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        fill(reinterpret_cast<uint8_t *>(s->rgb565), 2 * s->stride_rgb, 2 * w, h);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
        fill(s->rgb24, s->stride_rgb24, 3 * w, h);
        break;
    // Any format not listed is filled as one packed plane of 2 * w bytes a row.
    default: // YUV422, UYVY
        fill(s->yuv422, s->stride_yuv422, 2 * w, h);
    }
    return s;
}

// Average bytes per pixel; anything not listed counts as 4:2:0 at 1.5, covering YUV420, NV12 and
// NV21. For 1280x720 RGB32 to YUV420 a frame touches 921600 * (4 + 1.5) = 5068800 bytes.
double bytes_per_pixel(uint32_t fmt)
{
    switch (fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        return 4;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
        return 3;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV422:
    case VIDEOSURFACE_PIXEL_FORMAT_UYVY:
        return 2;
    default:
        return 1.5;
    }
}

// One table row: the formats random_surface and bytes_per_pixel use, the function under test, and
// the libswscale pair for the same conversion. The function returns a new surface that the caller
// destroys.
struct conversion {
    const char *name;
    uint32_t from, to;
    std::function<videosurface *(videosurface *)> ours;
    AVPixelFormat sws_from, sws_to; // AV_PIX_FMT_NONE: no swscale row
};

// A function-local static, built once with rows at fixed addresses. register_all's lambdas capture
// rows by reference and depend on that.
const std::vector<conversion> &conversions()
{
    static const std::vector<conversion> table = {
        {"rgb32_to_yuv420", VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV420, convert_rgb32_to_yuv420,
         AV_PIX_FMT_BGRA, AV_PIX_FMT_YUV420P},
        {"yuv422_to_yuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_YUV420,
         convert_yuv422_to_yuv420, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P},
        {"uyvy_to_yuv420", VIDEOSURFACE_PIXEL_FORMAT_UYVY, VIDEOSURFACE_PIXEL_FORMAT_YUV420, convert_uyvy_to_yuv420,
         AV_PIX_FMT_UYVY422, AV_PIX_FMT_YUV420P},
        {"nv12_to_yuv420", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV420, convert_nv_to_yuv420,
         AV_PIX_FMT_NV12, AV_PIX_FMT_YUV420P},
        {"rgb565_to_yuv420", VIDEOSURFACE_PIXEL_FORMAT_RGB565, VIDEOSURFACE_PIXEL_FORMAT_YUV420,
         convert_rgb565_to_yuv420, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUV420P},
        {"yuv420_to_rgb32", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB32, convert_yuv420_to_rgb32,
         AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA},
        {"nv12_to_rgb32", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_RGB32, convert_nv_to_rgb32,
         AV_PIX_FMT_NV12, AV_PIX_FMT_BGRA},
        {"yuv422_to_rgb32", VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_RGB32, convert_yuv422_to_rgb32,
         AV_PIX_FMT_YUYV422, AV_PIX_FMT_BGRA},
        {"rgb24_to_rgb32", VIDEOSURFACE_PIXEL_FORMAT_RGB24, VIDEOSURFACE_PIXEL_FORMAT_RGB32, convert_rgb24_to_rgb32,
         AV_PIX_FMT_RGB24, AV_PIX_FMT_BGRA},
        {"rgb565_to_rgb32", VIDEOSURFACE_PIXEL_FORMAT_RGB565, VIDEOSURFACE_PIXEL_FORMAT_RGB32, convert_rgb565_to_rgb32,
         AV_PIX_FMT_RGB565LE, AV_PIX_FMT_BGRA},
        {"yuv420_to_yuv422", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV422,
         convert_yuv420_to_yuv422, AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUYV422},
        {"nv12_to_nv21", VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21,
         [](videosurface *s) { return convert_nvxy_to_nvyx(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21); }, AV_PIX_FMT_NV12,
         AV_PIX_FMT_NV21},
        {"rgb32_to_nv12", VIDEOSURFACE_PIXEL_FORMAT_RGB32, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
         [](videosurface *s) { return convert_rgb32_to_nv(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12); }, AV_PIX_FMT_BGRA,
         AV_PIX_FMT_NV12},
        {"yuv422_to_nv12", VIDEOSURFACE_PIXEL_FORMAT_YUV422, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
         [](videosurface *s) { return convert_yuv422_to_nv(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12); },
         AV_PIX_FMT_YUYV422, AV_PIX_FMT_NV12},
        {"yuv420_to_nv12", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12,
         [](videosurface *s) { return convert_yuv420_to_nv(s, VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12); },
         AV_PIX_FMT_YUV420P, AV_PIX_FMT_NV12},
        {"yuv420_to_rgb24", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB24, convert_yuv420_to_rgb24,
         AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB24},
        {"yuv420_to_rgb565", VIDEOSURFACE_PIXEL_FORMAT_YUV420, VIDEOSURFACE_PIXEL_FORMAT_RGB565,
         convert_yuv420_to_rgb565, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565LE},
    };
    return table;
}

// Items are frames; bytes are touched_bytes a frame. Every variant of a pair counts the same
// bytes, so the rates compare directly with the memcpy floor.
void set_rate(benchmark::State &state, double touched_bytes)
{
    state.SetItemsProcessed(state.iterations()); // frames
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * touched_bytes));
}

// Sets the global coefficients before converting and puts LEGACY back afterwards, so a BT.709 run
// never leaks into the next benchmark. The source is made once; each iteration allocates and
// destroys an output surface, so allocation is part of the figure.
void bench_ours(benchmark::State &state, const conversion &c, frame_size size, colourspace_coefficients k)
{
    colourspace_set_coefficients(k);
    videosurface *src = random_surface(c.from, size.w, size.h);
    for (auto _ : state) {
        videosurface *d = c.ours(src);
        benchmark::DoNotOptimize(d);
        videosurface_destroy(d);
    }
    videosurface_destroy(src);
    // Restored before set_rate, whichever coefficients the run used.
    colourspace_set_coefficients(COLOURSPACE_COEFFICIENTS_LEGACY);
    set_rate(state, size.w * size.h * (bytes_per_pixel(c.from) + bytes_per_pixel(c.to)));
}

// Source and destination sizes are equal and the flag is SWS_POINT, so only the format change
// runs, with no real scaling. The source is a constant 77, not random data.
void bench_sws(benchmark::State &state, const conversion &c, frame_size size)
{
    SwsContext *ctx = sws_getContext(size.w, size.h, c.sws_from, size.w, size.h, c.sws_to, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    // A null context means libswscale has no path for this pair; the run reports an error and
    // times nothing.
    if (ctx == nullptr) {
        state.SkipWithError("swscale refused the pair");
        return;
    }
    // w * h * 4 + 64 bytes covers every format here, since none exceeds 4 bytes a pixel.
    std::vector<uint8_t> in(static_cast<size_t>(size.w * size.h * 4) + 64, 77), out(static_cast<size_t>(size.w * size.h * 4) + 64);
    uint8_t *src_planes[4] = {}, *dst_planes[4] = {};
    int src_strides[4] = {}, dst_strides[4] = {};
    // Lays planes end to end in one flat buffer with no row padding. For YUV420P at 1280x720, Y
    // starts at 0, U at 921600 and V at 1152000, and chroma strides are 640.
    auto layout = [&size](AVPixelFormat f, uint8_t *base, uint8_t **planes, int *strides) {
        const int luma = size.w * size.h;
        switch (f) {
        case AV_PIX_FMT_YUV420P:
            planes[0] = base, planes[1] = base + luma, planes[2] = base + luma * 5 / 4;
            strides[0] = size.w, strides[1] = strides[2] = size.w / 2;
            break;
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            planes[0] = base, planes[1] = base + luma;
            strides[0] = strides[1] = size.w;
            break;
        case AV_PIX_FMT_BGRA:
            planes[0] = base, strides[0] = 4 * size.w;
            break;
        case AV_PIX_FMT_RGB24:
            planes[0] = base, strides[0] = 3 * size.w;
            break;
        default: // 2 bytes a pixel
            planes[0] = base, strides[0] = 2 * size.w;
        }
    };
    layout(c.sws_from, in.data(), src_planes, src_strides);
    layout(c.sws_to, out.data(), dst_planes, dst_strides);
    for (auto _ : state) {
        sws_scale(ctx, src_planes, src_strides, 0, size.h, dst_planes, dst_strides);
        // Makes the compiler treat the output as read, so the conversion's writes are not removed.
        benchmark::ClobberMemory();
    }
    sws_freeContext(ctx);
    set_rate(state, size.w * size.h * (bytes_per_pixel(c.from) + bytes_per_pixel(c.to)));
}

// libyuv's entries for the pairs it has (its BT.601 matrices; speed only).
using yuv_fn = std::function<void(const uint8_t *in, uint8_t *out, int w, int h)>;
// Names match the conversion table so results line up. The bpp fields stand in for the surface
// formats set_rate needs, since these rows work on flat buffers.
struct libyuv_row {
    const char *name;
    yuv_fn run;
    double in_bpp, out_bpp;
};

const std::vector<libyuv_row> &libyuv_rows()
{
    static const std::vector<libyuv_row> rows = {
        {"rgb32_to_yuv420",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             // libyuv's ARGB is B, G, R, A in memory, the same byte order as AV_PIX_FMT_BGRA in
             // the swscale row.
             libyuv::ARGBToI420(in, 4 * w, out, w, out + w * h, w / 2, out + w * h * 5 / 4, w / 2, w, h);
         },
         4, 1.5},
        {"yuv420_to_rgb32",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::I420ToARGB(in, w, in + w * h, w / 2, in + w * h * 5 / 4, w / 2, out, 4 * w, w, h);
         },
         1.5, 4},
        {"nv12_to_yuv420",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::NV12ToI420(in, w, in + w * h, w, out, w, out + w * h, w / 2, out + w * h * 5 / 4, w / 2, w, h);
         },
         1.5, 1.5},
        {"yuv420_to_nv12",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::I420ToNV12(in, w, in + w * h, w / 2, in + w * h * 5 / 4, w / 2, out, w, out + w * h, w, w, h);
         },
         1.5, 1.5},
        {"yuv422_to_yuv420",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::YUY2ToI420(in, 2 * w, out, w, out + w * h, w / 2, out + w * h * 5 / 4, w / 2, w, h);
         },
         2, 1.5},
        {"uyvy_to_yuv420",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::UYVYToI420(in, 2 * w, out, w, out + w * h, w / 2, out + w * h * 5 / 4, w / 2, w, h);
         },
         2, 1.5},
        {"rgb565_to_yuv420",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::RGB565ToI420(in, 2 * w, out, w, out + w * h, w / 2, out + w * h * 5 / 4, w / 2, w, h);
         },
         2, 1.5},
        {"yuv420_to_rgb565",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::I420ToRGB565(in, w, in + w * h, w / 2, in + w * h * 5 / 4, w / 2, out, 2 * w, w, h);
         },
         1.5, 2},
        {"yuv420_to_rgb24",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             // libyuv's RAW is R, G, B in memory, matching AV_PIX_FMT_RGB24.
             libyuv::I420ToRAW(in, w, in + w * h, w / 2, in + w * h * 5 / 4, w / 2, out, 3 * w, w, h);
         },
         1.5, 3},
        {"rgb32_to_nv12",
         [](const uint8_t *in, uint8_t *out, int w, int h) {
             libyuv::ARGBToNV12(in, 4 * w, out, w, out + w * h, w, w, h);
         },
         4, 1.5},
    };
    return rows;
}

// Buffers are w * h * 4 bytes, enough for either side of any row; the input is a constant 99.
void bench_libyuv(benchmark::State &state, const libyuv_row &row, frame_size size)
{
    std::vector<uint8_t> in(static_cast<size_t>(size.w * size.h * 4), 99), out(static_cast<size_t>(size.w * size.h * 4));
    for (auto _ : state) {
        row.run(in.data(), out.data(), size.w, size.h);
        benchmark::ClobberMemory();
    }
    set_rate(state, size.w * size.h * (row.in_bpp + row.out_bpp));
}

// The floor: copying the bytes a conversion reads into the bytes it writes.
void bench_memcpy(benchmark::State &state, double in_bpp, double out_bpp, frame_size size)
{
    // Both buffers are sized for the larger side. At 720p, RGB32 to YUV420 has in = 3686400 and
    // out = 1382400, so 1382400 bytes are copied and no memset runs. YUV420 to RGB32 swaps the two
    // sizes, and the memset then fills the 2304000 bytes past the copy.
    const size_t bytes = static_cast<size_t>(size.w * size.h * std::max(in_bpp, out_bpp));
    std::vector<uint8_t> a(bytes, 1), b(bytes);
    const size_t in = static_cast<size_t>(size.w * size.h * in_bpp), out = static_cast<size_t>(size.w * size.h * out_bpp);
    for (auto _ : state) {
        // Read in bytes and write out bytes, as a conversion does at best.
        memcpy(b.data(), a.data(), std::min(in, out));
        // Only when the output is larger does the loop write past the copied bytes.
        if (out > in)
            memset(b.data() + in, 0, out - in);
        benchmark::ClobberMemory();
    }
    set_rate(state, size.w * size.h * (in_bpp + out_bpp));
}

// Mode 0 is the alpha blit, so only it gives both surfaces alpha planes; mode 1 blits with
// constant alpha 100 and mode 2 fills. The bytes count takes 1.5 as one 4:2:0 frame a pixel, so a
// blit counts as two frames and a fill as one.
void bench_blit(benchmark::State &state, frame_size size, int mode)
{
    videosurface *dst = random_surface(VIDEOSURFACE_PIXEL_FORMAT_YUV420, size.w, size.h, mode == 0);
    videosurface *src = random_surface(VIDEOSURFACE_PIXEL_FORMAT_YUV420, size.w, size.h, mode == 0);
    // A whole-frame rectangle; 1920 and 1080 fit the int16_t fields.
    const videoutils_rect r{0, 0, static_cast<int16_t>(size.w), static_cast<int16_t>(size.h)};
    for (auto _ : state) {
        if (mode == 0)
            videosurface_clipped_copy(dst, 0, src, &r, nullptr);
        else if (mode == 1)
            videosurface_clipped_copy_constant_alpha(dst, 0, src, &r, nullptr, 100);
        else
            videosurface_fill(dst, 0xff404040u);
        benchmark::ClobberMemory();
    }
    videosurface_destroy(src);
    videosurface_destroy(dst);
    set_rate(state, size.w * size.h * (mode == 2 ? 1.5 : 3.0));
}

// e.g. "ours/rgb32_to_yuv420" at 1280x720 gives "ours/rgb32_to_yuv420/1280x720".
std::string label(const char *what, frame_size s)
{
    return std::string(what) + "/" + std::to_string(s.w) + "x" + std::to_string(s.h);
}

// Runs while static objects are initialised, through the registered constant below, so every
// benchmark is in place before BENCHMARK_MAIN's main starts. The return value exists only to
// initialise that constant.
int register_all()
{
    for (const conversion &c : conversions())
        for (frame_size s : kSizes) {
            benchmark::RegisterBenchmark(label((std::string("ours/") + c.name).c_str(), s).c_str(),
                                         [&c, s](benchmark::State &st) { bench_ours(st, c, s, COLOURSPACE_COEFFICIENTS_LEGACY); });
            // The extra BT.709 run goes only to rows that read RGB32 or write RGB32, RGB565 or
            // RGB24. That is 9 of the 17 rows; the seven YUV-to-YUV rows and rgb565_to_yuv420 get
            // only the legacy run.
            if (c.from == VIDEOSURFACE_PIXEL_FORMAT_RGB32 || c.to == VIDEOSURFACE_PIXEL_FORMAT_RGB32 ||
                c.to == VIDEOSURFACE_PIXEL_FORMAT_RGB565 || c.to == VIDEOSURFACE_PIXEL_FORMAT_RGB24)
                benchmark::RegisterBenchmark(label((std::string("ours_bt709/") + c.name).c_str(), s).c_str(),
                                             [&c, s](benchmark::State &st) {
                                                 bench_ours(st, c, s, COLOURSPACE_COEFFICIENTS_BT709_LIMITED);
                                             });
            benchmark::RegisterBenchmark(label((std::string("swscale/") + c.name).c_str(), s).c_str(),
                                         [&c, s](benchmark::State &st) { bench_sws(st, c, s); });
            benchmark::RegisterBenchmark(label((std::string("memcpy_floor/") + c.name).c_str(), s).c_str(),
                                         [&c, s](benchmark::State &st) {
                                             bench_memcpy(st, bytes_per_pixel(c.from), bytes_per_pixel(c.to), s);
                                         });
        }
    // libyuv has its own ten rows, so only those pairs get a libyuv figure, at the same three
    // sizes.
    for (const libyuv_row &row : libyuv_rows())
        for (frame_size s : kSizes)
            benchmark::RegisterBenchmark(label((std::string("libyuv/") + row.name).c_str(), s).c_str(),
                                         [&row, s](benchmark::State &st) { bench_libyuv(st, row, s); });
    // The drawing kernels run only at 720p and 1080p.
    for (frame_size s : {frame_size{1280, 720}, frame_size{1920, 1080}}) {
        benchmark::RegisterBenchmark(label("draw/alpha_blit", s).c_str(), [s](benchmark::State &st) { bench_blit(st, s, 0); });
        benchmark::RegisterBenchmark(label("draw/constant_alpha_blit", s).c_str(),
                                     [s](benchmark::State &st) { bench_blit(st, s, 1); });
        benchmark::RegisterBenchmark(label("draw/fill", s).c_str(), [s](benchmark::State &st) { bench_blit(st, s, 2); });
    }
    return 0;
}

// Initialising this namespace-scope constant is what calls register_all.
const int registered = register_all();

} // namespace

BENCHMARK_MAIN();
