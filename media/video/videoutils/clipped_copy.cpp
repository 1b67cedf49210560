// Rectangle copies between surfaces: clipping, alpha compositing, constant
// alpha, and the deep copy.
#include <algorithm>
#include <cstring>
#include <vector>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videoutils/videoutils.h"
#include "media/video/videoutils/videoutils_internal.h"

// Fits a copy of source window r, placed at (*px, *py), into both surfaces and the optional clip,
// adjusting all four values in place; false means nothing is left to copy. Example on x with
// r.x=-3, r.w=20, px=10 and a destination 25 wide: the result is px=13, r.x=0, r.w=min(17, src
// width, 12)=12. A clip at x 15, width 5 then moves px to 15 and r.x to 2, and cuts r.w to 5.
bool videoutils_clip_copy(const videosurface *dst, const videosurface *src, int *px, int *py, videoutils_rect_i *r,
                          const videoutils_rect *clip)
{
    // x: a negative source origin moves the destination right, a negative
    // destination origin moves the source right; then both sizes limit it.
    auto axis = [](int *p, int *rx, int *rw, int src_size, int dst_size, bool have_clip, int cx, int cw) {
        if (*rx < 0) {
            *p -= *rx;
            *rw += *rx;
            *rx = 0;
        }
        if (*p < 0) {
            *rx -= *p;
            *rw += *p;
            *p = 0;
        }
        *rw = std::min({*rw, src_size - *rx, dst_size - *p});
        if (have_clip) {
            if (*p < cx) {
                const int d = cx - *p;
                *p = cx;
                *rx += d;
                *rw -= d;
            }
            *rw = std::min(*rw, cx + cw - *p);
        }
        // A window lying entirely outside ends with a negative width. It is clamped to 0 so the
        // caller's empty test catches it.
        if (*rw < 0)
            *rw = 0;
    };
    // Each axis is fitted on its own. Without a clip, the clip values passed are unused.
    axis(px, &r->x, &r->w, src->width, dst->width, clip != nullptr, clip ? clip->x : 0, clip ? clip->w : 0);
    axis(py, &r->y, &r->h, src->height, dst->height, clip != nullptr, clip ? clip->y : 0, clip ? clip->h : 0);
    if (r->w == 0 || r->h == 0)
        return false;
    // A clip rectangle on odd bounds could leave odd values: keep whole
    // 2x2 blocks for the YUV formats.
    if (videosurface_format_alignment(dst->fmt) == 2) {
        // If either the destination x or the source x is odd, both step right by one so they stay
        // paired, and the window loses that column. For example, px=5, r.x=2, r.w=9 becomes px=6,
        // r.x=3, r.w=8.
        if ((*px | r->x) & 1) {
            (*px)++;
            r->x++;
            r->w--;
        }
        if ((*py | r->y) & 1) {
            (*py)++;
            r->y++;
            r->h--;
        }
        // Width and height are then rounded down to even, and a window that shrinks to nothing is
        // reported as empty.
        r->w &= ~1;
        r->h &= ~1;
        if (r->w <= 0 || r->h <= 0)
            return false;
    }
    // Without a clip, the assertions check against the whole destination.
    const int cx = clip ? clip->x : 0, cy = clip ? clip->y : 0;
    const int cw = clip ? clip->w : dst->width, ch = clip ? clip->h : dst->height;
    wq_media_assert(r->x >= 0 && r->x + r->w <= src->width, "src_rect->x>=0 && src_rect->x+src_rect->w<=src->width");
    wq_media_assert(r->y >= 0 && r->y + r->h <= src->height, "src_rect->y>=0 && src_rect->y+src_rect->h<=src->height");
    wq_media_assert(*px >= cx && *px + r->w <= cx + cw,
                    "dst_coords->x>=dst_clip->x && dst_coords->x+src_rect->w<=dst_clip->x+dst_clip->w");
    wq_media_assert(*py >= cy && *py + r->h <= cy + ch,
                    "dst_coords->y>=dst_clip->y && dst_coords->y+src_rect->h<=dst_clip->y+dst_clip->h");
    return true;
}

