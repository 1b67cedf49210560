/*
 * These are synchronous fallback scalers. Each public function checks the format, builds an empty
 * destination through make_target (same format, source metadata) and waits for every source row.
 * It then runs a kernel per plane, with chroma planes at half the luma size and odd sizes
 * truncated. All kernels map destination index i to source position i x step_of(...) in 16.16
 * fixed point. bilinear_plane blends neighbouring rows, then columns; nearest_plane samples at
 * each footprint's centre; nearest_corner copies whole multi-byte elements at the footprint's
 * top-left.
 */
#include "media/video/scaling/plain_scalers.h"

#include <algorithm>
#include <cstdint>

#include "media/video/videosurface/videosurface.h"

namespace {

uint32_t step_of(int from, int to)
{
    // The ratio from / to truncates in 16.16 fixed point. For example, 640 to 480 gives (640 <<
    // 16) / 480 = 87381, a little under 1.3333, so positions fall slightly short of the exact
    // ratio.
    return static_cast<uint32_t>((static_cast<uint64_t>(from) << 16) / static_cast<uint64_t>(to));
}

videosurface *make_target(videosurface *s, int width, int height, bool alpha)
{
    // Dimensions are checked before allocating, and metadata is copied only when creation
    // succeeded. Either failure returns nullptr, which the caller passes on.
    if (!videosurface_validate_dimensions(s->fmt, width, height))
        return nullptr;
    videosurface *d = videosurface_create(s->fmt, width, height, alpha);
    if (d != nullptr)
        videosurface_copy_metadata(s, d);
    return d;
}

void bilinear_plane(const uint8_t *src, int src_step, int w, int h, uint8_t *dst, int dst_step, int tw, int th)
{
    const uint32_t sx = step_of(w, tw), sy = step_of(h, th);
    for (int i = 0; i < th; i++) {
        const uint32_t py = static_cast<uint32_t>(i) * sy;
        // The integer part of i x sy is the upper row and the low 16 bits are the weight of the
        // row below. The lower row is clamped to h - 1, so the last row blends with itself.
        const int r0 = static_cast<int>(py >> 16), r1 = std::min(r0 + 1, h - 1);
        const uint32_t fy = py & 0xFFFF;
        const uint8_t *a = src + static_cast<ptrdiff_t>(r0) * src_step, *b = src + static_cast<ptrdiff_t>(r1) * src_step;
        uint8_t *out = dst + static_cast<ptrdiff_t>(i) * dst_step;
        for (int j = 0; j < tw; j++) {
            const uint32_t px = static_cast<uint32_t>(j) * sx;
            const int c0 = static_cast<int>(px >> 16), c1 = std::min(c0 + 1, w - 1);
            const uint32_t fx = px & 0xFFFF;
            // The weights add to 65535, not 65536, and + 32768 rounds. For fy = 0 and a value of
            // 255: (65535 x 255 + 32768) >> 16 = 255, so full values survive.
            const uint32_t v0 = (fy * b[c0] + (65535 - fy) * a[c0] + 32768) >> 16;
            const uint32_t v1 = (fy * b[c1] + (65535 - fy) * a[c1] + 32768) >> 16;
            out[j] = static_cast<uint8_t>((fx * v1 + (65535 - fx) * v0 + 32768) >> 16);
        }
    }
}

void nearest_plane(const uint8_t *src, int src_step, int w, int h, uint8_t *dst, int dst_step, int tw, int th)
{
    const uint32_t sx = step_of(w, tw), sy = step_of(h, th);
    for (int i = 0; i < th; i++) {
        // Adding sy / 2 samples the footprint's centre. Halving 640 rows gives sy = 131072, so
        // output row 0 reads source row (0 + 65536) >> 16 = 1.
        const int r = std::min(static_cast<int>((static_cast<uint32_t>(i) * sy + sy / 2) >> 16), h - 1);
        const uint8_t *in = src + static_cast<ptrdiff_t>(r) * src_step;
        uint8_t *out = dst + static_cast<ptrdiff_t>(i) * dst_step;
        for (int j = 0; j < tw; j++)
            out[j] = in[std::min(static_cast<int>((static_cast<uint32_t>(j) * sx + sx / 2) >> 16), w - 1)];
    }
}

// Whole elements (RGB32 pixels, NV chroma pairs) at the corner position.
template <typename T>
void nearest_corner(const T *src, int src_step, int w, int h, T *dst, int dst_step, int tw, int th)
{
    // There is no half-step offset, so output (0, 0) always takes source (0, 0). Copying whole T
    // values keeps an RGB32 pixel, or an NV chroma pair, together.
    const uint32_t sx = step_of(w, tw), sy = step_of(h, th);
    for (int i = 0; i < th; i++) {
        const int r = std::min(static_cast<int>((static_cast<uint32_t>(i) * sy) >> 16), h - 1);
        const T *in = src + static_cast<ptrdiff_t>(r) * src_step;
        T *out = dst + static_cast<ptrdiff_t>(i) * dst_step;
        for (int j = 0; j < tw; j++)
            out[j] = in[std::min(static_cast<int>((static_cast<uint32_t>(j) * sx) >> 16), w - 1)];
    }
}

} // namespace

