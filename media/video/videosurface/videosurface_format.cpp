// Pixel-format facts, validation and the sample-aspect-ratio routines.
#include <cstdint>
#include <mutex>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/videosurface_internal.h"

const char *videosurface_format_name(uint32_t fmt)
{
    static const char *const names[] = {"NONE",  "YUV420",    "RGB32", "YUV422", "NV12", "NV12_GPU",
                                        "RGB24", "GREYSCALE", "NV21",  "JPEG",   "RAW",  "WRAPPED_PIXELBUFFER",
                                        "RTP",   "UYVY",      "RGB565", "WHITEBOARD"};
    // The names follow the enum order 0 to 15, so any value of 16 or more falls past the table and
    // gets "unknown"; a new format needs its name appended here in enum order.
    return fmt < sizeof names / sizeof names[0] ? names[fmt] : "unknown";
}

int videosurface_format_alignment(uint32_t fmt)
{
    // Only these five formats may have odd sizes. Every other value needs even width and height,
    // including YUV422, UYVY, RTP and unknown values.
    switch (fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB24:
    case VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE:
    case VIDEOSURFACE_PIXEL_FORMAT_RAW:
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        return 1;
    default:
        return 2;
    }
}

bool videosurface_validate_dimensions(uint32_t fmt, int width, int height)
{
    // WHITEBOARD is accepted before the size test, so zero or negative sizes pass for it.
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD)
        return true;
    if (width <= 0 || height <= 0)
        return false;
    if (fmt == VIDEOSURFACE_PIXEL_FORMAT_RAW)
        return static_cast<int64_t>(width) * height <= VIDEOSURFACE_MAX_RAW_BYTES;
    const int a = videosurface_format_alignment(fmt);
    // For example, YUV420 641x480 fails on the odd width, while RGB24 641x480 passes; 4097 fails
    // for every format.
    return width <= VIDEOSURFACE_MAX_DIMENSION && height <= VIDEOSURFACE_MAX_DIMENSION && width % a == 0 &&
           height % a == 0;
}

void videosurface_validate(const videosurface *s)
{
    wq_debugout("surf val");
    WQ_MEDIA_CHECK(s != nullptr);
    // The markers are checked before any flag is read, so a record whose markers are not the live
    // value fails first.
    WQ_MEDIA_CHECK(s->marker == VIDEOSURFACE_MARKER_VALUE && s->marker2 == VIDEOSURFACE_MARKER_VALUE);
    // Flags and counts change under the surface lock on other threads.
    uint32_t sflags;
    int32_t strong;
    {
        std::lock_guard<std::mutex> lock(videosurface_lock());
        sflags = s->sflags;
        strong = s->strong_reference_count;
    }
    WQ_MEDIA_CHECK(!(sflags & SFLAG_INVALID_FOR_USE));
    WQ_MEDIA_CHECK((sflags & SFLAG_OK_MASK) == SFLAG_OK);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_NONE) {
        // NONE marks released memory, so the record is dumped before the fatal check to log its
        // state.
        videosurface_dump(s, "validate failed");
        WQ_MEDIA_CHECK(s->fmt != VIDEOSURFACE_PIXEL_FORMAT_NONE);
    }
    // RTP surfaces skip the size rule.
    if (s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RTP)
        wq_media_assert(videosurface_validate_dimensions(s->fmt, s->width, s->height),
                        "videosurface_validate failed dimension check %s %dx%d", videosurface_format_name(s->fmt),
                        s->width, s->height);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        WQ_MEDIA_CHECK(s->y != nullptr && s->u != nullptr && s->v != nullptr && s->uv == nullptr);
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 || s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21)
        WQ_MEDIA_CHECK(s->y != nullptr && s->uv != nullptr && s->u == nullptr && s->v == nullptr);
    // This uses the count read under the lock above, not a fresh read.
    WQ_MEDIA_CHECK(strong >= 1);
}

namespace {

uint64_t gcd64(uint64_t a, uint64_t b)
{
    // Euclid's algorithm; gcd64(a, 0) is a.
    while (b != 0) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

sar_ratio reduce64(uint64_t a, uint64_t b)
{
    // A zero on either side gives 0:0, the "unknown" ratio also returned for aspect_ratio_idc 0.
    // Otherwise, for example, 12:8 divides by 4 to give 3:2.
    if (a == 0 || b == 0)
        return {0, 0};
    const uint64_t g = gcd64(a, b);
    return {static_cast<uint32_t>(a / g), static_cast<uint32_t>(b / g)};
}

// H.264 Table E-1, aspect_ratio_idc 0..16.
const sar_ratio kAspectTable[17] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11},  {40, 33},
                                    {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11},  {15, 11},
                                    {64, 33}, {160, 99}, {4, 3},  {3, 2},   {2, 1}};

} // namespace

sar_ratio sar_reduce(uint32_t a, uint32_t b) { return reduce64(a, b); }

sar_ratio sar_product(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    // This reduces a*d : b*c in 64 bits, which is a/b divided by c/d. For example, (16, 9, 4, 3)
    // gives 48:36, which reduces to 4:3.
    return reduce64(static_cast<uint64_t>(a) * d, static_cast<uint64_t>(b) * c);
}

sar_ratio sar_from_size(int width, int height)
{
    if (height <= 0)
        return {0, 0};
    // This test comes before the ratio test because 1280/768 is about 1.67 and would otherwise
    // take the 16:9 branch.
    if (width == 1280 && height == 768)
        return {1, 1};
    const double r = static_cast<double>(width) / height;
    // Pictures a bit wider than 3:2 are taken as 16:9 shown, so SAR = 16h : 9w. For example,
    // 1440x900 gives 14400:12960, which reduces to 10:9, and 640x360 gives 1:1.
    if (r > 1.5 && r < 1.85)
        return reduce64(16ull * height, 9ull * static_cast<uint32_t>(width));
    // Pictures from just over 1.1 up to 1.5 are taken as 4:3 shown. For example, 720x480 has a
    // ratio of exactly 1.5, so it lands here and gives 1920:2160, which reduces to 8:9. Square,
    // portrait and wider-than-1.85 pictures fall through to 1:1.
    if (r > 1.1 && r <= 1.5)
        return reduce64(4ull * height, 3ull * static_cast<uint32_t>(width));
    return {1, 1};
}

int sar_to_aspect_ratio_idc(uint32_t num, uint32_t den)
{
    if (den == 0)
        return 0;
    // The match uses cross-multiplication, so unreduced input matches: 24:22 gives 24*11 = 12*22
    // and returns 2. No match returns 255, the H.264 value for an explicitly coded SAR.
    for (int idc = 1; idc <= 16; idc++)
        if (static_cast<uint64_t>(num) * kAspectTable[idc].den == static_cast<uint64_t>(kAspectTable[idc].num) * den)
            return idc;
    return 255;
}

sar_ratio sar_from_aspect_ratio_idc(int idc)
{
    if (idc < 0 || idc > 16)
        return {0, 0};
    return kAspectTable[idc];
}