namespace {

// For formats with 2-pixel alignment, the caller's position and window must all be even before
// clipping. Only an odd clip rectangle can make them odd later, and videoutils_clip_copy adjusts
// for that.
void check_aligned_input(uint32_t fmt, int px, int py, const videoutils_rect *r)
{
    const int a = videosurface_format_alignment(fmt);
    if (a == 2)
        wq_media_assert(((px | py | r->x | r->y | r->w | r->h) & 1) == 0, "0");
}

template <typename T> T *at(T *base, int stride, int x, int y) { return base + static_cast<ptrdiff_t>(stride) * y + x; }

// Rounds halves up: avg(0, 255) = 128.
inline uint8_t avg(int p, int q) { return static_cast<uint8_t>((p + q + 1) >> 1); }

// Half-size alpha of chroma sample (i, j) from a full-size alpha plane.
inline uint8_t half_alpha(const uint8_t *a, int stride, int x2, int y2)
{
    // Averages each column of the 2x2 block at (x2, y2), then averages the two results. Column x2
    // holding 0 and 255 and column x2+1 holding 255 and 255 give 128 and 255, then 192.
    const uint8_t c0 = avg(a[y2 * stride + x2], a[(y2 + 1) * stride + x2]);
    const uint8_t c1 = avg(a[y2 * stride + x2 + 1], a[(y2 + 1) * stride + x2 + 1]);
    return avg(c0, c1);
}

// Both surfaces have alpha: source over destination with both alphas.
inline void over(uint8_t *dv, uint8_t *da, uint8_t sv, uint8_t a)
{
    // An opaque source replaces the pixel, and a transparent one leaves the value and alpha
    // untouched. Otherwise the combined alpha c comes from both alphas, and the value is weighted
    // by them. For example, a=128 over an empty pixel (b=0) gives c=(65153-32385)>>8=128 and value
    // = sv*128*255/(128*255) = sv.
    if (a == 255) {
        *dv = sv;
        *da = 255;
    } else if (a != 0) {
        const int b = *da;
        const int c = (65153 - (255 - b) * (255 - a)) >> 8;
        const int value = (*dv * b * (255 - a) + sv * a * 255) / (c * 255);
        *dv = static_cast<uint8_t>(value > 255 ? 255 : value);
        *da = static_cast<uint8_t>(c);
    }
}

// Same arithmetic as over, used for chroma, where the destination alpha b is supplied and nothing
// is written back to it.
inline uint8_t over_value(uint8_t dv, int b, uint8_t sv, int a)
{
    if (a == 255)
        return sv;
    if (a == 0)
        return dv;
    const int c = (65153 - (255 - b) * (255 - a)) >> 8;
    const int value = (dv * b * (255 - a) + sv * a * 255) / (c * 255);
    return static_cast<uint8_t>(value > 255 ? 255 : value);
}

// Copies a YUV420 window in one of three ways, chosen by which surfaces have alpha: a plain copy,
// a blend by source alpha, or source over destination with both alphas.
void copy_yuv420(videosurface *d, videosurface *s, int px, int py, const videoutils_rect_i &r)
{
    const bool sa = videosurface_has_alpha(s), da = videosurface_has_alpha(d);
    if (!sa) {
        wq_debugout("clipped copy no alpha");
        // Luma is copied as soon as its rows are written, before waiting for chroma.
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
        for (int y = 0; y < r.h; y++)
            memcpy(at(d->y, d->stride_y, px, py + y), at(s->y, s->stride_y, r.x, r.y + y), r.w);
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
        for (int y = 0; y < r.h / 2; y++) {
            memcpy(at(d->u, d->stride_uv, px / 2, py / 2 + y), at(s->u, s->stride_uv, r.x / 2, r.y / 2 + y), r.w / 2);
            memcpy(at(d->v, d->stride_uv, px / 2, py / 2 + y), at(s->v, s->stride_uv, r.x / 2, r.y / 2 + y), r.w / 2);
        }
        // A destination with alpha becomes opaque over the copied window.
        if (da)
            for (int y = 0; y < r.h; y++)
                memset(at(d->alpha, d->stride_alpha, px, py + y), 255, r.w);
        return;
    }
    // Every blending path reads all source planes, alpha included.
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    if (!da) {
        wq_debugout("clipped copy src alpha");
        for (int y = 0; y < r.h; y++) {
            uint8_t *dv = at(d->y, d->stride_y, px, py + y);
            const uint8_t *sv = at(s->y, s->stride_y, r.x, r.y + y);
            const uint8_t *a = at(s->alpha, s->stride_alpha, r.x, r.y + y);
            for (int x = 0; x < r.w; x++)
                dv[x] = static_cast<uint8_t>((sv[x] * a[x] + (255 - a[x]) * dv[x] + 128) >> 8);
        }
        for (int plane = 0; plane < 2; plane++) {
            uint8_t *dp = plane == 0 ? d->u : d->v;
            const uint8_t *sp = plane == 0 ? s->u : s->v;
            for (int y = 0; y < r.h / 2; y++) {
                uint8_t *dv = at(dp, d->stride_uv, px / 2, py / 2 + y);
                const uint8_t *sv = at(sp, s->stride_uv, r.x / 2, r.y / 2 + y);
                for (int x = 0; x < r.w / 2; x++) {
                    // Each chroma sample takes its weight from the 2x2 source alpha block it
                    // covers, indexed from the window's corner.
                    const int a = half_alpha(at(s->alpha, s->stride_alpha, r.x, r.y), s->stride_alpha, 2 * x, 2 * y);
                    dv[x] = static_cast<uint8_t>((sv[x] * a + (255 - a) * dv[x] + 128) >> 8);
                }
            }
        }
        return;
    }
    wq_debugout("clipped copy yuv420 alpha");
    // Chroma weights come from the destination alpha as it was before this
    // copy, so keep it before the luma pass rewrites it.
    std::vector<uint8_t> before(static_cast<size_t>(r.w) * r.h);
    for (int y = 0; y < r.h; y++)
        memcpy(&before[static_cast<size_t>(y) * r.w], at(d->alpha, d->stride_alpha, px, py + y), r.w);
    for (int y = 0; y < r.h; y++) {
        uint8_t *dv = at(d->y, d->stride_y, px, py + y);
        uint8_t *dalpha = at(d->alpha, d->stride_alpha, px, py + y);
        const uint8_t *sv = at(s->y, s->stride_y, r.x, r.y + y);
        const uint8_t *a = at(s->alpha, s->stride_alpha, r.x, r.y + y);
        for (int x = 0; x < r.w; x++)
            over(&dv[x], &dalpha[x], sv[x], a[x]);
    }
    for (int plane = 0; plane < 2; plane++) {
        uint8_t *dp = plane == 0 ? d->u : d->v;
        const uint8_t *sp = plane == 0 ? s->u : s->v;
        for (int y = 0; y < r.h / 2; y++) {
            uint8_t *dv = at(dp, d->stride_uv, px / 2, py / 2 + y);
            const uint8_t *sv = at(sp, s->stride_uv, r.x / 2, r.y / 2 + y);
            for (int x = 0; x < r.w / 2; x++) {
                const int a = half_alpha(at(s->alpha, s->stride_alpha, r.x, r.y), s->stride_alpha, 2 * x, 2 * y);
                // b comes from the saved copy, whose rows are r.w bytes apart, not from the
                // destination alpha rewritten above.
                const int b = half_alpha(before.data(), r.w, 2 * x, 2 * y);
                dv[x] = over_value(dv[x], b, sv[x], a);
            }
        }
    }
}

} // namespace

