/*
 * Pins the descriptor layouts that the entropy writers read by offset, and maps a type to its
 * fixed size. A change to any descriptor struct fails these asserts at build time instead of
 * shifting the luma entries that follow the fixed part.
 */
#include "media/video/h264/macroblock/h264_mb_descriptor.h"

#include <cstddef>

static_assert(sizeof(h264_mb_descriptor) == 40, "common descriptor part");
static_assert(offsetof(h264_mb_descriptor, luma_counts) == 12, "luma counts");
static_assert(offsetof(h264_mb_descriptor, chroma_dc_counts) == 28, "chroma DC counts");
static_assert(offsetof(h264_mb_descriptor, nonzero_mask) == 38, "non-zero mask");
static_assert(sizeof(h264_mb_inter) == H264_MB_INTER_SIZE, "inter descriptor");
static_assert(offsetof(h264_mb_inter, mvd_x) == 46 && offsetof(h264_mb_inter, mvd_y) == 54, "vector differences");
static_assert(offsetof(h264_mb_inter, mv_bytes) == 64, "vectors");
static_assert(sizeof(h264_mb_i4x4) == H264_MB_I4X4_SIZE, "Intra 4x4 descriptor");
static_assert(sizeof(h264_mb_i16x16) == H264_MB_I16X16_SIZE, "Intra 16x16 descriptor");
// Two-byte alignment lets 58- and 44-byte descriptors follow each other without padding, which is
// why inter vectors are copied through memcpy.
static_assert(alignof(h264_mb_inter) == 2, "descriptors pack at 2-byte steps");

size_t h264_mb_descriptor_fixed_size(int type)
{
    switch (type) {
    case H264_MB_P16X16:
    case H264_MB_P16X8:
    case H264_MB_P8X16:
    case H264_MB_P8X8:
        return H264_MB_INTER_SIZE;
    case H264_MB_I4X4:
        return H264_MB_I4X4_SIZE;
    case H264_MB_I16X16:
        return H264_MB_I16X16_SIZE;
    // Any other type has size 0, so h264_mb_descriptor_size then counts only its luma entries.
    default:
        return 0;
    }
}
