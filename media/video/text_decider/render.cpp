// A finished caption: the glyph mask on its background, kept in the
// process-wide font cache under a key of everything that shapes it.
#include <cstring>
#include <mutex>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/generic_cache/wq_generic_cache.h"
#include "media/video/text_decider/decider_internal.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Type and marker are stored in every cache entry and checked after each lookup.
constexpr uint8_t WQ_FONT_CACHE_TYPE_POST_PROCESSED_BITMAP = 1;
constexpr uint32_t WQ_FONT_CACHE_MARKER_GOOD = 0x12563478u;
// A fixed key length; make_key zero-fills it, so elements with equal fields give byte-equal keys
// and equal hashes.
constexpr size_t kKeyBytes = 272;
// Palette entries and alpha bytes for the dark and light backgrounds.
constexpr int kPaletteBlack = 1;
constexpr int kPaletteLight = 7;
constexpr uint32_t kDarkAlpha = 0x80;
constexpr uint32_t kLightAlpha = 0x34;

// One cache entry: the composed bitmap and its offsets. destroy_data, handed to the cache with the
// block, destroys the bitmap.
struct wq_font_cache_data {
    uint8_t type;
    uint32_t marker;
    videosurface *bitmap;
    int16_t offset_x, offset_y;
};

void destroy_data(void *data)
{
    wq_font_cache_data *d = static_cast<wq_font_cache_data *>(data);
    if (d->bitmap != nullptr)
        videosurface_destroy(d->bitmap);
    d->bitmap = nullptr;
}

// Created on first use; std::call_once makes concurrent first calls wait for a single creation,
// and every decider shares the one cache.
wq_generic_cache *font_cache()
{
    static wq_generic_cache *cache = nullptr;
    static std::once_flag once;
    std::call_once(once, [] { cache = wq_generic_cache_create("wq_font_cache", 6, 2, 16u << 20, 120000); });
    return cache;
}

// 1, the code points, count, fonts, the five sizes and the background; the
// rest zero.
void make_key(const text_element *e, uint8_t *key)
{
    // Zeroing first fixes the unused tail bytes. Every code point slot is copied, not just count
    // of them, and the unused slots are zero from the element's zeroed allocation.
    std::memset(key, 0, kKeyBytes);
    size_t at = 0;
    key[at++] = 1;
    std::memcpy(key + at, e->code_points, sizeof e->code_points);
    at += sizeof e->code_points;
    key[at++] = e->count;
    key[at++] = e->font;
    key[at++] = e->second_font;
    const int16_t sizes[5] = {e->pane_width, e->pane_height, e->max_text_height, e->margin_x, e->margin_y};
    std::memcpy(key + at, sizes, sizeof sizes);
    at += sizeof sizes;
    key[at++] = e->background;
}

// Rounds up to even: 7 gives 8, and 8 stays 8.
int even_up(int v) { return (v + 1) & ~1; }
// Maps a vertical length to a horizontal one by den/n, as the group code does for sizes.
int scale_x(int v, int n, int d) { return d != 0 && n != 0 ? v * d / n : v; }

// Keeps the low 24 bits of the palette colour and puts the alpha byte on top.
uint32_t with_alpha(int palette, uint32_t alpha)
{
    return (videoutils_colour(VIDEOSURFACE_PIXEL_FORMAT_YUV420, palette) & 0x00FFFFFFu) | (alpha << 24);
}

