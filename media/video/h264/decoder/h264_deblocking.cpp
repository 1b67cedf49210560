// The loop filter of a finished picture (clause 8.7): boundary strengths
// from the macroblock states, edge records for the codec's edge filters,
// macroblocks in raster order. The picture is filtered once all its slices
// are in, so intra prediction always saw unfiltered neighbours.

#include <cstdlib>

#include "media/video/h264/common/h264_loop_filter.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"

namespace {

// Maps a raster 4x4 index (row index>>2, column index&3) to its 8x8 quadrant: index 11 is row 2,
// column 3, giving (1<<1)|1 = 3.
inline int quarter_of(int index)
{
    return ((index >> 3) << 1) | ((index & 3) >> 1);
}

// Returns 4 for an intra block on a macroblock edge and 3 for one inside a macroblock. Otherwise
// it returns 2 when either side has its nonzero bit set, and 1 when the quadrants' ref_serial
// values differ or either motion vector component differs by 4 or more; all other cases give 0.
uint32_t strength(const h264_mb_state *p, int pi, const h264_mb_state *q, int qi, bool mb_edge)
{
    if (p->intra || q->intra)
        return mb_edge ? 4 : 3;
    if (((p->nonzero >> pi) & 1) || ((q->nonzero >> qi) & 1))
        return 2;
    if (p->ref_serial[quarter_of(pi)] != q->ref_serial[quarter_of(qi)])
        return 1;
    if (abs(p->mv[pi][0] - q->mv[qi][0]) >= 4 || abs(p->mv[pi][1] - q->mv[qi][1]) >= 4)
        return 1;
    return 0;
}

} // namespace

// Macroblocks with slice < 0 are skipped, as are those whose slice has disable_idc 1. A left or
// top neighbour is dropped when it has no slice, or when disable_idc is 2 and it lies in another
// slice, so its edge gets no strength. words[e] packs 4 bits per segment, with vertical edge e in
// the low half and horizontal edge e in the high half. A macroblock whose strengths are all zero
// is not filtered.
void h264_deblock_picture(h264_decoder *dec, h264_frame *f)
{
    const h264_kernels *k = dec->kernels;
    int w = f->width_in_mbs;
    for (int addr = 0; addr < w * f->height_in_mbs; addr++) {
        const h264_mb_state *m = &f->mbs[(size_t)addr];
        if (m->slice < 0)
            continue;
        const h264_slice_filter &filter = f->slice_filters[(size_t)m->slice];
        if (filter.disable_idc == 1)
            continue;
        int mb_x = addr % w, mb_y = addr / w;
        const h264_mb_state *left = mb_x > 0 ? &f->mbs[(size_t)addr - 1] : nullptr;
        const h264_mb_state *top = mb_y > 0 ? &f->mbs[(size_t)(addr - w)] : nullptr;
        if (left && (left->slice < 0 || (filter.disable_idc == 2 && left->slice != m->slice)))
            left = nullptr;
        if (top && (top->slice < 0 || (filter.disable_idc == 2 && top->slice != m->slice)))
            top = nullptr;
        uint32_t words[4] = {0, 0, 0, 0};
        for (int e = 0; e < 4; e++) {
            uint32_t vertical = 0, horizontal = 0;
            for (int s = 0; s < 4; s++) {
                int q = s * 4 + e;
                if (e > 0)
                    vertical |= strength(m, q - 1, m, q, false) << (4 * s);
                else if (left)
                    vertical |= strength(left, s * 4 + 3, m, q, true) << (4 * s);
                q = e * 4 + s;
                if (e > 0)
                    horizontal |= strength(m, q - 4, m, q, false) << (4 * s);
                else if (top)
                    horizontal |= strength(top, 12 + s, m, q, true) << (4 * s);
            }
            words[e] = vertical | (horizontal << 16);
        }
        if (!words[0] && !words[1] && !words[2] && !words[3])
            continue;
        h264_deblock_context context;
        context.picture = &f->recon->view;
        context.filter_offset_a = filter.alpha_offset;
        context.filter_offset_b = filter.beta_offset;
        context.chroma_qp_offset = filter.chroma_qp_offset;
        uint32_t record[6];
        record[0] = (uint32_t)mb_y | ((uint32_t)mb_x << 16);
        // The current, top and left qp values are packed one per byte; a missing neighbour
        // contributes 0.
        record[1] = (uint32_t)m->qp | ((uint32_t)(top ? top->qp : 0) << 8) | ((uint32_t)(left ? left->qp : 0) << 16) |
                    H264_EDGE_INTERNAL_FLAG;
        for (int e = 0; e < 4; e++)
            record[2 + e] = words[e];
        k->loop_filter_luma(&context, record, 1);
        record[1] = (uint32_t)m->qpc | ((uint32_t)(top ? top->qpc : 0) << 8) |
                    ((uint32_t)(left ? left->qpc : 0) << 16) | H264_EDGE_INTERNAL_FLAG;
        // Chroma is given only edges 0 and 2 of the strength words.
        record[2] = words[0];
        record[3] = words[2];
        k->loop_filter_chroma(&context, record, 1);
    }
}
