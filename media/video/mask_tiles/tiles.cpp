/*
 * Renders the compositor's mask tiles by supersampling: each pixel averages a coverage function
 * over a grid of sub-samples and stores the mean through to_byte. The round tile computes only its
 * top-left quarter with round_pixel and mirrors it to the other three; the shadow tile draws two
 * bar bands in place. The panel tile builds inner and outer rectangles from its open sides, asks
 * videoutils_panel_coverage for each pixel and may then copy seam pixels. Each tile entry point
 * asserts its size preconditions and clears the tile before writing.
 */
#include "media/video/mask_tiles/tiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// NaN fails the first test and gives 0; 0.5 gives 128.0, so 128, and 1.0 gives 255.5, held to 255.
uint8_t to_byte(float value)
{
    const float scaled = value * 255.0f + 0.5f;
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<uint8_t>(scaled);
}

uint32_t *row_at(uint32_t *dst, int row_step, int y)
{
    // row_step is in bytes, so it is applied to a byte pointer; the long product keeps large
    // offsets from overflowing int.
    return reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(dst) + static_cast<long>(y) * row_step);
}

void clear_tile(uint32_t *dst, int w, int h, int row_step)
{
    // Only the first w pixels of each row are cleared; bytes between w * 4 and row_step are left
    // as they were.
    for (int y = 0; y < h; ++y)
        std::memset(row_at(dst, row_step, y), 0, static_cast<size_t>(w) * sizeof(uint32_t));
}

void check_tile_size(const uint32_t *dst, int w, int h, int row_step)
{
    wq_media_assert(dst != nullptr, "dst");
    wq_media_assert(w >= 8 && w <= 96, "w>=8 && w<=96");
    wq_media_assert(h >= 8 && h <= 96, "h>=8 && h<=96");
    wq_media_assert(row_step >= w * 4, "row_step>=w*4");
}

// Corner distance of a sample: counted only left of / above the corner
// centre (radius, radius).
float corner_distance(float radius, float x, float y)
{
    // With radius 8, the sample (3.5, 8.5) gives dx 4.5 and dy 0, so 4.5; any sample at or past
    // the centre on both axes gives 0.
    const float dx = std::max(0.0f, radius - x);
    const float dy = std::max(0.0f, radius - y);
    return std::sqrt(dx * dx + dy * dy);
}

struct round_values {
    float shadow_down, shadow_up, glow_down, glow_up, inner;
};

// Each of the five values is a mean over 16 x 16 samples: the shadows rise from 0 at shadow_near
// to 1 at shadow_far, the glows fall from glow_strength at glow_near to 0 at glow_far, and inner
// is the share of samples within inner_radius. The down variants evaluate the shape at y minus the
// offset, moving it down; the up variants add the offset.
round_values round_pixel(int i, int j, float radius, float shadow_far, float shadow_near, float shadow_offset,
                         float inner_radius, float glow_far, float glow_near, float glow_strength, float glow_offset)
{
    constexpr int n = 16;
    const float shadow_span = shadow_far - shadow_near;
    const float glow_span = glow_far - glow_near;
    round_values sum{0, 0, 0, 0, 0};
    for (int l = 0; l < n; ++l) {
        const float y = static_cast<float>(i) + (static_cast<float>(l) + 0.5f) / n;
        for (int k = 0; k < n; ++k) {
            const float x = static_cast<float>(j) + (static_cast<float>(k) + 0.5f) / n;
            sum.shadow_down += clamp01((corner_distance(radius, x, y - shadow_offset) - shadow_near) / shadow_span);
            sum.shadow_up += clamp01((corner_distance(radius, x, y + shadow_offset) - shadow_near) / shadow_span);
            sum.glow_down += glow_strength *
                             clamp01(1.0f - (corner_distance(radius, x, y - glow_offset) - glow_near) / glow_span);
            sum.glow_up += glow_strength *
                           clamp01(1.0f - (corner_distance(radius, x, y + glow_offset) - glow_near) / glow_span);
            sum.inner += corner_distance(radius, x, y) <= inner_radius ? 1.0f : 0.0f;
        }
    }
    const float scale = 1.0f / (n * n);
    return {sum.shadow_down * scale, sum.shadow_up * scale, sum.glow_down * scale, sum.glow_up * scale,
            sum.inner * scale};
}

