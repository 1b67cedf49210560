#pragma once

#include <cstdint>

// Constant tables shared by the encoder and the decoder.

// Frame zig-zag scan of a 4x4 block (Table 8-13) as raster indices.
extern const uint8_t h264_zigzag_4x4[16];

// Dequantisation scale v of clause 8.5.9 per QP % 6, by raster position and
// by zig-zag position.
extern const uint8_t h264_dequant_scale_raster[6][16];
extern const uint8_t h264_dequant_scale_zigzag[6][16];

// Forward quantisation multipliers per QP % 6, raster order.
extern const uint16_t h264_quant_multiplier[6][16];

// Chroma QP of Table 8-15 for qPI 0..51.
extern const uint8_t h264_chroma_qp[52];

// Coefficient cost by zero run length before a level: 3, 2, 2, 1, 1, 1,
// then 0 (index 16 stands for every longer run).
extern const uint8_t h264_coefficient_cost[17];

// Intra 4x4 neighbours each mode 0..8 needs: bit 0 left, bit 1 upper, bit 3
// upper-left.
extern const uint8_t h264_intra4x4_needs[9];

// Partition geometry per type 0..4 (skip, 16x16, 16x8, 8x16, 8x8).
struct h264_partition {
    uint8_t x, y, width, height;  // luma samples
    // the 8x8 quarters covered: lower-left, lower-right, upper-left, upper-right
    uint8_t quarters[4];
};
struct h264_partition_geometry {
    uint8_t count;
    h264_partition parts[4];
};
extern const h264_partition_geometry h264_partition_geometries[5];

// Quarter-sample refinement steps (-1, 0), (+1, 0), (0, -1), (0, +1).
extern const int8_t h264_refinement_offsets[4][2];

// 4x4 block availability inside a macroblock (clause 6.4.11.4), from the
// macroblock's neighbour flags. Bits of the result per block: 1 left,
// 2 upper, 4 upper-right, 8 upper-left.
#define H264_NEIGHBOUR_LEFT 1u
#define H264_NEIGHBOUR_UP 2u
#define H264_NEIGHBOUR_UP_RIGHT 4u
#define H264_NEIGHBOUR_UP_LEFT 8u
// block: 0..15 in decoding order; mb_neighbours: the same four bits for the
// left, upper, upper-right and upper-left macroblocks.
uint32_t h264_block4x4_availability(int block, uint32_t mb_neighbours);

// Raster position (x, y in 4x4 units) of block 0..15 in decoding order.
extern const uint8_t h264_block4x4_x[16];
extern const uint8_t h264_block4x4_y[16];
