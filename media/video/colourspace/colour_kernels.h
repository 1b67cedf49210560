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

struct colour_kernels {
    rgb32_to_yuv_rows_fn rgb32_to_yuv_rows;
    yuv_to_rgb565_row_fn yuv_to_rgb565_row;
};

void rgb32_to_yuv_rows_c(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom, uint8_t *u,
                         uint8_t *v, int chroma_step, int width);
void yuv_to_rgb565_row_c(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width);

// x86 variants (null when not built); each needs the CPU feature named.
void rgb32_to_yuv_rows_ssse3(const uint32_t *top, const uint32_t *bottom, uint8_t *y_top, uint8_t *y_bottom,
                             uint8_t *u, uint8_t *v, int chroma_step, int width);
void yuv_to_rgb565_row_sse2(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint16_t *out, int width);

// The table for the given wq_cpu_feature flags (plain entries where a
// feature is missing).
colour_kernels colour_kernels_for(uint32_t cpu_flags);
// The process's table (chosen once from the CPU).
const colour_kernels *colour_kernels_get();
