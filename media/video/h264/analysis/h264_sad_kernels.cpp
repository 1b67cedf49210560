/*
 * Provides the sum-of-absolute-difference kernels that the searches call through a function table.
 * Every slot is first given a portable C version, and some are then replaced by SSE2 versions when
 * the CPU flags allow. For fractional positions, the 16x16 C template first builds an approximated
 * 16x16 reference by byte averaging and then sums it in four 8x8 quarters. The shared table is
 * filled once under std::call_once, after the codec kernel table. A later select call refills the
 * same table in place. Two helpers add 4x4 SADs over 16x16 and 8x8 areas.
 */
#include "media/video/h264/analysis/h264_sad_kernels.h"

#include <cstdlib>
#include <mutex>

#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_sad.h"
#include "media/video/h264/common/x86/h264_sad_sse2.h"
#include "media/video/h264/common/h264_tables.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

namespace {

// Halves round up, e.g. avg(0, 3) = 2.
inline uint8_t avg(int a, int b)
{
    return (uint8_t)((a + b + 1) >> 1);
}

// One approximated sample between p0 and p1 at quarter position f.
inline uint8_t between(int p0, int p1, int f)
{
    // With p0 0 and p1 4: f 1 gives avg(0, 2) = 1, f 2 gives 2, and f 3 gives avg(4, 2) = 3.
    switch (f) {
    case 1: return avg(p0, avg(p0, p1));
    case 2: return avg(p0, p1);
    case 3: return avg(p1, avg(p1, p0));
    default: return (uint8_t)p0;
    }
}

void quarters_of(const uint8_t *block, int stride, const uint8_t *src, int src_stride, uint32_t sads[4])
{
    // Row index y >> 3 picks the upper or lower half, and x >> 3 picks the left or right half.
    uint32_t q[2][2] = {{0, 0}, {0, 0}};  // [lower][right]
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            q[y >> 3][x >> 3] += (uint32_t)abs(block[y * stride + x] - src[y * src_stride + x]);
    // Output order is lower-left, lower-right, upper-left, upper-right, as the function type
    // promises.
    sads[0] = q[1][0];
    sads[1] = q[1][1];
    sads[2] = q[0][0];
    sads[3] = q[0][1];
}

template <int FX, int FY>
void sad16x16_quarters_c(const uint8_t *ref, int ref_stride, const uint8_t *src, int src_stride, uint32_t sads[4])
{
    // FX and FY are template constants, so the whole-sample variant compiles to a direct sum with
    // no copy.
    if (FX == 0 && FY == 0) {
        quarters_of(ref, ref_stride, src, src_stride, sads);
        return;
    }
    // A 17th row is built only when a vertical step follows, because that step reads the row
    // below. The horizontal pass reads x + 1 even for FX 0, so one column right of the block is
    // always read.
    uint8_t rows[17][16];
    for (int y = 0; y < (FY ? 17 : 16); y++)
        for (int x = 0; x < 16; x++)
            rows[y][x] = between(ref[y * ref_stride + x], ref[y * ref_stride + x + 1], FX);
    uint8_t block[16][16];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            block[y][x] = FY ? between(rows[y][x], rows[y + 1][x], FY) : rows[y][x];
    // block is a packed 16x16 array, hence stride 16.
    quarters_of(&block[0][0], 16, src, src_stride, sads);
}

uint32_t sad4x4_c(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    uint32_t s = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            s += (uint32_t)abs(a[y * as + x] - b[y * bs + x]);
    return s;
}

uint32_t sad8x8_c(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    uint32_t s = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            s += (uint32_t)abs(a[y * as + x] - b[y * bs + x]);
    return s;
}

#if defined(__x86_64__) || defined(__i386__)
// _mm_sad_epu8 sums each 8-byte half of a row: one row of the left and the
// right 8x8 quarter.
__attribute__((target("sse2"))) void sad16x16_quarters_sse2(const uint8_t *ref, int ref_stride, const uint8_t *src,
                                                           int src_stride, uint32_t sads[4])
{
    // The two 64-bit lanes of each _mm_sad_epu8 result hold the left-half sum (bytes 0-7) and the
    // right-half sum (bytes 8-15).
    __m128i upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
    for (int y = 0; y < 8; y++) {
        __m128i a = _mm_loadu_si128((const __m128i *)(src + y * src_stride));
        __m128i b = _mm_loadu_si128((const __m128i *)(ref + y * ref_stride));
        upper = _mm_add_epi64(upper, _mm_sad_epu8(a, b));
    }
    for (int y = 8; y < 16; y++) {
        __m128i a = _mm_loadu_si128((const __m128i *)(src + y * src_stride));
        __m128i b = _mm_loadu_si128((const __m128i *)(ref + y * ref_stride));
        lower = _mm_add_epi64(lower, _mm_sad_epu8(a, b));
    }
    // The low 32 bits of a lane hold its sum, and a byte shift by 8 brings the right lane down.
    sads[0] = (uint32_t)_mm_cvtsi128_si32(lower);
    sads[1] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(lower, 8));
    sads[2] = (uint32_t)_mm_cvtsi128_si32(upper);
    sads[3] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(upper, 8));
}

