/*
 * Writes each macroblock type's syntax elements as CAVLC codes through the slice's bit writer.
 * Residual blocks are written as coeff_token, trailing-one signs, levels, total_zeros and
 * run_before codes from lookup tables. Their nC comes from coefficient counts that are kept per
 * macroblock in cavlc_counts, with row 1 as the current row and row 0 as the row above. Skipped
 * macroblocks write no bits and only add to mb_skip_run, which the next coded macroblock's start
 * emits in P slices. Each writer ends with store_word, which packs flags, QP and the non-zero mask
 * into cavlc_words.
 */
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/entropy/h264_cavlc_tables.h"
#include "media/video/h264/entropy/h264_entropy.h"

// CAVLC macroblock_layer (clause 7.3.5) and residual_block_cavlc (clause
// 7.3.5.3.2 with the codes of clause 9.2).

namespace {

// Residual kinds (rows of the category table).
enum Category {
    CAT_I16_DC = 0,
    CAT_I16_AC = 1,
    CAT_LUMA_4X4 = 5,
    CAT_CHROMA_DC = 6,
    CAT_CHROMA_AC = 7,
};

inline void put_vlc(h264_bit_writer *w, h264_vlc code)
{
    h264_bit_writer_put(w, code.value, code.length);
}

// One block of count entries (lowest frequency first) with maxNumCoeff
// max_coeff; nc < 0 selects the ChromaDCLevel table.
void write_block(h264_bit_writer *w, const uint16_t *entries, int count, int max_coeff, int nc)
{
    int trailing_ones = 0;
    // Counts up to three entries of magnitude 1 from the highest-frequency end, stopping at the
    // first larger one.
    for (int i = count - 1; i >= 0 && trailing_ones < 3; i--) {
        if (h264_coeff_entry_magnitude(entries[i]) != 1)
            break;
        trailing_ones++;
    }
    if (nc < 0)
        put_vlc(w, h264_coeff_token_chroma_dc[count][trailing_ones]);
    else
        put_vlc(w, h264_coeff_token[h264_coeff_token_column(nc)][count][trailing_ones]);
    if (count == 0)
        return;
    for (int i = count - 1; i >= count - trailing_ones; i--)
        h264_bit_writer_put(w, entries[i] >> 15, 1);

    // The suffix length starts at 1 only when there are more than 10 coefficients and fewer than 3
    // trailing ones.
    int suffix_length = count > 10 && trailing_ones < 3 ? 1 : 0;
    for (int i = count - 1 - trailing_ones; i >= 0; i--) {
        int level = h264_coeff_entry_level(entries[i]);
        int magnitude = level < 0 ? -level : level;
        // Maps +1 to 0, -1 to 1, +2 to 2 and -2 to 3.
        int level_code = level > 0 ? 2 * level - 2 : -2 * level - 1;
        if (i == count - 1 - trailing_ones && trailing_ones < 3)
            level_code -= 2;
        if (suffix_length == 0) {
            if (level_code < 14) {
                // Writing the value 1 in level_code+1 bits gives level_code zeros followed by a 1,
                // which is the prefix.
                h264_bit_writer_put(w, 1, level_code + 1);
            } else if (level_code < 30) {
                h264_bit_writer_put(w, 1, 15);  // level_prefix 14
                h264_bit_writer_put(w, (uint32_t)(level_code - 14), 4);
            } else {
                h264_bit_writer_put(w, 1, 16);  // level_prefix 15
                h264_bit_writer_put(w, (uint32_t)(level_code - 30), 12);
            }
        } else if (level_code < (15 << suffix_length)) {
            h264_bit_writer_put(w, 1, (level_code >> suffix_length) + 1);
            h264_bit_writer_put(w, (uint32_t)level_code & ((1u << suffix_length) - 1), suffix_length);
        } else {
            h264_bit_writer_put(w, 1, 16);
            h264_bit_writer_put(w, (uint32_t)(level_code - (15 << suffix_length)), 12);
        }
        if (suffix_length == 0)
            suffix_length = 1;
        // Example: with suffix length 1, a magnitude of 4 exceeds 3 and raises the length to 2.
        // The length never exceeds 6.
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6)
            suffix_length++;
    }

