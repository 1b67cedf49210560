/*
 * Carves fixed-size blocks out of superblocks obtained from a MemoryAllocatorProvider, keeping one
 * singly linked list per size class of the superblocks that still have a free block. Allocation
 * takes the lowest free bit of the head superblock's free_mask under the lock and unlinks the
 * superblock once it is full. Freeing sets the bit again and relinks a superblock that was full at
 * the head of its list. Each block's 64-byte header records its superblock, allocator, bit and
 * requested length, and marker words in these headers and in the superblock are checked on every
 * free and periodically. media_block_allocator_periodic later hands wholly free superblocks back
 * to the provider.
 */
#include "media/media_common/block_allocator/media_block_allocator.h"

#include <atomic>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/memory_allocator/provider.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"

namespace {

constexpr int kMaxBlocksPerSuperblock = 32;
// Superblocks of classes above 8192 bytes hold only as many blocks as the class has been allocated
// so far, capped at num_at_once, so a class used once gets a one-block superblock.
constexpr uint64_t kLargeBlockBytes = 8192; // above this, superblocks grow with demand
constexpr size_t kHeaderBytes = 64;
// Covers the superblock header in the first 64 bytes, up to 63 bytes of padding to reach a 64-byte
// boundary, and the end header after the last block: 64 + 63 + 64 = 191 bytes.
constexpr size_t kSuperblockOverheadBytes = 192; // header, alignment room, end header
// class_allocations is uint16_t, so the per-class count stops at 65535 instead of wrapping.
constexpr uint32_t kCounterSaturation = 65535;
constexpr int kIntegrityPeriods = 5; // integrity check every 5 housekeeping periods

} // namespace

// Lives at the very start of the provider allocation, and that address is what superblock_destroy
// hands back to the provider. free_since is the counter time it last became wholly free, and
// last_check is the time of its last integrity check.
struct media_superblock {
    media_superblock *next;
    uint8_t *first_block;
    uint32_t num_blocks;
    uint32_t free_mask; // bit 31 - i set while block i is free
    // Top num_blocks bits set; free_mask equals it exactly when every block is free.
    uint32_t all_mask;
    uint32_t size_class;
    uint32_t marker;
    uint32_t stride; // block size + header
    // Size requested from the provider, subtracted from superblock_bytes on destroy.
    uint64_t bytes;
    uint64_t free_since;
    uint64_t last_check;
};
static_assert(sizeof(media_superblock) <= kHeaderBytes, "superblock header must fit before the first block");

// Sits immediately before every block's data and once more after the last block as the end header;
// the caller's pointer is the header address plus 64. this_mask is the block's single free_mask
// bit, and 0 in the end header.
struct media_block_header {
    media_superblock *superblock;
    media_block_allocator *allocator;
    uint32_t this_mask;
    uint32_t spare;
    uint64_t length;
    uint32_t marker;
    uint8_t unused[kHeaderBytes - 36];
};
static_assert(sizeof(media_block_header) == kHeaderBytes, "block header is 64 bytes");

// lists[c] chains only superblocks of class c with at least one free block; full ones are unlinked
// and only counted in full_superblocks. lock guards the lists, the free masks and
// class_allocations, while the counters are atomics so get_stats reads them without it.
struct media_block_allocator {
    MemoryAllocatorProvider *provider;
    WqNativeMutex lock;
    int num_at_once;
    uint64_t last_periodic;
    uint64_t periodic_period;
    uint64_t release_delay;
    std::atomic<uint64_t> superblock_bytes;
    std::atomic<uint64_t> peak_superblock_bytes;
    std::atomic<uint64_t> bytes_in_use;
    std::atomic<uint64_t> allocations;
    std::atomic<uint64_t> frees;
    std::atomic<uint64_t> superblocks_created;
    int32_t full_superblocks;
    std::atomic<int32_t> superblocks;
    std::atomic<int32_t> blocks_in_use;
    char name[64];
    media_superblock *lists[MEDIA_BLOCK_NUM_CLASSES];
    uint16_t class_allocations[MEDIA_BLOCK_NUM_CLASSES];
};

