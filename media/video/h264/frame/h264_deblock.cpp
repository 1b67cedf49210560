/*
 * Keeps, for every macroblock of the picture, what boundary strengths need, and filters the
 * reconstruction one whole macroblock row at a time. h264_deblock_attach installs the queue and
 * drop hooks on a slice. h264_deblock_queue records each written macroblock and first filters
 * every row before the one above it. h264_deblock_truncate pulls queued_end back on a rewind, and
 * h264_deblock_finish filters the rows still waiting. A filtered run builds edge records from
 * h264_deblock_strengths and the QPs, then hands them to the luma and chroma kernels.
 */
#include "media/video/h264/frame/h264_deblock.h"

#include <cstdlib>
#include <cstring>

#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_loop_filter.h"
#include "media/video/h264/common/h264_tables.h"

namespace {

bool vectors_differ(uint32_t a, uint32_t b)
{
    // Segments differ when the two blocks use different references, or when either vector
    // component differs by 4 or more.
    if (h264_mv_ref(a) != h264_mv_ref(b))
        return true;
    return abs(h264_mv_x(a) - h264_mv_x(b)) >= 4 || abs(h264_mv_y(a) - h264_mv_y(b)) >= 4;
}

// Strength of the segment between block p of mp and block q of mq.
int strength(const h264_deblock_mb_info *mp, int p, const h264_deblock_mb_info *mq, int q, bool mb_edge)
{
    // The tests run in order of precedence: intra beats coded coefficients, which beat vector
    // differences. So a coded block next to an intra one still gets 3 or 4.
    if (mp->intra || mq->intra)
        return mb_edge ? 4 : 3;
    if (((mp->coded >> p) & 1) || ((mq->coded >> q) & 1))
        return 2;
    return vectors_differ(mp->mv[p], mq->mv[q]) ? 1 : 0;
}

void queue_hook(void *user, const h264_mb_descriptor *mb) { h264_deblock_queue((h264_deblock_state *)user, mb); }
void drop_hook(void *user, int x, int y) { h264_deblock_truncate((h264_deblock_state *)user, x, y); }

int clip_qp(int qp) { return qp < 0 ? 0 : qp > 51 ? 51 : qp; }

} // namespace

void h264_deblock_strengths(const h264_deblock_mb_info *mb, const h264_deblock_mb_info *left,
                            const h264_deblock_mb_info *top, uint32_t words[4])
{
    for (int edge = 0; edge < 4; edge++) {
        uint32_t vertical = 0, horizontal = 0;
        for (int seg = 0; seg < 4; seg++) {
            // For example, with edge 1 and seg 2 the vertical segment pairs blocks 8 and 9 (q -
            // 1), and the horizontal one pairs blocks 2 and 6 (q - 4). On edge 0, p is the left
            // neighbour's right column or the top neighbour's bottom row. Without that neighbour
            // the segment stays 0.
            int q = edge + 4 * seg;  // vertical edge: column edge, row seg
            if (edge > 0)
                vertical |= (uint32_t)strength(mb, q - 1, mb, q, false) << (4 * seg);
            else if (left)
                vertical |= (uint32_t)strength(left, 3 + 4 * seg, mb, q, true) << (4 * seg);
            q = seg + 4 * edge;  // horizontal edge: row edge, column seg
            if (edge > 0)
                horizontal |= (uint32_t)strength(mb, q - 4, mb, q, false) << (4 * seg);
            else if (top)
                horizontal |= (uint32_t)strength(top, 12 + seg, mb, q, true) << (4 * seg);
        }
        words[edge] = vertical | (horizontal << 16);
    }
}

bool h264_deblock_init(h264_deblock_state *s, const h264_picture *picture, int mb_cols, int mb_rows,
                       int alpha_offset_div2, int beta_offset_div2)
{
    size_t need = (size_t)mb_cols * mb_rows;
    // Records are reallocated only when none exist or the picture grows, and a smaller picture
    // reuses them. calloc zeroes new records; reused ones keep old values until queue overwrites
    // them.
    if (!s->mbs || need > (size_t)s->mb_cols * s->mb_rows) {
        free(s->mbs);
        s->mbs = (h264_deblock_mb_info *)calloc(need, sizeof(h264_deblock_mb_info));
        if (!s->mbs) {
            s->mb_cols = s->mb_rows = 0;
            return false;
        }
    }
    s->picture = picture;
    s->mb_cols = mb_cols;
    s->mb_rows = mb_rows;
    s->alpha_offset_div2 = alpha_offset_div2;
    s->beta_offset_div2 = beta_offset_div2;
    s->chroma_qp_offset = 0;
    s->next_row = 0;
    s->queued_end = 0;
    s->slice = nullptr;
    s->filtered = 0;
    return true;
}

void h264_deblock_free(h264_deblock_state *s)
{
    free(s->mbs);
    s->mbs = nullptr;
    s->mb_cols = s->mb_rows = 0;
}

void h264_deblock_attach(h264_deblock_state *s, h264_encoder_slice *slice)
{
    s->slice = slice;
    slice->deblock_hooks.queue = queue_hook;
    slice->deblock_hooks.flush = nullptr;
    slice->deblock_hooks.drop_from = drop_hook;
    slice->deblock_hooks.user = s;
}