// Copies the source window to dst_position, clipped, converting src to dst's format first when
// they differ. It waits for all of dst's rows before writing, so its writes land after everything
// dst's producer has published. A failed conversion returns with nothing copied. YUV420, RGB32,
// NV12 and NV21 destinations are handled; any other format fails the assertion.
void videosurface_clipped_copy(videosurface *dst, uint32_t dst_position, videosurface *src,
                               const videoutils_rect *src_rect, const videoutils_rect *clip)
{
    wq_debugout("clipped copy 1");
    videosurface_validate(dst);
    videosurface_validate(src);
    int px = videoutils_low(dst_position), py = videoutils_high(dst_position);
    // Alignment is checked on the caller's values, before clipping changes them.
    check_aligned_input(dst->fmt, px, py, src_rect);
    wq_debugout("clipped copy 2");
    videosurface_wait_rows(dst, VIDEOSURFACE_ROWS_ALL);
    wq_debugout("clipped copy sync ok");
    videoutils_rect_i r{src_rect->x, src_rect->y, src_rect->w, src_rect->h};
    if (!videoutils_clip_copy(dst, src, &px, &py, &r, clip)) {
        wq_debugout("clipped copy empty");
        return;
    }
    wq_debugout("clipped copy 3");
    videosurface *s = src;
    if (src->fmt != dst->fmt) {
        s = videosurface_convert(src, dst->fmt);
        if (s == nullptr)
            return;
    }
    wq_debugout("clipped copy 4");
    switch (dst->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        copy_yuv420(dst, s, px, py, r);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        wq_debugout("clipped copy rgb");
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        // RGB32 rows take four bytes per pixel.
        for (int y = 0; y < r.h; y++)
            memcpy(at(dst->rgb, dst->stride_rgb, px, py + y), at(s->rgb, s->stride_rgb, r.x, r.y + y), 4 * static_cast<size_t>(r.w));
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
        wq_debugout("clipped copy nv12");
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
        for (int y = 0; y < r.h; y++)
            memcpy(at(dst->y, dst->stride_y, px, py + y), at(s->y, s->stride_y, r.x, r.y + y), r.w);
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
        // NV12/NV21 chroma rows hold r.w bytes starting at byte px, one U/V pair per two pixels.
        for (int y = 0; y < r.h / 2; y++)
            memcpy(at(dst->uv, dst->stride_uv, px, py / 2 + y), at(s->uv, s->stride_uv, r.x, r.y / 2 + y), r.w);
        break;
    default:
        wq_media_assert(false, "0");
    }
    // Only a converted surface belongs to this call.
    if (s != src)
        videosurface_destroy(s);
    wq_debugout("clipped copy done");
}

