/*
 * Measures and draws text from a 96-entry glyph table for codes 32 to 127. Each glyph row is one
 * byte of the 64-bit bitmap, with the lowest byte as the top row and bit col as the column; a set
 * bit writes luma 255, and alpha 255 when the surface has alpha. picofont_measure and
 * picofont_draw both advance one glyph width plus a one-pixel gap per character.
 */
#include "media/video/picofont/picofont.h"

#include <algorithm>
#include <cstdint>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/videosurface/videosurface.h"

namespace {

struct glyph {
    int32_t width;
    int32_t height;
    uint64_t bitmap;
};

const glyph kGlyphs[96] = {
#include "media/video/picofont/picofont_glyphs.inc"
};

const glyph &glyph_of(unsigned char c)
{
    // Codes outside 32..127, and table entries whose height is 0, fall back to the '?' glyph.
    if (c >= 32 && c <= 127 && kGlyphs[c - 32].height != 0)
        return kGlyphs[c - 32];
    return kGlyphs['?' - 32];
}

} // namespace

void picofont_measure(const char *text, int *width, int *height)
{
    int widest = 0, line = 0, tallest = 0, breaks = 0;
    for (const char *p = text; p != nullptr && *p != 0; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            widest = std::max(widest, line);
            line = 0;
            // Only the last line's tallest glyph counts; each earlier line adds
            // PICOFONT_LINE_HEIGHT, so "ab\nc" measures 10 plus the height of c.
            tallest = 0;
            breaks++;
            continue;
        }
        const glyph &g = glyph_of(c);
        // The one-pixel gap follows every character except the text's last, including one just
        // before a line break; with glyphs 5 and 4 wide, "ab" measures 5+1+4 = 10.
        line += g.width + (p[1] != 0 ? 1 : 0);
        tallest = std::max(tallest, static_cast<int>(g.height));
    }
    *width = std::max(widest, line);
    *height = PICOFONT_LINE_HEIGHT * breaks + tallest;
}

int picofont_draw(videosurface *s, const char *text, int x, int y, int flags)
{
    wq_media_assert(!(flags & PICOFONT_FLAG_OUTLINE), "!(flags & PICOFONT_FLAG_OUTLINE)");
    if (s == nullptr || text == nullptr || s->fmt != VIDEOSURFACE_PIXEL_FORMAT_YUV420)
        return x;
    const bool alpha = videosurface_has_alpha(s);
    int cx = x, cy = y;
    for (const char *p = text; *p != 0; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\n') {
            cx = x;
            cy += PICOFONT_LINE_HEIGHT;
            continue;
        }
        const glyph &g = glyph_of(c);
        // A glyph partly outside the surface is skipped whole, but cx still advances, so later
        // glyphs keep their places.
        if (cx >= 0 && cx + g.width <= s->width && cy >= 0 && cy + g.height <= s->height) {
            for (int r = 0; r < g.height; r++) {
                const unsigned bits = static_cast<unsigned>((g.bitmap >> (8 * r)) & 0xFF);
                for (int col = 0; col < g.width; col++) {
                    if (!(bits & (1u << col)))
                        continue;
                    s->y[(cy + r) * s->stride_y + cx + col] = 255;
                    if (alpha)
                        s->alpha[(cy + r) * s->stride_alpha + cx + col] = 255;
                }
            }
        }
        cx += g.width + 1;
    }
    // Returns the starting x, not the pen position after the text.
    return x;
}
