// The CABAC macroblock layer (clauses 7.3.4, 7.3.5 and 9.3): context
// selection from the neighbours, binarisations of the macroblock syntax and
// the residual significance maps and levels. The contexts start from the
// table column the slice's cabac_init_idc names.

#include <cstring>

#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/decoder/h264_decoder_internal.h"
#include "media/video/h264/decoder/h264_macroblock_common.h"

namespace {

// Offsets of the residual context ranges by ctxBlockCat 0..4 (frame coding).
const int cbf_offset[5] = {0, 4, 8, 12, 16};
// These are added to the significance (105), last-significant (166) and level (227) bases in
// residual_levels. Chroma DC needs only three significance increments, so category 4 starts 3
// after it.
const int significance_offset[5] = {0, 15, 29, 44, 47};
const int level_offset[5] = {0, 10, 20, 30, 39};

// ctxBlockCat values; they index the offset tables above and select the neighbour rules in
// neighbour_cbf.
enum { CAT_LUMA_DC = 0, CAT_LUMA_AC = 1, CAT_LUMA_4X4 = 2, CAT_CHROMA_DC = 3, CAT_CHROMA_AC = 4 };

// Bytes the engine may read past the slice data before the slice counts
// as damaged (it reads filler there, never memory).
const size_t kOverrunSlack = 64;

// Per-macroblock view passed to every helper below. left and top are null when that neighbour is
// absent, and each context choice treats null as unavailable.
struct cabac_mb {
    h264_slice *s;
    h264_cabac_decoder *d;
    h264_mb_state *cur;
    h264_mb_state *left, *top;
    bool intra;  // the current macroblock
};

h264_cabac_context *ctx(cabac_mb *c, int index)
{
    return h264_cabac_context_at(&c->d->contexts, index);
}

// Decodes one bin using context number index from the slice's context set and updates that
// context.
int decision(cabac_mb *c, int index)
{
    return h264_cabac_decode_decision(c->d, ctx(c, index));
}

bool is_pcm(const h264_mb_state *m)
{
    return m->kind == H264_MB_I_PCM;
}

// ---- macroblock-level syntax ----

int i_mb_type(cabac_mb *c, int base, bool intra_slice)
{
    int first;
    if (intra_slice) {
        int inc = (c->left && c->left->kind != H264_MB_I_NXN) + (c->top && c->top->kind != H264_MB_I_NXN);
        first = base + inc;
    } else {
        first = base;
    }
    if (!decision(c, first))
        return 0;
    if (h264_cabac_decode_terminate(c->d))
        return 25;
    int state = intra_slice ? base + 2 : base;
    int type = 1 + 12 * decision(c, state + 1);
    if (decision(c, state + 2))
        type += 4 + 4 * decision(c, state + 2 + (intra_slice ? 1 : 0));
    type += 2 * decision(c, state + 3 + (intra_slice ? 1 : 0));
    type += decision(c, state + 3 + (intra_slice ? 2 : 0));
    return type;
}

int ref_idx(cabac_mb *c, int x4, int y4)
{
    // Returns 1 when the 8x8 cell holding 4x4 block (x, y) has a reference index above 0.
    // Coordinates off the left or top edge wrap into that neighbour, and missing, intra or skipped
    // macroblocks count 0.
    auto positive = [&](int dx, int dy) -> int {
        int x = x4 + dx, y = y4 + dy;
        const h264_mb_state *m = c->cur;
        if (x < 0) {
            m = c->left;
            x += 4;
        } else if (y < 0) {
            m = c->top;
            y += 4;
        }
        if (!m || m->intra || m->skip)
            return 0;
        return m->ref_idx[(y / 2) * 2 + x / 2] > 0;
    };
    int inc = positive(-1, 0) + 2 * positive(0, -1);
    int ref = 0;
    // Unary code: the first bin's context comes from the neighbours (0..3), the second uses 4 and
    // every later bin 5. Thirty-two ones in a row return -1.
    while (decision(c, 54 + inc)) {
        ref++;
        inc = ref == 1 ? 4 : 5;
        if (ref >= 32)
            return -1;
    }
    return ref;
}

int abs_mvd_of(cabac_mb *c, int x, int y, int component)
{
    // Gives the clamped absolute mvd of 4x4 block (x, y), or off the edge of the facing block in
    // the left or top macroblock. It is 0 where that macroblock is missing, intra or skipped.
    const h264_mb_state *m = c->cur;
    if (x < 0) {
        m = c->left;
        x += 4;
    } else if (y < 0) {
        m = c->top;
        y += 4;
    }
    if (!m || m->intra || m->skip)
        return 0;
    return m->mvd[y * 4 + x][component];
}

bool mvd(cabac_mb *c, int x4, int y4, int component, int *out)
{
    int sum = abs_mvd_of(c, x4 - 1, y4, component) + abs_mvd_of(c, x4, y4 - 1, component);
    // Example: neighbour magnitudes 2 and 9 sum to 11, giving increment 1.
    int inc = sum < 3 ? 0 : sum > 32 ? 2 : 1;
    int base = component ? 47 : 40;
    if (!decision(c, base + inc)) {
        *out = 0;
        return true;
    }
    // The first bin said nonzero, so the engine decodes the rest from contexts relative to base. A
    // value outside int16 fails the macroblock.
    int32_t v = h264_cabac_decode_mvd(c->d, ctx(c, base));
    if (v < -32768 || v > 32767)
        return false;
    *out = v;
    return true;
}

void store_mvd(cabac_mb *c, int x4, int y4, int w4, int h4, int dx, int dy)
{
    // Clamping to 127 lets the magnitudes fit uint8_t and leaves the choice in mvd unchanged,
    // since one value that large already puts the sum above 32.
    int ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    for (int y = y4; y < y4 + h4; y++)
        for (int x = x4; x < x4 + w4; x++) {
            c->cur->mvd[y * 4 + x][0] = (uint8_t)(ax > 127 ? 127 : ax);
            c->cur->mvd[y * 4 + x][1] = (uint8_t)(ay > 127 ? 127 : ay);
        }
}

int cbp_luma_of(const h264_mb_state *m)
{
    // PCM counts as all four luma 8x8 blocks coded, skip as none.
    return is_pcm(m) ? 15 : m->skip ? 0 : (m->cbp & 15);
}

int coded_block_pattern(cabac_mb *c)
{
    int luma = 0;
    for (int b8 = 0; b8 < 4; b8++) {
        int bx = b8 & 1, by = b8 >> 1;
        int cond_a, cond_b;
        // A condition is 1 when the neighbouring 8x8 block is not coded. Inside this macroblock
        // the bits decoded so far are used (left b8 - 1, top b8 - 2); otherwise the left
        // macroblock's bit b8 + 1 or the top's b8 + 2, and a missing one gives 0. Example: b8 1
        // takes left from bit 0 here and top from the top macroblock's bit 3.
        if (bx > 0)
            cond_a = !((luma >> (b8 - 1)) & 1);
        else
            cond_a = c->left ? !((cbp_luma_of(c->left) >> (b8 + 1)) & 1) : 0;
        if (by > 0)
            cond_b = !((luma >> (b8 - 2)) & 1);
        else
            cond_b = c->top ? !((cbp_luma_of(c->top) >> (b8 + 2)) & 1) : 0;
        luma |= decision(c, 73 + cond_a + 2 * cond_b) << b8;
    }
    // A neighbour's chroma cbp is 0, 1 or 2, with PCM as 2 and skip or missing as 0. The first bin
    // tests nonzero, the second tests equal to 2.
    auto chroma_of = [](const h264_mb_state *m) { return !m ? 0 : is_pcm(m) ? 2 : m->skip ? 0 : m->cbp >> 4; };
    int a = chroma_of(c->left), b = chroma_of(c->top);
    int chroma = 0;
    if (decision(c, 77 + (a != 0) + 2 * (b != 0)))
        chroma = 1 + decision(c, 77 + 4 + (a == 2) + 2 * (b == 2));
    return luma | chroma << 4;
}

bool qp_delta(cabac_mb *c)
{
    h264_slice *s = c->s;
    // Unary magnitude k. The first bin's context depends on whether the previous delta was
    // nonzero, the second uses 62 and the rest 63. More than 52 ones fails.
    int k = 0;
    if (decision(c, 60 + (s->last_qp_delta_nonzero ? 1 : 0))) {
        k = 1;
        if (decision(c, 62)) {
            k = 2;
            while (decision(c, 63)) {
                if (++k > 52)
                    return false;
            }
        }
    }
    // k maps to 0, 1, -1, 2, -2 and so on: k 3 gives 2, k 4 gives -2. The result must lie in
    // -26..25.
    int delta = (k & 1) ? (k + 1) / 2 : -(k / 2);
    if (delta < -26 || delta > 25)
        return false;
    // Kept for the next macroblock's first-bin context; paths without a delta reset it to 0.
    s->last_qp_delta_nonzero = delta != 0;
    h264_slice_set_qp(s, delta);
    return true;
}

int chroma_pred_mode(cabac_mb *c)
{
    // Truncated unary 0..3. The first context counts neighbours that are intra, not PCM and have a
    // nonzero chroma mode; later bins share 67.
    auto cond = [](const h264_mb_state *m) { return m && m->intra && !is_pcm(m) && m->chroma_pred_mode != 0; };
    if (!decision(c, 64 + cond(c->left) + cond(c->top)))
        return 0;
    if (!decision(c, 67))
        return 1;
    return decision(c, 67) ? 3 : 2;
}

// ---- residual ----

// coded_block_flag of a neighbouring block: 1 for a missing macroblock
// when the current one is intra, else the block's own flag.
int neighbour_cbf(cabac_mb *c, const h264_mb_state *m, int cat, int comp, int block)
{
    if (!m)
        return c->intra ? 1 : 0;
    if (is_pcm(m))
        return 1;
    if (m->skip)
        return 0;
    // coded_dc bits are set by residual: bit 0 luma DC, bit 1 Cb DC, bit 2 Cr DC.
    switch (cat) {
    case CAT_LUMA_DC:
        return m->kind == H264_MB_I_16X16 && (m->coded_dc & 1);
    case CAT_LUMA_AC:
    case CAT_LUMA_4X4:
        return (m->nonzero >> block) & 1;
    case CAT_CHROMA_DC:
        return (m->cbp >> 4) != 0 && ((m->coded_dc >> (1 + comp)) & 1);
    default:
        return (m->cbp >> 4) == 2 && m->total_coeff_c[comp][block] != 0;
    }
}

int cbf_increment(cabac_mb *c, int cat, int comp, int bx, int by, uint16_t luma_done, const uint8_t *chroma_flags)
{
    int a, b;
    // Returns a + 2b in 0..3. Inside the macroblock it uses the flags decoded so far (luma_done by
    // raster bit, chroma_flags by 2x2 block). Across an edge it uses the facing block, e.g. luma
    // row 2 looks at left raster block 11.
    if (cat == CAT_LUMA_DC) {
        a = neighbour_cbf(c, c->left, cat, 0, 0);
        b = neighbour_cbf(c, c->top, cat, 0, 0);
    } else if (cat == CAT_CHROMA_DC) {
        a = neighbour_cbf(c, c->left, cat, comp, 0);
        b = neighbour_cbf(c, c->top, cat, comp, 0);
    } else if (cat == CAT_CHROMA_AC) {
        a = bx > 0 ? chroma_flags[by * 2] : neighbour_cbf(c, c->left, cat, comp, by * 2 + 1);
        b = by > 0 ? chroma_flags[bx] : neighbour_cbf(c, c->top, cat, comp, 2 + bx);
    } else {
        a = bx > 0 ? (luma_done >> (by * 4 + bx - 1)) & 1 : neighbour_cbf(c, c->left, cat, 0, by * 4 + 3);
        b = by > 0 ? (luma_done >> ((by - 1) * 4 + bx)) & 1 : neighbour_cbf(c, c->top, cat, 0, 12 + bx);
    }
    return a + 2 * b;
}

// One residual block after its coded_block_flag was 1: significance map
// and levels into coefficients[scan[start + k]]. Returns the count.
int residual_levels(cabac_mb *c, int cat, int16_t *coefficients, const uint8_t *scan, int start, int max)
{
    // Scan positions relative to start of the significant coefficients, in increasing order.
    int positions[16];
    int count = 0;
    int sig_base = 105 + significance_offset[cat], last_base = 166 + significance_offset[cat];
    int i = 0;
    // Significance map: one significant bin per position before the last. Each 1 is followed by a
    // last bin that ends the map, and chroma DC contexts stop rising at 2.
    for (; i < max - 1; i++) {
        int inc = cat == CAT_CHROMA_DC ? (i < 2 ? i : 2) : i;
        if (decision(c, sig_base + inc)) {
            positions[count++] = i;
            if (decision(c, last_base + inc))
                break;
        }
    }
    // Reaching max - 1 without a last bin makes that final position significant with no bin coded.
    // Example with max 4: bins 0, then 1 with last 0, then 0 give positions 1 and 3.
    if (i == max - 1)
        positions[count++] = max - 1;
    int eq1 = 0, gt1 = 0;
    int level_base = 227 + level_offset[cat];
    // Levels are decoded in reverse scan order; eq1 counts levels of 1 so far and gt1 counts
    // levels above 1. The first bin's increment is 0 once any level exceeded 1, else 1 + eq1
    // capped at 4. The rest uses 5 + gt1 capped at 4 (3 for chroma DC). After two 1s the increment
    // is 3.
    for (int k = count - 1; k >= 0; k--) {
        int inc0 = gt1 ? 0 : (1 + eq1 < 4 ? 1 + eq1 : 4);
        uint32_t abs_minus1 = 0;
        if (decision(c, level_base + inc0)) {
            int limit = 4 - (cat == CAT_CHROMA_DC ? 1 : 0);
            abs_minus1 = h264_cabac_decode_abs_level(c->d, ctx(c, level_base + 5 + (gt1 < limit ? gt1 : limit)));
        }
        if (abs_minus1 == 0)
            eq1++;
        else
            gt1++;
        // Magnitudes are clamped to 32767 so the signed value fits int16; the sign is a bypass
        // bin.
        int level = abs_minus1 > 32766 ? 32767 : (int)abs_minus1 + 1;
        if (h264_cabac_decode_bypass(c->d))
            level = -level;
        int index = start + positions[k];
        // A scan maps the scan index to a coefficient position; chroma DC passes none and is
        // stored in scan order.
        coefficients[scan ? scan[index] : index] = (int16_t)level;
    }
    return count;
}

void residual(cabac_mb *c, h264_mb_syntax *m, bool i16)
{
    h264_mb_state *cur = c->cur;
    if (i16) {
        if (decision(c, 85 + cbf_offset[CAT_LUMA_DC] + cbf_increment(c, CAT_LUMA_DC, 0, 0, 0, 0, nullptr))) {
            cur->coded_dc |= 1;
            residual_levels(c, CAT_LUMA_DC, m->luma_dc, h264_zigzag_4x4, 0, 16);
        }
    }
    uint16_t coded = 0;
    // blk walks coding order, and blk >> 2 is its 8x8 quadrant, whose cbp bit gates all four
    // blocks. Coefficients, counts and coded bits are stored by raster index.
    for (int blk = 0; blk < 16; blk++) {
        int bx = h264_block4x4_x[blk], by = h264_block4x4_y[blk], raster = by * 4 + bx;
        if (!(m->cbp & (1 << (blk >> 2))))
            continue;
        int cat = i16 ? CAT_LUMA_AC : CAT_LUMA_4X4;
        if (decision(c, 85 + cbf_offset[cat] + cbf_increment(c, cat, 0, bx, by, coded, nullptr))) {
            coded |= (uint16_t)(1u << raster);
            // Intra 16x16 AC blocks carry 15 coefficients from scan index 1; their DC came with
            // the luma DC block.
            int n = i16 ? residual_levels(c, cat, m->luma[raster], h264_zigzag_4x4, 1, 15)
                        : residual_levels(c, cat, m->luma[raster], h264_zigzag_4x4, 0, 16);
            cur->total_coeff[raster] = (uint8_t)n;
        }
    }
    m->luma_coded = coded;
    // the neighbours inside this macroblock read the flags so far
    cur->nonzero = coded;
    int chroma = m->cbp >> 4;
    // Chroma DC is read for both components whenever chroma cbp is 1 or 2; AC blocks are read only
    // for 2.
    if (chroma) {
        for (int comp = 0; comp < 2; comp++)
            if (decision(c, 85 + cbf_offset[CAT_CHROMA_DC] + cbf_increment(c, CAT_CHROMA_DC, comp, 0, 0, 0, nullptr))) {
                cur->coded_dc |= (uint8_t)(2 << comp);
                residual_levels(c, CAT_CHROMA_DC, m->chroma_dc[comp], nullptr, 0, 4);
            }
    }
    if (chroma == 2) {
        for (int comp = 0; comp < 2; comp++) {
            // Flags of this component's 2x2 AC blocks, read by cbf_increment for neighbours inside
            // the macroblock.
            uint8_t flags[4] = {0, 0, 0, 0};
            for (int b = 0; b < 4; b++) {
                if (decision(c, 85 + cbf_offset[CAT_CHROMA_AC] +
                                    cbf_increment(c, CAT_CHROMA_AC, comp, b & 1, b >> 1, 0, flags))) {
                    flags[b] = 1;
                    int n = residual_levels(c, CAT_CHROMA_AC, m->chroma_ac[comp][b], h264_zigzag_4x4, 1, 15);
                    cur->total_coeff_c[comp][b] = (uint8_t)n;
                    m->chroma_ac_coded[comp] |= (uint8_t)(1u << b);
                }
            }
        }
    }
}

// ---- macroblocks ----

bool read_pcm(cabac_mb *c, h264_mb_syntax *m)
{
    h264_slice *s = c->s;
    h264_cabac_decoder *d = c->d;
    // the arithmetic decoder has consumed every bit up to here; the samples
    // start at the next byte boundary
    uint64_t consumed = (uint64_t)s->cabac_position * 8 - (uint64_t)(d->bits > 0 ? d->bits : 0);
    // Rounds up to the next byte. Example: cabac_position 100 with d->bits 5 gives 795 consumed
    // bits, so the samples start at byte 100.
    size_t at = (size_t)((consumed + 7) / 8);
    const uint8_t *data = s->br.data;
    // The 384 bytes are 256 luma samples plus two 8x8 chroma planes; too few remaining fails the
    // macroblock.
    if (at + 384 > s->br.length)
        return false;
    memcpy(m->pcm, data + at, 384);
    // Restarts the engine after the samples, with the same end bound as at slice start.
    h264_cabac_decode_init(d, s->br.length + 2, data, at + 384, &s->cabac_position);
    return true;
}

bool intra_part(cabac_mb *c, h264_mb_syntax *m, int type)
{
    h264_slice *s = c->s;
    if (type == 25) {
        m->kind = H264_MB_I_PCM;
        // PCM has no qp delta, so the next macroblock's first qp-delta context sees 0.
        s->last_qp_delta_nonzero = 0;
        return read_pcm(c, m);
    }
    if (type == 0) {
        m->kind = H264_MB_I_NXN;
        for (int blk = 0; blk < 16; blk++) {
            int bx = h264_block4x4_x[blk], by = h264_block4x4_y[blk];
            int predicted = h264_predicted_intra4x4_mode(s, m, bx, by);
            int mode = predicted;
            if (!decision(c, 68)) {
                // Three bins, least significant first, give rem 0..7, and the mode skips the
                // predicted one. Example: with predicted 2, rem 2 gives mode 3 and rem 1 gives 1.
                int rem = decision(c, 69) | decision(c, 69) << 1 | decision(c, 69) << 2;
                mode = rem < predicted ? rem : rem + 1;
            }
            m->ipred[by * 4 + bx] = (int8_t)mode;
        }
    } else {
        m->kind = H264_MB_I_16X16;
        // type - 1 packs the prediction mode (mod 4) and the chroma cbp (next factor of 3); types
        // 13..24 add luma cbp 15.
        m->i16_mode = (type - 1) % 4;
        m->cbp = ((type - 1) / 4) % 3 << 4 | (type >= 13 ? 15 : 0);
    }
    m->chroma_pred_mode = chroma_pred_mode(c);
    if (m->kind == H264_MB_I_NXN)
        m->cbp = coded_block_pattern(c);
    // Intra 16x16 always carries a qp delta; other kinds carry one only with a nonzero cbp.
    if (m->cbp || m->kind == H264_MB_I_16X16) {
        if (!qp_delta(c))
            return false;
    } else {
        s->last_qp_delta_nonzero = 0;
    }
    // Recorded in the macroblock state, which later neighbours read for their cbp and
    // coded-block-flag contexts.
    c->cur->cbp = (uint8_t)m->cbp;
    c->cur->kind = (uint8_t)m->kind;
    residual(c, m, m->kind == H264_MB_I_16X16);
    return true;
}

bool inter_part(cabac_mb *c, h264_mb_syntax *m, int type)
{
    h264_slice *s = c->s;
    uint16_t done = 0;
    int refs[4] = {0, 0, 0, 0};
    auto read_ref = [&](int x4, int y4, int *out) -> bool {
        // With one active reference no ref_idx bins are coded.
        if (s->num_ref_idx_active <= 1) {
            *out = 0;
            return true;
        }
        int r = ref_idx(c, x4, y4);
        if (r < 0)
            return false;
        // An index beyond the active list is recorded as an error and replaced by 0, so decoding
        // continues.
        if (r >= s->num_ref_idx_active || r >= H264_MAX_REFERENCES) {
            h264_error_record(&s->error_status, H264_ERR_BAD_REFERENCE);
            r = 0;
        }
        *out = r;
        return true;
    };
    auto partition = [&](int x4, int y4, int w4, int h4, int ref, int shape) -> bool {
        int dx, dy, px, py;
        if (!mvd(c, x4, y4, 0, &dx) || !mvd(c, x4, y4, 1, &dy))
            return false;
        // The magnitudes are stored for later neighbours' contexts. done marks which 4x4 blocks
        // here already have motion for h264_mv_predict, and the vector is the prediction plus the
        // difference.
        store_mvd(c, x4, y4, w4, h4, dx, dy);
        h264_mv_predict(s, done, x4, y4, w4, h4, ref, shape, &px, &py);
        h264_inter_partition(s, x4, y4, w4, h4, ref, px + dx, py + dy);
        for (int y = y4; y < y4 + h4; y++)
            for (int x = x4; x < x4 + w4; x++)
                done |= (uint16_t)(1u << (y * 4 + x));
        return true;
    };
    if (type < 3) {
        static const int kinds[3] = {H264_MB_P_16X16, H264_MB_P_16X8, H264_MB_P_8X16};
        m->kind = kinds[type];
        // Type 0 is one 16x16 partition, 1 is two stacked 16x8 and 2 is two side-by-side 8x16. All
        // reference indices come before any mvd. Each is written to the 8x8 cells it covers so the
        // next ref_idx context sees it; e.g. type 1, p 1 fills cells 2 and 3.
        int parts = type == 0 ? 1 : 2;
        for (int p = 0; p < parts; p++) {
            int x4 = type == 2 ? p * 2 : 0, y4 = type == 1 ? p * 2 : 0;
            if (!read_ref(x4, y4, &refs[p]))
                return false;
            int w4 = type == 2 ? 2 : 4, h4 = type == 1 ? 2 : 4;
            for (int y = y4 / 2; y <= (y4 + h4 - 1) / 2; y++)
                for (int x = x4 / 2; x <= (x4 + w4 - 1) / 2; x++)
                    c->cur->ref_idx[y * 2 + x] = (int8_t)refs[p];
        }
        for (int p = 0; p < parts; p++) {
            int x4 = type == 2 ? p * 2 : 0, y4 = type == 1 ? p * 2 : 0;
            if (!partition(x4, y4, type == 2 ? 2 : 4, type == 1 ? 2 : 4, refs[p], type))
                return false;
        }
    } else {
        m->kind = H264_MB_P_8X8;
        int sub[4];
        for (int i = 0; i < 4; i++) {
            // sub_mb_type: bin 1 gives 0 (8x8); 0,0 gives 1 (8x4); 0,1,1 gives 2 (4x8); 0,1,0
            // gives 3 (4x4).
            if (decision(c, 21))
                sub[i] = 0;
            else if (!decision(c, 22))
                sub[i] = 1;
            else
                sub[i] = decision(c, 23) ? 2 : 3;
        }
        for (int i = 0; i < 4; i++) {
            if (!read_ref((i & 1) * 2, (i >> 1) * 2, &refs[i]))
                return false;
            c->cur->ref_idx[i] = (int8_t)refs[i];
        }
        for (int i = 0; i < 4; i++) {
            int ox = (i & 1) * 2, oy = (i >> 1) * 2;
            // Sub-partitions of each 8x8 go in raster order; w4 is 2 for types 0 and 1, and h4 is
            // 2 for types 0 and 2.
            int w4 = sub[i] == 0 || sub[i] == 1 ? 2 : 1, h4 = sub[i] == 0 || sub[i] == 2 ? 2 : 1;
            for (int y4 = oy; y4 < oy + 2; y4 += h4)
                for (int x4 = ox; x4 < ox + 2; x4 += w4)
                    if (!partition(x4, y4, w4, h4, refs[i], 0))
                        return false;
        }
    }
    m->cbp = coded_block_pattern(c);
    if (m->cbp) {
        if (!qp_delta(c))
            return false;
    } else {
        s->last_qp_delta_nonzero = 0;
    }
    c->cur->cbp = (uint8_t)m->cbp;
    c->cur->kind = (uint8_t)m->kind;
    residual(c, m, false);
    return true;
}

bool decode_macroblock(h264_slice *s, h264_mb_syntax *m)
{
    cabac_mb c;
    c.s = s;
    c.d = &s->cabac;
    c.cur = h264_mb_current(s);
    c.left = h264_mb_neighbour(s, -1, 0);
    c.top = h264_mb_neighbour(s, 0, -1);
    c.intra = false;
    if (!s->is_intra) {
        // The skip flag context counts available neighbours that are not skipped.
        int inc = (c.left && !c.left->skip) + (c.top && !c.top->skip);
        if (decision(&c, 11 + inc)) {
            m->kind = H264_MB_P_SKIP;
            c.cur->skip = 1;
            s->last_qp_delta_nonzero = 0;
            int mvx, mvy;
            // Skip covers the whole macroblock with reference 0 and the predicted vector; no cbp
            // follows, so the qp-delta chain resets.
            h264_mv_predict_skip(s, &mvx, &mvy);
            h264_inter_partition(s, 0, 0, 4, 4, 0, mvx, mvy);
            return true;
        }
        if (!decision(&c, 14)) {
            // Bins 0,0 give 16x16 (0), 0,1 give 8x8 (3), 1,1 give 16x8 (1) and 1,0 give 8x16 (2).
            int type = !decision(&c, 15) ? 3 * decision(&c, 16) : 2 - decision(&c, 17);
            return inter_part(&c, m, type);
        }
        c.intra = true;
        // An intra macroblock in a P slice reads its type with contexts from 17, and missing
        // neighbours then count as coded for cbf.
        return intra_part(&c, m, i_mb_type(&c, 17, false));
    }
    c.intra = true;
    return intra_part(&c, m, i_mb_type(&c, 3, true));
}

} // namespace

