#include "media/video/h264/common/h264_mc.h"

#include <cstring>

// Luma interpolation of clause 8.4.2.2.1. Half samples b (horizontal) and h
// (vertical) take the 6-tap filter (1, -5, 20, 20, -5, 1) with (v + 16) >> 5;
// the centre j filters the unrounded intermediates with (v + 512) >> 10;
// quarter samples average two neighbours with (a + b + 1) >> 1.

namespace {

inline uint8_t clip_pixel(int v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline int tap6(const uint8_t *p, int step)
{
    return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

// Half sample between p[0] and p[step], rounded and clipped.
inline uint8_t half(const uint8_t *p, int step)
{
    return clip_pixel((tap6(p, step) + 16) >> 5);
}

// Centre sample j of the square whose upper-left full sample is p.
inline uint8_t centre(const uint8_t *p, int stride)
{
    int v[6];
    for (int k = 0; k < 6; k++)
        v[k] = tap6(p + (k - 2) * stride, 1);
    int sum = v[0] - 5 * v[1] + 20 * v[2] + 20 * v[3] - 5 * v[4] + v[5];
    return clip_pixel((sum + 512) >> 10);
}

inline uint8_t avg(int a, int b)
{
    return (uint8_t)((a + b + 1) >> 1);
}

// Sample at fractional position (fx, fy) for the block origin p; the letters
// follow Figure 8-4.
inline uint8_t sample_at(const uint8_t *p, int stride, int fx, int fy)
{
    const int s = stride;
    switch (fy * 4 + fx) {
    case 0: return p[0];                                           // G
    case 1: return avg(p[0], half(p, 1));                          // a
    case 2: return half(p, 1);                                     // b
    case 3: return avg(p[1], half(p, 1));                          // c
    case 4: return avg(p[0], half(p, s));                          // d
    case 5: return avg(half(p, 1), half(p, s));                    // e
    case 6: return avg(half(p, 1), centre(p, s));                  // f
    case 7: return avg(half(p, 1), half(p + 1, s));                // g
    case 8: return half(p, s);                                     // h
    case 9: return avg(half(p, s), centre(p, s));                  // i
    case 10: return centre(p, s);                                  // j
    case 11: return avg(half(p + 1, s), centre(p, s));             // k
    case 12: return avg(p[s], half(p, s));                         // n
    case 13: return avg(half(p, s), half(p + s, 1));               // p
    case 14: return avg(half(p + s, 1), centre(p, s));             // q
    default: return avg(half(p + 1, s), half(p + s, 1));           // r
    }
}

// The sample planes a block needs, each computed once per sample: b
// (horizontal half samples, one extra row below), h (vertical half samples,
// one extra column to the right) and j (centre, from the unrounded
// horizontal taps of rows -2 .. height + 2). The quarter positions average
// two of them exactly as sample_at does per sample.
constexpr int kMaxBlock = 16;

template <int FX, int FY>
void position(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int height)
{
    constexpr int pos = FY * 4 + FX;
    if (pos == 0) {
        for (int y = 0; y < height; y++)
            memcpy(dst + y * dst_stride, src + y * src_stride, (size_t)width);
        return;
    }
    if (width > kMaxBlock || height > kMaxBlock) {
        for (int y = 0; y < height; y++) {
            const uint8_t *row = src + y * src_stride;
            uint8_t *out = dst + y * dst_stride;
            for (int x = 0; x < width; x++)
                out[x] = sample_at(row + x, src_stride, FX, FY);
        }
        return;
    }
    constexpr bool need_b = pos == 1 || pos == 2 || pos == 3 || pos == 5 || pos == 6 || pos == 7 || pos == 13 ||
                            pos == 14 || pos == 15;
    constexpr bool need_h = pos == 4 || pos == 5 || pos == 7 || pos == 8 || pos == 9 || pos == 11 || pos == 12 ||
                            pos == 13 || pos == 15;
    constexpr bool need_j = pos == 6 || pos == 9 || pos == 10 || pos == 11 || pos == 14;
    // b rows 0 .. height (row height for p, q, r), h columns 0 .. width (column width for g, k, r)
    uint8_t b[kMaxBlock + 1][kMaxBlock];
    uint8_t h[kMaxBlock][kMaxBlock + 1];
    uint8_t j[kMaxBlock][kMaxBlock];
    if (need_b) {
        const int rows = (pos == 13 || pos == 14 || pos == 15) ? height + 1 : height;
        for (int y = 0; y < rows; y++) {
            const uint8_t *row = src + y * src_stride;
            for (int x = 0; x < width; x++)
                b[y][x] = half(row + x, 1);
        }
    }
    if (need_h) {
        const int columns = (pos == 7 || pos == 11 || pos == 15) ? width + 1 : width;
        for (int y = 0; y < height; y++) {
            const uint8_t *row = src + y * src_stride;
            for (int x = 0; x < columns; x++)
                h[y][x] = half(row + x, src_stride);
        }
    }
    if (need_j) {
        int taps[kMaxBlock + 5][kMaxBlock];
        for (int y = 0; y < height + 5; y++) {
            const uint8_t *row = src + (y - 2) * src_stride;
            for (int x = 0; x < width; x++)
                taps[y][x] = tap6(row + x, 1);
        }
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const int sum = taps[y][x] - 5 * taps[y + 1][x] + 20 * taps[y + 2][x] + 20 * taps[y + 3][x] -
                                5 * taps[y + 4][x] + taps[y + 5][x];
                j[y][x] = clip_pixel((sum + 512) >> 10);
            }
    }
    for (int y = 0; y < height; y++) {
        const uint8_t *g = src + y * src_stride;
        uint8_t *out = dst + y * dst_stride;
        for (int x = 0; x < width; x++) {
            uint8_t v;
            switch (pos) {
            case 1: v = avg(g[x], b[y][x]); break;
            case 2: v = b[y][x]; break;
            case 3: v = avg(g[x + 1], b[y][x]); break;
            case 4: v = avg(g[x], h[y][x]); break;
            case 5: v = avg(b[y][x], h[y][x]); break;
            case 6: v = avg(b[y][x], j[y][x]); break;
            case 7: v = avg(b[y][x], h[y][x + 1]); break;
            case 8: v = h[y][x]; break;
            case 9: v = avg(h[y][x], j[y][x]); break;
            case 10: v = j[y][x]; break;
            case 11: v = avg(h[y][x + 1], j[y][x]); break;
            case 12: v = avg(g[x + src_stride], h[y][x]); break;
            case 13: v = avg(h[y][x], b[y + 1][x]); break;
            case 14: v = avg(b[y + 1][x], j[y][x]); break;
            default: v = avg(h[y][x + 1], b[y + 1][x]); break;
            }
            out[x] = v;
        }
    }
}

void fill_grey(uint8_t *dst, int dst_stride, int width, int height)
{
    for (int y = 0; y < height; y++)
        memset(dst + y * dst_stride, 128, (size_t)width);
}

const h264_picture *reference_of(const h264_picture *const *refs, int ref_count, uint32_t mv)
{
    int index = h264_mv_ref(mv);
    if (!refs || index >= ref_count)
        return nullptr;
    return refs[index];
}

} // namespace

const h264_luma_position_fn h264_luma_positions_c[16] = H264_LUMA_POSITION_TABLE(position);

int h264_mc_luma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst,
                   int dst_stride, int width, int height)
{
    return h264_mc_luma_with(h264_luma_positions_c, refs, ref_count, x, y, mv, dst, dst_stride, width, height);
}

