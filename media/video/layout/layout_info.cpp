/*
 * Manages reference-counted layout records that describe a picture's panes. Records come from one
 * block allocator, which is set up exactly once on first use by any thread. A record's hash covers
 * its byte image from flags through its used panes, with 0 kept to mean not yet computed. Equality
 * compares hashes only, so code that changes a record must force a new hash. The file also prints
 * records as text, turns a layout into a single-pane one for passthrough, and derives a
 * classification hash from pane rows.
 */
#include "media/video/layout/layout_info.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/wq_media_util.h"

// The hash and the in-band check word are computed over the in-memory byte
// image from `flags` on, which must be the defined little-endian image that
// peers compute: 16 header bytes then 36 bytes a pane, no gaps.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "layout hash needs a little-endian image");
static_assert(offsetof(layout_info, panes) - offsetof(layout_info, flags) == 16, "16-byte hashed header");
static_assert(offsetof(layout_info, flags) % 4 == 0, "hashed image is word aligned");

namespace {

// Only the thread whose compare-exchange moves the state from 0 to 1 creates the allocator. Others
// wait until the state reads 2.
std::atomic<int> g_init_state{0}; // 0 none, 1 running, 2 done
media_block_allocator *g_allocator = nullptr;

// Makes room for max_panes panes plus one spare entry. For example, max_panes 4 with 36-byte panes
// adds 180 bytes after the header.
size_t record_bytes(int max_panes) { return offsetof(layout_info, panes) + sizeof(layout_pane) * (max_panes + 1); }

layout_info *allocate(int max_panes)
{
    // Any allocation path sets up the allocator first, so no separate init call is needed.
    layout_info_init(nullptr);
    auto *li = static_cast<layout_info *>(media_block_alloc(g_allocator, record_bytes(max_panes)));
    memset(li, 0, record_bytes(max_panes));
    // A new record starts with one reference held by the caller.
    li->reference_count = 1;
    li->preferred_tx_version = 4;
    li->max_panes = static_cast<uint8_t>(max_panes);
    wq_media_marker_set(&li->marker);
    return li;
}

uint32_t compute_hash(const layout_info *li)
{
    // Hashes 16 header bytes plus the used panes; for example, 2 panes cover 88 bytes. A result of
    // 0 becomes 1, because 0 means no hash.
    const uint32_t h = wq_data_hash(&li->flags, 16 + sizeof(layout_pane) * li->num_panes);
    return h == 0 ? 1 : h;
}

struct text_out {
    char *text;
    size_t size;
    size_t used;
};

void out(text_out *o, const char *format, ...)
{
    // Once the buffer is full, later calls add nothing.
    if (o->size == 0 || o->used + 1 >= o->size)
        return;
    va_list ap;
    va_start(ap, format);
    const int n = wq_vsnprintf(o->text + o->used, o->size - o->used, format, ap);
    va_end(ap);
    // used is capped at size-1, so it never counts past the last character the buffer can hold.
    if (n > 0)
        o->used = std::min(o->size - 1, o->used + static_cast<size_t>(n));
}

} // namespace