videosurface *scale_bilinear(videosurface *s, int width, int height)
{
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return nullptr;
    const bool alpha = videosurface_has_alpha(s);
    videosurface *d = make_target(s, width, height, alpha);
    if (d == nullptr)
        return nullptr;
    // Rows are waited for before any kernel reads the source, whose rows must all be present.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    bilinear_plane(s->y, s->stride_y, s->width, s->height, d->y, d->stride_y, width, height);
    // Chroma sizes use integer halves, so for a 641-wide source the chroma kernel treats the plane
    // as 320 wide.
    bilinear_plane(s->u, s->stride_uv, s->width / 2, s->height / 2, d->u, d->stride_uv, width / 2, height / 2);
    bilinear_plane(s->v, s->stride_uv, s->width / 2, s->height / 2, d->v, d->stride_uv, width / 2, height / 2);
    if (alpha)
        bilinear_plane(s->alpha, s->stride_alpha, s->width, s->height, d->alpha, d->stride_alpha, width, height);
    return d;
}

videosurface *scale_nearest(videosurface *s, int width, int height)
{
    if (s == nullptr)
        return nullptr;
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420: {
        const bool alpha = videosurface_has_alpha(s);
        videosurface *d = make_target(s, width, height, alpha);
        if (d == nullptr)
            return nullptr;
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        nearest_plane(s->y, s->stride_y, s->width, s->height, d->y, d->stride_y, width, height);
        nearest_plane(s->u, s->stride_uv, s->width / 2, s->height / 2, d->u, d->stride_uv, width / 2, height / 2);
        nearest_plane(s->v, s->stride_uv, s->width / 2, s->height / 2, d->v, d->stride_uv, width / 2, height / 2);
        if (alpha)
            nearest_plane(s->alpha, s->stride_alpha, s->width, s->height, d->alpha, d->stride_alpha, width, height);
        return d;
    }
    // RGB32 and NV12/NV21 targets are created without alpha, whatever the source has.
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32: {
        videosurface *d = make_target(s, width, height, false);
        if (d == nullptr)
            return nullptr;
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        nearest_corner(s->rgb, s->stride_rgb, s->width, s->height, d->rgb, d->stride_rgb, width, height);
        return d;
    }
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
        videosurface *d = make_target(s, width, height, false);
        if (d == nullptr)
            return nullptr;
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        nearest_plane(s->y, s->stride_y, s->width, s->height, d->y, d->stride_y, width, height);
        // The interleaved chroma plane is read as 16-bit pairs. Both strides are halved to count
        // pairs, which assumes byte strides are even.
        nearest_corner(reinterpret_cast<const uint16_t *>(s->uv), s->stride_uv / 2, s->width / 2, s->height / 2,
                       reinterpret_cast<uint16_t *>(d->uv), d->stride_uv / 2, width / 2, height / 2);
        return d;
    }
    default:
        // Other formats return nullptr, leaving the caller to try something else.
        return nullptr;
    }
}
