// The pixel font: the measured box, glyph pixels where their bits are set,
// '?' for characters without a glyph, line breaks, glyphs that do not fit
// skipped while the pen still advances, alpha, and surfaces left alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/video/picofont/picofont.h"
#include "media/video/videosurface/videosurface.h"

namespace {

videosurface *black(int w, int h, bool alpha = false)
{
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, w, h, alpha);
    for (int r = 0; r < h; r++) {
        memset(s->y + r * s->stride_y, 16, static_cast<size_t>(w));
        if (alpha)
            memset(s->alpha + r * s->stride_alpha, 0, static_cast<size_t>(w));
    }
    return s;
}

std::string picture(const videosurface *s, int x0, int y0, int w, int h)
{
    std::string out;
    for (int r = y0; r < y0 + h; r++) {
        for (int c = x0; c < x0 + w; c++)
            out += s->y[r * s->stride_y + c] == 255 ? '#' : '.';
        out += '\n';
    }
    return out;
}

int lit(const videosurface *s)
{
    int n = 0;
    for (int r = 0; r < s->height; r++)
        for (int c = 0; c < s->width; c++)
            n += s->y[r * s->stride_y + c] == 255;
    return n;
}

TEST(PicofontTest, Measure)
{
    struct Case {
        const char *text;
        int width, height;
    } cases[] = {
        {"AB\nC", 10, 17}, // 4 + 1 + 4 + 1 across, 10 + 7 down
        {"A", 4, 7},
        {"", 0, 0},
        {"y", 4, 8},       // a descender
        {"x\n", 6, 10},    // a break as the last character
    };
    for (const Case &c : cases) {
        int w = -1, h = -1;
        picofont_measure(c.text, &w, &h);
        EXPECT_EQ(w, c.width) << c.text;
        EXPECT_EQ(h, c.height) << c.text;
    }
}

TEST(PicofontTest, DrawsTheBitsOfEachGlyph)
{
    videosurface *s = black(32, 16);
    EXPECT_EQ(picofont_draw(s, "+", 2, 3, 0), 2);
    EXPECT_EQ(picture(s, 2, 3, 5, 7), ".....\n"
                                      "..#..\n"
                                      "..#..\n"
                                      "#####\n"
                                      "..#..\n"
                                      "..#..\n"
                                      ".....\n");
    videosurface_destroy(s);
}

TEST(PicofontTest, FallbackBreaksAndClipping)
{
    // Characters without a glyph look like '?'.
    videosurface *q = black(32, 16), *other = black(32, 16);
    picofont_draw(q, "?", 0, 0, 0);
    picofont_draw(other, "\x01", 0, 0, 0);
    EXPECT_EQ(picture(q, 0, 0, 8, 8), picture(other, 0, 0, 8, 8));
    picofont_draw(other, "\xC8", 10, 0, 0);
    EXPECT_EQ(picture(q, 0, 0, 8, 8), picture(other, 10, 0, 8, 8));
    videosurface_destroy(q);
    videosurface_destroy(other);

    // A line break returns to the start, 10 rows down.
    videosurface *a = black(32, 32), *b = black(32, 32);
    picofont_draw(a, "A\nA", 3, 2, 0);
    picofont_draw(b, "A", 3, 2, 0);
    picofont_draw(b, "A", 3, 12, 0);
    EXPECT_EQ(picture(a, 0, 0, 32, 32), picture(b, 0, 0, 32, 32));
    videosurface_destroy(a);
    videosurface_destroy(b);

    // A glyph partly outside is skipped, the next one still lands after it.
    videosurface *c = black(16, 16), *d = black(16, 16);
    EXPECT_EQ(picofont_draw(c, "x", -1, 0, 0), -1);
    EXPECT_EQ(lit(c), 0);
    picofont_draw(c, "AB", -2, 0, 0);
    picofont_draw(d, "B", 3, 0, 0);
    EXPECT_EQ(picture(c, 0, 0, 16, 16), picture(d, 0, 0, 16, 16));
    picofont_draw(c, "A", 0, 10, 0); // 10 + 7 rows would pass the bottom
    EXPECT_EQ(picture(c, 0, 0, 16, 16), picture(d, 0, 0, 16, 16));
    videosurface_destroy(c);
    videosurface_destroy(d);
}

TEST(PicofontTest, AlphaAndOtherFormats)
{
    videosurface *s = black(16, 16, true);
    picofont_draw(s, "-", 0, 0, 0);
    int opaque = 0;
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 16; c++)
            opaque += s->alpha[r * s->stride_alpha + c] == 255;
    EXPECT_EQ(opaque, 4); // the bar of '-'
    EXPECT_EQ(lit(s), 4);
    videosurface_destroy(s);
    videosurface *rgb = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RGB32, 16, 16, false);
    memset(rgb->rgb, 0, 16 * 4);
    EXPECT_EQ(picofont_draw(rgb, "A", 0, 0, 0), 0);
    EXPECT_EQ(rgb->rgb[1], 0u);
    videosurface_destroy(rgb);
    EXPECT_DEATH(picofont_draw(nullptr, "A", 0, 0, PICOFONT_FLAG_OUTLINE), "PICOFONT_FLAG_OUTLINE");
}

} // namespace