void layout_info_init(MemoryAllocatorProvider *provider)
{
    // The fast path skips the compare-exchange once setup has finished.
    if (g_init_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    if (g_init_state.compare_exchange_strong(expected, 1)) {
        // Only the first caller's provider is used; later ones are ignored.
        MemoryAllocatorProvider *p = provider != nullptr ? provider : media_environment_get_allocator_provider();
        g_allocator = media_block_allocator_create(p, "layout_info", 8);
        media_environment_register_block_allocator(nullptr, g_allocator);
        g_init_state.store(2, std::memory_order_release);
        return;
    }
    // Losing callers sleep-poll until the winner publishes the allocator.
    while (g_init_state.load(std::memory_order_acquire) != 2)
        wq_sleep(1);
}

void layout_info_periodic()
{
    layout_info_init(nullptr);
    media_block_allocator_periodic(g_allocator);
}

int layout_info_num_allocated()
{
    layout_info_init(nullptr);
    return media_block_allocator_num_allocated(g_allocator);
}

layout_info *layout_info_create(int max_panes)
{
    if (max_panes < 0 || max_panes > LAYOUT_MAX_PANES) {
        wq_printf("layout_info_create: bad max_panes %d\n", max_panes);
        return nullptr;
    }
    return allocate(max_panes);
}

layout_info *layout_info_copy(const layout_info *li)
{
    if (li == nullptr)
        return nullptr;
    wq_media_marker_check(&li->marker, "none");
    // The copy is sized to the source's used panes. The copied bytes include the spare entry only
    // when the source had room for one, and the copy's extra slot always has room for it.
    layout_info *c = allocate(li->num_panes);
    // Header from flags on, the used panes and the spare entry after them.
    memcpy(&c->flags, &li->flags, 16 + sizeof(layout_pane) * (li->num_panes + (li->num_panes < li->max_panes ? 1 : 0)));
    // These fields lie outside the copied image and are set one by one. The copy's capacity
    // becomes its pane count.
    c->hash = li->hash;
    c->incompatible_version = li->incompatible_version;
    c->preferred_tx_version = li->preferred_tx_version;
    c->max_panes = li->num_panes;
    return c;
}

layout_info *layout_info_reference(layout_info *li)
{
    if (li == nullptr)
        return nullptr;
    wq_media_marker_check(&li->marker, "none");
    const int prev = __atomic_fetch_add(&li->reference_count, 1, __ATOMIC_ACQ_REL);
    // Checks that the record still had a reference before this one.
    WQ_MEDIA_CHECK(prev > 0);
    return li;
}

void layout_info_destroy(layout_info *li)
{
    if (li == nullptr)
        return;
    wq_media_marker_check(&li->marker, "none");
    const int prev = __atomic_fetch_sub(&li->reference_count, 1, __ATOMIC_ACQ_REL);
    WQ_MEDIA_CHECK(prev > 0);
    // The last reference invalidates the marker and returns the block to the allocator.
    if (prev == 1) {
        wq_media_marker_destroy(&li->marker, "none");
        media_block_free(g_allocator, li);
    }
}

uint32_t layout_info_update_hash(layout_info *li, bool force)
{
    if (li == nullptr)
        return 0;
    // Without force, an existing hash is kept and 0 is returned, so callers read li->hash rather
    // than the return value.
    if (!force && li->hash != 0)
        return 0;
    li->hash = compute_hash(li);
    return li->hash;
}

bool layout_info_equal(layout_info *a, layout_info *b)
{
    // Two nulls are equal; one null is never equal to a record.
    if (a == nullptr || b == nullptr)
        return a == b;
    // Only missing hashes are computed. A record changed after hashing keeps its old hash until it
    // is forced.
    layout_info_update_hash(a, false);
    layout_info_update_hash(b, false);
    return a->hash == b->hash;
}

size_t layout_info_print(char *text, size_t size, const layout_info *li)
{
    text_out o{text, size, 0};
    // The result is always terminated when size allows, even if nothing else fits.
    if (size > 0)
        text[0] = 0;
    if (li == nullptr) {
        out(&o, "Layout info NULL\n");
        return o.used;
    }
    wq_media_marker_check(&li->marker, "none");
    out(&o, "Layout info %p\n", static_cast<const void *>(li));
    out(&o, "hash 0x%08x flags 0x%x num_panes %d\n", li->hash, li->flags, li->num_panes);
    out(&o, "incompatible_version %d preferred_tx_version %d\n", li->incompatible_version, li->preferred_tx_version);
    out(&o, "size_hint %dx%d logical %dx%d dock %d,%d\n", li->size_hint_w, li->size_hint_h, li->lgl_w, li->lgl_h,
        li->dock_min_y, li->dock_max_y);
    for (int i = 0; i < li->num_panes; i++) {
        const layout_pane &p = li->panes[i];
        out(&o, "  pane %d: flags 0x%04x", i, p.flags);
        if (p.flags & LAYOUT_PANE_FLAG_UID)
            out(&o, " uid 0x%08x\n", p.uid);
        else
            out(&o, "\n");
        out(&o, "    physical %dx%d at %d,%d\n", p.w, p.h, p.x, p.y);
        if (p.flags & LAYOUT_PANE_FLAG_LOGICAL)
            out(&o, "    logical %dx%d at %d,%d\n", p.lgl_w, p.lgl_h, p.lgl_x, p.lgl_y);
        if (p.flags & LAYOUT_PANE_FLAG_SOURCE_INFO)
            out(&o, "    source %dx%d->%dx%d crop %d,%d\n", p.orig_w, p.orig_h, p.scale_w, p.scale_h, p.crop_l,
                p.crop_t);
    }
    out(&o, "Layout info %p end\n", static_cast<const void *>(li));
    return o.used;
}

void layout_info_print_stdout(const layout_info *li)
{
    // Text beyond 8192 bytes is cut off.
    char buffer[8192];
    layout_info_print(buffer, sizeof buffer, li);
    wq_printf("%s", buffer);
}

layout_info *layout_info_passthrough_convert(const layout_info *li, int width, int height, bool main)
{
    if (li == nullptr)
        return nullptr;
    layout_info *c = layout_info_copy(li);
    // A layout without panes is returned as an unchanged copy.
    if (c->num_panes == 0) {
        wq_printf("layout_info_passthrough_convert: no panes\n");
        return c;
    }
    const layout_pane first = li->panes[0];
    // The flags become 0x40 for the main stream or 0x23 otherwise, keeping only bit 0x10 of the
    // source's flags.
    c->flags = static_cast<uint8_t>((main ? 0x40 : 0x23) | (li->flags & 0x10));
    // The new flags carry no logical or dock information: their fields go
    // too, or the forwarded layout could not be written.
    c->lgl_w = c->lgl_h = 0;
    c->dock_min_y = c->dock_max_y = 0;
    layout_pane p{};
    p.w = static_cast<uint16_t>(width);
    p.h = static_cast<uint16_t>(height);
    p.flags = LAYOUT_PANE_FLAG_MAIN;
    // For a full-source first pane, the source and scaled sizes become the forwarded size, and the
    // flags are set to 0x91 in place of MAIN.
    if (first.flags & LAYOUT_PANE_FLAG_FULL_SOURCE) {
        p.orig_w = p.scale_w = static_cast<uint16_t>(width);
        p.orig_h = p.scale_h = static_cast<uint16_t>(height);
        p.flags = 0x91;
    }
    if (first.flags & LAYOUT_PANE_FLAG_UID) {
        p.uid = first.uid;
        p.flags |= LAYOUT_PANE_FLAG_UID;
    }
    // Bits 0x38 of the first pane carry over.
    p.flags |= first.flags & 0x38;
    // The copy always has room for one pane, since its capacity equals a nonzero pane count.
    c->panes[0] = p;
    c->num_panes = 1;
    // The contents changed, so the copied hash must be replaced.
    layout_info_update_hash(c, true);
    return c;
}

uint32_t layout_info_classify(const layout_info *li, uint32_t *main_pane_uid, bool *main_pane_uid_valid)
{
    WQ_MEDIA_CHECK(main_pane_uid != nullptr);
    WQ_MEDIA_CHECK(main_pane_uid_valid != nullptr);
    // The 38-byte record that is hashed: size hint, count of distinct y
    // values and 16 counters, all 16-bit little-endian. Kept in a word-aligned
    // buffer for the hash.
    struct alignas(4) classifier_record {
        uint16_t size_hint_w, size_hint_h, num_y_coords;
        uint16_t counters[16];
    } classifier{};
    // Either size is accepted, because only the first 38 bytes are hashed.
    static_assert(sizeof(classifier_record) == 38 + 2 || sizeof(classifier_record) == 38, "record size");
    uint16_t ys[16] = {};
    int mains = 0;
    *main_pane_uid_valid = false;
    if (li != nullptr) {
        classifier.size_hint_w = li->size_hint_w;
        classifier.size_hint_h = li->size_hint_h;
        for (int i = 0; i < li->num_panes; i++) {
            const layout_pane &p = li->panes[i];
            // A pane with both low flag bits set counts as a main pane. Its uid is written out, so
            // with several such panes the last one's uid remains.
            if ((p.flags & 0x03) == 0x03) {
                *main_pane_uid = p.uid;
                mains++;
            }
            int at = 0;
            // The y values are kept sorted ascending. This finds the first one not below the
            // pane's y.
            while (at < classifier.num_y_coords && ys[at] < p.y)
                at++;
            if (at == classifier.num_y_coords || ys[at] != p.y) {
                // Once 16 distinct rows are held, a pane on a new row is skipped entirely.
                if (classifier.num_y_coords >= 16)
                    continue;
                WQ_MEDIA_CHECK(at >= 0 && at <= classifier.num_y_coords);
                // Later rows and their counters shift right to keep the order.
                for (int k = classifier.num_y_coords; k > at; k--) {
                    ys[k] = ys[k - 1];
                    classifier.counters[k] = classifier.counters[k - 1];
                }
                ys[at] = p.y;
                classifier.counters[at] = 0;
                classifier.num_y_coords++;
            }
            // For example, a main pane and another pane at y 0, plus a full-source pane at y 240,
            // give rows {0, 240} with counters {34, 1025}.
            uint16_t add = (p.flags & LAYOUT_PANE_FLAG_MAIN) ? 33 : 1;
            if (p.flags & LAYOUT_PANE_FLAG_FULL_SOURCE)
                add = static_cast<uint16_t>(add + 1024);
            classifier.counters[at] = static_cast<uint16_t>(classifier.counters[at] + add);
        }
    }
    *main_pane_uid_valid = mains == 1;
    const uint32_t h = wq_data_hash(&classifier, 38);
    // 0 is mapped to 1, as with the record hash.
    return h == 0 ? 1 : h;
}