// Half-sample horizontal: _mm_avg_epu8 rounds up exactly like avg().
__attribute__((target("sse2"))) void sad16x16_quarters_h2_sse2(const uint8_t *ref, int ref_stride,
                                                              const uint8_t *src, int src_stride, uint32_t sads[4])
{
    __m128i upper = _mm_setzero_si128(), lower = _mm_setzero_si128();
    for (int y = 0; y < 16; y++) {
        __m128i a = _mm_loadu_si128((const __m128i *)(src + y * src_stride));
        __m128i p0 = _mm_loadu_si128((const __m128i *)(ref + y * ref_stride));
        // This load covers ref[1..16], which is the one sample right of the block that the format
        // allows.
        __m128i p1 = _mm_loadu_si128((const __m128i *)(ref + y * ref_stride + 1));
        __m128i s = _mm_sad_epu8(a, _mm_avg_epu8(p0, p1));
        if (y < 8)
            upper = _mm_add_epi64(upper, s);
        else
            lower = _mm_add_epi64(lower, s);
    }
    sads[0] = (uint32_t)_mm_cvtsi128_si32(lower);
    sads[1] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(lower, 8));
    sads[2] = (uint32_t)_mm_cvtsi128_si32(upper);
    sads[3] = (uint32_t)_mm_cvtsi128_si32(_mm_srli_si128(upper, 8));
}

__attribute__((target("sse2"))) uint32_t sad8x8_sse2(const uint8_t *a, int as, const uint8_t *b, int bs)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 8; y++) {
        // Only 8 bytes per row are loaded, so the high SAD lane stays zero and the low lane alone
        // is the total.
        __m128i x = _mm_loadl_epi64((const __m128i *)(a + y * as));
        __m128i z = _mm_loadl_epi64((const __m128i *)(b + y * bs));
        sum = _mm_add_epi64(sum, _mm_sad_epu8(x, z));
    }
    return (uint32_t)_mm_cvtsi128_si32(sum);
}
#endif

} // namespace

// The C versions go in first, so every slot is filled. SSE2 then replaces only slot 0 (whole
// sample) and slot 2 (horizontal half, vertical whole); slot 6, for instance, means fx 2 and fy 1.
void h264_search_kernels_init(h264_search_kernels *t, uint32_t cpu_flags)
{
    t->sad16x16_quarters[0] = sad16x16_quarters_c<0, 0>;
    t->sad16x16_quarters[1] = sad16x16_quarters_c<1, 0>;
    t->sad16x16_quarters[2] = sad16x16_quarters_c<2, 0>;
    t->sad16x16_quarters[3] = sad16x16_quarters_c<3, 0>;
    t->sad16x16_quarters[4] = sad16x16_quarters_c<0, 1>;
    t->sad16x16_quarters[5] = sad16x16_quarters_c<1, 1>;
    t->sad16x16_quarters[6] = sad16x16_quarters_c<2, 1>;
    t->sad16x16_quarters[7] = sad16x16_quarters_c<3, 1>;
    t->sad16x16_quarters[8] = sad16x16_quarters_c<0, 2>;
    t->sad16x16_quarters[9] = sad16x16_quarters_c<1, 2>;
    t->sad16x16_quarters[10] = sad16x16_quarters_c<2, 2>;
    t->sad16x16_quarters[11] = sad16x16_quarters_c<3, 2>;
    t->sad16x16_quarters[12] = sad16x16_quarters_c<0, 3>;
    t->sad16x16_quarters[13] = sad16x16_quarters_c<1, 3>;
    t->sad16x16_quarters[14] = sad16x16_quarters_c<2, 3>;
    t->sad16x16_quarters[15] = sad16x16_quarters_c<3, 3>;
    t->sad16x16_quarters_x4 = h264_sad16x16_quarters_x4_c;
    t->sad4x4 = sad4x4_c;
    t->sad8x8 = sad8x8_c;
#if defined(__x86_64__) || defined(__i386__)
    if (cpu_flags & H264_CPU_SSE2) {
        t->sad16x16_quarters_x4 = h264_sad16x16_quarters_x4_sse2;
        t->sad16x16_quarters[0] = sad16x16_quarters_sse2;
        t->sad16x16_quarters[2] = sad16x16_quarters_h2_sse2;
        t->sad8x8 = sad8x8_sse2;
    }
#endif
    (void)cpu_flags;
}

namespace {
// This one table is shared by every caller; its address stays fixed, and select overwrites its
// contents.
h264_search_kernels g_table;
std::once_flag g_once;
} // namespace

const h264_search_kernels *h264_search_kernels_get(void)
{
    // call_once fills the table exactly once, even when several threads ask for it first.
    std::call_once(g_once, [] {
        h264_kernels_get();  // the codec allocator and its table first
        // Forced plain C passes flags 0, so no SSE2 slot is installed.
        h264_search_kernels_init(&g_table, h264_kernels_plain_c_forced() ? 0 : h264_cpu_feature_flags());
    });
    return &g_table;
}

void h264_search_kernels_select(uint32_t cpu_flags)
{
    // Running the one-time fill first stops a later get from overwriting the variants chosen here.
    h264_search_kernels_get();
    h264_search_kernels_init(&g_table, cpu_flags);
}

void h264_sad16x16_blocks(const uint8_t *a, int as, const uint8_t *b, int bs, uint32_t sads[16])
{
    for (int block = 0; block < 16; block++) {
        // Blocks go in decoding order through the position tables, and the C sad4x4 is called
        // directly rather than through the table.
        int x = 4 * h264_block4x4_x[block], y = 4 * h264_block4x4_y[block];
        sads[block] = sad4x4_c(a + y * as + x, as, b + y * bs + x, bs);
    }
}

void h264_sad8x8_blocks(const uint8_t *a, int as, const uint8_t *b, int bs, uint32_t sads[4])
{
    for (int i = 0; i < 4; i++) {
        // Raster order: block 0 at (0,0), 1 at (4,0), 2 at (0,4), 3 at (4,4).
        int x = 4 * (i & 1), y = 4 * (i >> 1);
        sads[i] = sad4x4_c(a + y * as + x, as, b + y * bs + x, bs);
    }
}
