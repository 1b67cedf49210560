/*
 * Writes each macroblock type's syntax elements with the CABAC coder of the slice. Each writer
 * calls begin, which builds an Mb bundle, clears the macroblock's record in row 1 of cabac_records
 * and picks the left record from the same row and the upper one from row 0. The writer then codes
 * mb_type, prediction data, cbp, QP delta and residual blocks. Context increments come from the
 * current record for blocks inside the macroblock and from the neighbour records at its edges.
 * finish stores the flags and QP that later macroblocks read, and the writer table at the end is
 * indexed by the batch writer's writer_entry.
 */
#include <cstdlib>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/entropy/h264_entropy.h"

// CABAC macroblock_layer (clause 7.3.5) with the binarisations and context
// selection of clause 9.3. Every macroblock's neighbour information lives
// in its 76-byte record; context selection reads the left and the upper
// record only.
//
// end_of_slice_flag: each writer codes the flag of the macroblock before
// it (0) first, and the slice closing codes the last one (1). The bins are
// the same as coding the flag right after each macroblock, but a
// macroblock taken back after an overflow leaves the one before it still
// open, so the slice can be closed there.

namespace {

// ctxIdx offsets (Table 9-34).
const int kMbTypeI = 3;
const int kMbSkip = 11;
const int kMbTypeP = 14;
const int kMbTypePIntra = 17;
const int kSubMbTypeP = 21;
const int kMvdX = 40;
const int kMvdY = 47;
const int kQpDelta = 60;
const int kChromaMode = 64;
const int kPrevI4 = 68;
const int kRemI4 = 69;
const int kCbpLuma = 73;
const int kCbpChroma = 77;
const int kCodedFlag = 85;
const int kSignificant = 105;
const int kLast = 166;
const int kAbsLevel = 227;

// Per ctxBlockCat 0..4 (Table 9-40, frame coded).
const int kCodedFlagCat[5] = {0, 4, 8, 12, 16};
// kSignificantCat offsets both the significance and the last-coefficient contexts.
const int kSignificantCat[5] = {0, 15, 29, 44, 47};
const int kAbsLevelCat[5] = {0, 10, 20, 30, 39};
// Positions a block of each category can hold. The significance loop codes one flag fewer, so a
// coefficient in the final position needs no last flag.
const int kMaxCoeff[5] = {16, 15, 16, 4, 15};

// One macroblock's coding state. up is null when unavailable, like left; cur is written during
// coding and read for neighbours inside the macroblock.
struct Mb {
    h264_encoder_slice *s;
    h264_cabac_encoder *e;
    const h264_mb_descriptor *d;
    h264_cabac_record *cur;
    const h264_cabac_record *left;  // null when unavailable
    const h264_cabac_record *up;
    bool intra;
};

inline h264_cabac_context *ctx(Mb &m, int idx)
{
    return h264_cabac_context_at(&m.e->contexts, idx);
}

inline void bin(Mb &m, int value, int idx)
{
    h264_cabac_encode_decision(m.e, value, ctx(m, idx));
}

// The record is cleared first because coded_flag_inc, write_mvd and write_cbp read cur for blocks
// inside the macroblock, and blocks never coded must read as zero.
Mb begin(h264_encoder_slice *s, const h264_mb_descriptor *d, bool intra)
{
    Mb m;
    m.s = s;
    m.e = s->cabac;
    m.d = d;
    m.cur = &s->cabac_records[1][d->mb_x];
    memset(m.cur, 0, sizeof(*m.cur));
    m.left = (d->flags & H264_MBF_LEFT) ? &s->cabac_records[1][d->mb_x - 1] : nullptr;
    m.up = (d->flags & H264_MBF_UP) ? &s->cabac_records[0][d->mb_x] : nullptr;
    m.intra = intra;
    // The previous macroblock's end_of_slice_flag is coded as 0 here only once a macroblock
    // follows it, and the flag is then set pending for this one.
    if (s->cabac_end_pending)
        h264_cabac_encode_terminate(m.e, 0);
    s->cabac_end_pending = 1;
    return m;
}

void finish(Mb &m, uint32_t flags)
{
    // QP is kept modulo 64 at H264_MBF_QP_SHIFT, and the result is truncated to the record's
    // 16-bit flags.
    m.cur->flags = (uint16_t)(flags | (m.d->flags & (H264_MBF_AVAILABILITY | H264_MBF_OUTSIDE)) |
                              ((uint32_t)(m.s->last_qp & 63) << H264_MBF_QP_SHIFT));
}

void write_skip_flag(Mb &m, int skip)
{
    // Counts available neighbours that were not skipped, 0 to 2. Example: a skipped left and a
    // coded upper neighbour give 1.
    int inc = (m.left && !(m.left->flags & H264_CABAC_FLAG_SKIP)) + (m.up && !(m.up->flags & H264_CABAC_FLAG_SKIP));
    bin(m, skip, kMbSkip + inc);
}

void write_qp_delta(Mb &m)
{
    int delta = h264_mb_qp_delta(m.s->qp, m.s->last_qp);
    // Positive deltas map to odd codes and the others to even codes: 3 gives 5, -3 gives 6 and 0
    // gives 0.
    uint32_t mapped = delta > 0 ? 2u * (uint32_t)delta - 1 : 2u * (uint32_t)(-delta);
    // One context is chosen by whether the previous delta was non-zero, and the other is fixed at
    // kQpDelta + 2.
    h264_cabac_encode_unary(m.e, mapped, ctx(m, kQpDelta + (m.s->last_dqp_nonzero ? 1 : 0)), ctx(m, kQpDelta + 2));
    m.s->last_dqp_nonzero = delta != 0;
    // Later deltas are relative to this QP.
    m.s->last_qp = m.s->qp;
}

void write_cbp(Mb &m, int cbp)
{
    // b8 numbers the 8x8 blocks in raster order. A left edge block reads the left macroblock's
    // block b8+1, an upper edge block reads block b8+2 above, and an unavailable neighbour gives
    // 0. Example: b8=1 takes a from the current bit 0 and b from bit 3 of the upper record.
    for (int b8 = 0; b8 < 4; b8++) {
        int bx = b8 & 1, by = b8 >> 1;
        // condTermFlagN is 1 when the neighbouring 8x8 block has no coefficients
        int a, b;
        if (bx)
            a = !((cbp >> (b8 - 1)) & 1);
        else
            a = m.left ? !((m.left->cbp >> (b8 + 1)) & 1) : 0;
        if (by)
            b = !((cbp >> (b8 - 2)) & 1);
        else
            b = m.up ? !((m.up->cbp >> (b8 + 2)) & 1) : 0;
        bin(m, (cbp >> b8) & 1, kCbpLuma + a + 2 * b);
    }
    // Bits 4 and 5 hold the chroma pattern 0 to 2. Its first bin says non-zero, and a second bin,
    // four contexts further on, says 2.
    int chroma = (cbp >> 4) & 3;
    int a = m.left && ((m.left->cbp >> 4) & 3) != 0;
    int b = m.up && ((m.up->cbp >> 4) & 3) != 0;
    bin(m, chroma != 0, kCbpChroma + a + 2 * b);
    if (chroma) {
        a = m.left && ((m.left->cbp >> 4) & 3) == 2;
        b = m.up && ((m.up->cbp >> 4) & 3) == 2;
        bin(m, chroma == 2, kCbpChroma + 4 + a + 2 * b);
    }
}

void write_chroma_mode(Mb &m, int mode)
{
    // Counts available neighbours whose chroma mode is non-zero. The mode is coded truncated to a
    // maximum of 3.
    int inc = (m.left && (m.left->flags & H264_CABAC_FLAG_CHROMA_MODE)) +
              (m.up && (m.up->flags & H264_CABAC_FLAG_CHROMA_MODE));
    h264_cabac_encode_truncated_unary(m.e, (uint32_t)mode, 3, ctx(m, kChromaMode + inc), ctx(m, kChromaMode + 3));
}

// coded_block_flag of a neighbouring block: bit of record r, or, for an
// unavailable macroblock, 1 when the current one is intra.
inline int coded_bit(const Mb &m, const h264_cabac_record *r, int bit)
{
    // An unavailable neighbour counts as coded for intra macroblocks and as not coded for inter
    // ones.
    return r ? (int)((r->coded_flags >> bit) & 1) : (m.intra ? 1 : 0);
}

// The coded_block_flag increment of a block; bit numbering of the record.
int coded_flag_inc(const Mb &m, int cat, int index)
{
    int a, b;
    // Record bits: 0 is the Intra 16x16 DC block, 1 to 16 the luma blocks in raster order, 17 and
    // 18 chroma DC, and 19 upwards four chroma AC blocks per component.
    if (cat == 0) {
        a = coded_bit(m, m.left, 0);
        b = coded_bit(m, m.up, 0);
    } else if (cat == 1 || cat == 2) {
        int x = index & 3, y = index >> 2;
        // Inside the macroblock the left block is raster x-1, and at the left edge it is column 3
        // of the left macroblock. Example: index 5 (x=1, y=1) reads current bits 5 and 2.
        a = x ? (int)((m.cur->coded_flags >> (1 + x - 1 + 4 * y)) & 1) : coded_bit(m, m.left, 1 + 3 + 4 * y);
        b = y ? (int)((m.cur->coded_flags >> (1 + x + 4 * (y - 1))) & 1) : coded_bit(m, m.up, 1 + x + 12);
    } else if (cat == 3) {
        a = coded_bit(m, m.left, 17 + index);
        b = coded_bit(m, m.up, 17 + index);
    } else {
        // Chroma AC blocks form a 2x2 grid per component. The left edge takes the left
        // macroblock's right column, and the upper edge takes the upper macroblock's bottom row.
        int c = index >> 2, x = index & 1, y = (index >> 1) & 1;
        int base = 19 + 4 * c;
        a = x ? (int)((m.cur->coded_flags >> (base + 2 * y)) & 1) : coded_bit(m, m.left, base + 1 + 2 * y);
        b = y ? (int)((m.cur->coded_flags >> (base + x)) & 1) : coded_bit(m, m.up, base + x + 2);
    }
    return a + 2 * b;
}

// Record bit of a block: cat 0 -> 0; cat 1/2 -> raster luma index + 1;
// cat 3 -> 17 + component; cat 4 -> 19 + 4 * component + raster index.
int record_bit(int cat, int index)
{
    return cat == 0 ? 0 : cat <= 2 ? 1 + index : cat == 3 ? 17 + index : 19 + index;
}

// One residual block of count entries. index: raster luma block (cat 1,
// 2), component (cat 3), or 4 * component + raster block (cat 4).
void write_block(Mb &m, int cat, int index, const uint16_t *entries, int count)
{
    int coded = count > 0;
    bin(m, coded, kCodedFlag + kCodedFlagCat[cat] + coded_flag_inc(m, cat, index));
    if (coded)
        m.cur->coded_flags |= 1u << record_bit(cat, index);
    if (!coded)
        return;
    int max = kMaxCoeff[cat];
    int16_t levels[16];
    memset(levels, 0, sizeof(levels));
    int position = -1;
    for (int i = 0; i < count; i++) {
        // Each entry's run is the count of zeros before it. Example: runs 0 then 2 place the
        // levels at positions 0 and 3.
        position += 1 + h264_coeff_entry_run(entries[i]);
        wq_media_assert(position < max, "h264 cabac residual position %d of %d", position, max);
        levels[position] = (int16_t)h264_coeff_entry_level(entries[i]);
    }
    int last = position;
    // Stops at the last coefficient. When that is at position max-1 the loop ends without a last
    // flag.
    for (int i = 0; i < max - 1; i++) {
        // Chroma DC contexts stop growing after position 2. The other categories use the position
        // itself.
        int inc = cat == 3 ? (i < 2 ? i : 2) : i;
        int significant = levels[i] != 0;
        bin(m, significant, kSignificant + kSignificantCat[cat] + inc);
        if (significant) {
            bin(m, i == last, kLast + kSignificantCat[cat] + inc);
            if (i == last)
                break;
        }
    }
    int equal1 = 0, above1 = 0;
    int rest_max = cat == 3 ? 3 : 4;
    // Levels are coded from the highest position down. The first-bin context is 0 once any
    // magnitude above 1 has been coded, else 1 plus the count of ones so far, capped at 4.
    // Example: magnitudes 1, 1, 3 use 1, 2, 3.
    for (int i = last; i >= 0; i--) {
        if (!levels[i])
            continue;
        int magnitude = abs(levels[i]);
        int first_inc = above1 ? 0 : (1 + equal1 < 4 ? 1 + equal1 : 4);
        int rest_inc = 5 + (above1 < rest_max ? above1 : rest_max);
        int base = kAbsLevel + kAbsLevelCat[cat];
        h264_cabac_encode_abs_level(m.e, (uint32_t)(magnitude - 1), ctx(m, base + first_inc), ctx(m, base + rest_inc));
        // The sign goes as a bypass bin, 1 for negative.
        h264_cabac_encode_bypass(m.e, levels[i] < 0);
        if (magnitude == 1)
            equal1++;
        else
            above1++;
    }
}

void write_luma(Mb &m, int cat, const uint16_t *entries)
{
    int used = 0;
    for (int q = 0; q < 4; q++) {
        if (!(m.d->cbp & (1u << q)))
            continue;
        // Blocks 4q to 4q+3 are taken in that order and converted to raster indexes for the
        // record. Entries are consumed in sequence, and quadrants without their cbp bit consume
        // none and code no flags.
        for (int i = 0; i < 4; i++) {
            int block = 4 * q + i;
            int count = m.d->luma_counts[block];
            write_block(m, cat, h264_block4x4_x[block] + 4 * h264_block4x4_y[block], entries + used, count);
            used += count;
        }
    }
}

void write_chroma(Mb &m, const uint16_t *chroma)
{
    int pattern = (m.d->cbp >> 4) & 3;
    if (!pattern)
        return;
    int used = 0;
    for (int c = 0; c < 2; c++) {
        write_block(m, 3, c, chroma + used, m.d->chroma_dc_counts[c]);
        used += m.d->chroma_dc_counts[c];
    }
    // Pattern 1 codes only the two DC blocks; pattern 2 adds eight AC blocks, component by
    // component.
    if (pattern == 2)
        for (int i = 0; i < 8; i++) {
            write_block(m, 4, i, chroma + used, m.d->chroma_ac_counts[i]);
            used += m.d->chroma_ac_counts[i];
        }
}

void write_mvd(Mb &m, int partition_type, const h264_mb_inter *d)
{
    const h264_partition_geometry &g = h264_partition_geometries[partition_type];
    for (int p = 0; p < d->partitions; p++) {
        // Partition offsets are in pixels and become 4x4 block units here.
        int bx = g.parts[p].x / 4, by = g.parts[p].y / 4;
        int values[2] = {d->mvd_x[p], d->mvd_y[p]};
        for (int comp = 0; comp < 2; comp++) {
            int shift = comp ? 16 : 0;
            auto component = [&](const h264_cabac_record *r, int block) -> int {
                return r ? abs((int16_t)(r->mvd[block] >> shift)) : 0;
            };
            int a = bx ? component(m.cur, bx - 1 + 4 * by) : component(m.left, 3 + 4 * by);
            int b = by ? component(m.cur, bx + 4 * (by - 1)) : component(m.up, bx + 12);
            int sum = a + b;
            // The neighbours' absolute components are summed: below 3 gives 0, up to 32 gives 1
            // and above gives 2. Example: 2 and 5 sum to 7, giving 1.
            int inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
            h264_cabac_encode_mvd(m.e, values[comp], ctx(m, comp ? kMvdY : kMvdX), inc);
        }
        // The packed vector (y high, x low) fills every 4x4 block of the partition, so the next
        // partition and later macroblocks find it as a neighbour.
        uint32_t word = ((uint32_t)(uint16_t)d->mvd_y[p] << 16) | (uint16_t)d->mvd_x[p];
        for (int y = 0; y < g.parts[p].height / 4; y++)
            for (int x = 0; x < g.parts[p].width / 4; x++)
                m.cur->mvd[bx + x + 4 * (by + y)] = word;
    }
}

} // namespace

