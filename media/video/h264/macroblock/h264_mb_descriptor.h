#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// The record of one coded macroblock, written by the coding steps and read
// by the chroma pass and the entropy writers. Descriptors lie back to back
// in the slice's descriptor buffer: a fixed part of 80 bytes (inter types),
// 58 bytes (Intra 4x4) or 44 bytes (Intra 16x16), then the luma coefficient
// entries (16 bits each). All fields are little-endian as laid out here;
// the layouts are checked by static_asserts in the source.

// Descriptor types.
#define H264_MB_P16X16 1  // also the P_Skip candidate
#define H264_MB_P16X8 2
#define H264_MB_P8X16 3
#define H264_MB_P8X8 4
#define H264_MB_I4X4 9
#define H264_MB_I16X16 10

// Flag word bits (per coded macroblock; also the neighbour records).
#define H264_MBF_LEFT 0x1u
#define H264_MBF_UP 0x2u
#define H264_MBF_UP_RIGHT 0x4u
#define H264_MBF_UP_LEFT 0x8u
#define H264_MBF_AVAILABILITY 0xFu
#define H264_MBF_INTRA 0x110u     // bits 4 and 8
#define H264_MBF_OUTSIDE 0x200u   // outside the source's region of interest
#define H264_MBF_QP_SHIFT 10

// Coefficient entry: bits 0-3 the zero run before the level (zig-zag
// order), bits 4-14 the absolute level 1..2047, bit 15 the sign.
static inline uint16_t h264_coeff_entry(int run, int level)
{
    int magnitude = level < 0 ? -level : level;
    return (uint16_t)((run & 15) | (magnitude << 4) | (level < 0 ? 0x8000 : 0));
}
static inline int h264_coeff_entry_run(uint16_t e) { return e & 15; }
static inline int h264_coeff_entry_magnitude(uint16_t e) { return (e >> 4) & 0x7FF; }
static inline int h264_coeff_entry_level(uint16_t e)
{
    return (e & 0x8000) ? -h264_coeff_entry_magnitude(e) : h264_coeff_entry_magnitude(e);
}

// Bytes 0..39, common to every type.
struct h264_mb_descriptor {
    uint8_t type;
    uint8_t mb_x;
    uint8_t mb_y;
    uint8_t reserved0;
    uint16_t flags;           // availability and region bits of the flag word
    uint16_t cbp;             // bits 0-3 luma 8x8 blocks, bits 4-5 chroma (1 DC, 2 AC too)
    uint16_t luma_entries;    // entries after the fixed part
    uint16_t chroma_entries;  // entries in the chroma coefficient buffer
    uint8_t luma_counts[16];  // per 4x4 block in decoding order (Intra 16x16: AC entries)
    uint8_t chroma_dc_counts[2];
    uint8_t chroma_ac_counts[8];  // four Cb then four Cr blocks
    uint16_t nonzero_mask;    // bit x + 4y: 4x4 luma block (column x, row y) coded
};

// Types 1..4.
struct h264_mb_inter {
    h264_mb_descriptor base;
    uint16_t partitions;      // 1, 2, 2 or 4
    uint8_t skip_equivalent;  // type 1: no luma coefficients and vector = P_Skip vector
    uint8_t forced_skip;      // type 1: outside the region of interest
    uint8_t zero_vector;      // type 1: no luma coefficients and vector 0
    uint8_t reserved1;
    int16_t mvd_x[4];
    int16_t mvd_y[4];
    uint16_t reserved2;
    uint8_t mv_bytes[16];     // 4 packed vectors; read through h264_mb_inter_mv
};

// Type 9.
struct h264_mb_i4x4 {
    h264_mb_descriptor base;
    uint8_t chroma_mode;
    uint8_t modes[16];        // 255: the predicted mode, else rem_intra4x4_pred_mode
    uint8_t reserved1;
};

// Type 10.
struct h264_mb_i16x16 {
    h264_mb_descriptor base;
    uint8_t dc_entries;       // DC entries first, then the AC entries
    uint8_t mode;             // Intra 16x16 prediction mode (clause 8.3.3)
    uint8_t chroma_mode;      // clause 8.3.4 numbering
    uint8_t reserved1;
};

#define H264_MB_INTER_SIZE 80
#define H264_MB_I4X4_SIZE 58
#define H264_MB_I16X16_SIZE 44

// The vectors of an inter descriptor may be only 2-byte aligned, so they
// are copied in and out.
static inline uint32_t h264_mb_inter_mv(const h264_mb_inter *d, int partition)
{
    uint32_t v;
    memcpy(&v, d->mv_bytes + 4 * partition, 4);
    return v;
}
static inline void h264_mb_inter_set_mv(h264_mb_inter *d, int partition, uint32_t v)
{
    memcpy(d->mv_bytes + 4 * partition, &v, 4);
}

// The fixed size of a descriptor type, 0 for a type that never occurs.
size_t h264_mb_descriptor_fixed_size(int type);

// Fixed size plus the luma entries.
static inline size_t h264_mb_descriptor_size(const h264_mb_descriptor *d)
{
    return h264_mb_descriptor_fixed_size(d->type) + 2u * d->luma_entries;
}

// The luma coefficient entries after the fixed part.
static inline uint16_t *h264_mb_descriptor_entries(h264_mb_descriptor *d)
{
    return (uint16_t *)((uint8_t *)d + h264_mb_descriptor_fixed_size(d->type));
}
static inline const uint16_t *h264_mb_descriptor_entries(const h264_mb_descriptor *d)
{
    return (const uint16_t *)((const uint8_t *)d + h264_mb_descriptor_fixed_size(d->type));
}
