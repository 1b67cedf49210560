#include "media/video/h264/common/x86/h264_loop_filter_sse2.h"

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>

#include "media/video/h264/common/h264_loop_filter.h"

// Every line across an edge is independent of its neighbours along the
// edge, so one register holds the same sample position (p3 .. q3) of 16
// lines: a whole luma edge, or the matching edges of Cb (lanes 0-7) and Cr
// (lanes 8-15), which share strengths and QPs. Horizontal edges load those
// rows directly; vertical edges are transposed in and out. Each candidate
// result is computed for all lanes and the per-lane masks pick, so a lane
// ends up with exactly what the plain filter_line gives it.

#define H264_SSE2 __attribute__((target("sse2")))

namespace {

using edge_params = h264_deblock_edge;

// Which lanes of an edge take the bS 1..3 filter, which the bS 4 one, and
// the tc0 of each lane (0 where it does not matter).
struct lane_controls {
    __m128i normal;
    __m128i strong;
    __m128i tc0;
};

inline int segment_strength(uint32_t strengths, int segment)
{
    int bs = (int)((strengths >> (4 * segment)) & 0xF);
    return bs > 4 ? 4 : bs;
}

// Luma: segment s is lines 4s .. 4s+3, one 32-bit lane.
H264_SSE2 lane_controls luma_controls(uint32_t strengths, const edge_params &e)
{
    int normal[4], strong[4], tc0[4];
    for (int s = 0; s < 4; s++) {
        int bs = segment_strength(strengths, s);
        normal[s] = bs >= 1 && bs <= 3 ? -1 : 0;
        strong[s] = bs == 4 ? -1 : 0;
        tc0[s] = normal[s] ? (int)(h264_deblock_tc0[e.index_a][bs - 1] * 0x01010101u) : 0;
    }
    lane_controls lc;
    lc.normal = _mm_set_epi32(normal[3], normal[2], normal[1], normal[0]);
    lc.strong = _mm_set_epi32(strong[3], strong[2], strong[1], strong[0]);
    lc.tc0 = _mm_set_epi32(tc0[3], tc0[2], tc0[1], tc0[0]);
    return lc;
}

// Chroma: segment s is lines 2s, 2s+1 of Cb (16-bit lane s) and of Cr
// (16-bit lane 4 + s).
H264_SSE2 lane_controls chroma_controls(uint32_t strengths, const edge_params &e)
{
    short normal[4], strong[4], tc0[4];
    for (int s = 0; s < 4; s++) {
        int bs = segment_strength(strengths, s);
        normal[s] = bs >= 1 && bs <= 3 ? (short)-1 : (short)0;
        strong[s] = bs == 4 ? (short)-1 : (short)0;
        tc0[s] = normal[s] ? (short)(h264_deblock_tc0[e.index_a][bs - 1] * 0x0101) : (short)0;
    }
    lane_controls lc;
    lc.normal = _mm_set_epi16(normal[3], normal[2], normal[1], normal[0], normal[3], normal[2], normal[1], normal[0]);
    lc.strong = _mm_set_epi16(strong[3], strong[2], strong[1], strong[0], strong[3], strong[2], strong[1], strong[0]);
    lc.tc0 = _mm_set_epi16(tc0[3], tc0[2], tc0[1], tc0[0], tc0[3], tc0[2], tc0[1], tc0[0]);
    return lc;
}

H264_SSE2 inline __m128i absdiff_u8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the lanes where v < limit (unsigned bytes): limit - v
// saturates to 0 exactly when v >= limit.
H264_SSE2 inline __m128i less_than_u8(__m128i v, __m128i limit)
{
    __m128i zero = _mm_setzero_si128();
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(limit, v), zero), _mm_cmpeq_epi8(zero, zero));
}

H264_SSE2 inline __m128i select(__m128i mask, __m128i if_set, __m128i if_clear)
{
    return _mm_or_si128(_mm_and_si128(mask, if_set), _mm_andnot_si128(mask, if_clear));
}

H264_SSE2 inline __m128i clamp_i16(__m128i v, __m128i limit)
{
    return _mm_min_epi16(_mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), limit)), limit);
}

// ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3, clipped to +-tc (16-bit lanes).
H264_SSE2 inline __m128i normal_delta(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i tc)
{
    __m128i d = _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1));
    d = _mm_srai_epi16(_mm_add_epi16(d, _mm_set1_epi16(4)), 3);
    return clamp_i16(d, tc);
}

// The widened halves of one byte register.
struct halves {
    __m128i lo, hi;
};

H264_SSE2 inline halves widen(__m128i v)
{
    __m128i zero = _mm_setzero_si128();
    return {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
}

H264_SSE2 inline __m128i narrow(__m128i lo, __m128i hi)
{
    return _mm_packus_epi16(lo, hi);  // saturates: the clip to 0..255
}

// The lanes that take each filter: the edge's controls narrowed to the
// lines that pass the tests luma and chroma share (|p0 - q0| < alpha,
// |p1 - p0| < beta, |q1 - q0| < beta). False when no lane is filtered at
// all.
H264_SSE2 inline bool lanes_to_filter(__m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i alpha, __m128i beta,
                                      const lane_controls &lc, __m128i *normal, __m128i *strong)
{
    __m128i on = _mm_and_si128(less_than_u8(absdiff_u8(p0, q0), alpha),
                               _mm_and_si128(less_than_u8(absdiff_u8(p1, p0), beta),
                                             less_than_u8(absdiff_u8(q1, q0), beta)));
    *normal = _mm_and_si128(on, lc.normal);
    *strong = _mm_and_si128(on, lc.strong);
    return _mm_movemask_epi8(_mm_or_si128(*normal, *strong)) != 0;
}

// The bS 4 form of p0 from the three samples nearest the edge,
// (2 p1 + p0 + q1 + 2) >> 2 (and of q0 with p and q swapped): all of chroma's
// strong filter, and luma's where the full form does not apply.
H264_SSE2 inline __m128i strong_short(const halves &x1, const halves &x0, const halves &y1)
{
    const __m128i two = _mm_set1_epi16(2);
    const __m128i lo = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x1.lo, x1.lo), _mm_add_epi16(x0.lo, y1.lo)), two);
    const __m128i hi = _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(x1.hi, x1.hi), _mm_add_epi16(x0.hi, y1.hi)), two);
    return narrow(_mm_srli_epi16(lo, 2), _mm_srli_epi16(hi, 2));
}

