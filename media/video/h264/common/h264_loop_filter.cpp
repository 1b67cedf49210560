/*
 * Applies the H.264 deblocking filter in place to a picture, driven by a packed list of
 * per-macroblock edge records. h264_edge_record_read decodes each record into a position and
 * per-edge thresholds, and h264_edge_record_walk visits its edges in filter order. Each edge is
 * split into four segments of 4 luma or 2 chroma lines, and every line is filtered across the edge
 * with the normal (bS 1..3) or strong (bS 4) rules. A single chroma record drives both chroma
 * planes.
 */
#include "media/video/h264/common/h264_loop_filter.h"

#include <cstdlib>

// Indexed by indexA for alpha and indexB for beta, in 0..51. Below 16, alpha is 0, so
// filter_line's strict test |p0 - q0| < alpha fails and no line changes.
const uint8_t h264_deblock_alpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   4,   4,   5,   6,   7,   8,   9,   10, 12, 13,
    15, 17, 20, 22, 25, 28, 32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255,
};
const uint8_t h264_deblock_beta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18,
};
const uint8_t h264_deblock_tc0[52][3] = {
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},   {0, 0, 1},   {0, 0, 1},   {0, 0, 1},    {0, 0, 1},    {0, 1, 1},    {0, 1, 1},   {1, 1, 1},
    {1, 1, 1},   {1, 1, 1},   {1, 1, 1},   {1, 1, 2},    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},
    {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},    {2, 3, 4},    {3, 3, 5},    {3, 4, 6},   {3, 4, 6},
    {4, 5, 7},   {4, 5, 8},   {4, 6, 9},   {5, 7, 10},   {6, 8, 11},   {6, 8, 13},   {7, 10, 14}, {8, 11, 16},
    {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25},
};

