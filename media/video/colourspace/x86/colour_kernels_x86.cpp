// SSSE3 and SSE2 forms of the legacy fixed-point kernels; they give the same
// bytes as the plain ones in colour_kernels.cpp. Tails shorter than a vector
// step go through the plain kernels.
#include <immintrin.h>

#include "media/video/colourspace/colour_kernels.h"

namespace {

struct lanes32 {
    __m128i lo, hi; // 32-bit sums of pixels 0-3 and 4-7
};

// Luma of 4 pixels (B, G, R, X bytes) as 32-bit lanes: (8B + 78G + 23R +
// 2112) >> 7. The weights fit signed bytes: one maddubs, one madd.
__attribute__((target("ssse3"))) inline __m128i luma4(__m128i px)
{
    const __m128i w = _mm_setr_epi8(8, 78, 23, 0, 8, 78, 23, 0, 8, 78, 23, 0, 8, 78, 23, 0);
    const __m128i pairs = _mm_maddubs_epi16(px, w); // B*8 + G*78, R*23 + 0
    const __m128i sums = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
    return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(2112)), 7);
}

} // namespace

__attribute__((target("ssse3"))) void rgb32_to_yuv_rows_ssse3(const uint32_t *top, const uint32_t *bottom,
                                                              uint8_t *y_top, uint8_t *y_bottom, uint8_t *u,
                                                              uint8_t *v, int chroma_step, int width)
{
    const int vec = width & ~3;
    const __m128i wu = _mm_setr_epi16(112, -83, -25, 0, 112, -83, -25, 0);
    const __m128i wv = _mm_setr_epi16(-9, -101, 112, 0, -9, -101, 112, 0);
    const __m128i offset = _mm_set1_epi32(65792);
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < vec; x += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + x));
        const __m128i ya = luma4(a), yb = luma4(b);
        // 32-bit lanes -> bytes with saturation (the clamp to 0..255).
        const __m128i ypack = _mm_packus_epi16(_mm_packs_epi32(ya, yb), zero);
        const uint64_t bytes = static_cast<uint64_t>(_mm_cvtsi128_si64(ypack));
        const uint32_t lo = static_cast<uint32_t>(bytes), hi = static_cast<uint32_t>(bytes >> 32);
        __builtin_memcpy(y_top + x, &lo, 4);
        __builtin_memcpy(y_bottom + x, &hi, 4);
        // Vertical averages (rounded up), widened to 16 bits: two pixels per half.
        const __m128i avg = _mm_avg_epu8(a, b);
        const __m128i lo16 = _mm_unpacklo_epi8(avg, zero); // pixels 0, 1
        const __m128i hi16 = _mm_unpackhi_epi8(avg, zero); // pixels 2, 3
        // Each madd gives (B*wb + G*wg, R*wr + 0) per pixel; adding the two
        // pixels of a block and both halves of each gives the block sum.
        const __m128i ulo = _mm_madd_epi16(lo16, wu), uhi = _mm_madd_epi16(hi16, wu);
        const __m128i vlo = _mm_madd_epi16(lo16, wv), vhi = _mm_madd_epi16(hi16, wv);
        // lanes: [p0a, p0b, p1a, p1b] -> horizontal sum of all 4 lanes = block.
        const __m128i us = _mm_hadd_epi32(ulo, uhi); // p0, p1, p2, p3 sums
        const __m128i vs = _mm_hadd_epi32(vlo, vhi);
        const __m128i ub = _mm_hadd_epi32(us, us); // block 0, block 1, ...
        const __m128i vb = _mm_hadd_epi32(vs, vs);
        const __m128i uq = _mm_srai_epi32(_mm_add_epi32(ub, offset), 9);
        const __m128i vq = _mm_srai_epi32(_mm_add_epi32(vb, offset), 9);
        const __m128i uvpack = _mm_packus_epi16(_mm_packs_epi32(uq, vq), zero);
        const uint32_t uv = static_cast<uint32_t>(_mm_cvtsi128_si32(uvpack)); // u0 u1 v0 v1 (after dup)
        const int i = x / 2;
        u[i * chroma_step] = static_cast<uint8_t>(uv);
        u[(i + 1) * chroma_step] = static_cast<uint8_t>(uv >> 8);
        const uint32_t vv = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(uvpack, 4)));
        v[i * chroma_step] = static_cast<uint8_t>(vv);
        v[(i + 1) * chroma_step] = static_cast<uint8_t>(vv >> 8);
    }
    if (vec < width)
        rgb32_to_yuv_rows_c(top + vec, bottom + vec, y_top + vec, y_bottom + vec, u + (vec / 2) * chroma_step,
                            v + (vec / 2) * chroma_step, chroma_step, width - vec);
}