// v[0..7] = p3 p2 p1 p0 q0 q1 q2 q3, 16 lines; p2 .. q2 are rewritten.
H264_SSE2 void filter_luma_lanes(__m128i v[8], const edge_params &e, const lane_controls &lc)
{
    __m128i p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    __m128i alpha = _mm_set1_epi8((char)e.alpha), beta = _mm_set1_epi8((char)e.beta);
    __m128i normal, strong;
    if (!lanes_to_filter(p1, p0, q0, q1, alpha, beta, lc, &normal, &strong))
        return;
    __m128i ap_small = less_than_u8(absdiff_u8(p2, p0), beta), aq_small = less_than_u8(absdiff_u8(q2, q0), beta);
    halves P2 = widen(p2), P1 = widen(p1), P0 = widen(p0), Q0 = widen(q0), Q1 = widen(q1), Q2 = widen(q2);
    __m128i out_p2 = p2, out_p1 = p1, out_p0 = p0, out_q0 = q0, out_q1 = q1, out_q2 = q2;
    if (_mm_movemask_epi8(normal)) {
        // tc = tc0 + (ap < beta) + (aq < beta); the masks are -1 where true
        halves TC0 = widen(lc.tc0);
        __m128i ap_lo = _mm_unpacklo_epi8(ap_small, ap_small), ap_hi = _mm_unpackhi_epi8(ap_small, ap_small);
        __m128i aq_lo = _mm_unpacklo_epi8(aq_small, aq_small), aq_hi = _mm_unpackhi_epi8(aq_small, aq_small);
        __m128i tc_lo = _mm_sub_epi16(_mm_sub_epi16(TC0.lo, ap_lo), aq_lo);
        __m128i tc_hi = _mm_sub_epi16(_mm_sub_epi16(TC0.hi, ap_hi), aq_hi);
        __m128i d_lo = normal_delta(P1.lo, P0.lo, Q0.lo, Q1.lo, tc_lo);
        __m128i d_hi = normal_delta(P1.hi, P0.hi, Q0.hi, Q1.hi, tc_hi);
        __m128i new_p0 = narrow(_mm_add_epi16(P0.lo, d_lo), _mm_add_epi16(P0.hi, d_hi));
        __m128i new_q0 = narrow(_mm_sub_epi16(Q0.lo, d_lo), _mm_sub_epi16(Q0.hi, d_hi));
        // p1 + clip(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1); stays within 0..255
        halves AVG = widen(_mm_avg_epu8(p0, q0));
        __m128i p1_lo = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(P2.lo, AVG.lo), _mm_add_epi16(P1.lo, P1.lo)), 1);
        __m128i p1_hi = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(P2.hi, AVG.hi), _mm_add_epi16(P1.hi, P1.hi)), 1);
        __m128i q1_lo = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(Q2.lo, AVG.lo), _mm_add_epi16(Q1.lo, Q1.lo)), 1);
        __m128i q1_hi = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(Q2.hi, AVG.hi), _mm_add_epi16(Q1.hi, Q1.hi)), 1);
        __m128i new_p1 = narrow(_mm_add_epi16(P1.lo, clamp_i16(p1_lo, TC0.lo)), _mm_add_epi16(P1.hi, clamp_i16(p1_hi, TC0.hi)));
        __m128i new_q1 = narrow(_mm_add_epi16(Q1.lo, clamp_i16(q1_lo, TC0.lo)), _mm_add_epi16(Q1.hi, clamp_i16(q1_hi, TC0.hi)));
        out_p0 = select(normal, new_p0, out_p0);
        out_q0 = select(normal, new_q0, out_q0);
        out_p1 = select(_mm_and_si128(normal, ap_small), new_p1, out_p1);
        out_q1 = select(_mm_and_si128(normal, aq_small), new_q1, out_q1);
    }
    if (_mm_movemask_epi8(strong)) {
        __m128i small_gap = less_than_u8(absdiff_u8(p0, q0), _mm_set1_epi8((char)((e.alpha >> 2) + 2)));
        __m128i p_full = _mm_and_si128(strong, _mm_and_si128(ap_small, small_gap));
        __m128i q_full = _mm_and_si128(strong, _mm_and_si128(aq_small, small_gap));
        halves P3 = widen(p3), Q3 = widen(q3);
        __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
        __m128i r[12];
        for (int h = 0; h < 2; h++) {
            __m128i p3w = h ? P3.hi : P3.lo, p2w = h ? P2.hi : P2.lo, p1w = h ? P1.hi : P1.lo, p0w = h ? P0.hi : P0.lo;
            __m128i q0w = h ? Q0.hi : Q0.lo, q1w = h ? Q1.hi : Q1.lo, q2w = h ? Q2.hi : Q2.lo, q3w = h ? Q3.hi : Q3.lo;
            __m128i p0q0 = _mm_add_epi16(p0w, q0w);
            // p1 + p0 + q0 and q1 + q0 + p0 appear in several taps
            __m128i sp = _mm_add_epi16(p1w, p0q0), sq = _mm_add_epi16(q1w, p0q0);
            // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3
            r[0 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2w, _mm_add_epi16(sp, sp)), q1w), four), 3);
            // (p2 + p1 + p0 + q0 + 2) >> 2
            r[2 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p2w, sp), two), 2);
            // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
            __m128i p3x2 = _mm_add_epi16(p3w, p3w), p2x3 = _mm_add_epi16(_mm_add_epi16(p2w, p2w), p2w);
            r[4 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p3x2, p2x3), sp), four), 3);
            // (p1 + 2p0 + 2q0 + 2q1 + q2 + 4) >> 3
            r[6 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2w, _mm_add_epi16(sq, sq)), p1w), four), 3);
            // (p0 + q0 + q1 + q2 + 2) >> 2
            r[8 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(q2w, sq), two), 2);
            // (2q3 + 3q2 + q1 + q0 + p0 + 4) >> 3
            __m128i q3x2 = _mm_add_epi16(q3w, q3w), q2x3 = _mm_add_epi16(_mm_add_epi16(q2w, q2w), q2w);
            r[10 + h] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q3x2, q2x3), sq), four), 3);
        }
        __m128i full_p0 = narrow(r[0], r[1]), full_p1 = narrow(r[2], r[3]), full_p2 = narrow(r[4], r[5]);
        __m128i full_q0 = narrow(r[6], r[7]), full_q1 = narrow(r[8], r[9]), full_q2 = narrow(r[10], r[11]);
        // where the full form does not apply
        __m128i short_p0 = strong_short(P1, P0, Q1), short_q0 = strong_short(Q1, Q0, P1);
        out_p0 = select(p_full, full_p0, select(strong, short_p0, out_p0));
        out_p1 = select(p_full, full_p1, out_p1);
        out_p2 = select(p_full, full_p2, out_p2);
        out_q0 = select(q_full, full_q0, select(strong, short_q0, out_q0));
        out_q1 = select(q_full, full_q1, out_q1);
        out_q2 = select(q_full, full_q2, out_q2);
    }
    v[1] = out_p2;
    v[2] = out_p1;
    v[3] = out_p0;
    v[4] = out_q0;
    v[5] = out_q1;
    v[6] = out_q2;
}

