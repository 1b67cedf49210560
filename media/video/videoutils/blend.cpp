// Constant colours blended into a surface through a mask.
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videoutils/videoutils.h"
#include "media/video/videoutils/videoutils_internal.h"

namespace {

// Address of pixel (x, y), counted in elements of T. stride times y is computed in ptrdiff_t, so
// large offsets do not overflow int.
template <typename T> T *at(T *base, int stride, int x, int y) { return base + static_cast<ptrdiff_t>(stride) * y + x; }

// Mixes a constant colour into dst with weight m out of 255, rounded and divided by 256. For
// example, colour 255, m 128 and dst 0 give (32640 + 128) >> 8 = 128.
inline uint8_t through(uint8_t colour, uint8_t m, uint8_t dst)
{
    return static_cast<uint8_t>((colour * m + (255 - m) * dst + 128) >> 8);
}

// Formats whose chroma is half resolution in both directions, the only destinations the blend
// handles.
bool is_yuv_dst(uint32_t fmt)
{
    return fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420 || fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12 ||
           fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21;
}

} // namespace

// Paints a constant YUV colour into dst, using the mask's luma plane as a per-pixel weight. The
// mask window is clipped the same way as a copy, and all rows of both surfaces are waited for
// before any pixel is touched. A greyscale mask stops after luma and leaves dst's chroma
// unchanged. A YUV mask also weights chroma, using its own chroma planes, converted to dst's
// format when they differ.
void videosurface_constant_source_blend(videosurface *dst, uint32_t dst_position, uint32_t colour, videosurface *mask,
                                        const videoutils_rect *mask_rect, const videoutils_rect *clip)
{
    wq_debugout("constant source blend 1");
    if (dst == nullptr || mask == nullptr) {
        wq_debugout("constant source blend null");
        return;
    }
    WQ_MEDIA_CHECK(mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE || is_yuv_dst(mask->fmt));
    WQ_MEDIA_CHECK(is_yuv_dst(dst->fmt));
    wq_media_assert(!videosurface_has_alpha(dst), "!videosurface_has_alpha(dst)");
    int px = videoutils_low(dst_position), py = videoutils_high(dst_position);
    // mask_rect must not be null. It is copied into an int rectangle because clipping adjusts the
    // window in place.
    videoutils_rect_i r{mask_rect->x, mask_rect->y, mask_rect->w, mask_rect->h};
    wq_debugout("constant source blend 2");
    if (!videoutils_clip_copy(dst, mask, &px, &py, &r, clip)) {
        wq_debugout("constant source blend null");
        return;
    }
    wq_debugout("constant source blend 3");
    videosurface_wait_rows(dst, VIDEOSURFACE_ROWS_ALL);
    videosurface_wait_rows(mask, VIDEOSURFACE_ROWS_ALL);
    // colour holds Y in bits 0-7, U in bits 8-15 and V in bits 16-23.
    const uint8_t Y = static_cast<uint8_t>(colour), U = static_cast<uint8_t>(colour >> 8),
                  V = static_cast<uint8_t>(colour >> 16);
    for (int y = 0; y < r.h; y++) {
        uint8_t *d = at(dst->y, dst->stride_y, px, py + y);
        const uint8_t *m = at(mask->y, mask->stride_y, r.x, r.y + y);
        for (int x = 0; x < r.w; x++)
            d[x] = through(Y, m[x], d[x]);
    }
    if (mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE) {
        wq_debugout("constant source blend done");
        return;
    }
    wq_debugout("constant source blend 4");
    videosurface *m = mask;
    if (mask->fmt != dst->fmt) {
        // Chroma weights are read in dst's layout, so a mask in another YUV format is converted
        // first.
        m = videosurface_convert(mask, dst->fmt);
        wq_media_assert(m != nullptr, "src_alpha");
    }
    wq_debugout("constant source blend 5");
    if (dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420) {
        for (int y = 0; y < r.h / 2; y++) {
            uint8_t *du = at(dst->u, dst->stride_uv, px / 2, py / 2 + y);
            uint8_t *dv = at(dst->v, dst->stride_uv, px / 2, py / 2 + y);
            const uint8_t *mu = at(m->u, m->stride_uv, r.x / 2, r.y / 2 + y);
            const uint8_t *mv = at(m->v, m->stride_uv, r.x / 2, r.y / 2 + y);
            for (int x = 0; x < r.w / 2; x++) {
                du[x] = through(U, mu[x], du[x]);
                dv[x] = through(V, mv[x], dv[x]);
            }
        }
    } else {
        const bool nv12 = dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12;
        for (int y = 0; y < r.h / 2; y++) {
            uint8_t *d = at(dst->uv, dst->stride_uv, px, py / 2 + y);
            const uint8_t *mm = at(m->uv, m->stride_uv, r.x, r.y / 2 + y);
            // NV12 stores each chroma pair as U then V, and NV21 as V then U. x steps two bytes at
            // a time, so r.w bytes cover r.w/2 pairs.
            for (int x = 0; x < r.w; x += 2) {
                d[x] = through(nv12 ? U : V, mm[x], d[x]);
                d[x + 1] = through(nv12 ? V : U, mm[x + 1], d[x + 1]);
            }
        }
    }
    // Only a converted mask belongs to this call.
    if (m != mask)
        videosurface_destroy(m);
    wq_debugout("constant source blend done");
}

// Blends the whole greyscale mask at (x, y) with colour 0xFF, so luma moves towards 255 by the
// mask weight. U and V are not used, because a greyscale mask ends the blend after luma. The mask
// size is narrowed to int16_t to fit the rectangle.
void videosurface_greyscale_blend(videosurface *dst, int x, int y, videosurface *mask)
{
    wq_debugout("greyscale blend 1");
    WQ_MEDIA_CHECK(mask != nullptr && mask->fmt == VIDEOSURFACE_PIXEL_FORMAT_GREYSCALE);
    const videoutils_rect r{0, 0, static_cast<int16_t>(mask->width), static_cast<int16_t>(mask->height)};
    videosurface_constant_source_blend(dst, videoutils_pack(x, y), 0xFF, mask, &r, nullptr);
    wq_debugout("greyscale blend 2");
}