__attribute__((target("sse2"))) void yuv_to_rgb565_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                                            uint16_t *out, int width)
{
    const int vec = width & ~7;
    const __m128i zero = _mm_setzero_si128();
    for (int x = 0; x < vec; x += 8) {
        const __m128i Y = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + x)), zero);
        uint32_t u4, v4;
        __builtin_memcpy(&u4, u + x / 2, 4);
        __builtin_memcpy(&v4, v + x / 2, 4);
        __m128i U = _mm_cvtsi32_si128(static_cast<int>(u4));
        __m128i V = _mm_cvtsi32_si128(static_cast<int>(v4));
        U = _mm_unpacklo_epi8(_mm_unpacklo_epi8(U, U), zero); // each sample for two pixels
        V = _mm_unpacklo_epi8(_mm_unpacklo_epi8(V, V), zero);
        // 32-bit sums: every term fits 16 bits, the sums do not.
        auto lanes = [&](__m128i a, __m128i b, short wa, short wb) {
            const __m128i w = _mm_setr_epi16(wa, wb, wa, wb, wa, wb, wa, wb);
            return lanes32{_mm_madd_epi16(_mm_unpacklo_epi16(a, b), w), _mm_madd_epi16(_mm_unpackhi_epi16(a, b), w)};
        };
        auto finish = [&](lanes32 s, int add, int shift) {
            const __m128i k = _mm_set1_epi32(add);
            const __m128i lo = _mm_sra_epi32(_mm_add_epi32(s.lo, k), _mm_cvtsi32_si128(shift));
            const __m128i hi = _mm_sra_epi32(_mm_add_epi32(s.hi, k), _mm_cvtsi32_si128(shift));
            return _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero); // clamp 0..255, 8 bytes
        };
        const __m128i r = finish(lanes(Y, V, 74, 115), -15654, 6);
        auto g1 = lanes(Y, U, 74, -13);
        const __m128i V16 = V;
        auto g2 = lanes(V16, zero, -33, 0);
        const __m128i g = finish(lanes32{_mm_add_epi32(g1.lo, g2.lo), _mm_add_epi32(g1.hi, g2.hi)}, 4980, 6);
        const __m128i b = finish(lanes(Y, U, 37, 68), -9121, 5);
        const __m128i r16 = _mm_unpacklo_epi8(r, zero), g16 = _mm_unpacklo_epi8(g, zero),
                      b16 = _mm_unpacklo_epi8(b, zero);
        const __m128i word = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(_mm_srli_epi16(r16, 3), 11),
                                                       _mm_slli_epi16(_mm_srli_epi16(g16, 2), 5)),
                                          _mm_srli_epi16(b16, 3));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), word);
    }
    if (vec < width)
        yuv_to_rgb565_row_c(y + vec, u + vec / 2, v + vec / 2, out + vec, width - vec);
}

// Form B four pixels at a time in single precision: the same operations in
// the same order as colour_legacy_rgb, so the same bytes.
__attribute__((target("sse2"))) void yuv_to_rgb32_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                                           uint32_t *out, int width)
{
    const int vec = width & ~7;
    const __m128i zero = _mm_setzero_si128();
    const __m128 k_y = _mm_set1_ps(1.164f), k_rv = _mm_set1_ps(1.793f), k_gu = _mm_set1_ps(0.213f),
                 k_gv = _mm_set1_ps(0.533f), k_bu = _mm_set1_ps(2.112f);
    const __m128i off_y = _mm_set1_epi32(15), off_c = _mm_set1_epi32(127);
    for (int x = 0; x < vec; x += 8) {
        const __m128i Y16 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(y + x)), zero);
        uint32_t u4, v4;
        __builtin_memcpy(&u4, u + x / 2, 4);
        __builtin_memcpy(&v4, v + x / 2, 4);
        __m128i U16 = _mm_cvtsi32_si128(static_cast<int>(u4));
        __m128i V16 = _mm_cvtsi32_si128(static_cast<int>(v4));
        U16 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(U16, U16), zero);
        V16 = _mm_unpacklo_epi8(_mm_unpacklo_epi8(V16, V16), zero);
        __m128i words[2];
        for (int half = 0; half < 2; half++) {
            const __m128i y32 = half ? _mm_unpackhi_epi16(Y16, zero) : _mm_unpacklo_epi16(Y16, zero);
            const __m128i u32 = half ? _mm_unpackhi_epi16(U16, zero) : _mm_unpacklo_epi16(U16, zero);
            const __m128i v32 = half ? _mm_unpackhi_epi16(V16, zero) : _mm_unpacklo_epi16(V16, zero);
            const __m128 fy = _mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(y32, off_y)), k_y);
            const __m128 fu = _mm_cvtepi32_ps(_mm_sub_epi32(u32, off_c));
            const __m128 fv = _mm_cvtepi32_ps(_mm_sub_epi32(v32, off_c));
            const __m128i r = _mm_cvttps_epi32(_mm_add_ps(fy, _mm_mul_ps(k_rv, fv)));
            const __m128i g = _mm_cvttps_epi32(_mm_sub_ps(_mm_sub_ps(fy, _mm_mul_ps(k_gu, fu)), _mm_mul_ps(k_gv, fv)));
            const __m128i b = _mm_cvttps_epi32(_mm_add_ps(fy, _mm_mul_ps(k_bu, fu)));
            // Saturating packs clamp to 0..255: bytes B, G, R, 0 per pixel.
            const __m128i bg = _mm_packs_epi32(b, g); // b0..b3 g0..g3
            const __m128i r0 = _mm_packs_epi32(r, zero);
            const __m128i bgr = _mm_packus_epi16(bg, r0); // b0..3 g0..3 r0..3 0..
            const __m128i bg8 = _mm_unpacklo_epi8(bgr, _mm_srli_si128(bgr, 4)); // b0 g0 b1 g1 ...
            const __m128i r8 = _mm_unpacklo_epi8(_mm_srli_si128(bgr, 8), zero); // r0 0 r1 0 ...
            words[half] = _mm_unpacklo_epi16(bg8, r8);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), words[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x + 4), words[1]);
    }
    if (vec < width)
        yuv_to_rgb32_row_c(y + vec, u + vec / 2, v + vec / 2, out + vec, width - vec);
}