// Wraps the mask in a plaque chosen by the element's background, then copies the mask in at the
// text position the plaque reports. Only the no-background case sets an offset.
videosurface *build_bitmap(const text_element *e, videosurface *mask, int ascent, int line_gap, int n, int d,
                           int *offset_x, int *offset_y)
{
    // The text box is the mask's width by the larger of its height and ascent plus line gap.
    int tw = mask->width, th = ascent + line_gap;
    if (th < mask->height)
        th = mask->height;
    // Half the line gap is the padding unit: line gap 4 gives half_gap 2, pad_y 2 and radius_y 4,
    // and at n 4, den 3 it gives radius_x 3 and pad_x even_up(3) = 4.
    int half_gap = line_gap / 2;
    int text_x = 0, text_y = 0;
    videosurface *bg = nullptr;
    *offset_x = 0;
    *offset_y = 0;
    switch (e->background) {
    case TEXT_BACKGROUND_CARTOUCHE: {
        int pad_y = even_up(half_gap);
        int radius_y = 2 * pad_y;
        int radius_x = scale_x(radius_y, n, d);
        int pad_x = even_up(scale_x(2 * half_gap, n, d));
        bg = videosurface_plaque(tw, th, 1, static_cast<uint32_t>(radius_x), static_cast<uint32_t>(radius_y),
                                 with_alpha(kPaletteBlack, kDarkAlpha), pad_x, pad_y, &text_x, &text_y);
        break;
    }
    case TEXT_BACKGROUND_STRIP:
    case TEXT_BACKGROUND_LIGHT_STRIP: {
        // The strip spans the pane less both margins but is never narrower than the text, and its
        // width is made even: pane 320 with margin 10 gives 300.
        int bar = e->pane_width - 2 * e->margin_x;
        if (bar < tw)
            bar = tw;
        int pad_y = even_up(half_gap);
        uint32_t colour = e->background == TEXT_BACKGROUND_STRIP ? with_alpha(kPaletteBlack, kDarkAlpha)
                                                                 : with_alpha(kPaletteLight, kLightAlpha);
        bg = videosurface_plaque(tw, th, 2, static_cast<uint32_t>(bar & ~1), colour, static_cast<uint32_t>(pad_y), 0,
                                 pad_y, &text_x, &text_y);
        break;
    }
    default:
        // With no background, the text is shifted in x by half the line gap, scaled to horizontal:
        // half_gap 2 at n 4, den 3 gives 1, rounded to 2.
        bg = videosurface_plaque(tw, th, 0, 0, 0, 0, 0, 0, &text_x, &text_y);
        *offset_x = even_up(scale_x(half_gap, n, d));
        break;
    }
    wq_media_assert(bg != nullptr, "bitmap");
    // The glyphs are clipped to their background, never drawn past it.
    videoutils_rect r{0, 0, static_cast<int16_t>(mask->width), static_cast<int16_t>(mask->height)};
    // Positions are forced even, matching the even sizes used for YUV420 throughout.
    videosurface_clipped_copy(bg, videoutils_pack(text_x & ~1, text_y & ~1), mask, &r, nullptr);
    return bg;
}

} // namespace

// Looks up the element's key in the cache. On a miss it takes the mask from the font job, composes
// it and inserts it. On either path the element ends with its own reference to the cached bitmap.
void text_element_render(video_compose_text_decider *d, text_element *e, int n, int den)
{
    uint8_t key[kKeyBytes];
    make_key(e, key);
    uint32_t hash = wq_generic_cache_hash(key, kKeyBytes);
    wq_generic_cache *cache = font_cache();
    wq_media_assert(cache != nullptr, "wq_font_cache");
    wq_generic_cache_block *block = wq_generic_cache_lookup(cache, hash, key, kKeyBytes);
    if (block == nullptr) {
        int ascent = 0, line_gap = 0;
        videosurface *mask = d->fonts->fns->bitmap(d->fonts->user, e->font_job, &ascent, &line_gap);
        if (mask == nullptr)
            return; // nothing to show; the element keeps no bitmap
        int ox = 0, oy = 0;
        videosurface *bitmap = build_bitmap(e, mask, ascent, line_gap, n, den, &ox, &oy);
        // The mask has been copied into the composed bitmap, so its reference is dropped here.
        videosurface_destroy(mask);
        wq_font_cache_data data{};
        data.type = WQ_FONT_CACHE_TYPE_POST_PROCESSED_BITMAP;
        data.marker = WQ_FONT_CACHE_MARKER_GOOD;
        data.bitmap = bitmap;
        data.offset_x = static_cast<int16_t>(even_up(ox));
        data.offset_y = static_cast<int16_t>(even_up(oy));
        // The cost is the YUV420 byte count at 1.5 bytes per pixel: 64×20 costs 1920.
        size_t cost = static_cast<size_t>(bitmap->width) * static_cast<size_t>(bitmap->height) * 3 / 2;
        block = wq_generic_cache_block_create(key, kKeyBytes, &data, sizeof data, destroy_data, cost);
        wq_generic_cache_insert(cache, block, hash);
    }
    // Both the hit and the miss path read the entry back from the block, so the same checks below
    // cover both.
    const wq_font_cache_data *data = static_cast<const wq_font_cache_data *>(wq_generic_cache_block_data(block));
    wq_media_assert(WQ_FONT_CACHE_MARKER_GOOD == data->marker, "WQ_FONT_CACHE_MARKER_GOOD==data->marker");
    wq_media_assert(WQ_FONT_CACHE_TYPE_POST_PROCESSED_BITMAP == data->type,
                    "WQ_FONT_CACHE_TYPE_POST_PROCESSED_BITMAP==data->type");
    wq_media_assert(data->bitmap != nullptr, "data->bitmap");
    // Any older bitmap of the element is dropped before it takes a reference of its own to the
    // cached one.
    if (e->bitmap != nullptr)
        videosurface_destroy(e->bitmap);
    e->bitmap = videosurface_reference(data->bitmap);
    e->bitmap_x = data->offset_x;
    e->bitmap_y = data->offset_y;
    // Ends the hold on the block from lookup or creation; the element's bitmap reference is
    // separate from it.
    wq_generic_cache_block_release(block);
}

