// Label backgrounds: transparent, rounded-corner and bar plaques.
#include <algorithm>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Clamps a plaque dimension to the range 2..4096.
int limit(int v) { return std::min(4096, std::max(2, v)); }

// A plaque surface of w x h (rounded up to even) filled with the colour made
// opaque, alpha 0 everywhere and the colour's alpha inside w x h.
videosurface *plaque_surface(int w, int h, uint32_t colour)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, (w + 1) & ~1, (h + 1) & ~1, true);
    videosurface_fill(s, colour | 0xff000000u);
    videosurface_fill_alpha(s, 0);
    // When w is odd, the extra column added by rounding up keeps alpha 0.
    videosurface_set_alpha(s, 0, videoutils_pack(w, h), static_cast<uint8_t>(colour >> 24), nullptr);
    return s;
}

// Anti-aliased quarter-ellipse corners: 4x4 sub-samples per corner pixel.
void round_corners(videosurface *s, int w, int h, int x_radius, int y_radius, uint8_t alpha)
{
    // Corner size is capped at half the plaque, so radii larger than that meet in the middle.
    const int n = std::min(y_radius, h / 2), k = std::min(x_radius, w / 2);
    for (int j = 0; j < n; j++)
        for (int i = 0; i < k; i++) {
            int c = 0;
            for (int l = 0; l < 4; l++)
                for (int m = 0; m < 4; m++) {
                    const double dy = 1.0 - (4.0 * j + l + 0.5) / (4.0 * n);
                    const double dx = 1.0 - (4.0 * i + m + 0.5) / (4.0 * k);
                    // Counts the sub-samples inside the quarter ellipse whose radii are k and n
                    // pixels. Example: with n = k = 4, the corner's outermost pixel (j = i = 0)
                    // has all 16 samples outside, so it gets alpha 0.
                    if (dy * dy + dx * dx < 1.0)
                        c++;
                }
            // The coverage count c out of 16 scales alpha with rounding: alpha 255 with c = 8
            // gives 128.
            const uint8_t a = static_cast<uint8_t>((alpha * c + 8) / 16);
            s->alpha[j * s->stride_alpha + i] = a;
            s->alpha[j * s->stride_alpha + (w - 1 - i)] = a;
            s->alpha[(h - 1 - j) * s->stride_alpha + i] = a;
            s->alpha[(h - 1 - j) * s->stride_alpha + (w - 1 - i)] = a;
        }
}

} // namespace

// Type 0 is a fully transparent black plaque of the text's size. Type 1 pads the text by pad_x and
// pad_y and rounds its corners with radii a and b, in colour c. Type 2 is a bar a pixels wide in
// colour b, with c rows above and below the text. The text offset is written to whichever of
// text_x and text_y is non-null.
videosurface *videosurface_plaque(int text_w, int text_h, int type, uint32_t a, uint32_t b, uint32_t c, int pad_x,
                                  int pad_y, int *text_x, int *text_y)
{
    wq_debugout("plaque 1");
    videosurface *s = nullptr;
    int tx = 0, ty = 0;
    switch (type) {
    case 0: {
        const int w = limit(text_w), h = limit(text_h);
        s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, (w + 1) & ~1, (h + 1) & ~1, true);
        videosurface_fill(s, VIDEOUTILS_YUV_BLACK);
        videosurface_fill_alpha(s, 0);
        break;
    }
    case 1: {
        const int w = limit(text_w + 2 * pad_x), h = limit(text_h + 2 * pad_y);
        s = plaque_surface(w, h, c);
        wq_debugout("plaque 2");
        round_corners(s, w, h, static_cast<int>(a), static_cast<int>(b), static_cast<uint8_t>(c >> 24));
        tx = pad_x;
        ty = pad_y;
        break;
    }
    case 2: {
        const int bar_pad_y = static_cast<int>(c);
        const int w = limit(static_cast<int>(a)), h = limit(text_h + 2 * bar_pad_y);
        s = plaque_surface(w, h, b);
        // Centres the text on the unclamped bar width: a = 200 and text_w = 120 give tx = 40.
        tx = (static_cast<int>(a) - text_w) / 2;
        ty = bar_pad_y;
        break;
    }
    default:
        wq_media_assert(false, "0");
    }
    if (text_x != nullptr)
        *text_x = tx;
    if (text_y != nullptr)
        *text_y = ty;
    wq_debugout("plaque done");
    return s;
}