void h264_cabac_write_skip(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *, int)
{
    Mb m = begin(s, mb, false);
    write_skip_flag(m, 1);
    // A skipped macroblock carries no QP delta, so the next delta context starts from zero, while
    // last_qp is unchanged.
    s->last_dqp_nonzero = 0;
    finish(m, 0x140);
}

void h264_cabac_write_inter(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int last)
{
    const h264_mb_inter *d = (const h264_mb_inter *)mb;
    // Counts P16x16 macroblocks with a zero vector and no chroma entries in the frame's cost_count
    // when there is a frame; skipped ones are counted too.
    if (mb->type == H264_MB_P16X16 && d->zero_vector && mb->chroma_entries == 0 && s->frame)
        s->frame->cost_count++;
    if (h264_mb_is_skip(mb)) {
        h264_cabac_write_skip(s, mb, chroma, last);
        return;
    }
    Mb m = begin(s, mb, false);
    write_skip_flag(m, 0);
    switch (mb->type) {
    // Three mb_type bins select the partition: 000 for 16x16, 011 for 16x8, 010 for 8x16 and 001
    // for 8x8.
    case H264_MB_P16X16:
        bin(m, 0, kMbTypeP);
        bin(m, 0, kMbTypeP + 1);
        bin(m, 0, kMbTypeP + 2);
        break;
    case H264_MB_P16X8:
        bin(m, 0, kMbTypeP);
        bin(m, 1, kMbTypeP + 1);
        bin(m, 1, kMbTypeP + 3);
        break;
    case H264_MB_P8X16:
        bin(m, 0, kMbTypeP);
        bin(m, 1, kMbTypeP + 1);
        bin(m, 0, kMbTypeP + 3);
        break;
    case H264_MB_P8X8:
        bin(m, 0, kMbTypeP);
        bin(m, 0, kMbTypeP + 1);
        bin(m, 1, kMbTypeP + 2);
        for (int i = 0; i < 4; i++)
            bin(m, 1, kSubMbTypeP);  // P_L0_8x8
        break;
    default:
        wq_media_assert(false, "h264 cabac mb_type %d", mb->type);
    }
    write_mvd(m, mb->type, d);
    write_cbp(m, mb->cbp);
    // The delta is sent only when some luma or chroma block is coded.
    if (mb->cbp & 0x3F)
        write_qp_delta(m);
    else
        s->last_dqp_nonzero = 0;
    write_luma(m, 2, h264_mb_descriptor_entries(mb));
    write_chroma(m, chroma);
    m.cur->nonzero_mask = mb->nonzero_mask;
    // nonzero_mask and cbp are stored only after the residual, because write_cbp and the neighbour
    // checks of later macroblocks read them from this record.
    m.cur->cbp = mb->cbp;
    finish(m, mb->type == H264_MB_P16X16 ? 0x100 : 0);
}