void videosurface_blit(videosurface *dst, int dst_x, int dst_y, videosurface *src, int src_x, int src_y, int w, int h)
{
    // Coordinates and size are narrowed to int16_t to fit the rectangle, so they must lie in its
    // range.
    const videoutils_rect r{static_cast<int16_t>(src_x), static_cast<int16_t>(src_y), static_cast<int16_t>(w),
                            static_cast<int16_t>(h)};
    videosurface_clipped_copy(dst, videoutils_pack(dst_x, dst_y), src, &r, nullptr);
}

// Mixes src into dst with one alpha for the whole window; an alpha of 255 is a plain clipped copy.
// Neither surface may have alpha, and dst must be YUV420.
void videosurface_clipped_copy_constant_alpha(videosurface *dst, uint32_t dst_position, videosurface *src,
                                              const videoutils_rect *src_rect, const videoutils_rect *clip,
                                              uint8_t alpha)
{
    if (alpha == 255) {
        videosurface_clipped_copy(dst, dst_position, src, src_rect, clip);
        return;
    }
    wq_debugout("clipped copy ca 1");
    videosurface_validate(dst);
    videosurface_validate(src);
    wq_media_assert(!videosurface_has_alpha(dst), "!videosurface_has_alpha(dst)");
    wq_media_assert(!videosurface_has_alpha(src), "!videosurface_has_alpha(src)");
    wq_media_assert(dst->fmt == VIDEOSURFACE_PIXEL_FORMAT_YUV420, "0");
    int px = videoutils_low(dst_position), py = videoutils_high(dst_position);
    check_aligned_input(dst->fmt, px, py, src_rect);
    wq_debugout("clipped copy ca 2");
    videoutils_rect_i r{src_rect->x, src_rect->y, src_rect->w, src_rect->h};
    if (!videoutils_clip_copy(dst, src, &px, &py, &r, clip)) {
        wq_debugout("clipped copy ca null");
        return;
    }
    videosurface *s = src;
    if (src->fmt != dst->fmt) {
        s = videosurface_convert(src, dst->fmt);
        if (s == nullptr)
            return;
    }
    wq_debugout("clipped copy ca 3");
    videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
    // The blend works in 127ths. For example, alpha 128 gives b=64, and then d=0, s=200 gives (0 +
    // 12800 + 64) >> 7 = 100.
    const int b = (alpha >> 1) & 0x7F;
    auto blend_rows = [b](uint8_t *dp, int ds, const uint8_t *sp, int ss, int w, int h) {
        for (int y = 0; y < h; y++) {
            uint8_t *d = dp + static_cast<ptrdiff_t>(ds) * y;
            const uint8_t *sv = sp + static_cast<ptrdiff_t>(ss) * y;
            for (int x = 0; x < w; x++)
                d[x] = static_cast<uint8_t>((d[x] * (127 - b) + sv[x] * b + 64) >> 7);
        }
    };
    // The same blend runs over luma and then over the two half-size chroma planes.
    blend_rows(at(dst->y, dst->stride_y, px, py), dst->stride_y, at(s->y, s->stride_y, r.x, r.y), s->stride_y, r.w, r.h);
    blend_rows(at(dst->u, dst->stride_uv, px / 2, py / 2), dst->stride_uv, at(s->u, s->stride_uv, r.x / 2, r.y / 2),
               s->stride_uv, r.w / 2, r.h / 2);
    blend_rows(at(dst->v, dst->stride_uv, px / 2, py / 2), dst->stride_uv, at(s->v, s->stride_uv, r.x / 2, r.y / 2),
               s->stride_uv, r.w / 2, r.h / 2);
    wq_debugout("clipped copy ca 4");
    if (s != src)
        videosurface_destroy(s);
    wq_debugout("clipped copy ca done");
}