uint32_t round_word(float shadow, float glow, float inner)
{
    // Glow and inner disc combine as 1 - (1 - glow)(1 - inner): 0.5 and 0.5 give 0.75, and a fully
    // covered inner disc gives 1 whatever the glow.
    const float glow_or_inner = 1.0f - (1.0f - glow) * (1.0f - inner);
    return (static_cast<uint32_t>(to_byte(shadow)) << 24) | (static_cast<uint32_t>(to_byte(glow_or_inner)) << 8) |
           to_byte(inner);
}

} // namespace

void videoutils_round_tile(uint32_t *dst, int w, int h, int row_step, float radius, float shadow_far,
                           float shadow_near, float shadow_offset, float inner_radius, float glow_far,
                           float glow_near, float glow_strength, float glow_offset)
{
    check_tile_size(dst, w, h, row_step);
    clear_tile(dst, w, h, row_step);
    // Halves round up: with h 9 the row i = 4 is both top and bottom, and the lower word, written
    // second, is what stays.
    const int half_h = (h + 1) / 2;
    const int half_w = (w + 1) / 2;
    for (int i = 0; i < half_h; ++i) {
        uint32_t *top = row_at(dst, row_step, i);
        uint32_t *bottom = row_at(dst, row_step, h - 1 - i);
        for (int j = 0; j < half_w; ++j) {
            const round_values v = round_pixel(i, j, radius, shadow_far, shadow_near, shadow_offset, inner_radius,
                                               glow_far, glow_near, glow_strength, glow_offset);
            // The picture's lower half is this quarter flipped, so the shadow
            // and glow offsets flip sign there to keep them below the shape.
            const uint32_t upper = round_word(v.shadow_down, v.glow_down, v.inner);
            const uint32_t lower = round_word(v.shadow_up, v.glow_up, v.inner);
            top[j] = upper;
            top[w - 1 - j] = upper;
            bottom[j] = lower;
            bottom[w - 1 - j] = lower;
        }
    }
}

void videoutils_shadow_tile(uint32_t *dst, int w, int h, int row_step, int total_radius, float bar_radius,
                            float shadow_far, float shadow_near, float shadow_weight, float shadow_shift,
                            uint32_t colour)
{
    check_tile_size(dst, w, h, row_step);
    // Even sizes keep h / 2 exact; the third assertion keeps band 0, rows 0 to 2 * total_radius -
    // 1, above band 1 at h / 2, and band 1 inside the tile: with h 32, total_radius is at most 8
    // and band 1 covers rows 16 to 31.
    wq_media_assert(!(h & 1), "!(h&1)");
    wq_media_assert(!(w & 1), "!(w&1)");
    wq_media_assert(total_radius * 2 <= h / 2, "total_radius*2<=h/2");
    clear_tile(dst, w, h, row_step);

    constexpr int n = 16;
    const float T = static_cast<float>(total_radius);
    const float width = static_cast<float>(w);
    const float span = shadow_far - shadow_near;
    // Horizontal depth into the bar's end caps: with T 4 and w 32, t 1.5 gives 2.5, and any t from
    // 4 to 28 gives 0.
    auto edge_distance = [&](float t) { return std::max(0.0f, T - std::min(t, width - t)); };
    const float a = static_cast<float>((colour >> 24) & 0xff) / 255.0f;
    const float r = static_cast<float>((colour >> 16) & 0xff) / 255.0f;
    const float g = static_cast<float>((colour >> 8) & 0xff) / 255.0f;
    const float b = static_cast<float>(colour & 0xff) / 255.0f;

    for (int band = 0; band < 2; ++band) {
        for (int j = 0; j < 2 * total_radius; ++j) {
            uint32_t *row = row_at(dst, row_step, band * (h / 2) + j);
            for (int x = 0; x < w; ++x) {
                float coverage = 0.0f;
                int inside = 0;
                for (int l = 0; l < n; ++l) {
                    const float u = static_cast<float>(j) + (static_cast<float>(l) + 0.5f) / n;
                    for (int k = 0; k < n; ++k) {
                        const float t = static_cast<float>(x) + (static_cast<float>(k) + 0.5f) / n;
                        const float D = edge_distance(t);
                        // The bar's axis is row T of the band; a sample inside it counts fully
                        // towards alpha and towards the colour share, and no shadow is added.
                        if (std::sqrt((T - u) * (T - u) + D * D) <= bar_radius) {
                            coverage += 1.0f;
                            ++inside;
                            continue;
                        }
                        // The first band's shadow falls below the bar, the
                        // second band's to its right.
                        const float v = band == 0 ? u - shadow_shift : u;
                        const float Ds = band == 0 ? D : edge_distance(t - shadow_shift);
                        const float distance = std::sqrt((T - v) * (T - v) + Ds * Ds);
                        // Outside the bar the shadow adds shadow_weight at shadow_near, fading to
                        // 0 at shadow_far.
                        coverage += shadow_weight * clamp01(1.0f - (distance - shadow_near) / span);
                    }
                }
                const float cov = coverage / (n * n);
                const float ins = static_cast<float>(inside) / (n * n);
                // Alpha is the colour's alpha times bar-plus-shadow coverage; red, green and blue
                // take only the inside share, so pixels covered by shadow alone have zero colour
                // and some alpha.
                row[x] = (static_cast<uint32_t>(to_byte(cov * a)) << 24) |
                         (static_cast<uint32_t>(to_byte(ins * r)) << 16) |
                         (static_cast<uint32_t>(to_byte(ins * g)) << 8) | to_byte(ins * b);
            }
        }
    }
}