// v[0..3] = p1 p0 q0 q1 of 16 chroma lines; p0 and q0 are rewritten.
H264_SSE2 void filter_chroma_lanes(__m128i v[4], const edge_params &e, const lane_controls &lc)
{
    __m128i p1 = v[0], p0 = v[1], q0 = v[2], q1 = v[3];
    __m128i alpha = _mm_set1_epi8((char)e.alpha), beta = _mm_set1_epi8((char)e.beta);
    __m128i normal, strong;
    if (!lanes_to_filter(p1, p0, q0, q1, alpha, beta, lc, &normal, &strong))
        return;
    halves P1 = widen(p1), P0 = widen(p0), Q0 = widen(q0), Q1 = widen(q1);
    if (_mm_movemask_epi8(normal)) {
        // chroma: tc = tc0 + 1
        halves TC0 = widen(lc.tc0);
        __m128i one = _mm_set1_epi16(1);
        __m128i d_lo = normal_delta(P1.lo, P0.lo, Q0.lo, Q1.lo, _mm_add_epi16(TC0.lo, one));
        __m128i d_hi = normal_delta(P1.hi, P0.hi, Q0.hi, Q1.hi, _mm_add_epi16(TC0.hi, one));
        p0 = select(normal, narrow(_mm_add_epi16(P0.lo, d_lo), _mm_add_epi16(P0.hi, d_hi)), p0);
        q0 = select(normal, narrow(_mm_sub_epi16(Q0.lo, d_lo), _mm_sub_epi16(Q0.hi, d_hi)), q0);
    }
    if (_mm_movemask_epi8(strong)) {
        p0 = select(strong, strong_short(P1, P0, Q1), p0);
        q0 = select(strong, strong_short(Q1, Q0, P1), q0);
    }
    v[1] = p0;
    v[2] = q0;
}