    int total_zeros = 0;
    // The runs summed are the zeros below the highest coefficient.
    for (int i = 0; i < count; i++)
        total_zeros += h264_coeff_entry_run(entries[i]);
    if (count < max_coeff) {
        if (nc < 0)
            put_vlc(w, h264_total_zeros_chroma_dc[count - 1][total_zeros]);
        else
            put_vlc(w, h264_total_zeros[count - 1][total_zeros]);
    }
    int zeros_left = total_zeros;
    // Runs are written from the highest coefficient down. The lowest one's run and any after
    // zeros_left reaches 0 are implied; tables beyond 6 zeros share the seventh row.
    for (int i = count - 1; i > 0 && zeros_left > 0; i--) {
        int run = h264_coeff_entry_run(entries[i]);
        put_vlc(w, h264_run_before[(zeros_left > 7 ? 7 : zeros_left) - 1][run]);
        zeros_left -= run;
    }
}

struct Neighbours {
    const h264_cavlc_counts *left;  // null when unavailable
    const h264_cavlc_counts *up;
    h264_cavlc_counts *current;
};

Neighbours neighbours(h264_encoder_slice *s, const h264_mb_descriptor *mb)
{
    Neighbours n;
    // Current and left counts are in row 1, at x and x-1; the upper counts are in row 0.
    n.current = &s->cavlc_counts[1][mb->mb_x];
    n.left = (mb->flags & H264_MBF_LEFT) ? &s->cavlc_counts[1][mb->mb_x - 1] : nullptr;
    n.up = (mb->flags & H264_MBF_UP) ? &s->cavlc_counts[0][mb->mb_x] : nullptr;
    return n;
}

inline int predict_nc(bool has_a, int a, bool has_b, int b)
{
    // Rounded average when both exist, e.g. 3 and 4 give 4; one side alone is used as it is; none
    // gives 0.
    if (has_a && has_b)
        return (a + b + 1) >> 1;
    return has_a ? a : has_b ? b : 0;
}

// nC of the luma 4x4 block at raster (x, y).
int luma_nc(const Neighbours &n, int x, int y)
{
    bool has_a = x > 0 || n.left, has_b = y > 0 || n.up;
    // Blocks inside the macroblock read counts stored earlier in this macroblock, which needs
    // write_residual to store each count before the next block.
    int a = x > 0 ? n.current->luma[x - 1 + 4 * y] : n.left ? n.left->luma[3 + 4 * y] : 0;
    int b = y > 0 ? n.current->luma[x + 4 * (y - 1)] : n.up ? n.up->luma[x + 12] : 0;
    return predict_nc(has_a, a, has_b, b);
}

int chroma_nc(const Neighbours &n, int c, int x, int y)
{
    bool has_a = x > 0 || n.left, has_b = y > 0 || n.up;
    int a = x > 0 ? n.current->chroma[c][x - 1 + 2 * y] : n.left ? n.left->chroma[c][1 + 2 * y] : 0;
    int b = y > 0 ? n.current->chroma[c][x] : n.up ? n.up->chroma[c][x + 2] : 0;
    return predict_nc(has_a, a, has_b, b);
}

} // namespace

