/*
 * Chooses and codes Intra 4x4 luma as a challenger to the decision already in d. The 16 blocks are
 * handled in decoding order. For each block, up to nine predictions are priced by SAD plus a mode
 * cost, and the winner is coded and reconstructed in place, so later blocks predict from
 * reconstructed samples. Each chosen mode goes straight into the slice's intra_modes rows, where
 * predicted_mode reads it for later blocks. On a loss those rows are restored and 0 returned; on a
 * win a descriptor is appended and d is overwritten.
 */
#include <climits>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_reconstruct.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/analysis/h264_transform.h"
#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"

// Intra 4x4 search, block by block in decoding order: each block's residual
// is coded and reconstructed before the next block is predicted from it.
// The search gives up as soon as the running cost reaches the choice it
// competes with.

namespace {

// Most probable mode: the smaller of the left (a) and upper (b) modes, or DC when either neighbour
// is unavailable by in-macroblock position and flags. Row 1+by of intra_modes is this macroblock's
// row by and row 0 the row above, so for by 0 the upper read lands in row 0.
int predicted_mode(const h264_encoder_slice *s, int mb_x, uint32_t flags, int block)
{
    int bx = h264_block4x4_x[block], by = h264_block4x4_y[block];
    bool has_a = bx > 0 || (flags & H264_MBF_LEFT), has_b = by > 0 || (flags & H264_MBF_UP);
    if (!has_a || !has_b)
        return H264_I4_DC;
    int a = s->intra_modes[1 + by][4 * mb_x + bx - 1];
    int b = s->intra_modes[by][4 * mb_x + bx];
    a = a < 0 ? H264_I4_DC : a;  // a macroblock that is not Intra 4x4 counts as DC
    b = b < 0 ? H264_I4_DC : b;
    return a < b ? a : b;
}

} // namespace

