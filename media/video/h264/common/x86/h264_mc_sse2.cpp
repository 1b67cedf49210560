#include "media/video/h264/common/x86/h264_mc_sse2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include <cstring>

// The plain version's planes, computed 8 (or 4) samples at a time: b
// (horizontal half samples), h (vertical half samples) and j (centre, the
// vertical filter over the unrounded horizontal taps), each straight into
// the destination for those positions themselves, else into a 16-byte wide
// scratch block; the quarter positions are then _mm_avg_epu8 of two of them,
// which is exactly (a + b + 1) >> 1.
//
// The horizontal taps fit int16 (-2550 .. 10710); the centre's second pass
// pairs them up (t0 + t5, t1 + t4, t2 + t3, still int16) and weights the
// pairs in 32 bits with _mm_madd_epi16.
//
// Loads never reach past what the plain functions read: a row of 4 or 8
// outputs needs 9 or 13 reference bytes from x - 2, gathered from two 8-byte
// (or 8 + 4-byte) loads that end on the last byte needed.

#define H264_SSE2 __attribute__((target("sse2")))

namespace {

constexpr int kMax = 16;      // widest and highest block of the SIMD path
constexpr int kScratch = 16;  // row stride of the scratch planes

H264_SSE2 inline __m128i load4(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

H264_SSE2 inline __m128i load8(const uint8_t *p)
{
    return _mm_loadl_epi64((const __m128i *)p);
}

H264_SSE2 inline void store4(uint8_t *p, __m128i v)
{
    int32_t word = _mm_cvtsi128_si32(v);
    memcpy(p, &word, 4);
}

// Bytes p[-2 .. 10] (8 outputs) or p[-2 .. 6] (4 outputs) in lanes 0 ...
template <int W> H264_SSE2 inline __m128i load_tap_row(const uint8_t *p)
{
    const __m128i low = load8(p - 2);  // p[-2 .. 5]
    const __m128i high = W == 8 ? load8(p + 3) : load4(p + 3);  // p[3 .. 10] or p[3 .. 6]
    return _mm_unpacklo_epi64(low, _mm_srli_si128(high, 3));
}

// (a + f) - 5 (b + e) + 20 (c + d) on int16 lanes.
H264_SSE2 inline __m128i tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i outer = _mm_add_epi16(a, f);
    const __m128i middle = _mm_add_epi16(b, e);
    const __m128i inner = _mm_add_epi16(c, d);
    // 20 x = 4 (4 x + x); 5 x = 4 x + x
    const __m128i inner20 = _mm_slli_epi16(_mm_add_epi16(_mm_slli_epi16(inner, 2), inner), 2);
    const __m128i middle5 = _mm_add_epi16(_mm_slli_epi16(middle, 2), middle);
    return _mm_add_epi16(_mm_sub_epi16(outer, middle5), inner20);
}

// Horizontal taps of 8 outputs from a row gathered by load_tap_row.
H264_SSE2 inline __m128i horizontal_taps(__m128i row)
{
    const __m128i zero = _mm_setzero_si128();
    return tap6(_mm_unpacklo_epi8(row, zero), _mm_unpacklo_epi8(_mm_srli_si128(row, 1), zero),
                _mm_unpacklo_epi8(_mm_srli_si128(row, 2), zero), _mm_unpacklo_epi8(_mm_srli_si128(row, 3), zero),
                _mm_unpacklo_epi8(_mm_srli_si128(row, 4), zero), _mm_unpacklo_epi8(_mm_srli_si128(row, 5), zero));
}

// clip((taps + 16) >> 5) as bytes in lanes 0 .. 7.
H264_SSE2 inline __m128i round_half(__m128i taps)
{
    const __m128i rounded = _mm_srai_epi16(_mm_add_epi16(taps, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(rounded, rounded);
}

template <int W> H264_SSE2 inline void store_part(uint8_t *p, __m128i v)
{
    if (W == 8)
        _mm_storel_epi64((__m128i *)p, v);
    else
        store4(p, v);
}

template <int W> H264_SSE2 inline __m128i load_part(const uint8_t *p)
{
    return W == 8 ? load8(p) : load4(p);
}

// Half samples between p[x] and p[x + 1]: rows x W outputs of a block that
// is W (4 or 8) wide.
template <int W>
H264_SSE2 void half_horizontal(const uint8_t *src, int stride, uint8_t *dst, int dst_stride, int rows)
{
    for (int y = 0; y < rows; y++)
        store_part<W>(dst + y * dst_stride, round_half(horizontal_taps(load_tap_row<W>(src + y * stride))));
}

// Half samples between p[0] and p[stride].
template <int W>
H264_SSE2 void half_vertical(const uint8_t *src, int stride, uint8_t *dst, int dst_stride, int rows)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < rows; y++) {
        const uint8_t *p = src + y * stride;
        const __m128i r0 = _mm_unpacklo_epi8(load_part<W>(p - 2 * stride), zero);
        const __m128i r1 = _mm_unpacklo_epi8(load_part<W>(p - stride), zero);
        const __m128i r2 = _mm_unpacklo_epi8(load_part<W>(p), zero);
        const __m128i r3 = _mm_unpacklo_epi8(load_part<W>(p + stride), zero);
        const __m128i r4 = _mm_unpacklo_epi8(load_part<W>(p + 2 * stride), zero);
        const __m128i r5 = _mm_unpacklo_epi8(load_part<W>(p + 3 * stride), zero);
        store_part<W>(dst + y * dst_stride, round_half(tap6(r0, r1, r2, r3, r4, r5)));
    }
}

// 32-bit (a - 5 b + 20 c + 512) >> 10 of four lanes, from interleaved pairs.
H264_SSE2 inline __m128i centre_sum(__m128i ab, __m128i c0)
{
    const __m128i weights_ab = _mm_set1_epi32((int32_t)(((uint32_t)(uint16_t)-5 << 16) | 1u));
    const __m128i weight_c = _mm_set1_epi32(20);
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(ab, weights_ab), _mm_madd_epi16(c0, weight_c));
    return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
}

