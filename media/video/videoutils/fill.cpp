// Rectangle fills with a colour word (opaque or blended) and alpha fills.
#include <algorithm>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videoutils/videoutils.h"
#include "media/video/videoutils/videoutils_internal.h"

// Clamps the rectangle to the surface, then to clip when one is given, one axis at a time; false
// means nothing is left to fill. Example: x = -3, w = 10 becomes x = 0, w = 7, and a clip at x =
// 5, w = 4 then gives x = 5, w = 2.
bool videoutils_clip_fill(const videosurface *s, videoutils_rect_i *r, const videoutils_rect *clip)
{
    auto axis = [](int *p, int *size, int limit, bool have_clip, int cp, int cs) {
        if (*p < 0) {
            *size += *p;
            *p = 0;
        }
        *size = std::min(*size, limit - *p);
        if (have_clip) {
            if (*p < cp) {
                *size -= cp - *p;
                *p = cp;
            }
            *size = std::min(*size, cp + cs - *p);
        }
        // Sizes that went negative, as for a rectangle wholly outside, become 0 so that the
        // caller's empty check catches them.
        if (*size < 0)
            *size = 0;
    };
    axis(&r->x, &r->w, s->width, clip != nullptr, clip ? clip->x : 0, clip ? clip->w : 0);
    axis(&r->y, &r->h, s->height, clip != nullptr, clip ? clip->y : 0, clip ? clip->h : 0);
    if (r->w == 0 || r->h == 0)
        return false;
    wq_media_assert(r->x >= 0 && r->x + r->w <= s->width, "set_rect->x>=0 && set_rect->x+set_rect->w<=surf_width");
    wq_media_assert(r->y >= 0 && r->y + r->h <= s->height, "set_rect->y>=0 && set_rect->y+set_rect->h<=surf_height");
    return true;
}

namespace {

template <typename T> T *at(T *base, int stride, int x, int y) { return base + static_cast<ptrdiff_t>(stride) * y + x; }

// Mixes value into each pixel with weight b out of 0..127 and the old pixel with weight 127 - b,
// adds 64 for rounding, then shifts right by 7. Example: value 200, old 100 and b = 64 give 19164
// >> 7 = 149.
void blend_rect(uint8_t *plane, int stride, int x, int y, int w, int h, uint8_t value, int b)
{
    for (int r = 0; r < h; r++) {
        uint8_t *p = at(plane, stride, x, y + r);
        for (int c = 0; c < w; c++)
            p[c] = static_cast<uint8_t>((value * b + (127 - b) * p[c] + 64) >> 7);
    }
}

void fill_rect(uint8_t *plane, int stride, int x, int y, int w, int h, uint8_t value)
{
    for (int r = 0; r < h; r++)
        memset(at(plane, stride, x, y + r), value, w);
}

} // namespace

