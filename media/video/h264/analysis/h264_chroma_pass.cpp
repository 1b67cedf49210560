/*
 * Codes the chroma of every macroblock in the slice's luma descriptor buffer after its luma is
 * coded. The pass walks the descriptors in append order and forms each one's chroma prediction in
 * the reconstruction. P types use motion compensation per partition; intra types use the chroma
 * intra mode, which can optionally be searched. h264_encoder_code_chroma then gates, transforms
 * and quantises the residual, appends entries to the chroma coefficient buffer, records counts and
 * cbp bits in the descriptor, and reconstructs.
 */
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/analysis/h264_coding.h"
#include "media/video/h264/analysis/h264_reconstruct.h"
#include "media/video/h264/analysis/h264_sad_kernels.h"
#include "media/video/h264/analysis/h264_transform.h"
#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/macroblock/h264_source_mb.h"

namespace {

// Cost of a mode that lacks its neighbours. It replaces the SAD, so such a mode is chosen only if
// every usable mode before it costs more.
const uint32_t kMissing = 16777215;

// The chroma intra mode with the smallest larger-of-both-components SAD.
int search_chroma_mode(uint32_t flags, const uint8_t *src_cb, const uint8_t *src_cr, int src_stride, uint8_t *cb,
                       uint8_t *cr, int stride)
{
    int left = (flags & H264_MBF_LEFT) != 0, up = (flags & H264_MBF_UP) != 0, corner = (flags & H264_MBF_UP_LEFT) != 0;
    const h264_search_kernels *k = h264_search_kernels_get();
    static const int kOrder[4] = {H264_CHROMA_DC, H264_CHROMA_HORIZONTAL, H264_CHROMA_VERTICAL, H264_CHROMA_PLANE};
    int best = H264_CHROMA_DC;
    uint32_t best_cost = ~0u;
    for (int mode : kOrder) {
        uint32_t cost = kMissing;
        // Horizontal needs the left column, vertical the row above, and plane both plus the
        // corner; DC is always tried.
        bool possible = (mode != H264_CHROMA_HORIZONTAL || left) && (mode != H264_CHROMA_VERTICAL || up) &&
                        (mode != H264_CHROMA_PLANE || (left && up && corner));
        if (possible) {
            // Each trial prediction overwrites the reconstruction block, and the caller predicts
            // it again with the chosen mode.
            h264_intra_chroma_predict_c(cb, stride, mode, left, up, corner);
            h264_intra_chroma_predict_c(cr, stride, mode, left, up, corner);
            uint32_t a = k->sad8x8(src_cb, src_stride, cb, stride), b = k->sad8x8(src_cr, src_stride, cr, stride);
            // The cost is the worse of Cb and Cr, so the chosen mode must suit both; a strict
            // comparison keeps the earlier mode on ties.
            cost = a > b ? a : b;
        }
        if (cost < best_cost) {
            best_cost = cost;
            best = mode;
        }
    }
    return best;
}

} // namespace