int h264_cabac_decode_slice_data(h264_slice *s)
{
    // Returns the address after the last macroblock decoded; a failing macroblock is neither
    // finished nor counted.
    int pic_size = s->width_in_mbs * s->height_in_mbs;
    int addr = s->first_mb;
    // cabac_alignment_one_bit, then the engine over the rest of the RBSP
    s->br.position = (s->br.position + 7) & ~(uint64_t)7;
    size_t start = (size_t)(s->br.position / 8);
    // No data is left after alignment, so no macroblock is decoded.
    if (start >= s->br.length) {
        h264_error_record(&s->error_status, H264_ERR_BITBUFFER_OVERFLOW);
        return addr;
    }
    h264_cabac_init_slice_contexts(s->cabac.contexts.mb, s->cabac.contexts.residual, s->is_intra, s->qp,
                                   s->cabac_init_idc);
    // The engine reads a byte beyond the slice data (zero padding of the
    // NAL scratch) so that the last payload bytes reach it.
    h264_cabac_decode_init(&s->cabac, s->br.length + 2, s->br.data, start, &s->cabac_position);
    s->last_qp_delta_nonzero = 0;
    // One syntax buffer serves the slice. It is cleared before each macroblock because several
    // fields are only ORed into or written at significant positions.
    h264_mb_syntax *m = new h264_mb_syntax;
    while (addr < pic_size) {
        h264_macroblock_begin(s, addr);
        memset(m, 0, sizeof(*m));
        bool ok = decode_macroblock(s, m);
        // The engine may run past the data; beyond 64 bytes of slack the slice counts as
        // overflowed.
        if (ok && s->cabac_position > s->br.length + kOverrunSlack) {
            h264_error_record(&s->error_status, H264_ERR_BITBUFFER_OVERFLOW);
            ok = false;
        }
        if (!ok) {
            h264_error_record(&s->error_status, H264_ERR_COEFFICIENT);
            break;
        }
        h264_macroblock_end(s, m);
        addr++;
        // end_of_slice_flag: a terminate bin of 1 ends the slice after this macroblock.
        if (h264_cabac_decode_terminate(&s->cabac))
            break;
    }
    delete m;
    return addr;
}
