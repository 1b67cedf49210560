#pragma once
// layout_info: where each pane of a composed picture sits, what it shows
// (its uid), how it was scaled and cropped from its source, and where it sits
// in a logical (sender-side) coordinate space. A layout travels with every
// composed videosurface, is carried in band in a bit-packed form with a
// 16-bit check word (layout_serialize.h), and lets a receiver cut a received
// composition back into panes.
//
// Layouts are reference counted (atomically) and never modified once shared:
// writers work on copies. Threads: any.
#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;

constexpr int LAYOUT_MAX_PANES = 128;

// Layout flags.
constexpr uint8_t LAYOUT_FLAG_HAS_LOGICAL_INFO = 0x04; // lgl_w/lgl_h, and panes may have logical rectangles
constexpr uint8_t LAYOUT_FLAG_HAS_DOCK = 0x08;         // dock_min_y/dock_max_y present
// Pane flags.
constexpr uint32_t LAYOUT_PANE_FLAG_MAIN = 0x01;
constexpr uint32_t LAYOUT_PANE_FLAG_UID = 0x02;
constexpr uint32_t LAYOUT_PANE_FLAG_FULL_SOURCE = 0x10;
constexpr uint32_t LAYOUT_PANE_FLAG_SOURCE_INFO = 0x80;
constexpr uint32_t LAYOUT_PANE_FLAG_LOGICAL = 0x100;
constexpr uint32_t LAYOUT_ALL_PANE_FLAGS = 0xFDFF;

// One pane: 36 bytes, the byte image hashed (little-endian, in this order).
struct layout_pane {
    uint32_t uid; // with LAYOUT_PANE_FLAG_UID
    uint16_t x, y, w, h;
    uint32_t flags;
    uint16_t orig_w, orig_h;   // with LAYOUT_PANE_FLAG_SOURCE_INFO
    uint16_t scale_w, scale_h; // with LAYOUT_PANE_FLAG_SOURCE_INFO
    uint16_t crop_l, crop_t;   // with LAYOUT_PANE_FLAG_SOURCE_INFO
    uint16_t lgl_w, lgl_h, lgl_x, lgl_y; // with LAYOUT_PANE_FLAG_LOGICAL
};
static_assert(sizeof(layout_pane) == 36, "pane image is 36 bytes");

struct layout_info {
    int32_t reference_count;
    uint32_t hash; // 0 = not computed; a computed 0 is stored as 1
    uint32_t marker;
    uint8_t incompatible_version; // 1 when read from an unknown format version
    uint8_t preferred_tx_version; // 4 at creation
    uint8_t max_panes;
    uint8_t spare;
    // The hashed header starts here: 16 bytes.
    uint8_t flags;
    uint8_t num_panes;
    uint16_t size_hint_w, size_hint_h;
    uint16_t lgl_w, lgl_h;           // with LAYOUT_FLAG_HAS_LOGICAL_INFO
    uint16_t dock_min_y, dock_max_y; // with LAYOUT_FLAG_HAS_DOCK
    uint8_t pad[2];
    layout_pane panes[1]; // max_panes + 1 entries
};

// A zeroed layout for max_panes panes (reference count 1), or null after
// "layout_info_create: bad max_panes %d\n" for more than 128.
layout_info *layout_info_create(int max_panes);
// A copy of li's header and panes sized for its num_panes; null for null.
layout_info *layout_info_copy(const layout_info *li);
layout_info *layout_info_reference(layout_info *li); // null passes through
void layout_info_destroy(layout_info *li);           // null does nothing

// Computes the hash when forced or not yet set; returns the new value (0 when
// nothing was computed or li is null).
uint32_t layout_info_update_hash(layout_info *li, bool force);
bool layout_info_equal(layout_info *a, layout_info *b);

// Writes the description (see the format in layout_info.cpp); returns the
// characters written, clipped to size - 1.
size_t layout_info_print(char *text, size_t size, const layout_info *li);
void layout_info_print_stdout(const layout_info *li);

// The single-pane layout of a forwarded stream of width x height.
layout_info *layout_info_passthrough_convert(const layout_info *li, int width, int height, bool main);
// A 32-bit shape hash; *main_pane_uid and *main_pane_uid_valid (both
// required) name the main pane when exactly one pane has flags 0x01|0x02.
uint32_t layout_info_classify(const layout_info *li, uint32_t *main_pane_uid, bool *main_pane_uid_valid);

void layout_info_init(MemoryAllocatorProvider *provider);
void layout_info_periodic();
// Layout records in use (for tests and statistics).
int layout_info_num_allocated();
