/*
 * Holds the encoder's forward steps for 4x4 blocks: difference, integer core transform, halved
 * Hadamard transforms of the DC values, dead-zone quantisation, and run-level extraction. The
 * transforms work in place on raster arrays. Quantisation and extraction walk the raster through
 * the zig-zag table, so their entries come out in scan order.
 */
#include "media/video/h264/analysis/h264_transform.h"

#include <cstdlib>

#include "media/video/h264/common/h264_tables.h"
#include "media/video/h264/macroblock/h264_mb_descriptor.h"

void h264_residual_4x4(const uint8_t *src, int ss, const uint8_t *pred, int ps, int16_t out[16])
{
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            out[4 * y + x] = (int16_t)(src[y * ss + x] - pred[y * ps + x]);
}

void h264_forward_transform_4x4(int16_t b[16])
{
    int t[16];
    // The rows are transformed first, then the columns, each with a sum/difference butterfly;
    // results are stored back as int16.
    for (int i = 0; i < 4; i++) {
        int s03 = b[4 * i] + b[4 * i + 3], d03 = b[4 * i] - b[4 * i + 3];
        int s12 = b[4 * i + 1] + b[4 * i + 2], d12 = b[4 * i + 1] - b[4 * i + 2];
        t[4 * i] = s03 + s12;
        t[4 * i + 1] = 2 * d03 + d12;
        t[4 * i + 2] = s03 - s12;
        t[4 * i + 3] = d03 - 2 * d12;
    }
    for (int j = 0; j < 4; j++) {
        int s03 = t[j] + t[12 + j], d03 = t[j] - t[12 + j];
        int s12 = t[4 + j] + t[8 + j], d12 = t[4 + j] - t[8 + j];
        b[j] = (int16_t)(s03 + s12);
        b[4 + j] = (int16_t)(2 * d03 + d12);
        b[8 + j] = (int16_t)(s03 - s12);
        b[12 + j] = (int16_t)(d03 - 2 * d12);
    }
}

void h264_forward_hadamard_4x4(int32_t c[16])
{
    int t[16];
    for (int i = 0; i < 4; i++) {
        int a = c[4 * i], b = c[4 * i + 1], e = c[4 * i + 2], h = c[4 * i + 3];
        t[4 * i] = a + b + e + h;
        t[4 * i + 1] = a + b - e - h;
        t[4 * i + 2] = a - b - e + h;
        t[4 * i + 3] = a - b + e - h;
    }
    for (int j = 0; j < 4; j++) {
        int a = t[j], b = t[4 + j], e = t[8 + j], h = t[12 + j];
        // The halving is an arithmetic shift, so odd negative sums round down, e.g. -3 >> 1 = -2.
        c[j] = (a + b + e + h) >> 1;
        c[4 + j] = (a + b - e - h) >> 1;
        c[8 + j] = (a - b - e + h) >> 1;
        c[12 + j] = (a - b + e - h) >> 1;
    }
}

void h264_hadamard_2x2_halved(int32_t c[4])
{
    int f0 = c[0] + c[1] + c[2] + c[3], f1 = c[0] - c[1] + c[2] - c[3];
    int f2 = c[0] + c[1] - c[2] - c[3], f3 = c[0] - c[1] - c[2] + c[3];
    c[0] = f0 >> 1;
    c[1] = f1 >> 1;
    c[2] = f2 >> 1;
    c[3] = f3 >> 1;
}

int h264_quantise_4x4(int16_t b[16], int qp_mod6, int qbits, int offset, int first)
{
    const uint16_t *mf = h264_quant_multiplier[qp_mod6];
    int any = 0;
    for (int i = 0; i < 16; i++) {
        int pos = h264_zigzag_4x4[i];
        // Scan positions before first are left as they are, which keeps a DC that was handled
        // separately.
        if (i < first) {
            continue;
        }
        int c = b[pos];
        // The product is widened to 64 bits. For example, |c| 100, MF 1000 and qbits 15 with inter
        // offset 5461 give (100000 + 5461) >> 15 = 3.
        int level = (int)(((int64_t)abs(c) * mf[pos] + offset) >> qbits);
        // Levels are capped at magnitude 2047, and the sign is restored afterwards.
        if (level > 2047)
            level = 2047;
        b[pos] = (int16_t)(c < 0 ? -level : level);
        any |= level != 0;
    }
    return any;
}

int h264_extract_entries(const int16_t b[16], int start, uint16_t *entries, int *cost)
{
    // Zeros after the last non-zero level produce no entry, and an all-zero block returns 0 with
    // no added cost.
    int n = 0, run = 0, block_cost = 0;
    bool large = false;
    for (int i = start; i < 16; i++) {
        int level = b[h264_zigzag_4x4[i]];
        if (!level) {
            run++;
            continue;
        }
        entries[n++] = h264_coeff_entry(run, level);
        // The run is capped at 16 for the cost-table index.
        block_cost += h264_coefficient_cost[run > 16 ? 16 : run];
        large |= level > 1 || level < -1;
        run = 0;
    }
    // The extra 128 is added once per block, however many large levels it has. *cost is added to,
    // not set, so it sums across calls.
    if (large)
        block_cost += 128;
    *cost += block_cost;
    return n;
}