namespace {

// Edge records of macroblocks [first, first + count) of one row, filtered.
void filter_run(h264_deblock_state *s, int y, int first, int count)
{
    // A run is at most 32 macroblocks so its records fit these stack arrays: 6 luma words and 4
    // chroma words per macroblock.
    enum { RUN = 32 };
    uint32_t luma[RUN * 6];
    uint32_t chroma[RUN * 4];
    uint32_t *l = luma, *c = chroma;
    for (int x = first; x < first + count; x++) {
        const h264_deblock_mb_info *mb = &s->mbs[y * s->mb_cols + x];
        const h264_deblock_mb_info *left = x > 0 ? mb - 1 : nullptr;
        const h264_deblock_mb_info *top = y > 0 ? mb - s->mb_cols : nullptr;
        uint32_t words[4];
        h264_deblock_strengths(mb, left, top, words);
        // A missing neighbour takes the macroblock's own QP. Its edge strengths are 0 then, so the
        // value only fills the field.
        int qp_left = left ? left->qp : mb->qp, qp_top = top ? top->qp : mb->qp;
        uint32_t position = (uint32_t)y | ((uint32_t)x << 16);
        *l++ = position;
        *l++ = (uint32_t)mb->qp | ((uint32_t)qp_top << 8) | ((uint32_t)qp_left << 16) | (1u << 24) |
               H264_EDGE_INTERNAL_FLAG;
        for (int e = 0; e < 4; e++)
            *l++ = words[e];
        // Each side's chroma QP is its luma QP plus the offset, clipped to 0..51 and mapped
        // through h264_chroma_qp.
        int o = s->chroma_qp_offset;
        *c++ = position;
        *c++ = (uint32_t)h264_chroma_qp[clip_qp(mb->qp + o)] | ((uint32_t)h264_chroma_qp[clip_qp(qp_top + o)] << 8) |
               ((uint32_t)h264_chroma_qp[clip_qp(qp_left + o)] << 16) | (1u << 24) | H264_EDGE_INTERNAL_FLAG;
        // chroma edges 0 and 4 lie on luma edges 0 and 8, segment for segment
        *c++ = words[0];
        *c++ = words[2];
    }
    h264_deblock_context context{};
    context.picture = s->picture;
    // The div2 offsets are doubled, so an alpha_offset_div2 of -1 gives a filter offset of -2.
    context.filter_offset_a = 2 * s->alpha_offset_div2;
    context.filter_offset_b = 2 * s->beta_offset_div2;
    context.chroma_qp_offset = s->chroma_qp_offset;
    const h264_kernels *k = h264_kernels_get();
    k->loop_filter_luma(&context, luma, count);
    k->loop_filter_chroma(&context, chroma, count);
    s->filtered += count;
}

void filter_rows_before(h264_deblock_state *s, int end_row)
{
    // Rows are filtered whole, left to right in runs of 32; a row of 45 macroblocks goes as 32,
    // then 13.
    for (; s->next_row < end_row; s->next_row++)
        for (int x = 0; x < s->mb_cols; x += 32)
            filter_run(s, s->next_row, x, s->mb_cols - x < 32 ? s->mb_cols - x : 32);
}

} // namespace

void h264_deblock_queue(h264_deblock_state *s, const h264_mb_descriptor *d)
{
    const h264_encoder_slice *slice = s->slice;
    int x = d->mb_x, y = d->mb_y;
    if (!slice || x >= s->mb_cols || y >= s->mb_rows)
        return;
    // the row two above is complete, and so is the row it is predicted into
    filter_rows_before(s, y - 1);
    h264_deblock_mb_info *info = &s->mbs[y * s->mb_cols + x];
    // the QP the decoder derives: the one after the macroblock in the
    // entropy coder's neighbour record (unchanged when no mb_qp_delta)
    uint32_t flags = slice->cabac ? slice->cabac_records[1][x].flags : slice->cavlc_words[1][x] >> 16;
    info->qp = (uint8_t)((flags >> H264_MBF_QP_SHIFT) & 63);
    info->intra = d->type == H264_MB_I4X4 || d->type == H264_MB_I16X16;
    info->coded = d->nonzero_mask;
    for (int by = 0; by < 4; by++)
        for (int bx = 0; bx < 4; bx++)
            info->mv[4 * by + bx] = info->intra ? H264_MV_INTRA : slice->mv_rows[1 + by][4 * x + bx] & 0x0FFFFFFFu;
    s->queued_end = y * s->mb_cols + x + 1;
}

void h264_deblock_truncate(h264_deblock_state *s, int mb_x, int mb_y)
{
    int from = mb_y * s->mb_cols + mb_x;
    if (s->queued_end > from)
        s->queued_end = from;
}

void h264_deblock_finish(h264_deblock_state *s)
{
    // Nothing is filtered unless every macroblock was queued, so an abandoned picture keeps its
    // last rows unfiltered.
    if (s->mbs && s->queued_end == s->mb_cols * s->mb_rows)
        filter_rows_before(s, s->mb_rows);
}
