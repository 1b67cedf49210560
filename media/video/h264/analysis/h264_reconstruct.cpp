/*
 * Rebuilds pixels from coefficient entries by the decoder's steps: entries are expanded into
 * raster 4x4 levels, then dequantised, inverse transformed and added with clipping onto the
 * prediction already in dst. Inter and Intra 4x4 luma is batched through the kernel table as
 * packed blocks plus a mask. Intra 16x16 luma and chroma first rebuild their DC values through an
 * inverse Hadamard and scaling, then feed each value in as position 0 of its 4x4 block. Entries
 * are read strictly in sequence, so each step advances the pointer by the count it consumed.
 */
#include "media/video/h264/analysis/h264_reconstruct.h"

#include <cstring>

#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_residual.h"
#include "media/video/h264/common/h264_tables.h"

namespace {

inline uint8_t clip_pixel(int v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Adds one block of final residual values (already inverse transformed).
void add_block(uint8_t *dst, int stride, const int16_t *residual)
{
    // Each sum is clipped to 0..255, so a residual can never wrap a pixel.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * stride + x] = clip_pixel(dst[y * stride + x] + residual[4 * y + x]);
}

// Dequantises the AC levels, sets the DC value, inverse transforms and adds.
void add_with_dc(uint8_t *dst, int stride, int16_t levels[16], int dc, int qp)
{
    // Dequantisation runs before the DC is placed, so the DC, already scaled from the Hadamard
    // output, is not scaled a second time.
    h264_dequantise_4x4(levels, 1, qp);
    levels[0] = (int16_t)dc;
    h264_inverse_transform_c(levels, 1);
    add_block(dst, stride, levels);
}

} // namespace

// Levels start at zero, so any position without an entry stays zero. Position begins at start - 1
// so that an entry with run 0 lands on start. For example, with start 1 and runs 0 and 2, the
// levels go to scan positions 1 and 4.
void h264_entries_to_block(const uint16_t *entries, int count, int start, int16_t levels[16])
{
    memset(levels, 0, 16 * sizeof(int16_t));
    int position = start - 1;
    for (int i = 0; i < count; i++) {
        position += 1 + h264_coeff_entry_run(entries[i]);
        // Entries that would pass scan position 15 are dropped with the rest of the list.
        if (position > 15)
            break;
        levels[h264_zigzag_4x4[position]] = (int16_t)h264_coeff_entry_level(entries[i]);
    }
}

void h264_reconstruct_luma(uint8_t *dst, int stride, const h264_mb_descriptor *mb, int qp)
{
    const uint16_t *entries = h264_mb_descriptor_entries(mb);
    // Only blocks with entries are expanded, packed one after another; bit b of nonzero marks
    // decoding-order block b for the kernel.
    int16_t coefficients[16 * 16];
    uint32_t nonzero = 0;
    int packed = 0;
    for (int block = 0; block < 16; block++) {
        // Each cbp bit covers one 8x8 block, so block 5 tests bit 1. An uncoded 8x8 block has no
        // entries, so the pointer does not move.
        if (!(mb->cbp & (1u << (block >> 2))))
            continue;
        int count = mb->luma_counts[block];
        if (count) {
            h264_entries_to_block(entries, count, 0, coefficients + 16 * packed++);
            nonzero |= 1u << block;
        }
        entries += count;
    }
    if (nonzero)
        h264_kernels_get()->add_residual_4x4(dst, stride, coefficients, nonzero, qp);
}

void h264_reconstruct_luma_block(uint8_t *dst, int stride, const uint16_t *entries, int count, int qp)
{
    // With no entries, dst keeps its prediction unchanged.
    if (!count)
        return;
    int16_t levels[16];
    h264_entries_to_block(entries, count, 0, levels);
    h264_dequantise_4x4(levels, 1, qp);
    h264_inverse_transform_c(levels, 1);
    add_block(dst, stride, levels);
}

void h264_reconstruct_i16x16(uint8_t *dst, int stride, const h264_mb_descriptor *mb, int qp)
{
    const h264_mb_i16x16 *d = (const h264_mb_i16x16 *)mb;
    const uint16_t *entries = h264_mb_descriptor_entries(mb);
    // DC levels in the raster of the 4x4 blocks, inverse Hadamard (8-320)
    int16_t c[16];
    // The DC entries use start 0 and fill a 4x4 raster with one DC value per 4x4 block.
    h264_entries_to_block(entries, d->dc_entries, 0, c);
    int f[16], g[16];
    // Row butterflies, then column butterflies; the result is left unnormalised, and the scaling
    // below absorbs it.
    for (int i = 0; i < 4; i++) {
        int a = c[4 * i], b = c[4 * i + 1], e = c[4 * i + 2], h = c[4 * i + 3];
        g[4 * i] = a + b + e + h;
        g[4 * i + 1] = a + b - e - h;
        g[4 * i + 2] = a - b - e + h;
        g[4 * i + 3] = a - b + e - h;
    }
    for (int j = 0; j < 4; j++) {
        int a = g[j], b = g[4 + j], e = g[8 + j], h = g[12 + j];
        f[j] = a + b + e + h;
        f[4 + j] = a + b - e - h;
        f[8 + j] = a - b - e + h;
        f[12 + j] = a - b + e - h;
    }
    int v = h264_dequant_scale_raster[qp % 6][0];
    entries += d->dc_entries;
    // When no luma cbp bit is set, the AC counts are ignored and every block gets only its DC.
    bool ac = mb->cbp & 15;
    for (int block = 0; block < 16; block++) {
        int bx = h264_block4x4_x[block], by = h264_block4x4_y[block];
        // The DC is scaled with rounding, (f * v << qp/6 + 2) >> 2. For example, f 4, v 10 and qp
        // 24 give (640 + 2) >> 2 = 160.
        int dc = ((f[4 * by + bx] * v) * (1 << (qp / 6)) + 2) >> 2;
        int16_t levels[16];
        int count = ac ? mb->luma_counts[block] : 0;
        // AC levels start at scan position 1 because position 0 is replaced by the DC.
        h264_entries_to_block(entries, count, 1, levels);
        entries += count;
        add_with_dc(dst + 4 * by * stride + 4 * bx, stride, levels, dc, qp);
    }
}

void h264_reconstruct_chroma(uint8_t *cb, uint8_t *cr, int stride, const h264_mb_descriptor *mb,
                             const uint16_t *chroma, int qp)
{
    // Bits 4-5 of cbp: 0 means no chroma residual, 1 means DC only, and 2 means DC and AC.
    int pattern = (mb->cbp >> 4) & 3;
    if (!pattern)
        return;
    // qp is clamped to 0..51 before the chroma QP table is indexed.
    int qpc = h264_chroma_qp[qp < 0 ? 0 : qp > 51 ? 51 : qp];
    int v = h264_dequant_scale_raster[qpc % 6][0];
    int dc[2][4];
    const uint16_t *entries = chroma;
    for (int comp = 0; comp < 2; comp++) {
        int c[4] = {0, 0, 0, 0};
        int position = -1;
        // Every entry of the list is consumed, but only positions 0..3 are stored.
        for (int i = 0; i < mb->chroma_dc_counts[comp]; i++) {
            position += 1 + h264_coeff_entry_run(entries[i]);
            if (position < 4)
                c[position] = h264_coeff_entry_level(entries[i]);
        }
        entries += mb->chroma_dc_counts[comp];
        // (8-328): f = [1 1; 1 -1] c [1 1; 1 -1], then (f * v << qpc/6) >> 1
        int f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                    c[0] - c[1] - c[2] + c[3]};
        for (int i = 0; i < 4; i++)
            dc[comp][i] = ((f[i] * v) * (1 << (qpc / 6))) >> 1;
    }
    // The AC entries follow both DC lists, with the Cb blocks before the Cr blocks.
    for (int comp = 0; comp < 2; comp++) {
        uint8_t *base = comp ? cr : cb;
        for (int i = 0; i < 4; i++) {
            int16_t levels[16];
            // With pattern 1 each block gets zero AC but still receives its DC.
            int count = pattern == 2 ? mb->chroma_ac_counts[4 * comp + i] : 0;
            h264_entries_to_block(entries, count, 1, levels);
            entries += count;
            // Within each 8x8 component, i counts top-left, top-right, bottom-left, bottom-right,
            // at the chroma QP.
            add_with_dc(base + 4 * (i >> 1) * stride + 4 * (i & 1), stride, levels, dc[comp][i], qpc);
        }
    }
}
