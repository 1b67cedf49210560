#pragma once
// Shared by the drawing sources: rectangles in plain ints and the clipping
// rules of copies and fills.
#include "media/video/videoutils/videoutils.h"

struct videoutils_rect_i {
    int x, y, w, h;
};

// Clips a copy of r (in src) to *px, *py (in dst) against both surfaces and
// clip; false when nothing is left. The result is asserted to lie inside.
bool videoutils_clip_copy(const videosurface *dst, const videosurface *src, int *px, int *py, videoutils_rect_i *r,
                          const videoutils_rect *clip);
// Clips a fill rectangle against the surface and clip; false when empty.
bool videoutils_clip_fill(const videosurface *s, videoutils_rect_i *r, const videoutils_rect *clip);
