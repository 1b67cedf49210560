/*
 * Builds 16.16 fixed-point coefficients for YCbCr conversion from the luma weights kr and kb,
 * optionally scaled for limited range.
 */
#include "media/video/colourspace/colour_matrix.h"

#include <cmath>

namespace {
// Rounds to nearest: 0.299 x 65536 = 19595.26 becomes 19595.
int32_t q16(double v) { return static_cast<int32_t>(std::lround(v * 65536.0)); }
} // namespace

colour_matrix colour_matrix_make(double kr, double kb, bool limited_range)
{
    const double kg = 1.0 - kr - kb;
    // Limited range uses 219 luma steps and 224 chroma steps out of 255, and y_offset is 16.
    const double ys = limited_range ? 219.0 / 255.0 : 1.0;
    const double cs = limited_range ? 224.0 / 255.0 : 1.0;
    colour_matrix m{};
    m.yr = q16(ys * kr);
    m.yg = q16(ys * kg);
    m.yb = q16(ys * kb);
    m.ub = q16(cs * 0.5);
    m.ur = q16(-cs * 0.5 * kr / (1.0 - kb));
    m.ug = q16(-cs * 0.5 * kg / (1.0 - kb));
    m.vr = q16(cs * 0.5);
    m.vg = q16(-cs * 0.5 * kg / (1.0 - kr));
    m.vb = q16(-cs * 0.5 * kb / (1.0 - kr));
    m.y_offset = limited_range ? 16 : 0;
    // The second group of coefficients inverts the scales: with limited range, 255 / 219 gives ky
    // = 76309.
    m.ky = q16(1.0 / ys);
    m.rv = q16(2.0 * (1.0 - kr) / cs);
    m.bu = q16(2.0 * (1.0 - kb) / cs);
    m.gu = q16(2.0 * (1.0 - kb) * kb / kg / cs);
    m.gv = q16(2.0 * (1.0 - kr) * kr / kg / cs);
    return m;
}