// Expects the prediction already in rec_cb and rec_cr. The entries appended are the DC entries of
// Cb then Cr, followed by the AC entries of Cb blocks 0 to 3 and Cr blocks 4 to 7.
void h264_encoder_code_chroma(h264_encoder_slice *s, h264_mb_descriptor *mb, int skip_equivalent, const uint8_t *src_cb,
                              const uint8_t *src_cr, int src_stride, uint8_t *rec_cb, uint8_t *rec_cr, int rec_stride)
{
    const uint8_t *src[2] = {src_cb, src_cr};
    uint8_t *rec[2] = {rec_cb, rec_cr};
    uint32_t sads[2][4];
    bool any = false;
    for (int c = 0; c < 2; c++) {
        h264_sad8x8_blocks(src[c], src_stride, rec[c], rec_stride, sads[c]);
        for (int i = 0; i < 4; i++)
            any |= (int)sads[c][i] >= s->chroma_threshold;
    }
    // Luma cbp bits are kept. Chroma bits and counts are cleared first, so skipped blocks and the
    // early return leave zeros and the prediction stands as the reconstruction.
    mb->cbp &= 15;
    mb->chroma_entries = 0;
    memset(mb->chroma_dc_counts, 0, sizeof(mb->chroma_dc_counts));
    memset(mb->chroma_ac_counts, 0, sizeof(mb->chroma_ac_counts));
    if (!any)
        return;
    const int qbits = 15 + s->qpc_div6;
    const int offset = mb->type == H264_MB_I16X16 ? h264_intra_offset(qbits) : h264_inter_offset(qbits);
    // A macroblock flagged outside codes only chroma DC.
    const bool outside = (mb->flags & H264_MBF_OUTSIDE) != 0;
    const int mf_dc = h264_quant_multiplier[s->qpc_mod6][0];
    uint16_t dc_entries[2][4], ac_entries[8][16];
    int ac_cost[2] = {0, 0};
    bool has_dc = false;
    for (int c = 0; c < 2; c++) {
        int32_t dc[4] = {0, 0, 0, 0};
        for (int i = 0; i < 4; i++) {
            if ((int)sads[c][i] < s->chroma_threshold)
                continue;
            int bx = 4 * (i & 1), by = 4 * (i >> 1);
            int16_t block[16];
            h264_residual_4x4(src[c] + by * src_stride + bx, src_stride, rec[c] + by * rec_stride + bx, rec_stride,
                              block);
            h264_forward_transform_4x4(block);
            // Each block's DC is taken out for the 2x2 transform; a block below the threshold
            // leaves DC 0.
            dc[i] = block[0];
            block[0] = 0;
            if (!outside && h264_quantise_4x4(block, s->qpc_mod6, qbits, offset, 1))
                mb->chroma_ac_counts[4 * c + i] =
                    (uint8_t)h264_extract_entries(block, 1, ac_entries[4 * c + i], &ac_cost[c]);
        }
        h264_hadamard_2x2_halved(dc);
        int run = 0, n = 0;
        for (int i = 0; i < 4; i++) {
            int v = dc[i] < 0 ? -dc[i] : dc[i];
            // Rounded quantisation with the position-0 multiplier, capped at 2047. Zero levels add
            // to the run placed before the next nonzero level.
            int level = (int)(((int64_t)v * mf_dc + offset) >> qbits);
            level = level > 2047 ? 2047 : level;
            if (!level) {
                run++;
                continue;
            }
            dc_entries[c][n++] = h264_coeff_entry(run, dc[i] < 0 ? -level : level);
            run = 0;
        }
        mb->chroma_dc_counts[c] = (uint8_t)n;
        has_dc |= n > 0;
    }
    // pattern is the chroma cbp value: 0 for nothing, 1 for DC only, 2 for DC and AC.
    int pattern = has_dc ? 1 : 0;
    int total = 0;
    for (int c = 0; c < 2; c++) {
        int entries = 0;
        for (int i = 0; i < 4; i++)
            entries += mb->chroma_ac_counts[4 * c + i];
        if (!entries)
            continue;
        // A component whose AC costs at most 4 loses its AC and keeps its DC.
        if (ac_cost[c] <= 4) {
            memset(mb->chroma_ac_counts + 4 * c, 0, 4);
            continue;
        }
        pattern = 2;
        total += ac_cost[c];
    }
    // For example, Cb AC cost 3 is dropped and Cr cost 6 stays, so the total is 6. A
    // skip-equivalent macroblock (limit 7) then loses all AC, while any other (limit 5) keeps it.
    if (pattern == 2 && total <= (skip_equivalent ? 7 : 5)) {
        memset(mb->chroma_ac_counts, 0, sizeof(mb->chroma_ac_counts));
        pattern = has_dc ? 1 : 0;
    }
    if (pattern != 2)
        memset(mb->chroma_ac_counts, 0, sizeof(mb->chroma_ac_counts));
    if (pattern == 0) {
        memset(mb->chroma_dc_counts, 0, sizeof(mb->chroma_dc_counts));
        return;
    }
    uint16_t *out = s->chroma_coefficients + s->chroma_used;
    int n = 0;
    for (int c = 0; c < 2; c++)
        for (int i = 0; i < mb->chroma_dc_counts[c]; i++)
            out[n++] = dc_entries[c][i];
    if (pattern == 2)
        for (int b = 0; b < 8; b++)
            for (int i = 0; i < mb->chroma_ac_counts[b]; i++)
                out[n++] = ac_entries[b][i];
    wq_media_assert(s->chroma_used + (uint32_t)n <= s->chroma_total, "h264 chroma coefficient buffer full");
    s->chroma_used += (uint32_t)n;
    mb->chroma_entries = (uint16_t)n;
    // The chroma pattern goes in cbp bits 4 and 5, beside the luma bits.
    mb->cbp = (uint16_t)(mb->cbp | (pattern << 4));
    h264_reconstruct_chroma(rec_cb, rec_cr, rec_stride, mb, out, s->qp);
}

