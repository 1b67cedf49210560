/*
 * Creates reference-counted grids of per-macroblock hints from one process-wide block allocator
 * that init_once makes on first use. mhint_create sizes the grid in 16-pixel macroblocks and
 * places an end marker straight after the entries; reference, destroy and check verify that
 * marker, and the last mhint_destroy frees the entries and the record. mhint_entry reaches one
 * entry with a bounds assertion, and mhint_compare prints each difference between two hints.
 */
#include "media/video/mhint/mhint.h"

#include <atomic>
#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

std::atomic<int> g_state{0}; // 0 none, 1 creating, 2 ready
media_block_allocator *g_allocator = nullptr;
constexpr size_t kEntrySlack = 1024; // bytes after the entries; the marker sits first in it

// The first caller moves the state from 0 to 1, creates and registers the allocator, then
// publishes 2 with release order; other callers sleep in a loop until they see 2, so every one
// returns with g_allocator set.
void init_once()
{
    if (g_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    if (g_state.compare_exchange_strong(expected, 1)) {
        g_allocator = media_block_allocator_create(media_environment_get_allocator_provider(), "mhint block allocator", 4);
        media_environment_register_block_allocator(nullptr, g_allocator);
        g_state.store(2, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != 2)
        wq_sleep(1);
}

} // namespace

mhint *mhint_create(int width, int height, bool zero)
{
    init_once();
    // The bound keeps the sizes within the uint16_t fields.
    WQ_MEDIA_CHECK(width > 0 && width <= 0xFFFF && height > 0 && height <= 0xFFFF);
    auto *mh = static_cast<mhint *>(media_block_alloc(g_allocator, sizeof(mhint)));
    wq_media_assert(mh != nullptr, "mh!=0");
    memset(mh, 0, sizeof *mh);
    mh->width = static_cast<uint16_t>(width);
    mh->height = static_cast<uint16_t>(height);
    // Rounded up to 16-pixel macroblocks: 1920 x 1080 gives 120 x 68 = 8160 entries.
    mh->mb_cols = static_cast<uint16_t>((width + 15) / 16);
    mh->mb_rows = static_cast<uint16_t>((height + 15) / 16);
    mh->mb_stride = mh->mb_cols;
    mh->num_mbs = static_cast<uint32_t>(mh->mb_cols) * mh->mb_rows;
    // Entries and slack share one block, so the end marker sits right after the last entry and a
    // write past the grid lands on it.
    void *mem = media_block_alloc(g_allocator, mh->num_mbs * sizeof(mhint_mb) + kEntrySlack);
    wq_media_assert(mem != nullptr, "mem!=0");
    mh->mb = static_cast<mhint_mb *>(mem);
    // Without zero the entries keep whatever the block held.
    if (zero)
        memset(mh->mb, 0, mh->num_mbs * sizeof(mhint_mb));
    mh->end_marker = reinterpret_cast<uint32_t *>(mh->mb + mh->num_mbs);
    wq_media_marker_set(mh->end_marker);
    mh->reference_count = 1;
    return mh;
}

mhint *mhint_reference(mhint *mh)
{
    if (mh == nullptr)
        return nullptr;
    wq_media_marker_check(mh->end_marker, "mhint reference");
    // prev > 0 asserts that no reference is taken on a hint already released.
    const int prev = __atomic_fetch_add(&mh->reference_count, 1, __ATOMIC_ACQ_REL);
    wq_media_assert(prev > 0, "prev>0");
    return mh;
}

void mhint_destroy(mhint *mh)
{
    if (mh == nullptr)
        return;
    const int prev = __atomic_fetch_sub(&mh->reference_count, 1, __ATOMIC_ACQ_REL);
    wq_media_assert(prev > 0, "prev>0");
    // Only the last reference frees: the marker is torn down first, then the entries, then the
    // record.
    if (prev != 1)
        return;
    wq_media_marker_destroy(mh->end_marker, "mhint destroy");
    media_block_free(g_allocator, mh->mb);
    mh->mb = nullptr;
    media_block_free(g_allocator, mh);
}

void mhint_destroy_and_null(mhint **mh)
{
    if (mh == nullptr || *mh == nullptr)
        return;
    wq_media_marker_check((*mh)->end_marker, "mhint safe destroy deref");
    mhint *m = *mh;
    *mh = nullptr;
    wq_media_marker_check(m->end_marker, "mhint safe destroy");
    mhint_destroy(m);
}

void mhint_check(const mhint *mh)
{
    wq_media_assert(mh->reference_count > 0, "mh->reference_count>0");
    wq_media_marker_check(mh->end_marker, "mhint check");
}

void mhint_clear(mhint *mh)
{
    // mb_stride equals mb_cols from mhint_create, so this clears exactly num_mbs entries.
    memset(mh->mb, 0, static_cast<size_t>(mh->mb_rows) * mh->mb_stride * sizeof(mhint_mb));
}

void mhint_set_reference_time(mhint *mh, uint64_t time)
{
    if (mh != nullptr)
        mh->reference_surface_sample_time = time;
}

uint64_t mhint_get_reference_time(const mhint *mh) { return mh != nullptr ? mh->reference_surface_sample_time : 0; }

mhint_mb *mhint_entry(mhint *mh, int column, int row)
{
    // Row-major index in 64 bits; any index outside the grid is a fatal assertion.
    const int64_t n = column + static_cast<int64_t>(row) * mh->mb_stride;
    wq_media_assert((n >= 0) && (n < mh->num_mbs), "(n>=0)&&(n<mh->num_mbs)");
    return &mh->mb[n];
}

void mhint_compare(const mhint *a, const mhint *b)
{
    wq_printf("mhint_compare: %p %p\n", static_cast<const void *>(a), static_cast<const void *>(b));
    if (a == nullptr || b == nullptr)
        return;
    // A size mismatch ends the comparison before entries are read, since both grids are then
    // walked with a's dimensions.
    if (a->width != b->width) {
        wq_printf("mhint compare: width error\n");
        return;
    }
    if (a->height != b->height) {
        wq_printf("mhint compare: height error\n");
        return;
    }
    if (a->surface_sample_time != b->surface_sample_time)
        wq_printf("mhint compare: surface_sample_time error\n");
    if (a->reference_surface_sample_time != b->reference_surface_sample_time)
        wq_printf("mhint compare: reference_surface_sample_time error\n");
    if (a->intra_frame != b->intra_frame)
        wq_printf("mhint compare: intra_frame error\n");
    if (a->is_reference != b->is_reference)
        wq_printf("mhint compare: is_reference error\n");
    for (int y = 0; y < a->mb_rows; y++)
        for (int x = 0; x < a->mb_cols; x++) {
            const mhint_mb &ea = a->mb[x + y * a->mb_stride];
            const mhint_mb &eb = b->mb[x + y * b->mb_stride];
            if (ea.flags != eb.flags)
                wq_printf("mhint compare: (%d,%d) flags error\n", x, y);
            if (ea.mode != eb.mode)
                wq_printf("mhint compare: (%d,%d) mode error\n", x, y);
        }
    wq_printf("mhint compare: ok\n");
}

int mhint_num_allocated()
{
    // init_once ensures the allocator exists even before any hint is created.
    init_once();
    return media_block_allocator_num_allocated(g_allocator);
}
