/*
 * Sums absolute differences between one 16x16 source block and four reference blocks, giving each
 * reference the SAD of its four 8x8 quarters. The source rows are loaded once and reused for every
 * reference, and each reference's rows 0..7 and 8..15 accumulate in separate registers whose two
 * 64-bit lanes hold the left and right halves.
 */
#include "media/video/h264/common/x86/h264_sad_sse2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

// _mm_sad_epu8 sums the absolute differences of each 8-byte half, which is
// exactly one row of the left and the right 8x8 quarter.
__attribute__((target("sse2"))) void h264_sad16x16_quarters_x4_sse2(const uint8_t *const refs[4], int ref_stride,
                                                                   const uint8_t *src, int src_stride,
                                                                   uint32_t sads[4][4])
{
    __m128i rows[16];
    for (int y = 0; y < 16; y++)
        rows[y] = _mm_loadu_si128((const __m128i *)(src + y * src_stride));
    for (int r = 0; r < 4; r++) {
        __m128i upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
        for (int y = 0; y < 8; y++) {
            __m128i b = _mm_loadu_si128((const __m128i *)(refs[r] + y * ref_stride));
            upper = _mm_add_epi64(upper, _mm_sad_epu8(rows[y], b));
        }
        for (int y = 8; y < 16; y++) {
            __m128i b = _mm_loadu_si128((const __m128i *)(refs[r] + y * ref_stride));
            lower = _mm_add_epi64(lower, _mm_sad_epu8(rows[y], b));
        }
        // Each lane sum is at most 8 x 8 x 255 = 16320, so its low 32 bits hold it exactly. Slots
        // 0 and 1 take rows 8..15 (left, right), and slots 2 and 3 take rows 0..7.
        sads[r][0] = (uint32_t)_mm_cvtsi128_si32(lower);
        sads[r][1] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(lower, 8));
        sads[r][2] = (uint32_t)_mm_cvtsi128_si32(upper);
        sads[r][3] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(upper, 8));
    }
}
#endif