void h264_encoder_chroma_pass(h264_encoder_slice *s)
{
    const h264_kernels *k = h264_kernels_get();
    uint8_t *p = s->descriptor_mem_luma;
    uint32_t offset = 0;
    h264_picture *recon = s->recon;
    const int stride = recon->strides[1];
    // Descriptors vary in size, so h264_mb_descriptor_size steps to the next one.
    while (offset < s->descriptor_mem_luma_used) {
        h264_mb_descriptor *d = (h264_mb_descriptor *)(p + offset);
        wq_media_assert(d->type != 0, "h264 chroma pass: descriptor type 0");
        int x = d->mb_x, y = d->mb_y;
        int row = s->discardable ? 0 : y;
        uint8_t *cb = recon->planes[1] + 8 * row * stride + 8 * x;
        uint8_t *cr = recon->planes[2] + 8 * row * recon->strides[2] + 8 * x;
        h264_source_mb_fetch_chroma(s->source, x, y, s);
        int skip_equivalent = 0;
        if (d->type >= H264_MB_P16X16 && d->type <= H264_MB_P8X8) {
            h264_mb_inter *inter = (h264_mb_inter *)d;
            const h264_partition_geometry &g = h264_partition_geometries[d->type];
            const h264_picture *refs[1] = {s->reference};
            for (int i = 0; i < g.count; i++) {
                const h264_partition &pp = g.parts[i];
                // Chroma is half the luma size each way, so partition offsets and sizes are
                // halved. The lower P16x8 partition at luma y 8 becomes an 8x4 chroma block at row
                // 4. The reference position uses mb_y; the destination uses the reconstruction
                // row.
                k->mc_chroma(refs, 1, 8 * x + pp.x / 2, 8 * y + pp.y / 2, h264_mb_inter_mv(inter, i),
                             cb + pp.y / 2 * stride + pp.x / 2, cr + pp.y / 2 * stride + pp.x / 2, stride,
                             pp.width / 2, pp.height / 2);
            }
            skip_equivalent = d->type == H264_MB_P16X16 && inter->skip_equivalent;
        } else if (d->type == H264_MB_I16X16 || d->type == H264_MB_I4X4) {
            uint8_t *mode = d->type == H264_MB_I16X16 ? &((h264_mb_i16x16 *)d)->chroma_mode
                                                      : &((h264_mb_i4x4 *)d)->chroma_mode;
            if (s->tune.chroma_i_pred_search)
                *mode = (uint8_t)search_chroma_mode(d->flags, s->src_cb, s->src_cr, s->src_chroma_stride, cb, cr,
                                                    stride);
            int left = (d->flags & H264_MBF_LEFT) != 0, up = (d->flags & H264_MBF_UP) != 0;
            int corner = (d->flags & H264_MBF_UP_LEFT) != 0;
            // The prediction is redone because the search leaves the last mode tried in the
            // buffer.
            h264_intra_chroma_predict_c(cb, stride, *mode, left, up, corner);
            h264_intra_chroma_predict_c(cr, stride, *mode, left, up, corner);
        } else {
            wq_media_assert(false, "weird type %d x=%d y=%d\n", d->type, x, y);
        }
        h264_encoder_code_chroma(s, d, skip_equivalent, s->src_cb, s->src_cr, s->src_chroma_stride, cb, cr, stride);
        offset += (uint32_t)h264_mb_descriptor_size(d);
    }
}
