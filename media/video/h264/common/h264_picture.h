#pragma once

#include <cstdint>

// A view of one 4:2:0 picture's planes as the codec's pixel primitives read
// and write them. It owns nothing: the video pipeline's surfaces fill it in
// (plane pointers at the first visible sample, strides in bytes). Reference
// pictures must carry a replicated border wide enough for every tap the
// motion compensation reads (the callers clamp vectors to it).
struct h264_picture {
    int width;             // luma samples
    int height;            // luma rows
    uint8_t *planes[3];    // 0 luma, 1 Cb, 2 Cr
    int strides[3];        // bytes from one row to the next, per plane
};

// The codec's packed motion vector word: x in bits 0-15 and y in bits 16-27,
// both signed quarter samples; the reference index in bits 28-31.
static inline uint32_t h264_mv_pack(int x, int y, int ref_index)
{
    return ((uint32_t)x & 0xFFFFu) | (((uint32_t)y & 0xFFFu) << 16) | ((uint32_t)ref_index << 28);
}
static inline int h264_mv_x(uint32_t mv) { return (int16_t)(mv & 0xFFFFu); }
static inline int h264_mv_y(uint32_t mv) { return ((int32_t)(mv << 4)) >> 20; }
static inline int h264_mv_ref(uint32_t mv) { return (int)(mv >> 28); }