namespace {

void write_intra_prefix(Mb &m, int i4x4)
{
    if (m.s->intra_slice) {
        int inc = (m.left && !(m.left->flags & H264_CABAC_FLAG_I4X4)) + (m.up && !(m.up->flags & H264_CABAC_FLAG_I4X4));
        bin(m, !i4x4, kMbTypeI + inc);
    } else {
        write_skip_flag(m, 0);
        bin(m, 1, kMbTypeP);
        bin(m, !i4x4, kMbTypePIntra);
    }
}

} // namespace

void h264_cabac_write_i4x4(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int)
{
    const h264_mb_i4x4 *d = (const h264_mb_i4x4 *)mb;
    Mb m = begin(s, mb, true);
    write_intra_prefix(m, 1);
    for (int i = 0; i < 16; i++) {
        int mode = d->modes[i];
        // Mode 255 sends only the flag. Any other mode sends a 0 flag and three bits, lowest
        // first.
        bin(m, mode == 255, kPrevI4);
        if (mode != 255)
            for (int b = 0; b < 3; b++)
                bin(m, (mode >> b) & 1, kRemI4);
    }
    write_chroma_mode(m, d->chroma_mode);
    write_cbp(m, mb->cbp);
    if (mb->cbp & 0x3F)
        write_qp_delta(m);
    else
        s->last_dqp_nonzero = 0;
    write_luma(m, 2, h264_mb_descriptor_entries(mb));
    write_chroma(m, chroma);
    m.cur->nonzero_mask = mb->nonzero_mask;
    m.cur->cbp = mb->cbp;
    finish(m, 0x130 | (d->chroma_mode ? H264_CABAC_FLAG_CHROMA_MODE : 0));
}

