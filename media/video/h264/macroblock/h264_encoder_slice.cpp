/*
 * Carves one zeroed allocation into the slice's neighbour rows, rotates them at each macroblock
 * row end, and counts the bits a slice holds. rows_init needs mb_width set and must run before any
 * macroblock reads a row. next_row swaps the two-row entropy arrays, moves the last 4x4 row of
 * intra modes and vectors up to row 0 and resets the other four. rows_free releases the one block
 * that every row pointer points into.
 */
#include "media/video/h264/macroblock/h264_encoder_slice.h"

#include <cstring>

#include "media/video/h264/common/h264_block_allocator.h"

static_assert(sizeof(h264_cabac_record) == 76, "CABAC neighbour record");

namespace {

// Sizes of the row arrays for w macroblock columns.
struct RowLayout {
    size_t words, counts, records, modes, mvs, pixels, total;
};

RowLayout layout(int w)
{
    RowLayout l;
    // Each entropy array gets two rows of w + 1 entries; the mode and vector arrays get five rows
    // of w + 2 macroblocks. Example: w = 20 gives words = 2 * 4 * 21 = 168 bytes.
    l.words = 2 * sizeof(uint32_t) * (size_t)(w + 1);
    l.counts = 2 * sizeof(h264_cavlc_counts) * (size_t)(w + 1);
    l.records = 2 * sizeof(h264_cabac_record) * (size_t)(w + 1);
    l.modes = 5 * 4 * (size_t)(w + 2);
    l.mvs = 5 * 4 * sizeof(uint32_t) * (size_t)(w + 2);
    l.pixels = 2 * 32 * (size_t)(w + 1);
    l.total = l.words + l.counts + l.records + l.modes + l.mvs + l.pixels + 64;
    return l;
}

void clear_row(h264_encoder_slice *s, int row)
{
    int w = s->mb_width;
    memset(s->cavlc_words[row], 0, sizeof(uint32_t) * (size_t)w);
    memset(s->cavlc_counts[row], 0, sizeof(h264_cavlc_counts) * (size_t)w);
    memset(s->cabac_records[row], 0, sizeof(h264_cabac_record) * (size_t)w);
}

} // namespace

bool h264_encoder_slice_rows_init(h264_encoder_slice *s)
{
    int w = s->mb_width;
    RowLayout l = layout(w);
    uint8_t *p = (uint8_t *)h264_block_alloc_zeroed(l.total);
    if (!p)
        return false;
    s->row_storage = p;
    for (int r = 0; r < 2; r++) {
        s->cavlc_words[r] = (uint32_t *)p;
        p += sizeof(uint32_t) * (size_t)(w + 1);
    }
    for (int r = 0; r < 2; r++) {
        s->cavlc_counts[r] = (h264_cavlc_counts *)p;
        p += sizeof(h264_cavlc_counts) * (size_t)(w + 1);
    }
    for (int r = 0; r < 2; r++) {
        s->cabac_records[r] = (h264_cabac_record *)p;
        p += sizeof(h264_cabac_record) * (size_t)(w + 1);
    }
    for (int r = 0; r < 5; r++) {
        // The pointer starts 4 entries in, so indices -4..-1 are the spare left column and stay
        // addressable for the first macroblock's left neighbour.
        s->intra_modes[r] = (int8_t *)p + 4;  // spare column on the left
        memset(p, -1, 4 * (size_t)(w + 2));
        p += 4 * (size_t)(w + 2);
    }
    for (int r = 0; r < 5; r++) {
        uint32_t *row = (uint32_t *)p;
        for (int i = 0; i < 4 * (w + 2); i++)
            row[i] = H264_MV_INTRA;
        // With the +4 offset each row covers indices -4 to 4w + 3, so bx = -1 at column 0 and bx =
        // 4 at the last column stay inside the row.
        s->mv_rows[r] = row + 4;  // spare macroblock on the left (and one on the right)
        p += 4 * sizeof(uint32_t) * (size_t)(w + 2);
    }
    for (int r = 0; r < 2; r++) {
        s->pixel_rows[r] = p;
        p += 32 * (size_t)(w + 1);
    }
    return true;
}

void h264_encoder_slice_rows_free(h264_encoder_slice *s)
{
    h264_block_free(s->row_storage);
    s->row_storage = nullptr;
}

void h264_encoder_slice_next_row(h264_encoder_slice *s)
{
    int w = s->mb_width;
    uint32_t *words = s->cavlc_words[0];
    s->cavlc_words[0] = s->cavlc_words[1];
    s->cavlc_words[1] = words;
    h264_cavlc_counts *counts = s->cavlc_counts[0];
    s->cavlc_counts[0] = s->cavlc_counts[1];
    s->cavlc_counts[1] = counts;
    h264_cabac_record *records = s->cabac_records[0];
    s->cabac_records[0] = s->cabac_records[1];
    s->cabac_records[1] = records;
    // After the swap, row 1 holds the old row above; only its first w entries are zeroed before
    // the new row writes into it.
    clear_row(s, 1);
    // the bottom 4x4 row of this macroblock row becomes the row above
    memcpy(s->intra_modes[0] - 4, s->intra_modes[4] - 4, 4 * (size_t)(w + 2));
    memcpy(s->mv_rows[0] - 4, s->mv_rows[4] - 4, 4 * sizeof(uint32_t) * (size_t)(w + 2));
    // Rows 1 to 4 are reset across their full width, spare columns included (i runs from -4 to 4w
    // + 3), so no vector or mode from the previous row reaches the new one.
    for (int r = 1; r < 5; r++) {
        memset(s->intra_modes[r] - 4, -1, 4 * (size_t)(w + 2));
        for (int i = -4; i < 4 * (w + 1); i++)
            s->mv_rows[r][i] = H264_MV_INTRA;
    }
    // Pixel rows are only swapped, not cleared.
    uint8_t *pixels = s->pixel_rows[0];
    s->pixel_rows[0] = s->pixel_rows[1];
    s->pixel_rows[1] = pixels;
}

size_t h264_encoder_slice_bits(const h264_encoder_slice *s)
{
    size_t bits = h264_bit_writer_bits_written(&s->writer);
    const h264_cabac_encoder *e = s->cabac;
    // The coder's pending state is counted only when it writes into this slice's own writer.
    // Example: buffered 0, outstanding 0 and bits_left 17 add 8 bits.
    if (e && e->writer == &s->writer) {
        // bytes waiting for a carry, held-back 0xFFFF chunks, and the bits
        // of the window already decided
        bits += 8u * (size_t)(e->buffered + 1) + 16u * e->outstanding + (size_t)(17 - e->bits_left);
    }
    return bits;
}
