// Macroblock reconstruction: placement of the dequantised levels, the
// inverse transforms (clauses 8.5.10 to 8.5.12), intra prediction (clause
// 8.3) and the residual add, through the codec's kernel table so that the
// decoder computes exactly what the encoder's reconstruction computes.

#include <cstddef>
#include <cstring>

#include "media/video/h264/common/h264_intra.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/decoder/h264_macroblock_common.h"

namespace {

inline uint8_t clip_pixel(int v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Dequantises positions first..15 of a raster block in place.
void dequantise(int16_t *block, int qp, int first)
{
    // Scale per raster position comes from the qp % 6 row, times 2^(qp / 6); qp 28 uses row 4 with
    // shift 4. first 1 leaves position 0 for the caller's separately computed DC.
    const uint8_t *v = h264_dequant_scale_raster[qp % 6];
    int shift = qp / 6;
    for (int i = first; i < 16; i++)
        if (block[i])
            block[i] = (int16_t)(block[i] * v[i] * (1 << shift));
}

// Inverse-transforms block and adds it to the 4x4 samples at dst.
void add_block(const h264_kernels *k, uint8_t *dst, int stride, int16_t *block)
{
    // The kernel transforms block in place; the result is added with clipping to 0..255.
    k->inverse_transform(block, 1);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * stride + x] = clip_pixel(dst[y * stride + x] + block[y * 4 + x]);
}

// Lets callers skip transform and add for an all-zero block.
bool any(const int16_t *block)
{
    for (int i = 0; i < 16; i++)
        if (block[i])
            return true;
    return false;
}

// 4x4 Hadamard of the Intra 16x16 DC levels (t = A·C, then t·A), scaled by the position-0 factor
// and 2^(qp / 6), then rounded with (+2) >> 2. The product is 64-bit so the scaling cannot
// overflow int. A lone level 1 in c[0] gives every block the same DC.
void luma_dc_transform(const int16_t *c, int qp, int out[16])
{
    static const int a[4][4] = {{1, 1, 1, 1}, {1, 1, -1, -1}, {1, -1, -1, 1}, {1, -1, 1, -1}};
    int t[4][4];
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            int sum = 0;
            for (int k = 0; k < 4; k++)
                sum += a[i][k] * c[k * 4 + j];
            t[i][j] = sum;
        }
    int v0 = h264_dequant_scale_raster[qp % 6][0], shift = qp / 6;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++) {
            int64_t f = 0;
            for (int k = 0; k < 4; k++)
                f += (int64_t)t[i][k] * a[k][j];
            out[i * 4 + j] = (int)((f * v0 * (1 << shift) + 2) >> 2);
        }
}

// For each of Cb and Cr: intra prediction when intra, then the residual unless the chroma part of
// cbp (bits 4 and up) is zero.
void chroma(h264_slice *s, h264_mb_syntax *m, bool intra, uint32_t avail)
{
    const h264_kernels *k = s->dec->kernels;
    const h264_picture *pic = &s->frame->recon->view;
    int qpc = s->qpc;
    for (int c = 0; c < 2; c++) {
        int stride = pic->strides[1 + c];
        uint8_t *base = pic->planes[1 + c] + (ptrdiff_t)s->mb_y * 8 * stride + s->mb_x * 8;
        if (intra)
            h264_intra_chroma_predict_c(base, stride, m->chroma_pred_mode, (avail & H264_NEIGHBOUR_LEFT) != 0,
                                        (avail & H264_NEIGHBOUR_UP) != 0, (avail & H264_NEIGHBOUR_UP_LEFT) != 0);
        if (!(m->cbp >> 4))
            continue;
        const int16_t *dc = m->chroma_dc[c];
        // 2x2 Hadamard of the DC levels; entry b goes to the block in row b >> 1, column b & 1.
        int f[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3], dc[0] + dc[1] - dc[2] - dc[3],
                    dc[0] - dc[1] - dc[2] + dc[3]};
        int v0 = h264_dequant_scale_raster[qpc % 6][0], shift = qpc / 6;
        for (int b = 0; b < 4; b++) {
            int16_t *block = m->chroma_ac[c][b];
            dequantise(block, qpc, 1);
            // The AC positions are dequantised first, then the scaled DC replaces position 0. A
            // lone dc[0] of 2 gives each block (2 · v0 · 2^shift) >> 1.
            block[0] = (int16_t)((f[b] * v0 * (1 << shift)) >> 1);
            if (any(block))
                add_block(k, base + (b >> 1) * 4 * stride + (b & 1) * 4, stride, block);
        }
    }
}