// Centre samples j: the horizontal taps of rows -2 .. rows + 2 once each,
// then the vertical filter over them.
template <int W> H264_SSE2 void centre(const uint8_t *src, int stride, uint8_t *dst, int dst_stride, int rows)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i t[kMax + 5];
    for (int k = 0; k < rows + 5; k++)
        t[k] = horizontal_taps(load_tap_row<W>(src + (k - 2) * stride));
    for (int y = 0; y < rows; y++) {
        const __m128i a = _mm_add_epi16(t[y], t[y + 5]);
        const __m128i b = _mm_add_epi16(t[y + 1], t[y + 4]);
        const __m128i c = _mm_add_epi16(t[y + 2], t[y + 3]);
        const __m128i low = centre_sum(_mm_unpacklo_epi16(a, b), _mm_unpacklo_epi16(c, zero));
        const __m128i high = centre_sum(_mm_unpackhi_epi16(a, b), _mm_unpackhi_epi16(c, zero));
        const __m128i words = _mm_packs_epi32(low, high);
        store_part<W>(dst + y * dst_stride, _mm_packus_epi16(words, words));
    }
}

enum Plane { kB, kH, kJ };

// One plane of a block `width` (4, 8 or 16) wide into dst (a scratch block
// or, for the half and centre positions themselves, the destination), in
// 8-sample columns (or one 4-sample column).
template <Plane P>
H264_SSE2 void plane(const uint8_t *src, int stride, uint8_t *dst, int dst_stride, int width, int rows)
{
    if (width == 4) {
        if (P == kB)
            half_horizontal<4>(src, stride, dst, dst_stride, rows);
        else if (P == kH)
            half_vertical<4>(src, stride, dst, dst_stride, rows);
        else
            centre<4>(src, stride, dst, dst_stride, rows);
        return;
    }
    for (int x = 0; x < width; x += 8) {
        if (P == kB)
            half_horizontal<8>(src + x, stride, dst + x, dst_stride, rows);
        else if (P == kH)
            half_vertical<8>(src + x, stride, dst + x, dst_stride, rows);
        else
            centre<8>(src + x, stride, dst + x, dst_stride, rows);
    }
}

