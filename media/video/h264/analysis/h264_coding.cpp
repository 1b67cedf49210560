/*
 * Codes the luma of one decided macroblock: prediction into the reconstruction, a gated residual,
 * a descriptor sized for its entries, and reconstruction from those entries.
 * h264_encoder_set_mb_pointers must run first, since the coders work through s->recon_luma.
 * LumaResult holds the entries until their count is known, because the descriptor is allocated
 * with that size. Each coder also updates the vector store and the intra mode rows that later
 * macroblocks predict from.
 */
#include "media/video/h264/analysis/h264_coding.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/analysis/h264_motion_search.h"
#include "media/video/h264/analysis/h264_reconstruct.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/analysis/h264_transform.h"
#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/macroblock/h264_mv_prediction.h"
#include "media/video/h264/macroblock/h264_source_mb.h"

namespace {

int recon_row(const h264_encoder_slice *s, int mb_y)
{
    return s->discardable ? 0 : mb_y;
}

// Luma entries of a 4x4-transform macroblock before its descriptor exists.
struct LumaResult {
    // Entries and counts are stored per 4x4 block in the quadrant order of h264_block4x4_x and
    // h264_block4x4_y.
    uint16_t entries[16][16];
    uint8_t counts[16];
    // One bit per 8x8 quadrant kept.
    uint16_t cbp;
    // One bit per block with entries, in raster order: the block at x 1, y 2 sets bit 9.
    uint16_t nonzero_mask;
    int total;
};

// Steps 2 to 4 of inter luma coding: the gated residual against the
// prediction in the reconstruction, elimination per 8x8 block and per
// macroblock.
void code_inter_luma(h264_encoder_slice *s, LumaResult *r, int gated)
{
    // Cleared first so an ungated call returns an empty result and untouched blocks keep count 0.
    memset(r, 0, sizeof(*r));
    if (!gated)
        return;
    const int stride = s->recon->strides[0];
    uint32_t sads[16];
    // One SAD per 4x4 block of the source against the prediction already in the reconstruction.
    h264_sad16x16_blocks(s->src_luma, s->src_luma_stride, s->recon_luma, stride, sads);
    const int qbits = 15 + s->qp_div6;
    const int offset = h264_inter_offset(qbits);
    for (int q = 0; q < 4; q++) {
        int cost = 0, entries = 0;
        uint8_t counts[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; i++) {
            int block = 4 * q + i;
            if ((int)sads[block] < s->no_residual_threshold)
                continue;
            int bx = 4 * h264_block4x4_x[block], by = 4 * h264_block4x4_y[block];
            int16_t c[16];
            h264_residual_4x4(s->src_luma + by * s->src_luma_stride + bx, s->src_luma_stride,
                              s->recon_luma + by * stride + bx, stride, c);
            h264_forward_transform_4x4(c);
            if (!h264_quantise_4x4(c, s->qp_mod6, qbits, offset, 0))
                continue;
            counts[i] = (uint8_t)h264_extract_entries(c, 0, r->entries[block], &cost);
            entries += counts[i];
        }
        // Counts reach r only for a kept quadrant, so the entries of a dropped quadrant stay
        // unread.
        if (!entries || cost < 5)
            continue;  // nothing, or too cheap to be worth its bits
        r->cbp |= (uint16_t)(1u << q);
        r->total += cost;
        for (int i = 0; i < 4; i++) {
            int block = 4 * q + i;
            r->counts[block] = counts[i];
            if (counts[i])
                r->nonzero_mask |= (uint16_t)(1u << (h264_block4x4_x[block] + 4 * h264_block4x4_y[block]));
        }
    }
    // A residual costing 5 or less in total is dropped entirely.
    if (r->total <= 5) {
        memset(r->counts, 0, sizeof(r->counts));
        r->cbp = 0;
        r->nonzero_mask = 0;
    }
}

int luma_entry_count(const LumaResult &r)
{
    int n = 0;
    for (int b = 0; b < 16; b++)
        n += r.counts[b];
    return n;
}

void fill_luma(h264_mb_descriptor *d, const LumaResult &r)
{
    // Entries of all blocks are packed back to back after the fixed part; the per-block counts
    // mark their boundaries.
    uint16_t *out = h264_mb_descriptor_entries(d);
    int n = 0;
    for (int b = 0; b < 16; b++) {
        d->luma_counts[b] = r.counts[b];
        memcpy(out + n, r.entries[b], 2u * r.counts[b]);
        n += r.counts[b];
    }
    d->luma_entries = (uint16_t)n;
    d->cbp = r.cbp;
    d->nonzero_mask = r.nonzero_mask;
}

} // namespace

