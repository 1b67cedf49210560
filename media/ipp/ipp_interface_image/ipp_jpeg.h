#pragma once

// The kit layer's JPEG codec over surfaces. Decoding hands the codec's row
// bands to ipp_jpeg_rows_16 / ipp_jpeg_rows_8, which fill a YUV420 surface
// kept in a per-thread slot; pictures the codec gives as RGB become RGB32
// surfaces. Pictures whose size, rounded down to even, is not a valid
// surface size (above 4096 either way, or zero) are refused before any
// picture memory is taken.
//
// Threads: any thread; decodes on different threads do not share the
// surface being filled. One thread decodes one JPEG at a time.

#include <cstddef>
#include <cstdint>

struct videosurface;

// A new YUV420 (YCbCr 4:2:0 and 4:2:2 pictures) or RGB32 (every other
// picture) surface, or NULL for data that does not decode.
videosurface *ipp_jpeg_decode(const uint8_t *data, size_t length);

// Band callbacks: band n of 16 (or 8) luma rows and half as many chroma rows.
// The first band creates the surface of the picture size rounded down to
// even. False when that size is refused or the surface cannot be made.
bool ipp_jpeg_rows_16(int width, int height, int n, const uint8_t *y, int y_step, const uint8_t *u,
                      int chroma_step, const uint8_t *v);
bool ipp_jpeg_rows_8(int width, int height, int n, const uint8_t *y, int y_step, const uint8_t *u,
                     int chroma_step, const uint8_t *v);

// Encodes a YUV420 or YUV422 surface (converted to YUV422 first) as a
// baseline JPEG at quality 1..100 into buffer. Returns the bytes written, 0
// for another format or a picture that does not fit.
size_t ipp_jpeg_encode(videosurface *s, uint8_t *buffer, size_t buffer_size, int quality);
