#pragma once
// The exact BT.601/BT.709 conversions behind colourspace_set_coefficients:
// 16.16 fixed-point coefficients derived from Kr and Kb and the range, and
// the per-pixel and per-block forms the converters use when the legacy
// formulas are switched off.
#include <cstdint>

struct colour_matrix {
    // RGB -> YUV, 16.16: Y = (yr R + yg G + yb B) / 65536 + y_offset, etc.
    int32_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
    int32_t y_offset; // 16 limited, 0 full
    // YUV -> RGB, 16.16 on (Y - y_offset), (U - 128), (V - 128).
    int32_t ky, rv, gu, gv, bu;
};

// Coefficients for kr, kb (0.2126/0.0722 BT.709, 0.299/0.114 BT.601).
colour_matrix colour_matrix_make(double kr, double kb, bool limited_range);

inline uint8_t colour_clamp(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

inline uint8_t colour_matrix_luma(const colour_matrix &m, int r, int g, int b)
{
    return colour_clamp(((m.yr * r + m.yg * g + m.yb * b + 32768) >> 16) + m.y_offset);
}

// Chroma of a block from the sums of its four pixels' channels.
inline void colour_matrix_chroma4(const colour_matrix &m, int sr, int sg, int sb, uint8_t *u, uint8_t *v)
{
    *u = colour_clamp(((m.ur * sr + m.ug * sg + m.ub * sb + (1 << 17)) >> 18) + 128);
    *v = colour_clamp(((m.vr * sr + m.vg * sg + m.vb * sb + (1 << 17)) >> 18) + 128);
}

inline uint32_t colour_matrix_rgb(const colour_matrix &m, int y, int u, int v)
{
    const int32_t c = m.ky * (y - m.y_offset) + 32768;
    const int32_t du = u - 128, dv = v - 128;
    const uint32_t r = colour_clamp((c + m.rv * dv) >> 16);
    const uint32_t g = colour_clamp((c - m.gu * du - m.gv * dv) >> 16);
    const uint32_t b = colour_clamp((c + m.bu * du) >> 16);
    return r << 16 | g << 8 | b;
}
