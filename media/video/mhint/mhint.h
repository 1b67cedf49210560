#pragma once
// mhint: a per-macroblock side map that travels with a videosurface (field
// mh): one 8-byte entry for each 16x16 macroblock, plus the picture's sample
// times and two frame flags. Producers that know something about each
// macroblock (the screen grab knows which areas changed; the H.264 decoder
// knows each macroblock's mode and motion vector) fill one; the H.264
// encoder reads it to spend its effort where the picture changed.
//
// Maps are reference counted (atomically) and read-only once shared.
// Threads: any.
#include <cstdint>

struct mhint_mb {
    uint8_t flags;
    uint8_t mode;
    uint8_t spare[2];
    int16_t mv_x; // quarter pixels
    int16_t mv_y;
};
static_assert(sizeof(mhint_mb) == 8, "8-byte entries");

struct mhint {
    mhint_mb *mb; // num_mbs entries, then a marker word
    uint32_t unused[2];
    uint16_t mb_stride; // entries per macroblock row
    uint16_t width, height;
    uint16_t mb_cols, mb_rows;
    uint32_t num_mbs;
    uint64_t reference_surface_sample_time;
    uint64_t surface_sample_time;
    uint8_t intra_frame;
    uint8_t is_reference;
    int32_t reference_count;
    uint32_t *end_marker; // after the entries: its own address XOR 0xDEADBEEF
};

// A map of (width + 15) / 16 x (height + 15) / 16 entries, cleared when zero
// is true; reference count 1. Sizes must be 1..65535 (fatal otherwise).
mhint *mhint_create(int width, int height, bool zero);
mhint *mhint_reference(mhint *mh); // null passes through
void mhint_destroy(mhint *mh);      // null does nothing
void mhint_destroy_and_null(mhint **mh);
void mhint_check(const mhint *mh);
void mhint_clear(mhint *mh);
void mhint_set_reference_time(mhint *mh, uint64_t time);
uint64_t mhint_get_reference_time(const mhint *mh); // 0 for null
// Entry n = column + row x mb_stride (fatal outside 0..num_mbs - 1).
mhint_mb *mhint_entry(mhint *mh, int column, int row);
// Debugging comparison printed to standard output.
void mhint_compare(const mhint *a, const mhint *b);
// Map records in use.
int mhint_num_allocated();