// 16 rows of 8 bytes (low halves of r) to 8 registers, c[k] holding byte k
// of every row.
H264_SSE2 inline void transpose_16x8(const __m128i r[16], __m128i c[8])
{
    __m128i a[8], b[8];
    for (int i = 0; i < 8; i++)
        a[i] = _mm_unpacklo_epi8(r[2 * i], r[2 * i + 1]);
    // b[2g + h]: 32-bit lane j = column 4h + j of rows 4g .. 4g+3
    for (int g = 0; g < 4; g++) {
        b[2 * g] = _mm_unpacklo_epi16(a[2 * g], a[2 * g + 1]);
        b[2 * g + 1] = _mm_unpackhi_epi16(a[2 * g], a[2 * g + 1]);
    }
    for (int h = 0; h < 2; h++) {
        __m128i lo0 = _mm_unpacklo_epi32(b[h], b[2 + h]);  // columns 4h, 4h+1 of rows 0..7
        __m128i hi0 = _mm_unpackhi_epi32(b[h], b[2 + h]);  // columns 4h+2, 4h+3 of rows 0..7
        __m128i lo1 = _mm_unpacklo_epi32(b[4 + h], b[6 + h]);  // the same of rows 8..15
        __m128i hi1 = _mm_unpackhi_epi32(b[4 + h], b[6 + h]);
        c[4 * h + 0] = _mm_unpacklo_epi64(lo0, lo1);
        c[4 * h + 1] = _mm_unpackhi_epi64(lo0, lo1);
        c[4 * h + 2] = _mm_unpacklo_epi64(hi0, hi1);
        c[4 * h + 3] = _mm_unpackhi_epi64(hi0, hi1);
    }
}

// The inverse: 8 registers of 16 bytes to 16 rows of 8 bytes (low halves).
H264_SSE2 inline void transpose_8x16(const __m128i c[8], __m128i r[16])
{
    __m128i a[8], b[8];
    // a[2i + h]: 16-bit lane j = columns 2i, 2i+1 of row 8h + j
    for (int i = 0; i < 4; i++) {
        a[2 * i] = _mm_unpacklo_epi8(c[2 * i], c[2 * i + 1]);
        a[2 * i + 1] = _mm_unpackhi_epi8(c[2 * i], c[2 * i + 1]);
    }
    // b[4h + q]: 32-bit lane j = columns 0..3 of row 8h + 4q + j; b[4h + 2 + q] columns 4..7
    for (int h = 0; h < 2; h++) {
        b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);
        b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);
        b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);
        b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
    }
    for (int h = 0; h < 2; h++)
        for (int q = 0; q < 2; q++) {
            __m128i lo = _mm_unpacklo_epi32(b[4 * h + q], b[4 * h + 2 + q]);
            __m128i hi = _mm_unpackhi_epi32(b[4 * h + q], b[4 * h + 2 + q]);
            int base = 8 * h + 4 * q;
            r[base + 0] = lo;
            r[base + 1] = _mm_unpackhi_epi64(lo, lo);
            r[base + 2] = hi;
            r[base + 3] = _mm_unpackhi_epi64(hi, hi);
        }
}

// origin points at the first q0 sample, as in the plain version.
H264_SSE2 void luma_vertical_edge(uint8_t *origin, int stride, uint32_t strengths, const edge_params &e)
{
    if ((strengths & 0xFFFFu) == 0)
        return;
    __m128i rows[16], v[8];
    for (int y = 0; y < 16; y++)
        rows[y] = _mm_loadl_epi64((const __m128i *)(origin + y * stride - 4));
    transpose_16x8(rows, v);
    filter_luma_lanes(v, e, luma_controls(strengths, e));
    transpose_8x16(v, rows);
    for (int y = 0; y < 16; y++)
        _mm_storel_epi64((__m128i *)(origin + y * stride - 4), rows[y]);
}

H264_SSE2 void luma_horizontal_edge(uint8_t *origin, int stride, uint32_t strengths, const edge_params &e)
{
    if ((strengths & 0xFFFFu) == 0)
        return;
    __m128i v[8];
    for (int k = 0; k < 8; k++)
        v[k] = _mm_loadu_si128((const __m128i *)(origin + (k - 4) * stride));
    filter_luma_lanes(v, e, luma_controls(strengths, e));
    for (int k = 1; k < 7; k++)
        _mm_storeu_si128((__m128i *)(origin + (k - 4) * stride), v[k]);
}

