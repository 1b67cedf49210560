#pragma once

// The kit layer's colour conversions of surfaces and blocks (BT.601,
// limited range).
//
// Threads: any thread.

#include <cstdint>

struct videosurface;

// An RGB32 surface of a YUV420 or NV21 source's picture with its metadata
// and pane data; NULL for other sources or targets other than RGB32.
videosurface *ipp_videosurface_convert(videosurface *s, uint32_t fmt);

// A YUV420 surface of a bottom-up 24-bit B, G, R picture (its last row first
// in memory, rows 3 x width bytes apart); NULL when the size is not a valid
// YUV420 size.
videosurface *ipp_bgr24_to_yuv420(const uint8_t *pixels, int width, int height);

// One 16 x 16 block of RGB32 pixels (rows src_step pixels apart) to 16 rows
// of 16 luma bytes and 8 rows of 8 bytes of each chroma plane; chroma is
// reduced by averaging two rows ((a + b + 1) >> 1), then two columns
// ((a + b) >> 1).
void ipp_rgb32_block_to_yuv420(const uint32_t *block, int src_step, uint8_t *y, uint8_t *cr, uint8_t *cb, int y_step,
                               int chroma_step);