// Example: len 100 is 1100100b, 7 bits with a 1 below the top, so class 15 (block 128); len 95 is
// 1011111b, so class 14 (block 96). len 1 gives class 2, whose block is 1 byte.
int media_block_size_class(size_t len)
{
    if (len == 0)
        return 0;
    const int bits = 64 - __builtin_clzll(static_cast<unsigned long long>(len));
    const int below = bits >= 2 ? static_cast<int>((len >> (bits - 2)) & 1u) : 0;
    return 2 * bits + below;
}

uint64_t media_block_class_size(int size_class)
{
    // Integer arithmetic: class 15 gives 4 x 128 / 4 = 128 and class 14 gives 3 x 128 / 4 = 96;
    // for small classes the division truncates, so class 2 gives 6 / 4 = 1.
    return static_cast<uint64_t>((size_class & 1) ? 4 : 3) * (uint64_t{1} << (size_class / 2)) / 4;
}

static void superblock_destroy(media_block_allocator *a, media_superblock *sb);

// A block's marker is also read by the free of its predecessor (the
// overrun check) while this block is allocated or freed on another thread:
// marker words are accessed atomically.
static uint32_t load_marker(const media_block_header *h) { return __atomic_load_n(&h->marker, __ATOMIC_RELAXED); }
static void store_marker(media_block_header *h, uint32_t marker) { __atomic_store_n(&h->marker, marker, __ATOMIC_RELAXED); }

static media_block_header *header_of(void *ptr)
{
    // Inverse of the offset added in media_block_alloc; meaningful only for pointers this
    // allocator returned.
    return reinterpret_cast<media_block_header *>(static_cast<uint8_t *>(ptr) - kHeaderBytes);
}

static media_block_header *block_header(media_superblock *sb, uint32_t index)
{
    // Index num_blocks addresses the end header just past the last block.
    return reinterpret_cast<media_block_header *>(sb->first_block + static_cast<size_t>(index) * sb->stride);
}

media_block_allocator *media_block_allocator_create(MemoryAllocatorProvider *provider, const char *name,
                                                    int num_at_once)
{
    // The limit comes from the 32 bits of free_mask.
    wq_media_assert((num_at_once >= 1) && (num_at_once <= kMaxBlocksPerSuperblock),
                    "(num_at_once>=1)&&(num_at_once<=32)");
    void *memory = provider->allocate(sizeof(media_block_allocator), name);
    wq_media_assert(memory != nullptr, "mem!=0");
    // Zeroing before placement new leaves the lists, counters and class_allocations at zero.
    memset(memory, 0, sizeof(media_block_allocator));
    media_block_allocator *a = new (memory) media_block_allocator();
    a->provider = provider;
    a->lock = wq_native_mutex_create();
    wq_media_assert(a->lock != nullptr, "media_block_allocator: no lock");
    a->num_at_once = num_at_once;
    const uint64_t frequency = wq_get_performance_frequency();
    a->last_periodic = wq_get_performance_counter();
    // Periods are in performance-counter ticks: housekeeping every 2 s, and release after 4 s
    // wholly free.
    a->periodic_period = 2 * frequency;
    a->release_delay = 4 * frequency;
    {
        size_t i = 0;
        // Copies at most 63 characters so the terminator always fits; a null name gives an empty
        // name.
        for (; name != nullptr && name[i] != '\0' && i + 1 < sizeof a->name; i++)
            a->name[i] = name[i];
        a->name[i] = '\0';
    }
    return a;
}

void media_block_allocator_destroy(media_block_allocator *allocator)
{
    if (allocator == nullptr)
        return;
    // Superblocks still held go back to the provider too (their blocks are
    // all free by contract), or every destroyed allocator would leak them.
    for (media_superblock *&head : allocator->lists) {
        // Only superblocks on the lists are reached; with every block freed, no superblock is
        // full, so none is off the lists.
        while (head != nullptr) {
            media_superblock *sb = head;
            head = sb->next;
            superblock_destroy(allocator, sb);
        }
    }
    wq_native_mutex_destroy(allocator->lock);
    // The provider pointer is read before the destructor runs, since the record itself is what
    // goes back to it.
    MemoryAllocatorProvider *provider = allocator->provider;
    allocator->~media_block_allocator();
    provider->free(allocator);
}

static void raise_peak(media_block_allocator *a, uint64_t bytes)
{
    // compare_exchange_weak reloads peak on failure, so the loop ends once the store succeeds or
    // the stored peak is already at least bytes.
    uint64_t peak = a->peak_superblock_bytes.load();
    while (bytes > peak && !a->peak_superblock_bytes.compare_exchange_weak(peak, bytes)) {
    }
}