namespace {

// Squared distance of (x, y) from the nearest corner centre of a rounded
// rectangle, counted only inside the corner squares; a sample outside the
// rectangle gets a distance past the radius.
float rounded_distance_sq(const float rect[4], float radius, float x, float y)
{
    // With rect 0, 0, 32, 32 and radius 6, the sample (2.5, 16.5) gives 3.5 squared, 12.25,
    // inside; the sample (-1, 16.5) gives 49, outside.
    const float dx = std::max(0.0f, radius - std::min(x - rect[0], rect[2] - x));
    const float dy = std::max(0.0f, radius - std::min(y - rect[1], rect[3] - y));
    return dx * dx + dy * dy;
}

} // namespace

void videoutils_panel_coverage(const videoutils_panel_rects &rects, int x, int y, int inset, float corner_radius,
                               float border_width, bool narrow_border, float *inner, float *outer, float *border)
{
    constexpr int n = 8;
    // A negative radius would count the outside as inside: a square corner.
    const float outer_radius = std::max(0.0f, corner_radius);
    const float inner_radius = std::max(0.0f, corner_radius - static_cast<float>(inset));
    // The lighter 0.15 border weight applies where the outer corner distance reaches corner_radius
    // - border_width or the inner corner distance stays within corner_radius - inset +
    // border_width; elsewhere, and always with narrow_border, a sample weighs 0.35. A pixel of all
    // 0.35 samples stores 89, one of all 0.15 samples 38.
    const float outer_edge = corner_radius - border_width;
    const float inner_edge = corner_radius - static_cast<float>(inset) + border_width;
    float sum_inner = 0, sum_outer = 0, sum_border = 0;
    for (int l = 0; l < n; ++l) {
        const float sy = static_cast<float>(y) + (static_cast<float>(l) + 0.5f) / n;
        for (int k = 0; k < n; ++k) {
            const float sx = static_cast<float>(x) + (static_cast<float>(k) + 0.5f) / n;
            const float d_outer = rounded_distance_sq(rects.outer, outer_radius, sx, sy);
            const float d_inner = rounded_distance_sq(rects.inner, inner_radius, sx, sy);
            // Outer counts 0.75 a sample, so a fully covered pixel stores 0.75 * 255 + 0.5 =
            // 191.75, that is 191.
            if (d_outer <= outer_radius * outer_radius)
                sum_outer += 0.75f;
            if (d_inner <= inner_radius * inner_radius)
                sum_inner += 1.0f;
            float weight = 0.35f;
            if (!narrow_border) {
                const bool near_outline = d_outer >= outer_edge * outer_edge;
                const bool near_inner = d_inner <= inner_edge * inner_edge;
                if (near_outline || near_inner)
                    weight = 0.15f;
            }
            sum_border += weight;
        }
    }
    const float scale = 1.0f / (n * n);
    *inner = sum_inner * scale;
    *outer = sum_outer * scale;
    *border = sum_border * scale;
}