int h264_mc_luma_with(const h264_luma_position_fn *positions, const h264_picture *const *refs, int ref_count, int x,
                      int y, uint32_t mv, uint8_t *dst, int dst_stride, int width, int height)
{
    const h264_picture *ref = reference_of(refs, ref_count, mv);
    if (!ref) {
        fill_grey(dst, dst_stride, width, height);
        return 0;
    }
    int mvx = h264_mv_x(mv), mvy = h264_mv_y(mv);
    const uint8_t *src = ref->planes[0] + (y + (mvy >> 2)) * ref->strides[0] + (x + (mvx >> 2));
    positions[(mvy & 3) * 4 + (mvx & 3)](src, ref->strides[0], dst, dst_stride, width, height);
    return 1;
}

int h264_mc_chroma_c(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst_cb,
                     uint8_t *dst_cr, int dst_stride, int width, int height)
{
    const h264_picture *ref = reference_of(refs, ref_count, mv);
    if (!ref) {
        fill_grey(dst_cb, dst_stride, width, height);
        fill_grey(dst_cr, dst_stride, width, height);
        return 0;
    }
    // Chroma vectors are the luma vector in eighth samples (4:2:0, frames).
    int mvx = h264_mv_x(mv), mvy = h264_mv_y(mv);
    int fx = mvx & 7, fy = mvy & 7;
    int wa = (8 - fx) * (8 - fy), wb = fx * (8 - fy), wc = (8 - fx) * fy, wd = fx * fy;
    for (int plane = 1; plane <= 2; plane++) {
        int stride = ref->strides[plane];
        const uint8_t *src = ref->planes[plane] + (y + (mvy >> 3)) * stride + (x + (mvx >> 3));
        uint8_t *out = plane == 1 ? dst_cb : dst_cr;
        for (int j = 0; j < height; j++) {
            const uint8_t *a = src + j * stride;
            const uint8_t *c = a + stride;
            for (int i = 0; i < width; i++)
                out[j * dst_stride + i] = (uint8_t)((wa * a[i] + wb * a[i + 1] + wc * c[i] + wd * c[i + 1] + 32) >> 6);
        }
    }
    return 1;
}