namespace {

inline int clip3(int lo, int hi, int v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

inline uint8_t clip_pixel(int v)
{
    return (uint8_t)clip3(0, 255, v);
}

using edge_params = h264_deblock_edge;

// Filters one line across an edge. pix points at q0; step moves across the
// edge (1 for vertical edges, the stride for horizontal ones).
void filter_line(uint8_t *pix, int step, int bs, const edge_params &e, bool chroma)
{
    int p0 = pix[-step], p1 = pix[-2 * step], q0 = pix[0], q1 = pix[step];
    if (!(abs(p0 - q0) < e.alpha && abs(p1 - p0) < e.beta && abs(q1 - q0) < e.beta))
        return;
    // Example at index 30 (alpha 25, beta 8, tC0 row {1, 1, 2}) with bS 2, p2 = p1 = p0 = 100 and
    // q0 = q1 = q2 = 110. Here tC0 = 1, both sides are smooth so tC = 3, and delta = (40 - 10 + 4)
    // >> 3 = 4 is clipped to 3, giving p0 103 and q0 107. p1 then becomes 101 and q1 becomes 109.
    if (bs < 4) {
        int tc0 = h264_deblock_tc0[e.index_a][bs - 1];
        if (chroma) {
            // Chroma moves only p0 and q0, with tC = tC0 + 1.
            int tc = tc0 + 1;
            int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
            pix[-step] = clip_pixel(p0 + delta);
            pix[0] = clip_pixel(q0 - delta);
            return;
        }
        int p2 = pix[-3 * step], q2 = pix[2 * step];
        int ap = abs(p2 - p0), aq = abs(q2 - q0);
        // Each smooth side widens tC by one, and later lets that side's p1 or q1 move by at most
        // tC0.
        int tc = tc0 + (ap < e.beta) + (aq < e.beta);
        int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        pix[-step] = clip_pixel(p0 + delta);
        pix[0] = clip_pixel(q0 - delta);
        if (ap < e.beta)
            pix[-2 * step] = (uint8_t)(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
        if (aq < e.beta)
            pix[step] = (uint8_t)(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
        return;
    }
    if (chroma) {
        pix[-step] = (uint8_t)((2 * p1 + p0 + q1 + 2) >> 2);
        pix[0] = (uint8_t)((2 * q1 + q0 + p1 + 2) >> 2);
        return;
    }
    int p2 = pix[-3 * step], q2 = pix[2 * step], p3 = pix[-4 * step], q3 = pix[3 * step];
    int ap = abs(p2 - p0), aq = abs(q2 - q0);
    // The strong filter rewrites three samples on a side only when that side is smooth and the
    // step across the edge is below alpha / 4 + 2 (8 for alpha 25). Otherwise only p0 or q0 gets a
    // three-tap filter.
    bool small_gap = abs(p0 - q0) < ((e.alpha >> 2) + 2);
    if (ap < e.beta && small_gap) {
        pix[-step] = (uint8_t)((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        pix[-2 * step] = (uint8_t)((p2 + p1 + p0 + q0 + 2) >> 2);
        pix[-3 * step] = (uint8_t)((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        pix[-step] = (uint8_t)((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < e.beta && small_gap) {
        pix[0] = (uint8_t)((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        pix[step] = (uint8_t)((p0 + q0 + q1 + q2 + 2) >> 2);
        pix[2 * step] = (uint8_t)((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        pix[0] = (uint8_t)((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// Filters one edge of length 16 (luma) or 8 (chroma) samples. origin points
// at the first q0 sample; along moves along the edge, across over it.
void filter_edge(uint8_t *origin, int along, int across, uint32_t strengths, const edge_params &e, bool chroma)
{
    // Only the low 16 bits hold the four 4-bit strengths; the walk passes horizontal halves
    // already shifted down.
    if ((strengths & 0xFFFFu) == 0)
        return;
    int lines_per_segment = chroma ? 2 : 4;
    for (int segment = 0; segment < 4; segment++) {
        int bs = (int)((strengths >> (4 * segment)) & 0xF);
        if (bs == 0)
            continue;
        // Nibble values above 4 are filtered as strength 4.
        if (bs > 4)
            bs = 4;
        for (int k = 0; k < lines_per_segment; k++)
            filter_line(origin + (segment * lines_per_segment + k) * along, across, bs, e, chroma);
    }
}

// The record's edges in one plane: luma (plane 0, 16x16 macroblocks) or
// one chroma plane (8x8). Chroma is a template argument so each filter
// keeps its constant flag in the per-line code.
template <bool chroma>
void filter_record_plane(const h264_picture *pic, const h264_edge_record_head &head, const uint32_t *r, int plane)
{
    const int size = chroma ? 8 : 16;
    const int stride = pic->strides[plane];
    uint8_t *mb = pic->planes[plane] + head.row * size * stride + head.column * size;
    h264_edge_record_walk(
        head, r, chroma,
        [&](int i, uint32_t strengths, const edge_params &e) {
            // Vertical edge i lies 4 * i samples right of the macroblock's left edge. Its lines
            // run down (along = stride) and filtering crosses sideways (across = 1), so chroma's
            // internal edge i = 1 is its edge 4. Horizontal edges swap the two steps and move down
            // 4 * i rows.
            filter_edge(mb + 4 * i, stride, 1, strengths, e, chroma);
        },
        [&](int i, uint32_t strengths, const edge_params &e) {
            filter_edge(mb + 4 * i * stride, 1, stride, strengths, e, chroma);
        });
}

void filter_luma_record(const h264_deblock_context *c, const uint32_t *r)
{
    filter_record_plane<false>(c->picture, h264_edge_record_read(c, r), r, 0);
}

void filter_chroma_record(const h264_deblock_context *c, const uint32_t *r)
{
    // The head is read once and reused for both Cb and Cr, whose records carry chroma QPs.
    const h264_edge_record_head head = h264_edge_record_read(c, r);
    for (int plane = 1; plane <= 2; plane++)
        filter_record_plane<true>(c->picture, head, r, plane);
}

} // namespace

h264_deblock_edge h264_deblock_edge_for(const h264_deblock_context *context, int qp_av)
{
    h264_deblock_edge edge;
    // index_a also selects the tC0 row. For example, qp_av 30 with filter_offset_a -2 gives index
    // 28 and alpha 20.
    edge.index_a = clip3(0, 51, qp_av + context->filter_offset_a);
    int index_b = clip3(0, 51, qp_av + context->filter_offset_b);
    edge.alpha = h264_deblock_alpha[edge.index_a];
    edge.beta = h264_deblock_beta[index_b];
    return edge;
}

h264_edge_record_head h264_edge_record_read(const h264_deblock_context *context, const uint32_t *record)
{
    h264_edge_record_head head;
    head.row = (int)(record[0] & 0xFFFFu);
    head.column = (int)(record[0] >> 16);
    int qp = (int)(record[1] & 0xFF), qp_top = (int)((record[1] >> 8) & 0xFF);
    int qp_left = (int)((record[1] >> 16) & 0xFF);
    head.internal = (record[1] & H264_EDGE_INTERNAL_FLAG) != 0;
    // Edges shared with a neighbour take the rounded average QP, so 30 and 33 give 32. Internal
    // edges use the macroblock's own QP.
    head.left = h264_deblock_edge_for(context, (qp + qp_left + 1) >> 1);
    head.top = h264_deblock_edge_for(context, (qp + qp_top + 1) >> 1);
    head.inner = h264_deblock_edge_for(context, qp);
    return head;
}

void h264_loop_filter_luma_c(const h264_deblock_context *context, const uint32_t *edges, int records)
{
    for (int i = 0; i < records; i++) {
        filter_luma_record(context, edges);
        // Records sit back to back, so the next one starts after this one's length: 3 or 6 words
        // for luma, 3 or 4 for chroma.
        edges += h264_edge_record_words(edges[1], 0);
    }
}

void h264_loop_filter_chroma_c(const h264_deblock_context *context, const uint32_t *edges, int records)
{
    for (int i = 0; i < records; i++) {
        filter_chroma_record(context, edges);
        edges += h264_edge_record_words(edges[1], 1);
    }
}
