// The fixed palette and the process-wide registry of further named colours.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/video/colourspace/colourspace.h"
#include "media/video/videoutils/videoutils.h"

namespace {

// Each colour is kept in both encodings so that videoutils_colour can return whichever one the
// surface format needs without converting on every call.
struct palette_entry {
    uint32_t yuv;
    uint32_t rgb;
};

// Index 1..7.
const palette_entry kPalette[8] = {{0, 0},
                                   {0xff808000u, 0xff000000u},
                                   {0xff8080ffu, 0xffffffffu},
                                   {0xffff544eu, 0xffff0000u},
                                   {0xff7c8444u, 0xff363e46u},
                                   {0xff808080u, 0xff808080u},
                                   {0xff0000ffu, 0xff00ff00u},
                                   {0xff7f8f12u, 0xff000023u}};

// This is the size of the registry's first allocation. Each later growth doubles it, so capacities
// run 32, 64, 128.
constexpr int kInitialCapacity = 32;

// Guards g_entries, g_count and g_capacity. Lookups, registration and capacity reads all take it,
// since registration may replace the array.
std::mutex g_lock;
palette_entry *g_entries = nullptr;
int g_count = 0;
int g_capacity = 0;

} // namespace

// Indices at or above VIDEOUTILS_REGISTRY_BASE address registered colours, offset by the base;
// smaller ones address the fixed palette. RGB32 and RGB24 get the rgb word, and every other format
// gets the yuv word.
uint32_t videoutils_colour(uint32_t fmt, int palette_index)
{
    const bool rgb = fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB32 || fmt == VIDEOSURFACE_PIXEL_FORMAT_RGB24;
    if (palette_index >= VIDEOUTILS_REGISTRY_BASE) {
        std::lock_guard<std::mutex> lock(g_lock);
        const int n = palette_index - VIDEOUTILS_REGISTRY_BASE;
        WQ_MEDIA_CHECK(n < g_count);
        return rgb ? g_entries[n].rgb : g_entries[n].yuv;
    }
    if (palette_index < 1 || palette_index > 7) {
        wq_printf("unknown colour %d\n", palette_index);
        wq_media_assert(false, "unknown colour %d", palette_index);
    }
    return rgb ? kPalette[palette_index].rgb : kPalette[palette_index].yuv;
}

int videoutils_register_colour(uint32_t rgb)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // A colour that is already registered returns its existing index, so registering the same rgb
    // twice yields one entry.
    for (int i = 0; i < g_count; i++)
        if (g_entries[i].rgb == rgb)
            return VIDEOUTILS_REGISTRY_BASE + i;
    if (g_count == g_capacity) {
        const int capacity = g_capacity == 0 ? kInitialCapacity : 2 * g_capacity;
        auto *grown = static_cast<palette_entry *>(malloc(sizeof(palette_entry) * capacity));
        WQ_MEDIA_CHECK(grown != nullptr);
        if (g_entries != nullptr)
            memcpy(grown, g_entries, sizeof(palette_entry) * g_count);
        free(g_entries);
        g_entries = grown;
        g_capacity = capacity;
    }
    // Luma goes in the low byte, U in the next and V in the third, with the rgb word's top byte
    // kept above them. This is the layout the drawing and fill code unpacks.
    uint8_t y, u, v;
    rgb_to_yuv_bt709(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                     static_cast<int>(rgb & 0xFF), &y, &u, &v);
    g_entries[g_count] = {static_cast<uint32_t>(y) | static_cast<uint32_t>(u) << 8 | static_cast<uint32_t>(v) << 16 |
                              (rgb & 0xff000000u),
                          rgb};
    // The first registration returns VIDEOUTILS_REGISTRY_BASE, and the next new colour returns
    // base plus 1.
    return VIDEOUTILS_REGISTRY_BASE + g_count++;
}

int videoutils_registry_capacity()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_capacity;
}