// Under the allocator lock.
static media_superblock *superblock_create(media_block_allocator *a, int size_class)
{
    const uint64_t size = media_block_class_size(size_class);
    uint32_t n = static_cast<uint32_t>(a->num_at_once);
    if (size > kLargeBlockBytes && a->class_allocations[size_class] < n)
        n = a->class_allocations[size_class];
    // Keeps at least one block per superblock.
    if (n == 0)
        n = 1;
    const uint64_t stride = size + kHeaderBytes;
    // Example: class 15 (128 bytes) with num_at_once 8 gives stride 192 and 8 x 192 + 192 = 1728
    // bytes.
    const uint64_t bytes = n * stride + kSuperblockOverheadBytes;
    wq_debugout64("superblock create", n, bytes);
    uint8_t *memory = static_cast<uint8_t *>(a->provider->allocate(static_cast<size_t>(bytes), a->name));
    wq_media_assert(memory != nullptr, "mem!=0");
    media_superblock *sb = reinterpret_cast<media_superblock *>(memory);
    // The first block header starts on the first 64-byte boundary at least 64 bytes past the
    // start, leaving room for media_superblock; its data, 64 bytes further on, is then 64-byte
    // aligned too.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(memory) + kHeaderBytes + 63) & ~uintptr_t{63};
    sb->next = nullptr;
    sb->first_block = reinterpret_cast<uint8_t *>(first);
    sb->num_blocks = n;
    // Shifting a 32-bit value by 32 is undefined in C++, hence the n == 32 case; n = 3 gives
    // 0xE0000000.
    sb->all_mask = n == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    sb->free_mask = sb->all_mask;
    sb->size_class = static_cast<uint32_t>(size_class);
    sb->marker = SUPERBLOCK_MARKER;
    sb->stride = static_cast<uint32_t>(stride);
    sb->bytes = bytes;
    // fetch_add returns the old total, so held includes this superblock and is what raise_peak
    // compares with the peak.
    const uint64_t held = a->superblock_bytes.fetch_add(bytes) + bytes;
    a->superblocks_created.fetch_add(1);
    a->superblocks.fetch_add(1);
    raise_peak(a, held);
    // A new superblock counts as wholly free from now, so periodic can release it 4 s later if
    // nothing uses it.
    sb->free_since = sb->last_check = wq_get_performance_counter();
    // Runs to n inclusive to write the end header, whose end marker lets a free of the last block
    // check for an overrun like any other block.
    for (uint32_t i = 0; i <= n; i++) {
        media_block_header *h = block_header(sb, i);
        memset(h, 0, sizeof *h);
        h->superblock = sb;
        h->this_mask = i < n ? 0x80000000u >> i : 0;
        store_marker(h, i < n ? MEDIA_BLOCK_FREE_MARKER : MEDIA_BLOCK_END_MARKER);
    }
    return sb;
}

void *media_block_alloc(media_block_allocator *a, size_t len)
{
    const int size_class = media_block_size_class(len);
    wq_media_assert(size_class < MEDIA_BLOCK_NUM_CLASSES, "media_block_alloc: length %L64u too large",
                    static_cast<uint64_t>(len));
    wq_native_mutex_lock(a->lock);
    a->allocations.fetch_add(1, std::memory_order_relaxed);
    if (a->class_allocations[size_class] < kCounterSaturation)
        a->class_allocations[size_class]++;
    // A class with no superblock on its list gets a fresh one, so the head always has a free bit
    // below.
    if (a->lists[size_class] == nullptr)
        a->lists[size_class] = superblock_create(a, size_class);
    media_superblock *sb = a->lists[size_class];
    wq_media_assert(sb->free_mask != 0, "sb->free_mask!=0");
    wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "media_block_alloc: bad superblock marker");
    // Block i owns bit 31 - i, so the count of leading zeros picks the lowest-index free block.
    const uint32_t index = static_cast<uint32_t>(__builtin_clz(sb->free_mask));
    const uint32_t mask = 0x80000000u >> index;
    sb->free_mask &= ~mask;
    // A full superblock leaves the list so later allocations never meet it; being the head, it
    // unlinks in one step.
    if (sb->free_mask == 0) {
        a->lists[size_class] = sb->next;
        sb->next = nullptr;
        a->full_superblocks++;
    }
    a->blocks_in_use.fetch_add(1, std::memory_order_relaxed);
    // The header is written after the lock is released, because clearing the bit already gave this
    // block to the caller alone.
    wq_native_mutex_unlock(a->lock);

    media_block_header *m = block_header(sb, index);
    wq_media_assert(m->this_mask == mask, "m->this_mask==mask");
    wq_media_assert(load_marker(m) == MEDIA_BLOCK_FREE_MARKER, "bad media block marker %x", load_marker(m));
    m->length = len;
    // The marker becomes MEDIA_BLOCK_MARKER only after length is set; free and check insist on
    // this marker.
    store_marker(m, MEDIA_BLOCK_MARKER);
    m->allocator = a;
    a->bytes_in_use.fetch_add(len, std::memory_order_relaxed);
    return reinterpret_cast<uint8_t *>(m) + kHeaderBytes;
}