// Cb rows in lanes 0-7, Cr rows in lanes 8-15.
H264_SSE2 void chroma_vertical_edge(uint8_t *cb, int stride_cb, uint8_t *cr, int stride_cr, uint32_t strengths, const edge_params &e)
{
    if ((strengths & 0xFFFFu) == 0)
        return;
    __m128i rows[16], v[8];
    for (int y = 0; y < 8; y++) {
        rows[y] = _mm_loadl_epi64((const __m128i *)(cb + y * stride_cb - 4));
        rows[8 + y] = _mm_loadl_epi64((const __m128i *)(cr + y * stride_cr - 4));
    }
    transpose_16x8(rows, v);
    filter_chroma_lanes(v + 2, e, chroma_controls(strengths, e));
    transpose_8x16(v, rows);
    for (int y = 0; y < 8; y++) {
        _mm_storel_epi64((__m128i *)(cb + y * stride_cb - 4), rows[y]);
        _mm_storel_epi64((__m128i *)(cr + y * stride_cr - 4), rows[8 + y]);
    }
}

H264_SSE2 void chroma_horizontal_edge(uint8_t *cb, int stride_cb, uint8_t *cr, int stride_cr, uint32_t strengths, const edge_params &e)
{
    if ((strengths & 0xFFFFu) == 0)
        return;
    __m128i v[4];
    for (int k = 0; k < 4; k++)
        v[k] = _mm_unpacklo_epi64(_mm_loadl_epi64((const __m128i *)(cb + (k - 2) * stride_cb)),
                                  _mm_loadl_epi64((const __m128i *)(cr + (k - 2) * stride_cr)));
    filter_chroma_lanes(v, e, chroma_controls(strengths, e));
    for (int k = 1; k < 3; k++) {
        _mm_storel_epi64((__m128i *)(cb + (k - 2) * stride_cb), v[k]);
        _mm_storel_epi64((__m128i *)(cr + (k - 2) * stride_cr), _mm_unpackhi_epi64(v[k], v[k]));
    }
}

// The same record walk as the plain version, so the same edge order.
H264_SSE2 void filter_luma_record(const h264_deblock_context *c, const uint32_t *r)
{
    const h264_picture *pic = c->picture;
    const h264_edge_record_head head = h264_edge_record_read(c, r);
    int stride = pic->strides[0];
    uint8_t *mb = pic->planes[0] + head.row * 16 * stride + head.column * 16;
    h264_edge_record_walk(
        head, r, false,
        [&](int i, uint32_t strengths, const edge_params &e) { luma_vertical_edge(mb + 4 * i, stride, strengths, e); },
        [&](int i, uint32_t strengths, const edge_params &e) {
            luma_horizontal_edge(mb + 4 * i * stride, stride, strengths, e);
        });
}

// The two chroma planes never read each other's samples, so filtering them
// together gives what filtering Cb and then Cr does.
H264_SSE2 void filter_chroma_record(const h264_deblock_context *c, const uint32_t *r)
{
    const h264_picture *pic = c->picture;
    const h264_edge_record_head head = h264_edge_record_read(c, r);
    int stride_cb = pic->strides[1], stride_cr = pic->strides[2];
    uint8_t *cb = pic->planes[1] + head.row * 8 * stride_cb + head.column * 8;
    uint8_t *cr = pic->planes[2] + head.row * 8 * stride_cr + head.column * 8;
    h264_edge_record_walk(
        head, r, true,
        [&](int i, uint32_t strengths, const edge_params &e) {
            chroma_vertical_edge(cb + 4 * i, stride_cb, cr + 4 * i, stride_cr, strengths, e);
        },
        [&](int i, uint32_t strengths, const edge_params &e) {
            chroma_horizontal_edge(cb + 4 * i * stride_cb, stride_cb, cr + 4 * i * stride_cr, stride_cr, strengths, e);
        });
}

} // namespace

H264_SSE2 void h264_loop_filter_luma_sse2(const h264_deblock_context *context, const uint32_t *edges, int records)
{
    for (int i = 0; i < records; i++) {
        filter_luma_record(context, edges);
        edges += h264_edge_record_words(edges[1], 0);
    }
}

H264_SSE2 void h264_loop_filter_chroma_sse2(const h264_deblock_context *context, const uint32_t *edges, int records)
{
    for (int i = 0; i < records; i++) {
        filter_chroma_record(context, edges);
        edges += h264_edge_record_words(edges[1], 1);
    }
}
#endif
