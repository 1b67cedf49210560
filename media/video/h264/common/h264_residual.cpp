/*
 * Reconstructs residual blocks in place: levels are dequantised with flat scaling, inverse
 * transformed, then added to the prediction with a clip to 0..255. h264_add_residual_4x4_c drives
 * the other two over a packed run of coded blocks.
 */
#include "media/video/h264/common/h264_residual.h"

#include "media/video/h264/common/h264_kernels.h"
#include "media/video/h264/common/h264_tables.h"

void h264_dequantise_4x4(int16_t *blocks, int count, int qp)
{
    // Example: qp 28 gives row 4 and shift 4, so a level 3 at position 0 (v 16) becomes 3 * 16 *
    // 16 = 768.
    const uint8_t *v = h264_dequant_scale_raster[qp % 6];
    int shift = qp / 6;
    for (int b = 0; b < count; b++)
        for (int i = 0; i < 16; i++)
            blocks[b * 16 + i] = (int16_t)((blocks[b * 16 + i] * v[i]) * (1 << shift));
}

// Clause 8.5.12.2: rows, then columns, then (x + 32) >> 6.
void h264_inverse_transform_c(int16_t *blocks, int count)
{
    for (int b = 0; b < count; b++) {
        int16_t *d = blocks + b * 16;
        // Row results stay in int so the column pass reads them untruncated; only the final
        // shifted values are narrowed.
        int f[16];
        for (int i = 0; i < 4; i++) {
            int d0 = d[i * 4], d1 = d[i * 4 + 1], d2 = d[i * 4 + 2], d3 = d[i * 4 + 3];
            int e = d0 + d2, ff = d0 - d2, g = (d1 >> 1) - d3, h = d1 + (d3 >> 1);
            f[i * 4] = e + h;
            f[i * 4 + 1] = ff + g;
            f[i * 4 + 2] = ff - g;
            f[i * 4 + 3] = e - h;
        }
        for (int j = 0; j < 4; j++) {
            int f0 = f[j], f1 = f[4 + j], f2 = f[8 + j], f3 = f[12 + j];
            int g0 = f0 + f2, g1 = f0 - f2, g2 = (f1 >> 1) - f3, g3 = f1 + (f3 >> 1);
            d[j] = (int16_t)((g0 + g3 + 32) >> 6);
            d[4 + j] = (int16_t)((g1 + g2 + 32) >> 6);
            d[8 + j] = (int16_t)((g1 - g2 + 32) >> 6);
            d[12 + j] = (int16_t)((g0 - g3 + 32) >> 6);
        }
    }
}

void h264_add_residual_4x4_c(uint8_t *dst, int stride, int16_t *coefficients, uint32_t nonzero_bits, int qp)
{
    // Only coded blocks are stored, back to back in bit order, so the popcount of bits 0-15 is how
    // many to process; e.g. bits 0b101 give two blocks, the first for block 0 and the second for
    // block 2 (4x4 column 0, row 1).
    int count = __builtin_popcount(nonzero_bits & 0xFFFFu);
    if (count == 0)
        return;
    h264_dequantise_4x4(coefficients, count, qp);
    h264_inverse_transform_c(coefficients, count);
    const int16_t *block = coefficients;
    for (int i = 0; i < 16; i++) {
        if (!(nonzero_bits & (1u << i)))
            continue;
        uint8_t *out = dst + h264_block4x4_y[i] * 4 * stride + h264_block4x4_x[i] * 4;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++) {
                int v = out[y * stride + x] + block[y * 4 + x];
                out[y * stride + x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        block += 16;
    }
}
