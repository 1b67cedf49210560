/*
 * Draws a hint map over a copy of a YUV420 picture. Each 16x16 macroblock's entry picks, by its
 * mode, one of three things: a motion-vector line from near the block's centre, outlines of its
 * partitions in a palette colour, or nothing. The input surface is left as it is and the caller
 * receives the copy. The result is null if the map's size or the format does not match, or if
 * copying fails.
 */
#include "media/video/videoutils/mhint_overlay.h"

#include "media/video/videoutils/videoutils.h"

videosurface *mhint_overlay(videosurface *surface, const mhint *mh)
{
    if (surface == nullptr || mh == nullptr || mh->width != surface->width || mh->height != surface->height ||
        surface->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return nullptr;
    videosurface *d = videosurface_copy(surface);
    if (d == nullptr)
        return nullptr;
    for (int row = 0; row < mh->mb_rows; row++)
        for (int col = 0; col < mh->mb_cols; col++) {
            // Entries are stored row by row, with rows mb_stride entries apart.
            const mhint_mb &e = mh->mb[col + row * mh->mb_stride];
            const int x = 16 * col, y = 16 * row;
            const int cx = x + 7, cy = y + 7;
            // The vector is divided by 4, rounding to nearest: mv_x = 7 gives 2, and mv_x = -6
            // gives -1.
            const int vx = (e.mv_x + 2) >> 2, vy = (e.mv_y + 2) >> 2;
            auto quarters = [&](int colour) {
                // Each quarter is an 8x8 outline, since an extent of 7 covers eight pixels.
                videosurface_draw_rect_outline(d, x, y, 7, 7, colour);
                videosurface_draw_rect_outline(d, x + 8, y, 7, 7, colour);
                videosurface_draw_rect_outline(d, x, y + 8, 7, 7, colour);
                videosurface_draw_rect_outline(d, x + 8, y + 8, 7, 7, colour);
            };
            switch (e.mode) {
            case 2:
                videosurface_draw_line(d, cx, cy, vx, vy, 2);
                break;
            case 3:
                videosurface_draw_line(d, cx, cy, vx, vy, 3);
                break;
            case 4:
                quarters(1);
                break;
            case 5:
                videosurface_draw_rect_outline(d, x, y, 15, 15, 6);
                break;
            case 6:
                videosurface_draw_line(d, cx, cy, vx, vy, 3);
                videosurface_draw_rect_outline(d, x, y, 7, 15, 3);
                videosurface_draw_rect_outline(d, x + 8, y, 7, 15, 3);
                break;
            case 7:
                videosurface_draw_line(d, cx, cy, vx, vy, 3);
                videosurface_draw_rect_outline(d, x, y, 15, 7, 3);
                videosurface_draw_rect_outline(d, x, y + 8, 15, 7, 3);
                break;
            case 8:
                videosurface_draw_line(d, cx, cy, vx, vy, 3);
                quarters(3);
                break;
            default:
                break;
            }
        }
    return d;
}