// dst = avg(a, b) row by row, width 4, 8 or 16.
H264_SSE2 void average(const uint8_t *a, int a_stride, const uint8_t *b, uint8_t *dst, int dst_stride, int width,
                       int height)
{
    for (int y = 0; y < height; y++) {
        const uint8_t *pa = a + y * a_stride;
        const uint8_t *pb = b + y * kScratch;
        uint8_t *out = dst + y * dst_stride;
        if (width == 16)
            _mm_storeu_si128((__m128i *)out, _mm_avg_epu8(_mm_loadu_si128((const __m128i *)pa),
                                                          _mm_loadu_si128((const __m128i *)pb)));
        else if (width == 8)
            _mm_storel_epi64((__m128i *)out, _mm_avg_epu8(load8(pa), load8(pb)));
        else
            store4(out, _mm_avg_epu8(load4(pa), load4(pb)));
    }
}

template <int FX, int FY>
H264_SSE2 void position(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int width, int height)
{
    constexpr int pos = FY * 4 + FX;
    // The full-sample position is a plain copy either way.
    if (pos == 0 || (width != 4 && width != 8 && width != 16) || height > kMax || height < 1) {
        h264_luma_positions_c[pos](src, src_stride, dst, dst_stride, width, height);
        return;
    }
    alignas(16) uint8_t first[kMax * kScratch];
    alignas(16) uint8_t second[kMax * kScratch];
    const int s = src_stride;
    switch (pos) {
    case 1:  // a = (G + b)
    case 3:  // c = (G[+1] + b)
        plane<kB>(src, s, first, kScratch, width, height);
        average(src + (pos == 3 ? 1 : 0), s, first, dst, dst_stride, width, height);
        return;
    case 2:  // b
        plane<kB>(src, s, dst, dst_stride, width, height);
        return;
    case 4:   // d = (G + h)
    case 12:  // n = (G[+stride] + h)
        plane<kH>(src, s, first, kScratch, width, height);
        average(src + (pos == 12 ? s : 0), s, first, dst, dst_stride, width, height);
        return;
    case 8:  // h
        plane<kH>(src, s, dst, dst_stride, width, height);
        return;
    case 10:  // j
        plane<kJ>(src, s, dst, dst_stride, width, height);
        return;
    default:
        break;
    }
    // The diagonal quarter positions average two computed planes; the
    // shifted ones (b one row down, h one column right) are computed from
    // the shifted origin.
    switch (pos) {
    case 5:  // e = (b + h)
        plane<kB>(src, s, first, kScratch, width, height);
        plane<kH>(src, s, second, kScratch, width, height);
        break;
    case 6:  // f = (b + j)
        plane<kB>(src, s, first, kScratch, width, height);
        plane<kJ>(src, s, second, kScratch, width, height);
        break;
    case 7:  // g = (b + h[+1])
        plane<kB>(src, s, first, kScratch, width, height);
        plane<kH>(src + 1, s, second, kScratch, width, height);
        break;
    case 9:  // i = (h + j)
        plane<kH>(src, s, first, kScratch, width, height);
        plane<kJ>(src, s, second, kScratch, width, height);
        break;
    case 11:  // k = (h[+1] + j)
        plane<kH>(src + 1, s, first, kScratch, width, height);
        plane<kJ>(src, s, second, kScratch, width, height);
        break;
    case 13:  // p = (h + b[+stride])
        plane<kH>(src, s, first, kScratch, width, height);
        plane<kB>(src + s, s, second, kScratch, width, height);
        break;
    case 14:  // q = (b[+stride] + j)
        plane<kB>(src + s, s, first, kScratch, width, height);
        plane<kJ>(src, s, second, kScratch, width, height);
        break;
    default:  // r = (h[+1] + b[+stride])
        plane<kH>(src + 1, s, first, kScratch, width, height);
        plane<kB>(src + s, s, second, kScratch, width, height);
        break;
    }
    average(first, kScratch, second, dst, dst_stride, width, height);
}

} // namespace

const h264_luma_position_fn h264_luma_positions_sse2[16] = H264_LUMA_POSITION_TABLE(position);

int h264_mc_luma_sse2(const h264_picture *const *refs, int ref_count, int x, int y, uint32_t mv, uint8_t *dst,
                      int dst_stride, int width, int height)
{
    return h264_mc_luma_with(h264_luma_positions_sse2, refs, ref_count, x, y, mv, dst, dst_stride, width, height);
}
#endif
