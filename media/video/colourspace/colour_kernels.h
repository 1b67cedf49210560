#pragma once
// Row kernels of the colour conversions: one plain reference per kernel (the
// bytes every variant must reproduce) and a table that the CPU's vector
// variants replace at initialisation. Tests compare every variant with the
// plain one.
#include <cstdint>

// Legacy RGB to YUV (form A) over one pair of rows: luma of both rows, one
// chroma sample per 2x2 block written at u[i * chroma_step], v[i *
// chroma_step]. width is even; rows are B, G, R, X bytes (0x00RRGGBB words).
typedef void (*rgb32_to_yuv_rows_fn)(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom,
                                     uint8_t *u, uint8_t *v, int chroma_step, int width);
// Legacy YUV420 to RGB565 (form C) over one row; width is even.
typedef void (*yuv_to_rgb565_row_fn)(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width);

// Legacy YUV to RGB (form B, single-precision float) over one row of 4:2:0
// or 4:2:2 samples (chroma x / 2 for pixel x) into 0x00RRGGBB words.
typedef void (*yuv_to_rgb32_row_fn)(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t *out, int width);

struct colour_kernels {
    rgb32_to_yuv_rows_fn rgb32_to_yuv_rows;
    yuv_to_rgb565_row_fn yuv_to_rgb565_row;
    yuv_to_rgb32_row_fn yuv_to_rgb32_row;
};

// One pixel of form B: (Y - 15) x 1.164, chroma less 127, truncated and
// clamped; the reference of every yuv_to_rgb32_row variant.
inline uint32_t colour_legacy_rgb(int Y, int U, int V)
{
    const float y = static_cast<float>(Y - 15) * 1.164f;
    const float u = static_cast<float>(U - 127);
    const float v = static_cast<float>(V - 127);
    auto clamp = [](int c) { return static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
    const uint32_t r = clamp(static_cast<int>(y + 1.793f * v));
    const uint32_t g = clamp(static_cast<int>(y - 0.213f * u - 0.533f * v));
    const uint32_t b = clamp(static_cast<int>(y + 2.112f * u));
    return r << 16 | g << 8 | b;
}

void rgb32_to_yuv_rows_c(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom, uint8_t *u,
                         uint8_t *v, int chroma_step, int width);
void yuv_to_rgb565_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width);
void yuv_to_rgb32_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t *out, int width);

// x86 variants (null when not built); each needs the CPU feature named.
void rgb32_to_yuv_rows_ssse3(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom,
                             uint8_t *u, uint8_t *v, int chroma_step, int width);
void yuv_to_rgb565_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width);
void yuv_to_rgb32_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint32_t *out, int width);

// The table for the given wq_cpu_feature flags (plain entries where a
// feature is missing).
colour_kernels colour_kernels_for(uint32_t cpu_flags);
// The process's table (chosen once from the CPU).
const colour_kernels *colour_kernels_get();