// Makes an independent surface with its own buffers. Pixels and metadata are copied, and the pane
// data and hint gain a new reference each. Null is returned when creation fails. Formats other
// than YUV420, RGB32, NV12, NV21 and RGB565 fail the assertion.
videosurface *videosurface_copy(videosurface *s)
{
    wq_debugout("videosurface copy");
    videosurface_validate(s);
    const bool alpha = videosurface_has_alpha(s);
    videosurface *d = videosurface_create(s->fmt, s->width, s->height, alpha);
    if (d == nullptr)
        return nullptr;
    // videosurface_copy_pane_data asserts that d has no pane data yet.
    videosurface_copy_metadata(s, d);
    videosurface_copy_pane_data(s, d);
    switch (s->fmt) {
    case VIDEOSURFACE_PIXEL_FORMAT_YUV420:
        // Each YUV420 plane is awaited just before it is copied.
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_LUMA);
        for (int y = 0; y < s->height; y++)
            memcpy(at(d->y, d->stride_y, 0, y), at(s->y, s->stride_y, 0, y), s->width);
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_CHROMA);
        for (int y = 0; y < s->height / 2; y++) {
            memcpy(at(d->u, d->stride_uv, 0, y), at(s->u, s->stride_uv, 0, y), s->width / 2);
            memcpy(at(d->v, d->stride_uv, 0, y), at(s->v, s->stride_uv, 0, y), s->width / 2);
        }
        if (alpha) {
            videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALPHA);
            for (int y = 0; y < s->height; y++)
                memcpy(at(d->alpha, d->stride_alpha, 0, y), at(s->alpha, s->stride_alpha, 0, y), s->width);
        }
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB32:
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        for (int y = 0; y < s->height; y++)
            memcpy(at(d->rgb, d->stride_rgb, 0, y), at(s->rgb, s->stride_rgb, 0, y), 4 * static_cast<size_t>(s->width));
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV12:
    case VIDEOSURFACE_PIXEL_FORMAT_YUV_NV21:
        // Both NV12 planes are awaited together. uv rows are s->width bytes long, one pair per two
        // pixels.
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        for (int y = 0; y < s->height; y++)
            memcpy(at(d->y, d->stride_y, 0, y), at(s->y, s->stride_y, 0, y), s->width);
        for (int y = 0; y < s->height / 2; y++)
            memcpy(at(d->uv, d->stride_uv, 0, y), at(s->uv, s->stride_uv, 0, y), s->width);
        break;
    case VIDEOSURFACE_PIXEL_FORMAT_RGB565:
        videosurface_wait_rows(s, VIDEOSURFACE_ROWS_ALL);
        // RGB565 rows take two bytes per pixel and use stride_rgb.
        for (int y = 0; y < s->height; y++)
            memcpy(at(d->rgb565, d->stride_rgb, 0, y), at(s->rgb565, s->stride_rgb, 0, y), 2 * static_cast<size_t>(s->width));
        break;
    default:
        wq_media_assert(false, "0");
    }
    d->mh = mhint_reference(s->mh);
    wq_debugout("videosurface copy done");
    return d;
}