void h264_cabac_write_i16x16(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int)
{
    const h264_mb_i16x16 *d = (const h264_mb_i16x16 *)mb;
    Mb m = begin(s, mb, true);
    write_intra_prefix(m, 0);
    int luma = (mb->cbp & 15) ? 1 : 0;
    int chroma_pattern = (mb->cbp >> 4) & 3;
    // The terminate bin follows the prefix bins of write_intra_prefix.
    h264_cabac_encode_terminate(m.e, 0);  // not I_PCM
    if (s->intra_slice) {
        bin(m, luma, kMbTypeI + 3);
        bin(m, chroma_pattern != 0, kMbTypeI + 4);
        if (chroma_pattern)
            bin(m, chroma_pattern == 2, kMbTypeI + 5);
        bin(m, (d->mode >> 1) & 1, kMbTypeI + 6);
        bin(m, d->mode & 1, kMbTypeI + 7);
    } else {
        // In P slices both chroma bins share one context, and so do both mode bits.
        bin(m, luma, kMbTypePIntra + 1);
        bin(m, chroma_pattern != 0, kMbTypePIntra + 2);
        if (chroma_pattern)
            bin(m, chroma_pattern == 2, kMbTypePIntra + 2);
        bin(m, (d->mode >> 1) & 1, kMbTypePIntra + 3);
        bin(m, d->mode & 1, kMbTypePIntra + 3);
    }
    write_chroma_mode(m, d->chroma_mode);
    // Intra 16x16 always codes a QP delta, whatever its cbp.
    write_qp_delta(m);
    const uint16_t *entries = h264_mb_descriptor_entries(mb);
    write_block(m, 0, 0, entries, d->dc_entries);
    if (luma)
        write_luma(m, 1, entries + d->dc_entries);
    write_chroma(m, chroma);
    m.cur->nonzero_mask = mb->nonzero_mask;
    // cbp is stored with all four luma bits set or none, so neighbour contexts see every 8x8 block
    // as coded whenever AC is present.
    m.cur->cbp = (uint16_t)((luma ? 15 : 0) | (chroma_pattern << 4));
    finish(m, 0x110 | (d->chroma_mode ? H264_CABAC_FLAG_CHROMA_MODE : 0));
}

// Entries are in the order skip, inter, Intra 16x16, Intra 4x4.
const h264_mb_writer_table h264_cabac_writers = {
    {h264_cabac_write_skip, h264_cabac_write_inter, h264_cabac_write_i16x16, h264_cabac_write_i4x4}};