// Writes one residual call of a category row: a luma quadrant (four blocks
// in decoding order), one chroma component's four AC blocks, or a single
// DC block. Returns the entries consumed.
static int write_residual(h264_encoder_slice *s, const h264_mb_descriptor *mb, int category, int part,
                          const uint16_t *entries, Neighbours &n)
{
    h264_bit_writer *w = &s->writer;
    int used = 0;
    switch (category) {
    case CAT_I16_DC:
        // DC uses the nC of block (0,0) and up to 16 coefficients, and its count is not stored.
        write_block(w, entries, ((const h264_mb_i16x16 *)mb)->dc_entries, 16, luma_nc(n, 0, 0));
        return ((const h264_mb_i16x16 *)mb)->dc_entries;
    case CAT_I16_AC:
    case CAT_LUMA_4X4:
        for (int i = 0; i < 4; i++) {
            int block = 4 * part + i;
            int x = h264_block4x4_x[block], y = h264_block4x4_y[block];
            int count = mb->luma_counts[block];
            write_block(w, entries + used, count, category == CAT_I16_AC ? 15 : 16, luma_nc(n, x, y));
            // Stored right away so the blocks after it and later macroblocks predict from it.
            // Blocks never written keep start's zero.
            n.current->luma[x + 4 * y] = (uint8_t)count;
            used += count;
        }
        return used;
    case CAT_CHROMA_DC:
        // nc -1 selects the chroma DC tables, with at most 4 coefficients.
        write_block(w, entries, mb->chroma_dc_counts[part], 4, -1);
        return mb->chroma_dc_counts[part];
    case CAT_CHROMA_AC:
        for (int i = 0; i < 4; i++) {
            int count = mb->chroma_ac_counts[4 * part + i];
            write_block(w, entries + used, count, 15, chroma_nc(n, part, i & 1, i >> 1));
            n.current->chroma[part][i] = (uint8_t)count;
            used += count;
        }
        return used;
    default:
        wq_media_assert(false, "h264 cavlc residual category %d", category);
    }
}

int h264_mb_qp_delta(int qp, int last_qp)
{
    int d = qp - last_qp;
    // Wraps the difference into -26..25. Example: qp 50 after 2 gives 48, which becomes -4.
    if (d < -26)
        d += 52;
    else if (d >= 26)
        d -= 52;
    return d;
}

namespace {

void write_luma(h264_encoder_slice *s, const h264_mb_descriptor *mb, int category, Neighbours &n)
{
    const uint16_t *entries = h264_mb_descriptor_entries(mb);
    int used = 0;
    if (category == CAT_I16_AC)
        used = ((const h264_mb_i16x16 *)mb)->dc_entries;
    for (int q = 0; q < 4; q++)
        if (mb->cbp & (1u << q))
            used += write_residual(s, mb, category, q, entries + used, n);
}

void write_chroma(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, Neighbours &n)
{
    int pattern = (mb->cbp >> 4) & 3;
    if (pattern == 0)
        return;
    int used = write_residual(s, mb, CAT_CHROMA_DC, 0, chroma, n);
    used += write_residual(s, mb, CAT_CHROMA_DC, 1, chroma + used, n);
    if (pattern == 2) {
        used += write_residual(s, mb, CAT_CHROMA_AC, 0, chroma + used, n);
        write_residual(s, mb, CAT_CHROMA_AC, 1, chroma + used, n);
    }
}

void write_qp_delta(h264_encoder_slice *s)
{
    h264_bit_writer_put_se(&s->writer, h264_mb_qp_delta(s->qp, s->last_qp));
    s->last_qp = s->qp;
}

void store_word(h264_encoder_slice *s, const h264_mb_descriptor *mb, uint32_t flags, uint32_t mask)
{
    // The mask takes the low 16 bits, and the flags, availability bits and last_qp (modulo 64,
    // shifted by 10) fill the upper 16.
    flags |= (mb->flags & (H264_MBF_AVAILABILITY | H264_MBF_OUTSIDE)) | ((uint32_t)(s->last_qp & 63) << 10);
    s->cavlc_words[1][mb->mb_x] = (mask & 0xFFFFu) | (flags << 16);
}

void start(h264_encoder_slice *s, const h264_mb_descriptor *mb)
{
    memset(&s->cavlc_counts[1][mb->mb_x], 0, sizeof(h264_cavlc_counts));
    if (!s->intra_slice) {
        // In P slices each coded macroblock first writes how many skipped macroblocks came before
        // it, then restarts the count.
        h264_bit_writer_put_ue(&s->writer, s->mb_skip_run);
        s->mb_skip_run = 0;
    }
}

} // namespace

void h264_cavlc_write_skip(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *, int)
{
    memset(&s->cavlc_counts[1][mb->mb_x], 0, sizeof(h264_cavlc_counts));
    // No bits are written for a skip. The run is written when the next coded macroblock's start
    // emits it.
    s->mb_skip_run++;
    store_word(s, mb, 0x140, 0);
}