// position and size are packed pairs: x and width come from videoutils_low, y and height from
// videoutils_high. A colour word below 0xff000000 on a non-RGB32 surface is blended; otherwise
// pixels are overwritten.
void videosurface_set(videosurface *s, uint32_t position, uint32_t size, uint32_t colour, const videoutils_rect *clip)
{
    wq_debugout("surface set 1");
    if (s == nullptr) {
        wq_debugout("surface set null");
        return;
    }
    videoutils_rect_i r{videoutils_low(position), videoutils_high(position), videoutils_low(size), videoutils_high(size)};
    if (!videoutils_clip_fill(s, &r, clip)) {
        wq_debugout("surface set null");
        return;
    }
    wq_debugout("surface set 2");
    // All rows are waited for before any pixel is read or written.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    // Chroma covers the rectangle widened to whole 2x2 blocks.
    const int ax = r.x & ~1, ay = r.y & ~1;
    // Example: x = 3, w = 4 gives ax = 2, aw = 6, so chroma columns 1 to 3 are written.
    const int aw = ((r.x + r.w + 1) & ~1) - ax, ah = ((r.y + r.h + 1) & ~1) - ay;
    const uint8_t Y = static_cast<uint8_t>(colour), U = static_cast<uint8_t>(colour >> 8),
                  V = static_cast<uint8_t>(colour >> 16);
    if (colour < 0xff000000u && s->fmt != VIDEOSURFACE_PIXEL_FORMAT_RGB32) {
        // Blending supports only YUV420 without an alpha plane, and both conditions are asserted.
        wq_media_assert(s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420, "0");
        wq_media_assert(!videosurface_has_alpha(s), "!videosurface_has_alpha(s)");
        // The blend weight is the colour's top byte halved, so a top byte of 0x80 gives b = 64.
        const int b = (colour >> 25) & 0x7F;
        blend_rect(s->y, s->stride_y, r.x, r.y, r.w, r.h, Y, b);
        blend_rect(s->u, s->stride_uv, ax / 2, ay / 2, aw / 2, ah / 2, U, b);
        blend_rect(s->v, s->stride_uv, ax / 2, ay / 2, aw / 2, ah / 2, V, b);
        wq_debugout("surface set done");
        return;
    }
    wq_debugout("surface set 3");
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        fill_rect(s->y, s->stride_y, r.x, r.y, r.w, r.h, Y);
        fill_rect(s->u, s->stride_uv, ax / 2, ay / 2, aw / 2, ah / 2, U);
        fill_rect(s->v, s->stride_uv, ax / 2, ay / 2, aw / 2, ah / 2, V);
        // An opaque fill also sets the covered alpha samples to fully opaque.
        if (videosurface_has_alpha(s))
            fill_rect(s->alpha, s->stride_alpha, r.x, r.y, r.w, r.h, 255);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        // RGB32 stores the whole colour word in each pixel, alpha byte included; RGB565 below
        // stores only its low 16 bits.
        for (int y = 0; y < r.h; y++)
            std::fill_n(at(s->rgb, s->stride_rgb, r.x, r.y + y), r.w, colour);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        for (int y = 0; y < r.h; y++)
            std::fill_n(at(s->rgb565, s->stride_rgb, r.x, r.y + y), r.w, static_cast<uint16_t>(colour));
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21: {
        fill_rect(s->y, s->stride_y, r.x, r.y, r.w, r.h, Y);
        const bool nv12 = s->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
        // NV12 and NV21 share one interleaved chroma plane. Byte column ax holds the pair for
        // chroma column ax / 2, with U first for NV12 and V first for NV21.
        for (int y = 0; y < ah / 2; y++) {
            uint8_t *p = at(s->uv, s->stride_uv, ax, ay / 2 + y);
            for (int i = 0; i < aw / 2; i++) {
                p[2 * i] = nv12 ? U : V;
                p[2 * i + 1] = nv12 ? V : U;
            }
        }
        break;
    }
    default:
        wq_media_assert(false, "0");
    }
    wq_debugout("surface set done");
}

void videosurface_set_packed(videosurface *s, uint32_t position, uint32_t size, uint32_t colour)
{
    videosurface_set(s, position, size, colour, nullptr);
}

void videosurface_set_alpha(videosurface *s, uint32_t position, uint32_t size, uint8_t alpha,
                            const videoutils_rect *clip)
{
    wq_debugout("surface set alpha 1");
    // Surfaces without an alpha plane are left untouched.
    if (s == nullptr || !videosurface_has_alpha(s) || s->alpha == nullptr) {
        wq_debugout("surface set null");
        return;
    }
    videoutils_rect_i r{videoutils_low(position), videoutils_high(position), videoutils_low(size), videoutils_high(size)};
    if (!videoutils_clip_fill(s, &r, clip)) {
        wq_debugout("surface set null");
        return;
    }
    wq_debugout("surface set alpha 2");
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    fill_rect(s->alpha, s->stride_alpha, r.x, r.y, r.w, r.h, alpha);
    wq_debugout("surface set alpha 3");
}

void videosurface_fill(videosurface *s, uint32_t colour)
{
    if (s == nullptr)
        return;
    // Position 0 together with the surface's own size covers the whole picture.
    videosurface_set(s, 0, videoutils_pack(s->width, s->height), colour, nullptr);
}

void videosurface_fill_black(videosurface *s)
{
    if (s == nullptr)
        return;
    // RGB24 is cleared byte by byte here because videosurface_set has no RGB24 case.
    if (s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24) {
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        for (int y = 0; y < s->height; y++)
            memset(at(s->rgb24, s->stride_rgb24, 0, y), 0, 3 * static_cast<size_t>(s->width));
        return;
    }
    videosurface_fill(s, s->fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 ? VIDEOUTILS_RGB_BLACK : VIDEOUTILS_YUV_BLACK);
}

void videosurface_fill_alpha(videosurface *s, uint8_t alpha)
{
    if (s == nullptr)
        return;
    videosurface_set_alpha(s, 0, videoutils_pack(s->width, s->height), alpha, nullptr);
}