static bool next_marker_ok(uint32_t marker)
{
    // The header after a block holds one of these three markers whatever state its block is in;
    // anything else means data ran past the block's end into that header.
    return marker == MEDIA_BLOCK_MARKER || marker == MEDIA_BLOCK_FREE_MARKER || marker == MEDIA_BLOCK_END_MARKER;
}

int media_block_free(media_block_allocator *a, void *ptr)
{
    if (ptr == nullptr)
        return 0;
    media_block_header *m = header_of(ptr);
    // The marker is switched to free before the lock is taken, so a second free of the same
    // pointer fails this assert.
    wq_media_assert(load_marker(m) == MEDIA_BLOCK_MARKER, "media_block_free: bad media block marker %x", load_marker(m));
    store_marker(m, MEDIA_BLOCK_FREE_MARKER);
    a->bytes_in_use.fetch_sub(m->length, std::memory_order_relaxed);
    wq_media_assert(m->allocator == a, "media_block_free: media_block_free allocator mismatch %p %p",
                    static_cast<void *>(m->allocator), static_cast<void *>(a));
    media_superblock *sb = m->superblock;
    wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "media_block_free: bad superblock marker %x", sb->marker);
    // One stride further is the next block's header or the end header.
    const media_block_header *next =
        reinterpret_cast<const media_block_header *>(reinterpret_cast<const uint8_t *>(m) + sb->stride);
    wq_media_assert(next_marker_ok(load_marker(next)), "media_block_free: bad end media block marker %x", load_marker(next));

    wq_native_mutex_lock(a->lock);
    a->blocks_in_use.fetch_sub(1, std::memory_order_relaxed);
    a->frees.fetch_add(1, std::memory_order_relaxed);
    // A bit already set here means the block was already free.
    wq_media_assert((sb->free_mask & m->this_mask) == 0, "(sb->free_mask & m->this_mask)==0");
    const uint32_t before = sb->free_mask;
    sb->free_mask |= m->this_mask;
    // free_since changes only on the transition to wholly free, and periodic measures the release
    // delay from it.
    if (sb->free_mask == sb->all_mask)
        sb->free_since = wq_get_performance_counter();
    // before == 0 means the superblock was full and off its list, so it is pushed back at the
    // head.
    if (before == 0) {
        sb->next = a->lists[sb->size_class];
        a->lists[sb->size_class] = sb;
        a->full_superblocks--;
    }
    wq_native_mutex_unlock(a->lock);
    return 0;
}

void media_block_check(media_block_allocator *a, void *ptr)
{
    if (ptr == nullptr)
        return;
    // Runs the same assertions as the start of media_block_free but leaves the marker unchanged.
    const media_block_header *m = header_of(ptr);
    wq_media_assert(load_marker(m) == MEDIA_BLOCK_MARKER, "media_block_check: bad media block marker %x", load_marker(m));
    wq_media_assert(m->allocator == a, "media_block_check: media_block_free allocator mismatch %p %p",
                    static_cast<void *>(m->allocator), static_cast<void *>(a));
    const media_superblock *sb = m->superblock;
    wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "media_block_check: bad superblock marker %x", sb->marker);
    const media_block_header *next =
        reinterpret_cast<const media_block_header *>(reinterpret_cast<const uint8_t *>(m) + sb->stride);
    wq_media_assert(next_marker_ok(load_marker(next)), "media_block_free: bad end media block marker %x", load_marker(next));
}

