#pragma once

// Baseline and progressive JPEG decoding and baseline encoding over plain
// memory, on libjpeg-turbo. Decoding never exits the process: corrupt data,
// unsupported colour spaces and pictures larger than the caller's limit give
// an error code, and the size is checked before any picture memory is
// allocated.
//
// Threads: no shared state; one call per picture, any thread.

#include <cstddef>
#include <cstdint>

enum platform_jpeg_result : int {
    PLATFORM_JPEG_OK = 0,
    PLATFORM_JPEG_ERROR_ARGUMENT = -1,   // null data or sink, bad sizes
    PLATFORM_JPEG_ERROR_CORRUPT = -2,    // the decoder gave up on the data
    PLATFORM_JPEG_ERROR_TOO_LARGE = -3,  // width or height above the limit, or zero
    PLATFORM_JPEG_ERROR_UNSUPPORTED = -4, // a colour space with no RGB form (CMYK)
    PLATFORM_JPEG_ERROR_SINK = -5,       // a sink callback refused the picture
    PLATFORM_JPEG_ERROR_BUFFER_FULL = -6, // the encoded picture does not fit
};

// Receives a YCbCr picture as bands of luma rows with 4:2:0 chroma: band n
// holds luma rows band_rows * n onward (band_rows 16 or 8) and chroma rows
// band_rows / 2 * n onward; the next chroma row is chroma_step bytes further.
// Rows are at least the picture width (rounded up to even) long. Rows past
// the picture height are padding. Returning false stops the decode.
typedef bool (*platform_jpeg_band_fn)(void *context, int width, int height, int band, int band_rows,
                                      const uint8_t *y, int y_step, const uint8_t *u, int chroma_step,
                                      const uint8_t *v);
// Receives one row of an RGB picture: width pixels of three bytes R, G, B.
typedef bool (*platform_jpeg_rgb_row_fn)(void *context, int width, int height, int row, const uint8_t *rgb);

struct platform_jpeg_sink {
    void *context;
    platform_jpeg_band_fn band;     // YCbCr pictures sampled 4:2:0 or 4:2:2
    platform_jpeg_rgb_row_fn rgb_row; // every other picture (4:4:4, greyscale, ...)
};

// Decodes one JPEG. Width and height above max_dimension are refused before
// decoding starts.
platform_jpeg_result platform_jpeg_decode(const uint8_t *data, size_t length, int max_dimension,
                                          const platform_jpeg_sink *sink);

// Reads only the header: picture size, or an error code.
platform_jpeg_result platform_jpeg_read_size(const uint8_t *data, size_t length, int *width, int *height);

// Encodes a packed YCbCr 4:2:2 picture (Y0 Cb Y1 Cr per two pixels, rows of
// stride bytes; width even) as a baseline JPEG sampled 4:2:2 at quality
// 1..100 (clamped) into buffer. Returns the bytes written; 0 on failure
// (including a picture that does not fit the buffer).
size_t platform_jpeg_encode_yuyv(const uint8_t *yuyv, int stride, int width, int height, int quality,
                                 uint8_t *buffer, size_t buffer_size);
