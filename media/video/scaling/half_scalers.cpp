// The exact-ratio downscales: 2 : 1 and 3 : 2.
#include <algorithm>
#include <atomic>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/media_common/cpu_info/wq_cpu_info.h"
#include "media/video/scaling/async_scale.h"
#include "media/video/scaling/fast_scalers.h"
#include "media/video/scaling/scaler_rules.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Rounds halves upward: avg(3, 4) = (3 + 4 + 1) >> 1 = 4. This is the same rounding pavgb applies,
// so the edge loop gives the same bytes as the inner loops.
inline uint8_t avg(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a + b + 1) >> 1); }

const scale_async_kind kHalf = {"scale half async", "scale half abort", "scale half async ok", scale_half_plane};
const scale_async_kind kTwoThirds = {"scale 2/3 async", "scale two thirds abort", nullptr, scale_two_thirds_plane};

} // namespace

// Each output is the rows averaged first and the two columns after, with every step rounding up.
// So 0, 0 over 0, 1 gives left 0, right (0 + 1 + 1) >> 1 = 1 and out (0 + 1 + 1) >> 1 = 1, where a
// single (sum + 2) >> 2 would give 0.
void scale_half_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw, int dh)
{
    // Outputs whose 2 x 2 block lies inside the picture take the plain loop
    // (which the compiler vectorises); the rest clamp at the edge.
    const int inner_w = std::min(dw, sw / 2), inner_h = std::min(dh, sh / 2);
    for (int y = 0; y < dh; y++) {
        // Row indices are clamped to sh - 1. An odd source height, or a destination taller than sh
        // / 2, repeats the last source row instead of reading past it.
        const uint8_t *a = src + static_cast<ptrdiff_t>(std::min(2 * y, sh - 1)) * src_step;
        const uint8_t *b = src + static_cast<ptrdiff_t>(std::min(2 * y + 1, sh - 1)) * src_step;
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_step;
        int x = 0;
        if (y < inner_h) {
#if defined(__SSE2__)
            // 16 outputs from 32 bytes of each row; pavgb rounds up exactly
            // as the plain form does.
            const __m128i low_bytes = _mm_set1_epi16(0x00FF);
            // Each pass reads bytes 2x to 2x + 31 of both rows. Because x + 16 <= inner_w <= sw /
            // 2, the last byte read is at most sw - 1.
            for (; x + 16 <= inner_w; x += 16) {
                const __m128i r0 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 2 * x)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 2 * x)));
                const __m128i r1 = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 2 * x + 16)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 2 * x + 16)));
                // Masking keeps the even-column byte of each 16-bit lane and the shift keeps the
                // odd one. Both are at most 255, so packus packs them without saturating.
                const __m128i even = _mm_packus_epi16(_mm_and_si128(r0, low_bytes), _mm_and_si128(r1, low_bytes));
                const __m128i odd = _mm_packus_epi16(_mm_srli_epi16(r0, 8), _mm_srli_epi16(r1, 8));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_avg_epu8(even, odd));
            }
#endif
            for (; x < inner_w; x++) {
                // The two rows first, then the two columns.
                const uint32_t left = (a[2 * x] + b[2 * x] + 1u) >> 1;
                const uint32_t right = (a[2 * x + 1] + b[2 * x + 1] + 1u) >> 1;
                out[x] = static_cast<uint8_t>((left + right + 1u) >> 1);
            }
        }
        // This loop handles every column at or beyond inner_w, and every column of rows at or
        // below inner_h. Both source columns are clamped to sw - 1.
        for (; x < dw; x++) {
            const int c0 = std::min(2 * x, sw - 1), c1 = std::min(2 * x + 1, sw - 1);
            out[x] = avg(avg(a[c0], b[c0]), avg(a[c1], b[c1]));
        }
    }
}

void scale_two_thirds_plane(const uint8_t *src, int src_step, int sw, int sh, uint8_t *dst, int dst_step, int dw,
                            int dh)
{
    // Each 3 x 3 block gives 2 x 2 outputs: an outer row or column weighs 57
    // against the shared middle one's 28 (and 28 against 14 in the middle
    // row); the weights add to 127 and the shift divides by 128.
    const int inner_pairs = std::min(dw / 2, sw / 3);
    for (int y = 0; y < dh; y++) {
        // Output row y belongs to block n = y / 2. Even rows take the block's first source row 3n
        // and odd rows its last 3n + 2, each paired with the middle row 3n + 1. For example, y = 3
        // gives primary row 5 and middle row 4.
        const int n = y / 2;
        const int primary = std::min((y & 1) ? 3 * n + 2 : 3 * n, sh - 1);
        const int middle = std::min(3 * n + 1, sh - 1);
        const uint8_t *p = src + static_cast<ptrdiff_t>(primary) * src_step;
        const uint8_t *m = src + static_cast<ptrdiff_t>(middle) * src_step;
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * dst_step;
        // These are blocks whose three columns all lie inside the row. A flat plane of 100 comes
        // out as 100 x 127 >> 7 = 99.
        for (int k = 0; k < inner_pairs; k++) {
            const uint32_t p0 = p[3 * k], p1 = p[3 * k + 1], p2 = p[3 * k + 2];
            const uint32_t m0 = m[3 * k], m1 = m[3 * k + 1], m2 = m[3 * k + 2];
            out[2 * k] = static_cast<uint8_t>((57 * p0 + 28 * p1 + 28 * m0 + 14 * m1) >> 7);
            out[2 * k + 1] = static_cast<uint8_t>((57 * p2 + 28 * p1 + 28 * m2 + 14 * m1) >> 7);
        }
        // These are the outputs left over from an odd dw or from blocks past sw / 3. They use the
        // same weights, with columns clamped to sw - 1.
        for (int x = 2 * inner_pairs; x < dw; x++) {
            const int k = x / 2;
            const int cp = std::min((x & 1) ? 3 * k + 2 : 3 * k, sw - 1);
            const int cm = std::min(3 * k + 1, sw - 1);
            out[x] = static_cast<uint8_t>((57 * p[cp] + 28 * p[cm] + 28 * m[cp] + 14 * m[cm]) >> 7);
        }
    }
}

videosurface *scale_half(videosurface *s, int width, int height)
{
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return nullptr;
    // For a 1282 x 722 source the only target accepted is (641 & ~1) x (361 & ~1) = 640 x 360.
    // With the exact-ratio flag that source is still refused, since 1282 != 1280.
    if (width != ((s->width >> 1) & ~1) || height != ((s->height >> 1) & ~1))
        return nullptr;
    if ((s->metadata.flags & VIDEOSURFACE_FLAG_EXACT_RATIO) && (s->width != 2 * width || s->height != 2 * height))
        return nullptr;
    return scale_async_start(s, width, height, &kHalf);
}

videosurface *scale_two_thirds(videosurface *s, int width, int height)
{
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420 || !scale_has_ssse3())
        return nullptr;
    // For 1280 x 720 the target must be 853 x 480. With the exact-ratio flag it is refused,
    // because 3 x 853 = 2559, not 2560.
    if (width != 2 * s->width / 3 || height != 2 * s->height / 3)
        return nullptr;
    if ((s->metadata.flags & VIDEOSURFACE_FLAG_EXACT_RATIO) &&
        (3 * width != 2 * s->width || 3 * height != 2 * s->height))
        return nullptr;
    return scale_async_start(s, width, height, &kTwoThirds);
}