void h264_encoder_set_mb_pointers(h264_encoder_slice *s, int mb_x, int mb_y)
{
    h264_picture *p = s->recon;
    int row = recon_row(s, mb_y);
    s->recon_luma = p->planes[0] + 16 * row * p->strides[0] + 16 * mb_x;
    s->recon_cb = p->planes[1] + 8 * row * p->strides[1] + 8 * mb_x;
    s->recon_cr = p->planes[2] + 8 * row * p->strides[2] + 8 * mb_x;
    h264_encoder_set_mv_window(s, mb_x, mb_y);
}

h264_mb_descriptor *h264_encoder_append_descriptor(h264_encoder_slice *s, int type, int luma_entries)
{
    // Two bytes per entry follow the fixed part for the type.
    size_t size = h264_mb_descriptor_fixed_size(type) + 2u * (size_t)luma_entries;
    wq_media_assert(s->descriptor_mem_luma_used + size < s->descriptor_mem_luma_total,
                    "slice->descriptor_mem_luma_used<slice->descriptor_mem_luma_total");
    h264_mb_descriptor *d = (h264_mb_descriptor *)(s->descriptor_mem_luma + s->descriptor_mem_luma_used);
    // Zeroed so fields a coder leaves unset read as 0.
    memset(d, 0, size);
    d->type = (uint8_t)type;
    s->descriptor_mem_luma_used += (uint32_t)size;
    return d;
}

void h264_encoder_code_p16x16(h264_encoder_slice *s, const h264_mb_decision *dec)
{
    // The vector is the one in the window: it is what the decoder sees
    // (prediction plus difference) and what the reconstruction uses.
    uint32_t v = h264_encoder_clamp_to_window(s, dec->best_mv);
    const h264_picture *refs[1] = {s->reference};
    h264_kernels_get()->mc_luma(refs, 1, 16 * dec->mb_x, 16 * dec->mb_y, v, s->recon_luma, s->recon->strides[0], 16,
                                16);
    LumaResult r;
    // There is no residual when the skip is forced or the chosen SAD is below the threshold; the
    // motion-compensated prediction then stands.
    code_inter_luma(s, &r, !dec->forced_skip && dec->chosen_sad >= s->no_residual_threshold);
    // Appended only after luma coding, because its size depends on the entry count.
    h264_mb_inter *d = (h264_mb_inter *)h264_encoder_append_descriptor(s, H264_MB_P16X16, luma_entry_count(r));
    d->base.mb_x = (uint8_t)dec->mb_x;
    d->base.mb_y = (uint8_t)dec->mb_y;
    d->base.flags = dec->flags;
    fill_luma(&d->base, r);
    h264_reconstruct_luma(s->recon_luma, s->recon->strides[0], &d->base, s->qp);
    d->partitions = 1;
    d->mvd_x[0] = (int16_t)(h264_mv_x(v) - h264_mv_x(dec->mv_prediction));
    d->mvd_y[0] = (int16_t)(h264_mv_y(v) - h264_mv_y(dec->mv_prediction));
    h264_mb_inter_set_mv(d, 0, v);
    bool no_luma = r.cbp == 0;
    // Skip-equivalent means no luma residual and a vector equal to pskip_mv with its top four bits
    // cleared.
    d->skip_equivalent = no_luma && v == (dec->pskip_mv & 0x0FFFFFFFu);
    d->forced_skip = dec->forced_skip;
    d->zero_vector = no_luma && v == 0;
    h264_mv_store_all(s, dec->mb_x, v);
    // Marks this macroblock's four columns in rows 1 to 4 as DC, the mode H.264 assumes for a
    // neighbour that is not Intra 4x4.
    for (int row = 1; row < 5; row++)
        memset(&s->intra_modes[row][4 * dec->mb_x], H264_I4_DC, 4);
}

