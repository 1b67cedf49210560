#pragma once

#include <cstdint>

// Constants of the PACSI NAL unit (type 30) that leads every access unit
// of a multi-layer stream, and the identifiers of the SEI messages it
// carries (16 bytes each, in stream order).

#define H264_NAL_PACSI 30
#define H264_PACSI_HEADER_INTRA 0x7E  // NRI 3
#define H264_PACSI_HEADER_INTER 0x5E  // NRI 2
#define H264_PACSI_MAX_LAYERS 3
#define H264_PACSI_PRIORITY_BASE 16   // priority_id of layer 0

// Offset, from the first byte of the bitstream-info identifier, of the
// NAL-unit count that is patched once a frame's slices are known.
#define H264_PACSI_NAL_COUNT_OFFSET 17

static const uint8_t kH264BitstreamInfoId[16] = {0x05, 0xFB, 0xC6, 0xB9, 0x5A, 0x80, 0x40, 0xE5,
                                                 0xA2, 0x2A, 0xAB, 0x40, 0x20, 0x26, 0x7E, 0x26};
static const uint8_t kH264StreamLayoutId[16] = {0x13, 0x9F, 0xB1, 0xA9, 0x44, 0x6A, 0x4D, 0xEC,
                                                0x8C, 0xBF, 0x65, 0xB1, 0xE1, 0x2D, 0x2C, 0xFD};
static const uint8_t kH264CroppingId[16] = {0xBB, 0x7F, 0xC1, 0xA0, 0x69, 0x86, 0x40, 0x52,
                                            0x90, 0xF0, 0x09, 0x29, 0x21, 0x75, 0x39, 0xCF};
