#pragma once
// A tiny bitmap font for diagnostic labels (statistics charts, decoder and
// compose overlays): printable ASCII in glyphs of at most 8 x 8 pixels,
// drawn in white (luma 255, and alpha 255 where the surface has alpha).
// Characters without a glyph are drawn as '?'; a line break moves down 10
// pixels. Glyphs that do not fit the surface whole are skipped.
//
// Threads: no state; any thread.

struct videosurface;

constexpr int PICOFONT_FLAG_OUTLINE = 1; // not available
constexpr int PICOFONT_LINE_HEIGHT = 10;

// The text's box: the widest line (glyph widths plus one pixel after every
// character but the text's last) and 10 per line break plus the tallest
// glyph of the last line.
void picofont_measure(const char *text, int *width, int *height);

// Draws text with its first glyph's top left corner at (x, y) into a YUV420
// surface (other formats are left alone). Returns x. The outline flag is a
// fatal misuse.
int picofont_draw(videosurface *s, const char *text, int x, int y, int flags);