void h264_cavlc_write_inter(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int last)
{
    const h264_mb_inter *d = (const h264_mb_inter *)mb;
    if (mb->type == H264_MB_P16X16 && d->zero_vector && mb->chroma_entries == 0 && s->frame)
        s->frame->cost_count++;
    if (h264_mb_is_skip(mb)) {
        h264_cavlc_write_skip(s, mb, chroma, last);
        return;
    }
    h264_bit_writer *w = &s->writer;
    start(s, mb);
    h264_bit_writer_put_ue(w, mb->type - 1u);
    if (mb->type == H264_MB_P8X8)
        h264_bit_writer_put(w, 0xF, 4);  // four sub_mb_type P_L0_8x8
    for (int p = 0; p < d->partitions; p++) {
        h264_bit_writer_put_se(w, d->mvd_x[p]);
        h264_bit_writer_put_se(w, d->mvd_y[p]);
    }
    // Inter macroblocks use row 1 of the cbp mapping and intra ones row 0.
    h264_bit_writer_put_ue(w, h264_cbp_code[1][mb->cbp & 0x3F]);
    if (mb->cbp & 0x3F)
        write_qp_delta(s);
    Neighbours n = neighbours(s, mb);
    write_luma(s, mb, CAT_LUMA_4X4, n);
    write_chroma(s, mb, chroma, n);
    store_word(s, mb, mb->type == H264_MB_P16X16 ? 0x100 : 0, mb->nonzero_mask);
}

void h264_cavlc_write_i4x4(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int)
{
    const h264_mb_i4x4 *d = (const h264_mb_i4x4 *)mb;
    h264_bit_writer *w = &s->writer;
    start(s, mb);
    // In P slices the intra mb_type values are shifted up by 5.
    h264_bit_writer_put_ue(w, s->intra_slice ? 0 : 5);
    for (int i = 0; i < 16; i++) {
        if (d->modes[i] == 255)
            h264_bit_writer_put(w, 1, 1);
        else
            h264_bit_writer_put(w, d->modes[i] & 7u, 4);
    }
    h264_bit_writer_put_ue(w, d->chroma_mode);
    h264_bit_writer_put_ue(w, h264_cbp_code[0][mb->cbp & 0x3F]);
    if (mb->cbp & 0x3F)
        write_qp_delta(s);
    Neighbours n = neighbours(s, mb);
    write_luma(s, mb, CAT_LUMA_4X4, n);
    write_chroma(s, mb, chroma, n);
    store_word(s, mb, 0x110, mb->nonzero_mask);
}

void h264_cavlc_write_i16x16(h264_encoder_slice *s, const h264_mb_descriptor *mb, const uint16_t *chroma, int)
{
    const h264_mb_i16x16 *d = (const h264_mb_i16x16 *)mb;
    h264_bit_writer *w = &s->writer;
    start(s, mb);
    int luma = (mb->cbp & 15) ? 1 : 0;
    int chroma_pattern = (mb->cbp >> 4) & 3;
    h264_bit_writer_put_ue(w, 1u + d->mode + 4u * chroma_pattern + 12u * luma + (s->intra_slice ? 0u : 5u));
    h264_bit_writer_put_ue(w, d->chroma_mode);
    write_qp_delta(s);
    Neighbours n = neighbours(s, mb);
    // The DC block's TotalCoeff is not a neighbour count: blocks next to
    // an Intra 16x16 macroblock see its AC counts (0 without AC).
    write_residual(s, mb, CAT_I16_DC, 0, h264_mb_descriptor_entries(mb), n);
    if (luma)
        write_luma(s, mb, CAT_I16_AC, n);
    write_chroma(s, mb, chroma, n);
    store_word(s, mb, 0x110, mb->nonzero_mask);
}

// Same order as the CABAC table, so one writer_entry index works for both.
const h264_mb_writer_table h264_cavlc_writers = {
    {h264_cavlc_write_skip, h264_cavlc_write_inter, h264_cavlc_write_i16x16, h264_cavlc_write_i4x4}};