void videoutils_panel_tile(uint32_t *dst, int w, int h, int row_step, int inset, float unused, float corner_radius,
                           float border_width, bool open_left, bool open_right, bool open_top, bool open_bottom,
                           bool adjust, bool extend, int device_pixel_ratio, bool narrow_border)
{
    (void)unused;
    wq_media_assert(dst != nullptr, "dst");
    wq_media_assert(1 == device_pixel_ratio || 2 == device_pixel_ratio || 3 == device_pixel_ratio,
                    "1==device_pixel_ratio || 2==device_pixel_ratio || 3==device_pixel_ratio");
    wq_media_assert(w > 0 && h > 0, "w>0 && h>0");
    wq_media_assert(row_step >= w * 4, "row_step>=w*4");
    clear_tile(dst, w, h, row_step);

    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);
    const float a = static_cast<float>(inset);
    // inner is the tile shrunk by inset on each side and outer the whole tile, each as left, top,
    // right, bottom.
    videoutils_panel_rects rects{{a, a, fw - a, fh - a}, {0.0f, 0.0f, fw, fh}};
    // adjust moves an open side's inner edge to 2 pixels from the tile edge (left, right) or to
    // inset / 2 in integer division (top, bottom): inset 5 puts it at 2.
    if (adjust) {
        if (open_left)
            rects.inner[0] = 2.0f;
        if (open_right)
            rects.inner[2] = fw - 2.0f;
        if (open_top)
            rects.inner[1] = static_cast<float>(inset / 2);
        if (open_bottom)
            rects.inner[3] = fh - static_cast<float>(inset / 2);
    }
    // extend pushes open inner edges 100 pixels past the tile, carrying the inner rectangle's
    // rounded corners on that side away from it.
    if (extend) {
        if (open_left)
            rects.inner[0] -= 100.0f;
        if (open_right)
            rects.inner[2] += 100.0f;
        if (open_top)
            rects.inner[1] -= 100.0f;
        if (open_bottom)
            rects.inner[3] += 100.0f;
    }
    // Open sides always push the outer edge 1000 pixels out, whatever adjust and extend say, so
    // the outer mask has no edge or corner there.
    if (open_left)
        rects.outer[0] -= 1000.0f;
    if (open_right)
        rects.outer[2] += 1000.0f;
    if (open_top)
        rects.outer[1] -= 1000.0f;
    if (open_bottom)
        rects.outer[3] += 1000.0f;

    for (int y = 0; y < h; ++y) {
        uint32_t *row = row_at(dst, row_step, y);
        for (int x = 0; x < w; ++x) {
            float inner = 0, outer = 0, border = 0;
            videoutils_panel_coverage(rects, x, y, inset, corner_radius, border_width, narrow_border, &inner, &outer,
                                      &border);
            row[x] = (static_cast<uint32_t>(to_byte(border)) << 16) | (static_cast<uint32_t>(to_byte(outer)) << 8) |
                     to_byte(inner);
        }
    }

    if (extend) {
        // The seam rows and columns repeat their neighbours so that textures
        // of adjoining panels meet without a visible edge.
        const int rows = std::min(device_pixel_ratio, h);
        const int columns = std::min(device_pixel_ratio, w);
        if (open_top) {
            for (int y = 0; y < rows; ++y) {
                uint32_t *row = row_at(dst, row_step, y);
                // Each of the first rows becomes its own rightmost pixel repeated across the row.
                for (int x = 0; x < w - 1; ++x)
                    row[x] = row[w - 1];
            }
        }
        if (open_left) {
            // Copying top-down from the row above cascades: the first columns of every row end up
            // equal to row 0's.
            for (int y = 1; y < h; ++y) {
                const uint32_t *above = row_at(dst, row_step, y - 1);
                uint32_t *row = row_at(dst, row_step, y);
                for (int x = 0; x < columns; ++x)
                    row[x] = above[x];
            }
        }
    }
}
