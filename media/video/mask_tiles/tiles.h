#pragma once
// Antialiased mask tiles for the video window's compositor, which uploads
// them as textures: rounded pane corners with shadow and glow, rounded bars
// with a soft shadow, and panel backgrounds.
//
// Every tile is an RGB32 picture (one uint32_t per pixel, rows row_step bytes
// apart). The round and panel tiles keep independent masks in separate bytes
// of each pixel; the shadow tile holds a colour with alpha. Coverage is the
// mean of a per-sample function over a regular grid of sub-samples at
// ((k + 0.5)/n, (l + 0.5)/n) inside each pixel (16 x 16, 8 x 8 for panels),
// stored as a byte: value * 255 + 0.5, truncated, limited to 0..255.
//
// Broken preconditions (no buffer, a size out of range) are fatal media
// assertions: the sizes are the compositor's own constants. Each call first
// clears the whole tile. Caller's thread; no shared state.
#include <cstdint>

// Corner tile of w x h (8..96 each). Computed for the top-left quarter and
// mirrored to the other three. Bits 24-31 shadow, 8-15 inner disc combined
// with the glow, 0-7 inner disc; bits 16-23 stay 0. radius is the corner
// radius; the shadow ramps from shadow_near to shadow_far, offset
// shadow_offset downwards; the inner disc has radius inner_radius; the glow
// of strength glow_strength fades from glow_near to glow_far, offset
// glow_offset downwards.
void videoutils_round_tile(uint32_t *dst, int w, int h, int row_step, float radius, float shadow_far,
                           float shadow_near, float shadow_offset, float inner_radius, float glow_far,
                           float glow_near, float glow_strength, float glow_offset);

// Two rounded-bar bands of 2 * total_radius rows, at rows 0 and h / 2, of the
// colour 0xAARRGGBB: red, green and blue follow the share of samples inside
// the bar (radius bar_radius), alpha follows the bar plus a shadow of weight
// shadow_weight ramping from shadow_near to shadow_far, moved shadow_shift
// down in the first band and right in the second. w and h 8..96, both even,
// 2 * total_radius <= h / 2.
void videoutils_shadow_tile(uint32_t *dst, int w, int h, int row_step, int total_radius, float bar_radius,
                            float shadow_far, float shadow_near, float shadow_weight, float shadow_shift,
                            uint32_t colour);

// Panel mask: bits 0-7 inner coverage, 8-15 outer coverage (at most 0.75),
// 16-23 border weight, 24-31 zero. inset is the inner rectangle's distance
// from the tile edge, corner_radius the outer rectangle's corner radius (the
// inner one uses corner_radius - inset), border_width the width of the soft
// outline. unused is kept for the callers' argument order. An open side
// belongs to a neighbouring panel: adjust moves its inner edge towards the
// tile edge; extend makes it reach far past the tile and repeats the tile's
// first device_pixel_ratio rows (open top) or columns (open left), so the
// panel joins its neighbour seamlessly. device_pixel_ratio must be 1, 2 or 3;
// narrow_border keeps the border weight flat.
void videoutils_panel_tile(uint32_t *dst, int w, int h, int row_step, int inset, float unused, float corner_radius,
                           float border_width, bool open_left, bool open_right, bool open_top, bool open_bottom,
                           bool adjust, bool extend, int device_pixel_ratio, bool narrow_border);

// The three coverages of one panel pixel at (x, y), each 0..1, over 8 x 8
// samples; the rectangles are left, top, right, bottom.
struct videoutils_panel_rects {
    float inner[4];
    float outer[4];
};
void videoutils_panel_coverage(const videoutils_panel_rects &rects, int x, int y, int inset, float corner_radius,
                               float border_width, bool narrow_border, float *inner, float *outer, float *border);