int h264_encoder_search_i4(h264_encoder_slice *s, h264_mb_decision *d)
{
    const h264_kernels *k = h264_kernels_get();
    const h264_search_kernels *sk = h264_search_kernels_get();
    // Three quarters of the no-residual threshold, e.g. 100 gives 75. A SAD below it ends the mode
    // loop, and a winner below it is coded with no residual.
    const int threshold = (s->no_residual_threshold * 48) / 64;
    const int rs = s->recon->strides[0], ss = s->src_luma_stride;
    const int x = d->mb_x;
    const uint32_t neighbours = d->flags & 15;
    const int qbits = 15 + s->qp_div6;
    const int offset = h264_intra_offset(qbits);
    // Kept so a losing search can put this macroblock's mode rows back.
    int8_t saved_modes[4][4];
    for (int r = 0; r < 4; r++)
        memcpy(saved_modes[r], &s->intra_modes[1 + r][4 * x], 4);

    uint16_t entries[16][16];
    uint8_t counts[16], modes[16];
    uint16_t cbp = 0, mask = 0;
    int total = 0;
    for (int b = 0; b < 16; b++) {
        int bx = h264_block4x4_x[b], by = h264_block4x4_y[b];
        uint32_t available = h264_block4x4_availability(b, neighbours);
        int pred = predicted_mode(s, x, d->flags, b);
        uint8_t *dst = s->recon_luma + 4 * by * rs + 4 * bx;
        const uint8_t *src = s->src_luma + 4 * by * ss + 4 * bx;
        int best = pred, best_cost = INT_MAX, best_sad = INT_MAX;
        for (int c = 0; c < 9; c++) {
            // Once five positions of the order have passed and the predicted mode still leads, the
            // remaining modes are not tried.
            if (c >= 5 && best == pred && best_cost != INT_MAX)
                break;
            // Predicted mode first, then the rest ascending while skipping it: with pred 2, c 1..8
            // gives 0, 1, 3, 4, ..., 8, so each mode comes once.
            int mode = c == 0 ? pred : (c - 1 < pred ? c - 1 : c);
            if ((h264_intra4x4_needs[mode] & available) != h264_intra4x4_needs[mode])
                continue;
            k->intra4x4_predict(dst, rs, mode, (available & H264_NEIGHBOUR_LEFT) != 0,
                                (available & H264_NEIGHBOUR_UP) != 0, (available & H264_NEIGHBOUR_UP_LEFT) != 0,
                                (available & H264_NEIGHBOUR_UP_RIGHT) != 0);
            int sad = (int)sk->sad4x4(src, ss, dst, rs);
            // Side cost is rounded lambda/256 times 3 for the predicted mode or 6 otherwise;
            // lambda 512 gives 6 or 12.
            int cost = sad + (((mode == pred ? 3 : 6) * s->lambda + 128) >> 8);
            if (cost < best_cost) {
                best_cost = cost;
                best = mode;
                best_sad = sad;
            }
            if (sad < threshold)
                break;
        }
        total += best_cost;
        // Checked after every block, so a loss stops the search before the remaining blocks are
        // coded.
        if (total >= d->chosen_cost) {
            for (int r = 0; r < 4; r++)
                memcpy(&s->intra_modes[1 + r][4 * x], saved_modes[r], 4);
            return 0;
        }
        // dst still holds the last tried mode's prediction, so the winner is predicted again
        // before its residual is taken.
        int err = k->intra4x4_predict(dst, rs, best, (available & H264_NEIGHBOUR_LEFT) != 0,
                                      (available & H264_NEIGHBOUR_UP) != 0, (available & H264_NEIGHBOUR_UP_LEFT) != 0,
                                      (available & H264_NEIGHBOUR_UP_RIGHT) != 0);
        wq_media_assert(err == 0, "err==0");
        counts[b] = 0;
        if (best_sad >= threshold) {
            int16_t c[16];
            h264_residual_4x4(src, ss, dst, rs, c);
            h264_forward_transform_4x4(c);
            if (h264_quantise_4x4(c, s->qp_mod6, qbits, offset, 0)) {
                int unused = 0;
                counts[b] = (uint8_t)h264_extract_entries(c, 0, entries[b], &unused);
                h264_reconstruct_luma_block(dst, rs, entries[b], counts[b], s->qp);
                // mask uses the raster position bx+4*by. cbp uses the 8x8 group, since each four
                // consecutive decoding-order blocks share one; block 6 sets cbp bit 1.
                mask |= (uint16_t)(1u << (bx + 4 * by));
                cbp |= (uint16_t)(1u << (b >> 2));
            }
        }
        s->intra_modes[1 + by][4 * x + bx] = (int8_t)best;
        // 255 marks the predicted mode; modes above pred drop by one, e.g. pred 3 and best 5 give
        // 4.
        modes[b] = (uint8_t)(best == pred ? 255 : best < pred ? best : best - 1);
    }
    int n = 0;
    for (int b = 0; b < 16; b++)
        n += counts[b];
    h264_mb_i4x4 *out = (h264_mb_i4x4 *)h264_encoder_append_descriptor(s, H264_MB_I4X4, n);
    out->base.mb_x = (uint8_t)d->mb_x;
    out->base.mb_y = (uint8_t)d->mb_y;
    out->base.flags = d->flags;
    out->base.cbp = cbp;
    out->base.nonzero_mask = mask;
    out->chroma_mode = H264_CHROMA_DC;
    memcpy(out->modes, modes, 16);
    uint16_t *e = h264_mb_descriptor_entries(&out->base);
    n = 0;
    for (int b = 0; b < 16; b++) {
        out->base.luma_counts[b] = counts[b];
        // All blocks' entries are packed back to back in block order, two bytes each.
        memcpy(e + n, entries[b], 2u * counts[b]);
        n += counts[b];
    }
    out->base.luma_entries = (uint16_t)n;
    d->type = H264_MB_I4X4;
    d->chosen_cost = total;
    d->luma_cbp = cbp;
    d->nonzero_mask = mask;
    h264_mv_store_all(s, x, H264_MV_INTRA);
    return 1;
}
