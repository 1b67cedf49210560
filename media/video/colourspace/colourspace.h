#pragma once
// Colour conversion between the pixel formats of videosurface.
//
// videosurface_convert returns a new surface (or a new reference to a cached
// one) holding the picture in the target format, carrying over the source's
// metadata, pane data, macroblock hints and layout, and registers it in the
// source's derivation cache so a second request for the same frame is free.
//
// Arithmetic. By default the conversions produce exactly the bytes of the
// system's established formulas (studio-range, close to BT.709): RGB to YUV
// in fixed point (luma (23R + 78G + 8B + 2112) >> 7, chroma from 2x2
// averages), YUV to RGB in single-precision float with offsets 15 and 127,
// YUV420 to RGB565 in 16-bit fixed point. Those formulas tint greys (white
// gives U 132, V 130) and lift black to (2, 0, 3); peers and stored files
// expect these bytes, so they stay the default. colourspace_set_coefficients
// switches the process to exact BT.601 or BT.709 in limited or full range.
//
// Threads: conversions run on the caller's thread and touch only the new
// surface and the read-only source; an asynchronous source is read after its
// rows are complete. The coefficient switch is process-wide (atomic).
#include <cstdint>

#include "media/video/videosurface/videosurface.h"

enum colourspace_coefficients {
    COLOURSPACE_COEFFICIENTS_LEGACY = 0, // the established bytes (default)
    COLOURSPACE_COEFFICIENTS_BT709_LIMITED = 1,
    COLOURSPACE_COEFFICIENTS_BT709_FULL = 2,
    COLOURSPACE_COEFFICIENTS_BT601_LIMITED = 3,
    COLOURSPACE_COEFFICIENTS_BT601_FULL = 4,
};

void colourspace_set_coefficients(colourspace_coefficients coefficients);
colourspace_coefficients colourspace_get_coefficients();

// The surface in fmt: a new reference to s for its own format, a cached
// derivation, or a new surface; null for a pair outside the table or a size
// the target format cannot hold (an odd-sized RGB32 picture has no YUV420
// form). Converting a surface with alpha to anything but YUV420 from RGB32 is
// fatal.
videosurface *videosurface_convert(videosurface *s, uint32_t fmt);

// A new YUV420 surface holding copies of the caller's planes (luma rows of
// width bytes, chroma rows of width / 2), with the given RTP time stamp and
// SSRC (null: 0); null when the size is not a valid YUV420 size.
videosurface *videosurface_from_yuv420(int width, int height, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                                       int stride_y, int stride_u, int stride_v, const uint64_t *rtp_timestamp,
                                       const uint32_t *ssrc);
// The same for RGB32 (rows of width 4-byte pixels, row step in pixels); with
// alpha the surface keeps the pixels' top bytes as its alpha.
videosurface *videosurface_from_rgb32(int width, int height, const uint32_t *pixels, int stride_pixels, bool alpha,
                                      const uint64_t *rtp_timestamp, const uint32_t *ssrc);

// One colour in floating point (Y = 16 + 0.183 R + 0.614 G + 0.062 B, U =
// 128 - 0.101 R - 0.339 G + 0.439 B, V = 128 + 0.439 R - 0.399 G - 0.040 B,
// each + 0.5 and truncated).
void rgb_to_yuv_bt709(int r, int g, int b, uint8_t *y, uint8_t *u, uint8_t *v);

// The converters of the dispatch table; each makes the target at the
// source's size, copies metadata and pane data, waits for the rows it reads.
videosurface *convert_rgb32_to_yuv420(videosurface *s);
videosurface *convert_yuv422_to_yuv420(videosurface *s);
videosurface *convert_uyvy_to_yuv420(videosurface *s);
videosurface *convert_nv_to_yuv420(videosurface *s);
videosurface *convert_rgb565_to_yuv420(videosurface *s); // even size below the source's
videosurface *convert_yuv420_to_rgb32(videosurface *s);
videosurface *convert_nv_to_rgb32(videosurface *s); // NV12 and NV21
videosurface *convert_yuv422_to_rgb32(videosurface *s);
videosurface *convert_rgb24_to_rgb32(videosurface *s);
videosurface *convert_rgb565_to_rgb32(videosurface *s);
videosurface *convert_yuv420_to_yuv422(videosurface *s);
videosurface *convert_nvxy_to_nvyx(videosurface *s, uint32_t fmt);
videosurface *convert_rgb32_to_nv(videosurface *s, uint32_t fmt);
videosurface *convert_yuv422_to_nv(videosurface *s, uint32_t fmt);
videosurface *convert_yuv420_to_nv(videosurface *s, uint32_t fmt);
videosurface *convert_yuv420_to_rgb24(videosurface *s);
videosurface *convert_yuv420_to_rgb565(videosurface *s);