int media_block_allocator_num_allocated(media_block_allocator *a)
{
    wq_native_mutex_lock(a->lock);
    const int n = a->blocks_in_use.load(std::memory_order_relaxed);
    wq_native_mutex_unlock(a->lock);
    return n;
}

void media_block_allocator_get_stats(media_block_allocator *a, media_block_allocator_stats *stats)
{
    // Each counter is loaded separately, so the fields may come from slightly different moments.
    stats->superblock_bytes = a->superblock_bytes.load();
    stats->peak_superblock_bytes = a->peak_superblock_bytes.load();
    stats->superblocks_created = a->superblocks_created.load();
    stats->superblocks = static_cast<uint32_t>(a->superblocks.load());
    stats->blocks_in_use = static_cast<uint32_t>(a->blocks_in_use.load());
    stats->bytes_in_use = a->bytes_in_use.load();
    stats->allocations = a->allocations.load();
    stats->frees = a->frees.load();
}

const char *media_block_allocator_get_name(media_block_allocator *a) { return a->name; }

static void superblock_check(media_superblock *sb, uint64_t now, uint64_t interval)
{
    wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "sb->marker==SUPERBLOCK_MARKER");
    // The subtraction is unsigned; with the 10 s interval, each listed superblock's headers are
    // scanned at most once per 10 s.
    if (now - sb->last_check < interval)
        return;
    wq_debugout("superblock integrity check", sb->num_blocks);
    sb->last_check = now;
    bool marker_ok = true;
    for (uint32_t i = 0; i < sb->num_blocks; i++) {
        const uint32_t marker = load_marker(block_header(sb, i));
        marker_ok = marker_ok && (marker == MEDIA_BLOCK_FREE_MARKER || marker == MEDIA_BLOCK_MARKER);
    }
    // Block num_blocks is the end header.
    marker_ok = marker_ok && load_marker(block_header(sb, sb->num_blocks)) == MEDIA_BLOCK_END_MARKER;
    wq_media_assert(marker_ok, "marker_ok");
}

static void superblock_destroy(media_block_allocator *a, media_superblock *sb)
{
    wq_debugout("superblock destroy", static_cast<uint32_t>(sb->bytes), sb->marker);
    wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "bad media superblock marker %x", sb->marker);
    sb->marker = SUPERBLOCK_DEAD_MARKER;
    a->superblock_bytes.fetch_sub(sb->bytes);
    a->superblocks.fetch_sub(1);
    wq_debugout("superblock releaseDynamic");
    a->provider->free(sb);
}

void media_block_allocator_periodic(media_block_allocator *a)
{
    const uint64_t now = wq_get_performance_counter();
    wq_native_mutex_lock(a->lock);
    // last_periodic is tested and updated under the same lock, so only one caller per period gets
    // past this point.
    if (now - a->last_periodic < a->periodic_period) {
        wq_native_mutex_unlock(a->lock);
        return;
    }
    a->last_periodic = now;
    wq_native_mutex_unlock(a->lock);
    // The lock is taken per class rather than for the whole pass, so allocations wait at most for
    // one class's walk.
    for (int c = 0; c < MEDIA_BLOCK_NUM_CLASSES; c++) {
        wq_native_mutex_lock(a->lock);
        // link points at the pointer that refers to sb, so removing sb is a single store of
        // sb->next through it.
        media_superblock **link = &a->lists[c];
        while (*link != nullptr) {
            media_superblock *sb = *link;
            wq_media_assert(sb->marker == SUPERBLOCK_MARKER, "bad media superblock marker %x", sb->marker);
            // Only superblocks on the lists are checked; full ones are not reached.
            superblock_check(sb, now, kIntegrityPeriods * a->periodic_period);
            // Example: a superblock wholly freed at t = 10 s is released by the first pass after t
            // = 14 s.
            if (sb->free_mask == sb->all_mask && now - sb->free_since > a->release_delay) {
                *link = sb->next;
                superblock_destroy(a, sb);
            } else {
                link = &sb->next;
            }
        }
        wq_native_mutex_unlock(a->lock);
    }
}