void h264_encoder_code_partitions(h264_encoder_slice *s, const h264_mb_decision *dec)
{
    const h264_partition_geometry &g = h264_partition_geometries[dec->type];
    const h264_picture *refs[1] = {s->reference};
    const int stride = s->recon->strides[0];
    uint32_t mvs[4];
    for (int p = 0; p < g.count; p++) {
        const h264_partition &pp = g.parts[p];
        // Each partition's vector is clamped to the window, and its prediction is written at its
        // offset inside the macroblock.
        mvs[p] = h264_encoder_clamp_to_window(s, dec->partition_mvs[p]);
        h264_kernels_get()->mc_luma(refs, 1, 16 * dec->mb_x + pp.x, 16 * dec->mb_y + pp.y, mvs[p],
                                    s->recon_luma + pp.y * stride + pp.x, stride, pp.width, pp.height);
    }
    LumaResult r;
    // Partitions are gated only by forced skip, not by the SAD.
    code_inter_luma(s, &r, !dec->forced_skip);
    h264_mb_inter *d = (h264_mb_inter *)h264_encoder_append_descriptor(s, dec->type, luma_entry_count(r));
    d->base.mb_x = (uint8_t)dec->mb_x;
    d->base.mb_y = (uint8_t)dec->mb_y;
    d->base.flags = dec->flags;
    fill_luma(&d->base, r);
    h264_reconstruct_luma(s->recon_luma, stride, &d->base, s->qp);
    d->partitions = g.count;
    for (int p = 0; p < g.count; p++) {
        d->mvd_x[p] = (int16_t)(h264_mv_x(mvs[p]) - h264_mv_x(dec->partition_predictions[p]));
        d->mvd_y[p] = (int16_t)(h264_mv_y(mvs[p]) - h264_mv_y(dec->partition_predictions[p]));
        h264_mb_inter_set_mv(d, p, mvs[p]);
        h264_mv_store(s, dec->mb_x, dec->type, p, mvs[p]);
    }
    for (int row = 1; row < 5; row++)
        memset(&s->intra_modes[row][4 * dec->mb_x], H264_I4_DC, 4);
}

