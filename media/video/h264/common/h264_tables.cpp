/*
 * Defines the constant tables of h264_tables.h and the function that derives 4x4 block neighbour
 * availability from them. The dequantisation and quantisation tables share one position pattern
 * per QP % 6. The zig-zag dequantisation table is built at compile time from that pattern through
 * the scan order. The block position tables give the decoding order that both the residual adder
 * and the availability function walk.
 */
#include "media/video/h264/common/h264_tables.h"

const uint8_t h264_zigzag_4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};

// v of (8-315): positions (0,0),(0,2),(2,0),(2,2) take column 0, positions
// with both coordinates odd column 1, the rest column 2.
#define V_ROW(a, b, c) {a, c, a, c, c, b, c, b, a, c, a, c, c, b, c, b}
const uint8_t h264_dequant_scale_raster[6][16] = {
    V_ROW(10, 16, 13), V_ROW(11, 18, 14), V_ROW(13, 20, 16),
    V_ROW(14, 23, 18), V_ROW(16, 25, 20), V_ROW(18, 29, 23),
};
#undef V_ROW

namespace {
constexpr uint8_t kV[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
constexpr uint8_t kClass[16] = {0, 2, 0, 2, 2, 1, 2, 1, 0, 2, 0, 2, 2, 1, 2, 1};
constexpr uint8_t kZig[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
// Scale for zig-zag index i: the raster position kZig[i], then its class, then that class's v;
// e.g. i = 3 is raster 8, class 0, so row 0 gives 10.
constexpr uint8_t zz(int r, int i) { return kV[r][kClass[kZig[i]]]; }
} // namespace
#define ZROW(r) {zz(r, 0), zz(r, 1), zz(r, 2), zz(r, 3), zz(r, 4), zz(r, 5), zz(r, 6), zz(r, 7), \
                 zz(r, 8), zz(r, 9), zz(r, 10), zz(r, 11), zz(r, 12), zz(r, 13), zz(r, 14), zz(r, 15)}
const uint8_t h264_dequant_scale_zigzag[6][16] = {ZROW(0), ZROW(1), ZROW(2), ZROW(3), ZROW(4), ZROW(5)};
#undef ZROW

#define MF_ROW(a, b, c) {a, c, a, c, c, b, c, b, a, c, a, c, c, b, c, b}
const uint16_t h264_quant_multiplier[6][16] = {
    MF_ROW(13107, 5243, 8066), MF_ROW(11916, 4660, 7490), MF_ROW(10082, 4194, 6554),
    MF_ROW(9362, 3647, 5825),  MF_ROW(8192, 3355, 5243),  MF_ROW(7282, 2893, 4559),
};
#undef MF_ROW

const uint8_t h264_chroma_qp[52] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
    26, 27, 28, 29, 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36, 36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39,
};

const uint8_t h264_coefficient_cost[17] = {3, 2, 2, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

const uint8_t h264_intra4x4_needs[9] = {2, 1, 0, 2, 11, 11, 11, 2, 1};

// Types 0 and 1 both cover the whole macroblock as one 16x16 part.
const h264_partition_geometry h264_partition_geometries[5] = {
    {1, {{0, 0, 16, 16, {1, 1, 1, 1}}}},
    {1, {{0, 0, 16, 16, {1, 1, 1, 1}}}},
    {2, {{0, 0, 16, 8, {0, 0, 1, 1}}, {0, 8, 16, 8, {1, 1, 0, 0}}}},
    {2, {{0, 0, 8, 16, {1, 0, 1, 0}}, {8, 0, 8, 16, {0, 1, 0, 1}}}},
    {4, {{0, 0, 8, 8, {0, 0, 1, 0}}, {8, 0, 8, 8, {0, 0, 0, 1}}, {0, 8, 8, 8, {1, 0, 0, 0}},
         {8, 8, 8, 8, {0, 1, 0, 0}}}},
};

const int8_t h264_refinement_offsets[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};

// Decoding order visits the four blocks of each 8x8 quadrant before moving on: blocks 0-3 form the
// upper-left quadrant, 4-7 the upper-right.
const uint8_t h264_block4x4_x[16] = {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3};
const uint8_t h264_block4x4_y[16] = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

uint32_t h264_block4x4_availability(int block, uint32_t mb_neighbours)
{
    int bx = h264_block4x4_x[block & 15];
    int by = h264_block4x4_y[block & 15];
    bool left_mb = mb_neighbours & H264_NEIGHBOUR_LEFT;
    bool up_mb = mb_neighbours & H264_NEIGHBOUR_UP;
    bool up_right_mb = mb_neighbours & H264_NEIGHBOUR_UP_RIGHT;
    bool up_left_mb = mb_neighbours & H264_NEIGHBOUR_UP_LEFT;
    uint32_t result = 0;
    if (bx > 0 || left_mb)
        result |= H264_NEIGHBOUR_LEFT;
    if (by > 0 || up_mb)
        result |= H264_NEIGHBOUR_UP;
    // Upper-left lies inside the macroblock only when both coordinates are positive; otherwise it
    // comes from the left macroblock (left column below the top), the upper one (top row right of
    // the corner) or the upper-left one (block 0).
    if (bx > 0 && by > 0)
        result |= H264_NEIGHBOUR_UP_LEFT;
    else if (bx == 0 && by > 0 ? left_mb : by == 0 && bx > 0 ? up_mb : up_left_mb)
        result |= H264_NEIGHBOUR_UP_LEFT;
    // Upper-right: inside the macroblock only when that block is already
    // decoded (clause 6.4.11.4: blocks 3, 7, 11, 13 and 15 and the right
    // column below the top row never have it).
    if (by == 0)
        result |= (bx < 3 ? up_mb : up_right_mb) ? H264_NEIGHBOUR_UP_RIGHT : 0;
    else if (bx < 3) {
        // the block to the upper right lies in this macroblock; it is coded
        // before this one unless it belongs to the next 8x8 quadrant
        int index_ur = -1;
        // Example: block 6 at (2, 1) looks for (3, 0), which is block 5 and already decoded; block
        // 3 at (1, 1) finds block 4, decoded later, so it gets no upper-right.
        for (int i = 0; i < 16; i++)
            if (h264_block4x4_x[i] == bx + 1 && h264_block4x4_y[i] == by - 1)
                index_ur = i;
        if (index_ur >= 0 && index_ur < block)
            result |= H264_NEIGHBOUR_UP_RIGHT;
    }
    return result;
}