// m->pcm holds 256 luma samples, then 64 Cb and 64 Cr, all in raster order; they are copied
// straight into the picture.
void pcm(h264_slice *s, const h264_mb_syntax *m)
{
    const h264_picture *pic = &s->frame->recon->view;
    uint8_t *y = pic->planes[0] + (ptrdiff_t)s->mb_y * 16 * pic->strides[0] + s->mb_x * 16;
    for (int j = 0; j < 16; j++)
        memcpy(y + j * pic->strides[0], m->pcm + j * 16, 16);
    for (int c = 0; c < 2; c++) {
        uint8_t *p = pic->planes[1 + c] + (ptrdiff_t)s->mb_y * 8 * pic->strides[1 + c] + s->mb_x * 8;
        for (int j = 0; j < 8; j++)
            memcpy(p + j * pic->strides[1 + c], m->pcm + 256 + c * 64 + j * 8, 8);
    }
}

} // namespace

// Inter prediction is already in the picture, so for inter kinds only the residual is added.
// Chroma follows luma for every kind except I_PCM.
void h264_reconstruct_macroblock(h264_slice *s, h264_mb_syntax *m)
{
    if (m->kind == H264_MB_I_PCM) {
        pcm(s, m);
        return;
    }
    const h264_kernels *k = s->dec->kernels;
    const h264_picture *pic = &s->frame->recon->view;
    int stride = pic->strides[0];
    uint8_t *luma = pic->planes[0] + (ptrdiff_t)s->mb_y * 16 * stride + s->mb_x * 16;
    int qp = s->qp;
    // Relies on the kind values: only I_NXN (9), I_16X16 (10) and I_PCM (14) are 9 or more.
    bool intra = m->kind >= H264_MB_I_NXN;
    uint32_t avail = intra ? h264_intra_availability(s) : 0;
    if (m->kind == H264_MB_I_16X16) {
        k->intra16x16_predict(luma, stride, m->i16_mode, (avail & H264_NEIGHBOUR_LEFT) != 0,
                              (avail & H264_NEIGHBOUR_UP) != 0, (avail & H264_NEIGHBOUR_UP_LEFT) != 0);
        int dc[16];
        luma_dc_transform(m->luma_dc, qp, dc);
        // Every block receives its DC even when luma_coded is clear, so luma_coded is not
        // consulted here.
        for (int raster = 0; raster < 16; raster++) {
            int16_t *block = m->luma[raster];
            dequantise(block, qp, 1);
            block[0] = (int16_t)dc[raster];
            if (any(block))
                add_block(k, luma + (raster >> 2) * 4 * stride + (raster & 3) * 4, stride, block);
        }
    } else if (m->kind == H264_MB_I_NXN) {
        // blk follows the decoding order of h264_block4x4_x/_y, so each 4x4 prediction sees the
        // already reconstructed blocks to its left and above.
        for (int blk = 0; blk < 16; blk++) {
            int bx = h264_block4x4_x[blk], by = h264_block4x4_y[blk], raster = by * 4 + bx;
            uint32_t b = h264_block4x4_availability(blk, avail);
            uint8_t *dst = luma + by * 4 * stride + bx * 4;
            k->intra4x4_predict(dst, stride, m->ipred[raster], (b & H264_NEIGHBOUR_LEFT) != 0,
                                (b & H264_NEIGHBOUR_UP) != 0, (b & H264_NEIGHBOUR_UP_LEFT) != 0,
                                (b & H264_NEIGHBOUR_UP_RIGHT) != 0);
            if (m->luma_coded & (1u << raster)) {
                // Intra 4x4 and inter blocks carry their own DC, so dequantising starts at
                // position 0.
                dequantise(m->luma[raster], qp, 0);
                add_block(k, dst, stride, m->luma[raster]);
            }
        }
    } else {
        for (int raster = 0; raster < 16; raster++)
            if (m->luma_coded & (1u << raster)) {
                dequantise(m->luma[raster], qp, 0);
                add_block(k, luma + (raster >> 2) * 4 * stride + (raster & 3) * 4, stride, m->luma[raster]);
            }
    }
    chroma(s, m, intra, avail);
}

// Sets slice to -1 so neighbour lookups skip this macroblock until h264_macroblock_end. ipred and
// ref_idx start at -1.
void h264_macroblock_begin(h264_slice *s, int addr)
{
    s->mb_addr = addr;
    // With width_in_mbs 20, address 43 is (3, 2).
    s->mb_x = addr % s->width_in_mbs;
    s->mb_y = addr / s->width_in_mbs;
    h264_mb_state *cur = h264_mb_current(s);
    memset(cur, 0, sizeof(*cur));
    cur->slice = -1;
    memset(cur->ipred, -1, sizeof(cur->ipred));
    memset(cur->ref_idx, -1, sizeof(cur->ref_idx));
}

