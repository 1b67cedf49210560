// The CAVLC macroblock layer (clauses 7.3.4, 7.3.5 and 9.2): skip runs,
// macroblock types, prediction syntax, coded_block_pattern, QP deltas and
// residual blocks, each macroblock reconstructed right after it is parsed.

#include <cstring>

#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/decoder/h264_cavlc_residual.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/h264/decoder/h264_macroblock_common.h"
#include "media/video/h264/entropy/h264_cavlc_tables.h"

namespace {

// coded_block_pattern by codeNum: [0 intra, 1 inter][codeNum].
struct cbp_tables {
    // The constructor inverts h264_cbp_code, which maps a pattern to its codeNum, so that read_cbp
    // can turn the codeNum it reads straight back into a pattern.
    uint8_t by_code[2][48];
    cbp_tables()
    {
        for (int k = 0; k < 2; k++)
            for (int cbp = 0; cbp < 48; cbp++)
                by_code[k][h264_cbp_code[k][cbp]] = (uint8_t)cbp;
    }
};

// The function-local static is built once, on the first call, and every later call returns the
// same table.
const cbp_tables &cbp_table()
{
    static const cbp_tables t;
    return t;
}

// Derives nC for the 4x4 luma block at (bx, by) in raster units. It uses the total_coeff of the
// block to the left (the left neighbour's column 3, at index by*4+3, when bx is 0) and of the
// block above (the top neighbour's row 3, at index 12+bx, when by is 0); -1 marks a side with no
// available block. For example, na 3 and nb 4 give (3+4+1)>>1 = 4, one side alone gives its own
// count, and neither gives 0.
int luma_nc(h264_slice *s, int bx, int by)
{
    h264_mb_state *cur = h264_mb_current(s);
    int na = -1, nb = -1;
    if (bx > 0)
        na = cur->total_coeff[by * 4 + bx - 1];
    else if (h264_mb_state *l = h264_mb_neighbour(s, -1, 0))
        na = l->total_coeff[by * 4 + 3];
    if (by > 0)
        nb = cur->total_coeff[(by - 1) * 4 + bx];
    else if (h264_mb_state *t = h264_mb_neighbour(s, 0, -1))
        nb = t->total_coeff[12 + bx];
    if (na >= 0 && nb >= 0)
        return (na + nb + 1) >> 1;
    return na >= 0 ? na : nb >= 0 ? nb : 0;
}

// This is the same nC rule on component c's 2x2 chroma grid. Since bx and by are 0 or 1, the left
// block inside the macroblock is index by*2 and the upper one is index bx; a neighbour supplies
// index by*2+1 from its right column or 2+bx from its bottom row.
int chroma_nc(h264_slice *s, int c, int bx, int by)
{
    h264_mb_state *cur = h264_mb_current(s);
    int na = -1, nb = -1;
    if (bx > 0)
        na = cur->total_coeff_c[c][by * 2];
    else if (h264_mb_state *l = h264_mb_neighbour(s, -1, 0))
        na = l->total_coeff_c[c][by * 2 + 1];
    if (by > 0)
        nb = cur->total_coeff_c[c][bx];
    else if (h264_mb_state *t = h264_mb_neighbour(s, 0, -1))
        nb = t->total_coeff_c[c][2 + bx];
    if (na >= 0 && nb >= 0)
        return (na + nb + 1) >> 1;
    return na >= 0 ? na : nb >= 0 ? nb : 0;
}

// Parses the residual in the order luma_nc expects: the Intra16x16 DC block (nC of block 0, 16
// coefficients), then the 16 luma blocks, then chroma DC and chroma AC. Each total_coeff is
// written before the next block's nC is computed, because that block reads it as its neighbour. In
// i16 mode the AC blocks start at index 1 and hold at most 15 coefficients, since DC was sent
// separately. Returns false on the first block with no matching code.
bool residual(h264_slice *s, h264_mb_syntax *m, bool i16)
{
    h264_mb_state *cur = h264_mb_current(s);
    h264_bit_reader *r = &s->br;
    if (i16 && h264_cavlc_residual_block(r, luma_nc(s, 0, 0), m->luma_dc, h264_zigzag_4x4, 0, 16) < 0)
        return false;
    for (int blk = 0; blk < 16; blk++) {
        int bx = h264_block4x4_x[blk], by = h264_block4x4_y[blk], raster = by * 4 + bx;
        // Each run of four consecutive blk values shares cbp bit blk>>2; a clear bit means no
        // block was sent, so its count is set to 0 for later nC lookups.
        if (!(m->cbp & (1 << (blk >> 2)))) {
            cur->total_coeff[raster] = 0;
            continue;
        }
        int nc = luma_nc(s, bx, by);
        int tc = i16 ? h264_cavlc_residual_block(r, nc, m->luma[raster], h264_zigzag_4x4, 1, 15)
                     : h264_cavlc_residual_block(r, nc, m->luma[raster], h264_zigzag_4x4, 0, 16);
        if (tc < 0)
            return false;
        cur->total_coeff[raster] = (uint8_t)tc;
        // luma_coded gets one bit per raster position for blocks that carry coefficients.
        if (tc)
            m->luma_coded |= (uint16_t)(1u << raster);
    }
    // cbp is at most 47, so chroma is 0 (none), 1 (DC only) or 2 (DC and AC).
    int chroma = m->cbp >> 4;
    if (chroma)
        for (int c = 0; c < 2; c++)
            if (h264_cavlc_residual_block(r, -1, m->chroma_dc[c], nullptr, 0, 4) < 0)
                return false;
    if (chroma == 2)
        for (int c = 0; c < 2; c++)
            for (int b = 0; b < 4; b++) {
                // Chroma AC block b sits at x = b&1 and y = b>>1 on the 2x2 grid.
                int tc = h264_cavlc_residual_block(r, chroma_nc(s, c, b & 1, b >> 1), m->chroma_ac[c][b],
                                                   h264_zigzag_4x4, 1, 15);
                if (tc < 0)
                    return false;
                cur->total_coeff_c[c][b] = (uint8_t)tc;
                if (tc)
                    m->chroma_ac_coded[c] |= (uint8_t)(1u << b);
            }
    return true;
}

// A codeNum above 47 is rejected. Intra macroblocks use column 0 of the table and inter
// macroblocks use column 1.
bool read_cbp(h264_slice *s, h264_mb_syntax *m, bool intra)
{
    uint32_t code = h264_bits_read_ue(&s->br);
    if (code > 47) {
        h264_error_record(&s->error_status, H264_ERR_BAD_CBP);
        return false;
    }
    m->cbp = cbp_table().by_code[intra ? 0 : 1][code];
    return true;
}

// Only deltas in -26..25 reach h264_slice_set_qp; anything else fails the macroblock.
bool read_qp_delta(h264_slice *s)
{
    int32_t delta = h264_bits_read_se(&s->br);
    if (delta < -26 || delta > 25) {
        h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
        return false;
    }
    h264_slice_set_qp(s, delta);
    return true;
}

// No ref_idx is coded when at most one reference is active. An out-of-range value is recorded as
// an error but yields index 0, and parsing goes on.
int read_ref(h264_slice *s)
{
    if (s->num_ref_idx_active <= 1)
        return 0;
    uint32_t v = h264_bits_read_te(&s->br, (uint32_t)(s->num_ref_idx_active - 1));
    if (v >= (uint32_t)s->num_ref_idx_active || v >= H264_MAX_REFERENCES) {
        h264_error_record(&s->error_status, H264_ERR_BAD_REFERENCE);
        return 0;
    }
    return (int)v;
}

// Reads the x component before y. Each must fit the int16 range, or the macroblock fails.
bool read_mvd(h264_slice *s, int *x, int *y)
{
    int32_t a = h264_bits_read_se(&s->br), b = h264_bits_read_se(&s->br);
    if (a < -32768 || a > 32767 || b < -32768 || b > 32767) {
        h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
        return false;
    }
    *x = a;
    *y = b;
    return true;
}

// For each of the 16 blocks in h264_block4x4 order, a set flag takes the predicted mode. Otherwise
// a 3-bit rem picks one of the other eight modes, skipping the predicted one: with predicted 2,
// rem 1 gives 1 and rem 2 gives 3. Each mode is stored in m->ipred before the next block is
// predicted from m. Always returns true.
bool intra_modes(h264_slice *s, h264_mb_syntax *m)
{
    for (int blk = 0; blk < 16; blk++) {
        int prev_flag = (int)h264_bits_read1(&s->br);
        int rem = prev_flag ? 0 : (int)h264_bits_read(&s->br, 3);
        int bx = h264_block4x4_x[blk], by = h264_block4x4_y[blk];
        int predicted = h264_predicted_intra4x4_mode(s, m, bx, by);
        m->ipred[by * 4 + bx] = (int8_t)(prev_flag ? predicted : rem < predicted ? rem : rem + 1);
    }
    return true;
}

// Type 0 is NxN, 1..24 is Intra16x16 and 25 is PCM. For Intra16x16, t = type-1 gives prediction
// mode t%4, chroma cbp (t/4)%3 and luma cbp 15 when type is 13 or more. For example, type 18 gives
// t 17, mode 1, chroma 1 and cbp (1<<4)|15 = 31.
bool intra_macroblock(h264_slice *s, h264_mb_syntax *m, uint32_t type)
{
    h264_bit_reader *r = &s->br;
    if (type == 25) {
        m->kind = H264_MB_I_PCM;
        // PCM samples start on a byte boundary: at bit position 37 it skips (8-5)&7 = 3 bits, and
        // when already aligned it skips 0. Then 384 raw bytes are read, and no chroma mode, cbp,
        // QP delta or residual follows.
        h264_bits_skip(r, (int)((8 - (r->position & 7)) & 7));
        for (int i = 0; i < 384; i++)
            m->pcm[i] = (uint8_t)h264_bits_read(r, 8);
        return true;
    }
    if (type > 25) {
        h264_error_record(&s->error_status, H264_ERR_UNSPECIFIED);
        return false;
    }
    if (type == 0) {
        m->kind = H264_MB_I_NXN;
        intra_modes(s, m);
    } else {
        m->kind = H264_MB_I_16X16;
        m->i16_mode = (int)((type - 1) % 4);
        m->cbp = (int)(((type - 1) / 4) % 3) << 4 | (type >= 13 ? 15 : 0);
    }
    uint32_t chroma_mode = h264_bits_read_ue(r);
    if (chroma_mode > 3) {
        h264_error_record(&s->error_status, H264_ERR_BAD_CHROMA_PRED_MODE);
        return false;
    }
    m->chroma_pred_mode = (int)chroma_mode;
    // Only NxN codes its cbp; Intra16x16 took it from the type above.
    if (m->kind == H264_MB_I_NXN && !read_cbp(s, m, true))
        return false;
    // Intra16x16 always reads a QP delta, even with cbp 0, because its DC block is always sent.
    if ((m->cbp || m->kind == H264_MB_I_16X16) && !read_qp_delta(s))
        return false;
    if (!residual(s, m, m->kind == H264_MB_I_16X16)) {
        h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
        return false;
    }
    return true;
}

// Types 0..2 are one 16x16 or two 16x8/8x16 partitions, and types 3 and 4 are four 8x8 quadrants
// with sub-types, where type 4 reads no ref_idx and uses 0. All ref_idx values are read before any
// mvd. Geometry is in 4x4-block units, and done collects the blocks already predicted, which is
// passed to h264_mv_predict so each partition can use the earlier ones.
bool inter_macroblock(h264_slice *s, h264_mb_syntax *m, uint32_t type)
{
    h264_bit_reader *r = &s->br;
    uint16_t done = 0;
    int refs[4] = {0, 0, 0, 0};
    if (type <= 2) {
        static const int kinds[3] = {H264_MB_P_16X16, H264_MB_P_16X8, H264_MB_P_8X16};
        m->kind = kinds[type];
        int parts = type == 0 ? 1 : 2;
        for (int p = 0; p < parts; p++)
            refs[p] = read_ref(s);
        for (int p = 0; p < parts; p++) {
            // 16x8 (type 1) splits rows: partition 1 is y4 2, h4 2. 8x16 (type 2) splits columns:
            // partition 1 is x4 2, w4 2.
            int x4 = type == 2 ? p * 2 : 0, y4 = type == 1 ? p * 2 : 0;
            int w4 = type == 2 ? 2 : 4, h4 = type == 1 ? 2 : 4;
            int dx, dy, px, py;
            if (!read_mvd(s, &dx, &dy))
                return false;
            h264_mv_predict(s, done, x4, y4, w4, h4, refs[p], (int)type, &px, &py);
            h264_inter_partition(s, x4, y4, w4, h4, refs[p], px + dx, py + dy);
            for (int y = y4; y < y4 + h4; y++)
                for (int x = x4; x < x4 + w4; x++)
                    done |= (uint16_t)(1u << (y * 4 + x));
        }
    } else {
        m->kind = H264_MB_P_8X8;
        uint32_t sub[4];
        for (int i = 0; i < 4; i++) {
            sub[i] = h264_bits_read_ue(r);
            if (sub[i] > 3) {
                h264_error_record(&s->error_status, H264_ERR_BAD_B8MODE);
                return false;
            }
        }
        for (int i = 0; i < 4; i++)
            refs[i] = type == 4 ? 0 : read_ref(s);
        for (int i = 0; i < 4; i++) {
            int ox = (i & 1) * 2, oy = (i >> 1) * 2;
            // Sub-type 0 is one 2x2 block, 1 is two 2x1, 2 is two 1x2 and 3 is four 1x1, all
            // within quadrant i at (ox, oy); quadrant 3 starts at (2, 2).
            int w4 = sub[i] == 0 || sub[i] == 1 ? 2 : 1, h4 = sub[i] == 0 || sub[i] == 2 ? 2 : 1;
            for (int y4 = oy; y4 < oy + 2; y4 += h4)
                for (int x4 = ox; x4 < ox + 2; x4 += w4) {
                    int dx, dy, px, py;
                    if (!read_mvd(s, &dx, &dy))
                        return false;
                    h264_mv_predict(s, done, x4, y4, w4, h4, refs[i], 0, &px, &py);
                    h264_inter_partition(s, x4, y4, w4, h4, refs[i], px + dx, py + dy);
                    for (int y = y4; y < y4 + h4; y++)
                        for (int x = x4; x < x4 + w4; x++)
                            done |= (uint16_t)(1u << (y * 4 + x));
                }
        }
    }
    // cbp is always coded for a non-skipped inter macroblock, but the QP delta only when cbp is
    // non-zero.
    if (!read_cbp(s, m, false))
        return false;
    if (m->cbp && !read_qp_delta(s))
        return false;
    if (!residual(s, m, false)) {
        h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
        return false;
    }
    return true;
}

// In non-intra slices, mb_skip_run -1 means a run must be read before the next macroblock. The run
// may not exceed the macroblocks left in the picture. Each skipped macroblock uses one count,
// reference 0 and the skip motion vector over the whole 4x4 grid. With run 2, the first call reads
// 2 and skips, the second skips, and the third resets to -1 and reads mb_type.
bool decode_macroblock(h264_slice *s, h264_mb_syntax *m)
{
    h264_bit_reader *r = &s->br;
    if (!s->is_intra) {
        if (s->mb_skip_run < 0) {
            uint32_t run = h264_bits_read_ue(r);
            int remaining = s->width_in_mbs * s->height_in_mbs - s->mb_addr;
            if (run > (uint32_t)remaining) {
                h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
                return false;
            }
            s->mb_skip_run = (int)run;
        }
        if (s->mb_skip_run > 0) {
            s->mb_skip_run--;
            m->kind = H264_MB_P_SKIP;
            int mvx, mvy;
            h264_mv_predict_skip(s, &mvx, &mvy);
            h264_inter_partition(s, 0, 0, 4, 4, 0, mvx, mvy);
            return true;
        }
        s->mb_skip_run = -1;
    }
    uint32_t type = h264_bits_read_ue(r);
    // In P slices, mb_type 0..4 is inter and 5..30 maps to intra types 0..25.
    if (!s->is_intra) {
        if (type < 5)
            return inter_macroblock(s, m, type);
        type -= 5;
    }
    return intra_macroblock(s, m, type);
}

} // namespace

