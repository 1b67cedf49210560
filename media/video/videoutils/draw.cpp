// Lines, outlines and crosses on YUV420 surfaces in palette colours.
#include <algorithm>
#include <cstdlib>

#include "media/video/videoutils/videoutils.h"

namespace {

// Writes one value into a single plane along the segment from (x, y) to (x + dx, y + dy), dropping
// every point outside width x height.
void plot_line(uint8_t *plane, int stride, int width, int height, int x, int y, int dx, int dy, uint8_t value)
{
    auto plot = [&](int px, int py) {
        if (px >= 0 && py >= 0 && px < width && py < height)
            plane[static_cast<ptrdiff_t>(py) * stride + px] = value;
    };
    // Vertical and horizontal segments are clamped to the plane once and drawn inclusive of both
    // ends, so dy = 7 fills 8 rows.
    if (dx == 0) {
        const int y0 = std::max(0, std::min(y, y + dy)), y1 = std::min(height - 1, std::max(y, y + dy));
        if (x >= 0 && x < width)
            for (int r = y0; r <= y1; r++)
                plane[static_cast<ptrdiff_t>(r) * stride + x] = value;
        return;
    }
    if (dy == 0) {
        const int x0 = std::max(0, std::min(x, x + dx)), x1 = std::min(width - 1, std::max(x, x + dx));
        if (y >= 0 && y < height)
            for (int c = x0; c <= x1; c++)
                plane[static_cast<ptrdiff_t>(y) * stride + c] = value;
        return;
    }
    // Other slopes take n = max(|dx|, |dy|) + 1 samples at fractions i / n of the delta. Each
    // sample is rounded by adding 0.5 and truncating, and is clipped per point.
    const int n = std::max(std::abs(dx), std::abs(dy)) + 1;
    for (int i = 0; i < n; i++)
        plot(static_cast<int>(x + static_cast<double>(i) * dx / n + 0.5),
             static_cast<int>(y + static_cast<double>(i) * dy / n + 0.5));
}

} // namespace

// Only YUV420 surfaces are drawn on. The chroma planes use halved coordinates and deltas, so x =
// 5, dx = 7 becomes x = 2, dx = 3 there.
void videosurface_draw_line(videosurface *s, int x, int y, int dx, int dy, int palette_index)
{
    if (s == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return;
    const uint32_t colour = videoutils_colour(s->fmt, palette_index);
    plot_line(s->y, s->stride_y, s->width, s->height, x, y, dx, dy, static_cast<uint8_t>(colour));
    plot_line(s->u, s->stride_uv, s->width / 2, s->height / 2, x / 2, y / 2, dx / 2, dy / 2,
              static_cast<uint8_t>(colour >> 8));
    plot_line(s->v, s->stride_uv, s->width / 2, s->height / 2, x / 2, y / 2, dx / 2, dy / 2,
              static_cast<uint8_t>(colour >> 16));
}

// Because axis-aligned lines include both ends, w = 7 outlines pixels x through x + 7.
void videosurface_draw_rect_outline(videosurface *s, int x, int y, int w, int h, int palette_index)
{
    videosurface_draw_line(s, x, y, w, 0, palette_index);
    videosurface_draw_line(s, x, y, 0, h, palette_index);
    videosurface_draw_line(s, x + w, y, 0, h, palette_index);
    videosurface_draw_line(s, x, y + h, w, 0, palette_index);
}

// Draws the two diagonals of a size x size box, starting from its top-left and top-right corners.
void videosurface_draw_cross(videosurface *s, int x, int y, int size, int palette_index)
{
    videosurface_draw_line(s, x, y, size, size, palette_index);
    videosurface_draw_line(s, x + size, y, -size, size, palette_index);
}