// The smaller of the left (A) and upper (B) modes. It is 2 when either macroblock is missing or,
// under constrained intra prediction, inter; a neighbour that is not I_NXN contributes 2. A 1 and
// B 0 give 0.
int h264_predicted_intra4x4_mode(h264_slice *s, const h264_mb_syntax *m, int bx, int by)
{
    bool constrained = s->pps->constrained_intra_pred_flag;
    int a, b;
    if (bx > 0) {
        a = m->ipred[by * 4 + bx - 1];
    } else {
        h264_mb_state *l = h264_mb_neighbour(s, -1, 0);
        if (!l || (constrained && !l->intra))
            return 2;
        // The left neighbour's right column (x 3) in the same row.
        a = l->kind == H264_MB_I_NXN ? l->ipred[by * 4 + 3] : 2;
    }
    if (by > 0) {
        b = m->ipred[(by - 1) * 4 + bx];
    } else {
        h264_mb_state *t = h264_mb_neighbour(s, 0, -1);
        if (!t || (constrained && !t->intra))
            return 2;
        // The upper neighbour's bottom row (raster 12..15).
        b = t->kind == H264_MB_I_NXN ? t->ipred[12 + bx] : 2;
    }
    return a < b ? a : b;
}

void h264_macroblock_end(h264_slice *s, h264_mb_syntax *m)
{
    // Without a reconstruction picture (parse only) just the state is published.
    if (s->frame->recon)
        h264_reconstruct_macroblock(s, m);
    h264_mb_state *cur = h264_mb_current(s);
    cur->kind = (uint8_t)m->kind;
    cur->intra = m->kind >= H264_MB_I_NXN;
    cur->cbp = (uint8_t)m->cbp;
    cur->chroma_pred_mode = (uint8_t)m->chroma_pred_mode;
    cur->skip = m->kind == H264_MB_P_SKIP;
    // I_PCM stores QP 0 for the loop filter.
    int qp = m->kind == H264_MB_I_PCM ? 0 : s->qp;
    // The offset sum is clipped to 0..51 before the table lookup.
    int c = qp + s->pps->chroma_qp_index_offset;
    cur->qp = (uint8_t)qp;
    cur->qpc = h264_chroma_qp[c < 0 ? 0 : c > 51 ? 51 : c];
    cur->nonzero = m->luma_coded;
    // I_PCM counts as fully coded: 16 coefficients everywhere and all three coded_dc bits.
    if (m->kind == H264_MB_I_PCM) {
        memset(cur->total_coeff, 16, sizeof(cur->total_coeff));
        memset(cur->total_coeff_c, 16, sizeof(cur->total_coeff_c));
        cur->nonzero = 0xFFFF;
        cur->coded_dc = 7;
    }
    // Intra clears motion so later vector prediction sees ref -1 and zero vectors.
    if (cur->intra) {
        memset(cur->mv, 0, sizeof(cur->mv));
        memset(cur->ref_idx, -1, sizeof(cur->ref_idx));
        for (int i = 0; i < 4; i++)
            cur->ref_serial[i] = -1;
        if (m->kind == H264_MB_I_NXN)
            memcpy(cur->ipred, m->ipred, sizeof(cur->ipred));
    } else {
        for (int i = 0; i < 4; i++) {
            // Each 8x8 takes the serial of its slice reference; a negative or too large index
            // falls back to entry 0.
            int r = cur->ref_idx[i] < 0 ? 0 : cur->ref_idx[i];
            cur->ref_serial[i] = s->ref_serials[r < H264_MAX_SLICE_REFS ? r : 0];
        }
    }
    // Maps kind to a mb_counts slot: P_SKIP..P_8X16 to 0..3, P_8X8 to 4, I_16X16 to 5, I_NXN to 6.
    // I_PCM and unlisted kinds are not counted.
    static const int kind_slot[15] = {0, 1, 2, 3, -1, -1, -1, -1, 4, 6, 5, -1, -1, -1, -1};
    if (kind_slot[m->kind] >= 0)
        s->frame->mb_counts[kind_slot[m->kind]]++;
    // Set only after all other state is written, which is what makes the macroblock visible to
    // neighbours.
    cur->slice = s->slice_number;
    s->mbs_in_slice++;
    // Comes after the state is filled, since the hint reads cur's QP and vector.
    h264_decoder_hint_entry(s, m);
}