// One syntax struct is reused and zeroed before each macroblock. Each macroblock runs begin,
// decode, an overrun check and then end. The loop stops at the picture end, on an error (that
// macroblock is never ended), or when only trailing bits remain. Returns the address of the first
// macroblock not finished.
int h264_cavlc_decode_slice_data(h264_slice *s)
{
    int pic_size = s->width_in_mbs * s->height_in_mbs;
    int addr = s->first_mb;
    h264_mb_syntax *m = new h264_mb_syntax;
    while (addr < pic_size) {
        h264_macroblock_begin(s, addr);
        memset(m, 0, sizeof(*m));
        bool ok = decode_macroblock(s, m);
        if (ok && h264_bits_overrun(&s->br)) {
            h264_error_record(&s->error_status, H264_ERR_BITBUFFER_OVERFLOW);
            ok = false;
        }
        if (!ok) {
            // the rest of the slice cannot be parsed: this macroblock is
            // left to concealment
            break;
        }
        h264_macroblock_end(s, m);
        addr++;
        // Pending skips consume no bits, so testing for trailing bits here would end the slice
        // before the skipped macroblocks.
        if (s->mb_skip_run > 0)
            continue;
        if (h264_bits_only_trailing(&s->br))
            break;
    }
    delete m;
    return addr;
}
