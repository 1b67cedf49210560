/*
 * Checks h264_add_residual_4x4_c against dequantisation followed by a transcription of the
 * standard's 4x4 inverse transform. A 16-bit mask marks the coded 4x4 blocks of a 16x16 area.
 * Their levels are packed one after another in block-index order, and h264_block4x4_x and
 * h264_block4x4_y place each block. Uncoded blocks must keep the prediction; coded ones get the
 * prediction plus the residual, clipped to 0..255.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "media/video/h264/common/h264_residual.h"
#include "media/video/h264/common/h264_tables.h"

namespace {

// Clause 8.5.12.2 written out as the standard's equations (8-338)..(8-353).
void standard_inverse_transform(const int d[16], int r[16])
{
    // Rows first (f), then columns (h), the order the standard gives the two passes.
    int f[16], h[16];
    for (int i = 0; i < 4; i++) {
        int e0 = d[i * 4 + 0] + d[i * 4 + 2];
        int e1 = d[i * 4 + 0] - d[i * 4 + 2];
        int e2 = (d[i * 4 + 1] >> 1) - d[i * 4 + 3];
        int e3 = d[i * 4 + 1] + (d[i * 4 + 3] >> 1);
        f[i * 4 + 0] = e0 + e3;
        f[i * 4 + 1] = e1 + e2;
        f[i * 4 + 2] = e1 - e2;
        f[i * 4 + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; j++) {
        int g0 = f[0 * 4 + j] + f[2 * 4 + j];
        int g1 = f[0 * 4 + j] - f[2 * 4 + j];
        int g2 = (f[1 * 4 + j] >> 1) - f[3 * 4 + j];
        int g3 = f[1 * 4 + j] + (f[3 * 4 + j] >> 1);
        h[0 * 4 + j] = g0 + g3;
        h[1 * 4 + j] = g1 + g2;
        h[2 * 4 + j] = g1 - g2;
        h[3 * 4 + j] = g0 - g3;
    }
    // Rounds and divides the transform output by 64.
    for (int i = 0; i < 16; i++)
        r[i] = (h[i] + 32) >> 6;
}

TEST(H264ResidualTest, AddResidualDequantisesTransformsAndAddsOnlyTheCodedBlocks)
{
    std::mt19937 rng(17);
    for (int trial = 0; trial < 40; trial++) {
        int qp = (int)(rng() % 52);
        uint32_t bits = rng() & 0xFFFF;
        int count = __builtin_popcount(bits);
        int16_t levels[16 * 16];
        for (int i = 0; i < count * 16; i++)
            levels[i] = (int16_t)((int)(rng() % 9) - 4);
        uint8_t pred[16 * 16], out[16 * 16];
        for (int i = 0; i < 256; i++)
            pred[i] = (uint8_t)rng();
        memcpy(out, pred, sizeof(out));
        int16_t work[16 * 16];
        // The library gets its own copy, so levels stay intact for computing the expectation.
        memcpy(work, levels, sizeof(work));
        h264_add_residual_4x4_c(out, 16, work, bits, qp);

        // packed counts the coded blocks met so far: the block of the k-th set bit uses levels[16k
        // .. 16k + 15].
        int packed = 0;
        for (int block = 0; block < 16; block++) {
            int bx = h264_block4x4_x[block] * 4, by = h264_block4x4_y[block] * 4;
            int r[16] = {0};
            if (bits & (1u << block)) {
                int d[16];
                // Dequantisation in raster order: qp 30 gives qp % 6 = 0 and a factor of 1 << 5 =
                // 32 on the table entry.
                for (int i = 0; i < 16; i++)
                    d[i] = levels[packed * 16 + i] * h264_dequant_scale_raster[qp % 6][i] * (1 << (qp / 6));
                standard_inverse_transform(d, r);
                packed++;
            }
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++) {
                    int v = pred[(by + y) * 16 + bx + x] + r[y * 4 + x];
                    // Prediction plus residual, clipped to 0..255.
                    ASSERT_EQ(v < 0 ? 0 : v > 255 ? 255 : v, out[(by + y) * 16 + bx + x])
                        << "trial " << trial << " block " << block;
                }
        }
    }
}

TEST(H264ResidualTest, DcOnlyBlockAddsTheRoundedDcEverywhere)
{
    int16_t block[16] = {0};
    block[0] = 100;
    // With only d[0] = 100, both passes spread 100 to every position, so each output becomes (100
    // + 32) >> 6 = 2.
    h264_inverse_transform_c(block, 1);
    for (int v : block)
        EXPECT_EQ((100 + 32) >> 6, v);
}

TEST(H264ResidualTest, NoCodedBlocksLeavesThePredictionAndTheLevels)
{
    uint8_t pred[256];
    memset(pred, 77, sizeof(pred));
    int16_t levels[16] = {5};
    // A mask of 0 marks no block as coded.
    h264_add_residual_4x4_c(pred, 16, levels, 0, 30);
    for (uint8_t v : pred)
        ASSERT_EQ(77, v);
    EXPECT_EQ(5, levels[0]);
}

} // namespace