void h264_encoder_code_i16(h264_encoder_slice *s, const h264_mb_decision *dec)
{
    const int stride = s->recon->strides[0];
    uint32_t f = dec->flags;
    h264_kernels_get()->intra16x16_predict(s->recon_luma, stride, dec->i16_mode, (f & H264_MBF_LEFT) != 0,
                                           (f & H264_MBF_UP) != 0, (f & H264_MBF_UP_LEFT) != 0);
    uint16_t dc_entries[16];
    int dc_count = 0;
    LumaResult r;
    memset(&r, 0, sizeof(r));
    // Below the threshold, the prediction stands alone with no DC and cbp 0.
    if (dec->chosen_cost >= s->no_residual_threshold) {
        const int qbits = 15 + s->qp_div6;
        const int offset = h264_intra_offset(qbits);
        int16_t blocks[16][16];
        int32_t dc[16];
        for (int b = 0; b < 16; b++) {
            int bx = 4 * h264_block4x4_x[b], by = 4 * h264_block4x4_y[b];
            h264_residual_4x4(s->src_luma + by * s->src_luma_stride + bx, s->src_luma_stride,
                              s->recon_luma + by * stride + bx, stride, blocks[b]);
            h264_forward_transform_4x4(blocks[b]);
            // DC values go in raster order for the Hadamard, while the blocks stay in quadrant
            // order.
            dc[4 * h264_block4x4_y[b] + h264_block4x4_x[b]] = blocks[b][0];
            blocks[b][0] = 0;
        }
        // DC: Hadamard, then (|c| MF + 2 offset) >> (qbits + 1), at most 2047
        h264_forward_hadamard_4x4(dc);
        int16_t dc_levels[16];
        int mf = h264_quant_multiplier[s->qp_mod6][0];
        for (int i = 0; i < 16; i++) {
            int c = dc[i];
            // Compared with AC, DC uses twice the offset and one more shift, which halves the
            // step.
            int level = (int)(((int64_t)(c < 0 ? -c : c) * mf + 2 * offset) >> (qbits + 1));
            level = level > 2047 ? 2047 : level;
            dc_levels[i] = (int16_t)(c < 0 ? -level : level);
        }
        int unused = 0;
        dc_count = h264_extract_entries(dc_levels, 0, dc_entries, &unused);
        // AC is coded only inside the region; outside it, only DC entries go out.
        if (dec->inside_region) {
            for (int q = 0; q < 4; q++) {
                int cost = 0, entries = 0;
                uint8_t counts[4] = {0, 0, 0, 0};
                for (int i = 0; i < 4; i++) {
                    int b = 4 * q + i;
                    if (!h264_quantise_4x4(blocks[b], s->qp_mod6, qbits, offset, 1))
                        continue;
                    counts[i] = (uint8_t)h264_extract_entries(blocks[b], 1, r.entries[b], &cost);
                    entries += counts[i];
                }
                if (!entries || cost < 5)
                    continue;
                r.total += cost;
                // Intra 16x16 signals luma AC for all four quadrants or none, so one kept quadrant
                // sets all four bits.
                r.cbp = 15;
                for (int i = 0; i < 4; i++) {
                    int b = 4 * q + i;
                    r.counts[b] = counts[i];
                    if (counts[i])
                        r.nonzero_mask |= (uint16_t)(1u << (h264_block4x4_x[b] + 4 * h264_block4x4_y[b]));
                }
            }
            // A residual costing 5 or less in total loses all AC while the DC entries stay.
            if (r.cbp && r.total <= 5)
                memset(&r, 0, sizeof(r));
        }
    }
    h264_mb_i16x16 *d =
        (h264_mb_i16x16 *)h264_encoder_append_descriptor(s, H264_MB_I16X16, dc_count + luma_entry_count(r));
    d->base.mb_x = (uint8_t)dec->mb_x;
    d->base.mb_y = (uint8_t)dec->mb_y;
    d->base.flags = dec->flags;
    d->dc_entries = (uint8_t)dc_count;
    d->mode = dec->i16_mode;
    d->chroma_mode = dec->chroma_mode;
    uint16_t *out = h264_mb_descriptor_entries(&d->base);
    memcpy(out, dc_entries, 2u * (size_t)dc_count);
    int n = dc_count;
    for (int b = 0; b < 16; b++) {
        d->base.luma_counts[b] = r.counts[b];
        memcpy(out + n, r.entries[b], 2u * r.counts[b]);
        n += r.counts[b];
    }
    d->base.luma_entries = (uint16_t)n;
    d->base.cbp = r.cbp;
    d->base.nonzero_mask = r.nonzero_mask;
    // With nothing to add, the prediction stays as the reconstruction.
    if (dc_count || r.cbp)
        h264_reconstruct_i16x16(s->recon_luma, stride, &d->base, s->qp);
    for (int row = 1; row < 5; row++)
        memset(&s->intra_modes[row][4 * dec->mb_x], H264_I4_DC, 4);
    // Marks the vectors as intra for later vector prediction.
    h264_mv_store_all(s, dec->mb_x, H264_MV_INTRA);
}

void h264_encoder_code_mb(h264_encoder_slice *s, const h264_mb_decision *dec)
{
    switch (dec->type) {
    case H264_MB_P16X16:
        h264_encoder_code_p16x16(s, dec);
        break;
    case H264_MB_P16X8:
    case H264_MB_P8X16:
    case H264_MB_P8X8:
        h264_encoder_code_partitions(s, dec);
        break;
    case H264_MB_I16X16:
        h264_encoder_code_i16(s, dec);
        break;
    default:
        // Any other type, Intra 4x4 included, stops the process.
        wq_media_assert(false, "weird type %d x=%d y=%d\n", dec->type, dec->mb_x, dec->mb_y);
    }
}
