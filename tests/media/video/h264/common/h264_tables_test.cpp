#include <gtest/gtest.h>

#include "media/video/h264/common/h264_tables.h"

namespace {

TEST(H264TablesTest, DequantScaleInZigzagOrderIsTheRasterTableScanned)
{
    for (int r = 0; r < 6; r++)
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(h264_dequant_scale_raster[r][h264_zigzag_4x4[i]], h264_dequant_scale_zigzag[r][i]);
    // v(0, 0), v(1, 1), v(0, 1) of QP % 6 = 0 and 5
    EXPECT_EQ(10, h264_dequant_scale_raster[0][0]);
    EXPECT_EQ(16, h264_dequant_scale_raster[0][5]);
    EXPECT_EQ(13, h264_dequant_scale_raster[0][1]);
    EXPECT_EQ(29, h264_dequant_scale_raster[5][15]);
    EXPECT_EQ(13107, h264_quant_multiplier[0][0]);
    EXPECT_EQ(2893, h264_quant_multiplier[5][5]);
}

TEST(H264TablesTest, ChromaQpFollowsTable815)
{
    for (int q = 0; q < 30; q++)
        EXPECT_EQ(q, h264_chroma_qp[q]);
    EXPECT_EQ(29, h264_chroma_qp[30]);
    EXPECT_EQ(34, h264_chroma_qp[37]);
    EXPECT_EQ(39, h264_chroma_qp[51]);
}

// Clause 6.4.11.4 for 4x4 blocks: neighbours inside the macroblock are
// always there, those outside depend on the macroblock neighbours, and the
// upper-right block exists only when it is decoded before this one.
TEST(H264TablesTest, BlockAvailabilityFollowsDecodingOrder)
{
    const uint32_t all = H264_NEIGHBOUR_LEFT | H264_NEIGHBOUR_UP | H264_NEIGHBOUR_UP_RIGHT | H264_NEIGHBOUR_UP_LEFT;
    EXPECT_EQ(all, h264_block4x4_availability(0, all));
    EXPECT_EQ(0u, h264_block4x4_availability(0, 0));
    // block 3 at (1,1): its upper right (2,0) is block 4, decoded later
    EXPECT_EQ(H264_NEIGHBOUR_LEFT | H264_NEIGHBOUR_UP | H264_NEIGHBOUR_UP_LEFT, h264_block4x4_availability(3, 0));
    // block 5 at (3,0) takes its upper right from the upper-right macroblock
    EXPECT_EQ(0u, H264_NEIGHBOUR_UP_RIGHT & h264_block4x4_availability(5, H264_NEIGHBOUR_UP));
    EXPECT_NE(0u, H264_NEIGHBOUR_UP_RIGHT & h264_block4x4_availability(5, H264_NEIGHBOUR_UP_RIGHT));
    for (int b : {3, 7, 11, 13, 15})
        EXPECT_EQ(0u, H264_NEIGHBOUR_UP_RIGHT & h264_block4x4_availability(b, all)) << b;
    EXPECT_NE(0u, H264_NEIGHBOUR_UP_RIGHT & h264_block4x4_availability(2, 0));  // (0,1): block 1 above right
    EXPECT_NE(0u, H264_NEIGHBOUR_UP_RIGHT & h264_block4x4_availability(6, 0));  // (2,1): block 5 above right
}

TEST(H264TablesTest, PartitionGeometryCoversEachQuarterOnce)
{
    for (int type = 0; type < 5; type++) {
        int covered[4] = {0, 0, 0, 0};
        int area = 0;
        const h264_partition_geometry &g = h264_partition_geometries[type];
        for (int i = 0; i < g.count; i++) {
            area += g.parts[i].width * g.parts[i].height;
            for (int q = 0; q < 4; q++)
                covered[q] += g.parts[i].quarters[q];
        }
        EXPECT_EQ(256, area) << type;
        for (int q = 0; q < 4; q++)
            EXPECT_EQ(1, covered[q]) << type;
    }
}

} // namespace
