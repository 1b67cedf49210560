/*
 * Computes plain C intra predictions for 16x16 luma, 4x4 luma and 8x8 chroma blocks, writing each
 * predicted block straight into the picture at dst. Each function first copies the row above, the
 * left column and the corner into locals, using 128 for any side flagged missing, so every mode
 * then reads only those copies. A switch on the mode picks the formula. Unknown 16x16 and chroma
 * modes leave dst untouched, while the 4x4 function reports an out-of-range mode or a needed
 * missing neighbour through its return value.
 */
#include "media/video/h264/common/h264_intra.h"

#include <cstring>

#include "media/video/h264/common/h264_tables.h"

namespace {

inline uint8_t clip_pixel(int v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

// left, top and top_left are availability flags. When one is zero its memory is never read, so
// dst[-1] or dst[-stride] need not be valid then.
void h264_intra16x16_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left)
{
    uint8_t above[16], side[16];
    for (int i = 0; i < 16; i++) {
        above[i] = top ? dst[-stride + i] : 128;
        side[i] = left ? dst[i * stride - 1] : 128;
    }
    int corner = top_left ? dst[-stride - 1] : 128;

    switch (mode) {
    case H264_I16_VERTICAL:
        for (int y = 0; y < 16; y++)
            memcpy(dst + y * stride, above, 16);
        break;
    case H264_I16_HORIZONTAL:
        for (int y = 0; y < 16; y++)
            memset(dst + y * stride, side[y], 16);
        break;
    // With both sides present, 32 samples are averaged: above all 100 and left all 120 give (3520
    // + 16) >> 5 = 110. With one side, 16 samples are averaged with >> 4. With neither side, the
    // block is a flat 128.
    case H264_I16_DC: {
        int sum = 0, value = 128;
        if (top && left) {
            for (int i = 0; i < 16; i++)
                sum += above[i] + side[i];
            value = (sum + 16) >> 5;
        } else if (left) {
            for (int i = 0; i < 16; i++)
                sum += side[i];
            value = (sum + 8) >> 4;
        } else if (top) {
            for (int i = 0; i < 16; i++)
                sum += above[i];
            value = (sum + 8) >> 4;
        }
        for (int y = 0; y < 16; y++)
            memset(dst + y * stride, value, 16);
        break;
    }
    case H264_I16_PLANE: {
        // (8-127)..(8-131); p[-1,-1] is the corner, read as 128 when missing
        int h = 0, v = 0;
        // For i = 7 the index 6 - i is -1, which reads the corner. Example: above[i] = 100 + i
        // with corner 99 makes each difference 2i + 2, so h = 408 and b = (2040 + 32) >> 6 = 32, a
        // rise of one per column after the final >> 5.
        for (int i = 0; i < 8; i++) {
            int a_right = above[8 + i];
            int a_left = 6 - i >= 0 ? above[6 - i] : corner;
            int s_down = side[8 + i];
            int s_up = 6 - i >= 0 ? side[6 - i] : corner;
            h += (i + 1) * (a_right - a_left);
            v += (i + 1) * (s_down - s_up);
        }
        int a = 16 * (side[15] + above[15]);
        int b = (5 * h + 32) >> 6;
        int c = (5 * v + 32) >> 6;
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                dst[y * stride + x] = clip_pixel((a + b * (x - 7) + c * (y - 7) + 16) >> 5);
        break;
    }
    default:
        break;
    }
}

// Returns 1 without writing for a mode outside 0..8. Otherwise it always writes the block and
// returns 1 only if the mode needed a neighbour flagged missing.
int h264_intra4x4_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left, int top_right)
{
    if (mode < 0 || mode > 8)
        return 1;
    // Neighbours as clause 8.3.1.2 names them: t[0..7] = p[x, -1],
    // l[0..3] = p[-1, y], q = p[-1, -1].
    int t[8], l[4];
    for (int i = 0; i < 4; i++) {
        t[i] = top ? dst[-stride + i] : 128;
        l[i] = left ? dst[i * stride - 1] : 128;
    }
    // Without upper-right samples, t[4..7] repeat t[3], which is itself 128 when the top is
    // missing, so the diagonal modes can always read eight upper samples.
    for (int i = 4; i < 8; i++)
        t[i] = top && top_right ? dst[-stride + i] : t[3];
    int q = top_left ? dst[-stride - 1] : 128;

    // Bit 1 of the needs entry marks the left column, bit 2 the row above and bit 8 the corner. A
    // missing one is only reported; the prediction still runs on the 128 values.
    int needs = h264_intra4x4_needs[mode];
    int missing = ((needs & 1) && !left) || ((needs & 2) && !top) || ((needs & 8) && !top_left);

    int out[4][4];  // [y][x]
    switch (mode) {
    case H264_I4_VERTICAL:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                out[y][x] = t[x];
        break;
    case H264_I4_HORIZONTAL:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                out[y][x] = l[y];
        break;
    case H264_I4_DC: {
        int value = 128;
        if (top && left)
            value = (t[0] + t[1] + t[2] + t[3] + l[0] + l[1] + l[2] + l[3] + 4) >> 3;
        else if (left)
            value = (l[0] + l[1] + l[2] + l[3] + 2) >> 2;
        else if (top)
            value = (t[0] + t[1] + t[2] + t[3] + 2) >> 2;
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                out[y][x] = value;
        break;
    }
    // Sample (3, 3) would need t[8], which t lacks, so it weights t[7] three times instead. Every
    // other sample takes t[x + y .. x + y + 2].
    case H264_I4_DIAGONAL_DOWN_LEFT:
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                out[y][x] = (x == 3 && y == 3) ? (t[6] + 3 * t[7] + 2) >> 2
                                               : (t[x + y] + 2 * t[x + y + 1] + t[x + y + 2] + 2) >> 2;
        break;
    default: {
        // Modes 4..8 with the standard's names: P(x, -1) the row above
        // (P(-1, -1) the corner), P(-1, y) the left column.
        auto P = [&](int px, int py) -> int {
            if (py < 0)
                return px < 0 ? q : t[px];
            return px < 0 ? l[py] : 0;
        };
        for (int y = 0; y < 4; y++) {
            for (int x = 0; x < 4; x++) {
                int v;
                if (mode == H264_I4_DIAGONAL_DOWN_RIGHT) {
                    // Above the diagonal the row above is filtered and below it the left column,
                    // with index -1 reading q. For example, (1, 0) gives (q + 2 t[0] + t[1] + 2)
                    // >> 2.
                    if (x > y)
                        v = (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
                    else if (x < y)
                        v = (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
                    else
                        v = (P(0, -1) + 2 * q + P(-1, 0) + 2) >> 2;
                } else if (mode == H264_I4_VERTICAL_RIGHT) {
                    // z is the standard's zVR. An even non-negative z averages two upper samples,
                    // an odd one filters three, -1 takes the corner filter, and -2 or -3 (column
                    // 0, rows 2 and 3) take the left column, where y - 3 = -1 at row 2 reads q.
                    // For example, (0, 0) gives (q + t[0] + 1) >> 1.
                    int z = 2 * x - y, b = x - (y >> 1);
                    if (z >= 0 && (z & 1) == 0)
                        v = (P(b - 1, -1) + P(b, -1) + 1) >> 1;
                    else if (z >= 0)
                        v = (P(b - 2, -1) + 2 * P(b - 1, -1) + P(b, -1) + 2) >> 2;
                    else if (z == -1)
                        v = (P(-1, 0) + 2 * q + P(0, -1) + 2) >> 2;
                    else
                        v = (P(-1, y - 1) + 2 * P(-1, y - 2) + P(-1, y - 3) + 2) >> 2;
                } else if (mode == H264_I4_HORIZONTAL_DOWN) {
                    int z = 2 * y - x, b = y - (x >> 1);
                    auto L = [&](int py) { return py < 0 ? q : l[py]; };
                    if (z >= 0 && (z & 1) == 0)
                        v = (L(b - 1) + L(b) + 1) >> 1;
                    else if (z >= 0)
                        v = (L(b - 2) + 2 * L(b - 1) + L(b) + 2) >> 2;
                    else if (z == -1)
                        v = (P(-1, 0) + 2 * q + P(0, -1) + 2) >> 2;
                    else
                        v = (P(x - 1, -1) + 2 * P(x - 2, -1) + P(x - 3, -1) + 2) >> 2;
                } else if (mode == H264_I4_VERTICAL_LEFT) {
                    // Even rows average two upper samples and odd rows filter three, starting one
                    // sample further right every two rows. The highest read, t[6] at (3, 3), stays
                    // inside t.
                    int b = x + (y >> 1);
                    if ((y & 1) == 0)
                        v = (t[b] + t[b + 1] + 1) >> 1;
                    else
                        v = (t[b] + 2 * t[b + 1] + t[b + 2] + 2) >> 2;
                } else {  // horizontal up
                    // z is zHU. Values above 5 repeat l[3], 5 blends l[2] and l[3], and smaller
                    // values filter from l[b], so no read goes past l[3]. For example, (1, 1)
                    // gives z = 3 and (l[1] + 2 l[2] + l[3] + 2) >> 2.
                    int z = x + 2 * y, b = y + (x >> 1);
                    if (z > 5)
                        v = l[3];
                    else if (z == 5)
                        v = (l[2] + 3 * l[3] + 2) >> 2;
                    else if ((z & 1) == 0)
                        v = (l[b] + l[b + 1] + 1) >> 1;
                    else
                        v = (l[b] + 2 * l[b + 1] + l[b + 2] + 2) >> 2;
                }
                out[y][x] = v;
            }
        }
        break;
    }
    }
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            dst[y * stride + x] = (uint8_t)out[y][x];
    return missing;
}

// Clause 8.3.4 for one 8x8 chroma component (4:2:0).
void h264_intra_chroma_predict_c(uint8_t *dst, int stride, int mode, int left, int top, int top_left)
{
    uint8_t above[8], side[8];
    for (int i = 0; i < 8; i++) {
        above[i] = top ? dst[-stride + i] : 128;
        side[i] = left ? dst[i * stride - 1] : 128;
    }
    int corner = top_left ? dst[-stride - 1] : 128;
    switch (mode) {
    case H264_CHROMA_DC:
        // The 8x8 block is treated as four 4x4 blocks, each taking its DC from the neighbours in
        // line with it; block (1, 1) sums above[4..7] and side[4..7].
        for (int by = 0; by < 2; by++)
            for (int bx = 0; bx < 2; bx++) {
                int sum_top = 0, sum_left = 0;
                for (int i = 0; i < 4; i++) {
                    sum_top += above[4 * bx + i];
                    sum_left += side[4 * by + i];
                }
                int value = 128;
                if (bx == by) {  // the blocks on the diagonal use both neighbours
                    if (top && left)
                        value = (sum_top + sum_left + 4) >> 3;
                    else if (left)
                        value = (sum_left + 2) >> 2;
                    else if (top)
                        value = (sum_top + 2) >> 2;
                } else if (bx == 1) {  // upper-right block: the row above first
                    if (top)
                        value = (sum_top + 2) >> 2;
                    else if (left)
                        value = (sum_left + 2) >> 2;
                } else {  // lower-left block: the left column first
                    if (left)
                        value = (sum_left + 2) >> 2;
                    else if (top)
                        value = (sum_top + 2) >> 2;
                }
                for (int y = 0; y < 4; y++)
                    memset(dst + (4 * by + y) * stride + 4 * bx, value, 4);
            }
        break;
    case H264_CHROMA_HORIZONTAL:
        for (int y = 0; y < 8; y++)
            memset(dst + y * stride, side[y], 8);
        break;
    case H264_CHROMA_VERTICAL:
        for (int y = 0; y < 8; y++)
            memcpy(dst + y * stride, above, 8);
        break;
    case H264_CHROMA_PLANE: {
        int h = 0, v = 0;
        for (int i = 0; i < 4; i++) {
            // These are the 16x16 gradient sums over four taps, with the corner standing in at
            // index -1. The weight 34 and the x - 3, y - 3 offsets fit the 8x8 block size.
            h += (i + 1) * (above[4 + i] - (2 - i >= 0 ? above[2 - i] : corner));
            v += (i + 1) * (side[4 + i] - (2 - i >= 0 ? side[2 - i] : corner));
        }
        int a = 16 * (side[7] + above[7]);
        int b = (34 * h + 32) >> 6;
        int c = (34 * v + 32) >> 6;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                dst[y * stride + x] = clip_pixel((a + b * (x - 3) + c * (y - 3) + 16) >> 5);
        break;
    }
    default:
        break;
    }
}
