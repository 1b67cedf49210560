/*
 * A set-associative cache of reference-counted blocks: the hash's low slots_log bits pick a slot,
 * the next ways_log bits the way where the walk starts, and each slot's ways have their own mutex.
 * A block is one allocation holding header, key copy and data copy; the table holds one reference
 * per stored block and lookup hands the caller another, so callers release what lookup returns and
 * what they created. Eviction takes the least recently used way of a slot, on insert into a full
 * slot or through clean_one_slot, which lookups, periodic and flush run over the slots in
 * round-robin order. Blocks are released outside slot locks, since the last release runs the
 * block's destroy function.
 */
#include "media/media_common/generic_cache/wq_generic_cache.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_media_log/wq_media_log.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/media_environment/media_time.h"

namespace {

// Written on destroy so that check_cache and check_block assert on later use of a freed object.
constexpr uint32_t kDeadMarker = 0xDEAD5678u;
constexpr uint32_t kBlockDeadMarker = 0xDEAD1234u;
// Fixed accounting size, independent of sizeof the block: a 5-byte key and 100 bytes of data count
// as 32 + 16 + 112 = 160 bytes.
constexpr uint64_t kBlockHeaderBytes = 32; // the accounted header size
constexpr uint32_t kCleanEveryLookups = 32;
constexpr uint32_t kMaxCleansPerPeriodic = 1024;

size_t round16(size_t n) { return (n + 15) & ~size_t{15}; }

// The stored hash lets walks skip key compares, last_use_ms orders ways for eviction, and a null
// block marks an empty way.
struct Entry {
    uint32_t hash;
    uint64_t last_use_ms;
    wq_generic_cache_block *block;
};

} // namespace

struct wq_generic_cache_block {
    uint32_t marker;
    uint8_t *key;
    size_t key_length;
    uint8_t *data;
    size_t data_length;
    wq_generic_cache_destroy_fn destroy_fn;
    std::atomic<int32_t> reference_count;
    // Counted toward the byte limit only; nothing of that size is allocated here.
    size_t extra_bytes;
};

struct wq_generic_cache {
    uint32_t marker;
    int slots_log;
    int ways_log;
    uint32_t slots;
    uint32_t ways;
    WqNativeMutex lock;
    // One mutex per slot; table holds slots * ways entries, slot-major.
    WqNativeMutex *slot_locks;
    Entry *table;
    // Accounted size of every stored block, compared against byte_limit on each lookup.
    std::atomic<uint64_t> bytes_allocated;
    uint64_t byte_limit;
    uint32_t max_age_ms;
    std::atomic<bool> enabled;
    char name[64];
    // Shared round-robin position of clean_one_slot, masked to the slot count on use.
    std::atomic<uint32_t> next_clean_slot;
    std::atomic<uint32_t> lookups;
    std::atomic<uint32_t> used;
    std::atomic<uint32_t> hits;
    std::atomic<uint32_t> stale_deleted;
    std::atomic<uint32_t> collisions;
    std::atomic<uint32_t> lookups_since_clean;
    // 0 means periodic has not run yet.
    uint64_t last_periodic_ms;
};

static void check_cache(const wq_generic_cache *cache)
{
    wq_media_assert(cache != nullptr, "cache");
    wq_media_assert(GENERIC_CACHE_MARKER_ALIVE == cache->marker, "GENERIC_CACHE_MARKER_ALIVE==cache->marker");
}

static void check_block(const wq_generic_cache_block *block)
{
    wq_media_assert(block != nullptr, "block");
    wq_media_assert(GENERIC_CACHE_BLOCK_MARKER_ALIVE == block->marker, "GENERIC_CACHE_BLOCK_MARKER_ALIVE==block->marker");
    // A block with no reference left has been freed or is being freed.
    wq_media_assert(block->reference_count.load() >= 1, "block->reference_count>=1");
}

uint32_t wq_generic_cache_hash(const void *key, size_t key_length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(key);
    uint32_t h = 0;
    for (size_t i = 0; i < key_length; i++)
        h = h * 33u + bytes[i];
    return h;
}

wq_generic_cache_block *wq_generic_cache_block_create(const void *key, size_t key_length, const void *data,
                                                      size_t data_length, wq_generic_cache_destroy_fn destroy_fn,
                                                      size_t extra_bytes)
{
    wq_media_assert(key != nullptr && key_length > 0, "key");
    wq_media_assert(data != nullptr && data_length > 0, "data");
    wq_media_assert(destroy_fn != nullptr, "destroy_fn");
    // Header, key and data each start on a 16-byte boundary within one zeroed allocation.
    const size_t header = round16(sizeof(wq_generic_cache_block));
    const size_t alloc_size = header + round16(key_length) + round16(data_length);
    wq_media_assert(alloc_size > 0, "alloc_size>0");
    uint8_t *memory = static_cast<uint8_t *>(wq_calloc(alloc_size, "wq generic cache"));
    wq_generic_cache_block *block = new (memory) wq_generic_cache_block();
    block->marker = GENERIC_CACHE_BLOCK_MARKER_ALIVE;
    block->key = memory + header;
    block->key_length = key_length;
    block->data = block->key + round16(key_length);
    block->data_length = data_length;
    memcpy(block->key, key, key_length);
    memcpy(block->data, data, data_length);
    block->destroy_fn = destroy_fn;
    // The creator holds the first reference.
    block->reference_count.store(1);
    block->extra_bytes = extra_bytes;
    return block;
}

void wq_generic_cache_block_add_ref(wq_generic_cache_block *block)
{
    check_block(block);
    // Relaxed is enough: the caller already holds a reference, so the block cannot be freed
    // meanwhile.
    block->reference_count.fetch_add(1, std::memory_order_relaxed);
}

void wq_generic_cache_block_release(wq_generic_cache_block *block)
{
    check_block(block);
    // acq_rel lets the last releaser see every other holder's writes before destroy_fn runs on the
    // data copy; the whole allocation is freed afterwards.
    if (block->reference_count.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    block->destroy_fn(block->data);
    block->marker = kBlockDeadMarker;
    block->~wq_generic_cache_block();
    wq_free(block);
}

void *wq_generic_cache_block_data(wq_generic_cache_block *block)
{
    check_block(block);
    return block->data;
}

size_t wq_generic_cache_block_data_length(const wq_generic_cache_block *block)
{
    check_block(block);
    return block->data_length;
}

uint64_t wq_generic_cache_block_size(const wq_generic_cache_block *block)
{
    return kBlockHeaderBytes + round16(block->key_length) + round16(block->data_length) + block->extra_bytes;
}

wq_generic_cache *wq_generic_cache_create(const char *name, int slots_log, int ways_log, uint64_t byte_limit,
                                          uint32_t max_age_ms)
{
    wq_media_assert(name != nullptr, "name");
    // At most 1024 slots and 16 ways.
    wq_media_assert(slots_log >= 0 && slots_log <= 10, "slots_log");
    wq_media_assert(ways_log >= 0 && ways_log <= 4, "ways_log");
    void *memory = wq_calloc(sizeof(wq_generic_cache), "wq generic cache");
    wq_generic_cache *cache = new (memory) wq_generic_cache();
    cache->slots_log = slots_log;
    cache->ways_log = ways_log;
    cache->slots = 1u << slots_log;
    cache->ways = 1u << ways_log;
    cache->lock = wq_native_mutex_create();
    cache->slot_locks = static_cast<WqNativeMutex *>(wq_calloc(sizeof(WqNativeMutex) * cache->slots, "wq generic cache"));
    wq_media_assert(cache->slot_locks != nullptr, "cache->slot_locks");
    for (uint32_t i = 0; i < cache->slots; i++) {
        cache->slot_locks[i] = wq_native_mutex_create();
        wq_media_assert(cache->slot_locks[i] != nullptr, "cache->slot_locks");
    }
    cache->table = static_cast<Entry *>(wq_calloc(sizeof(Entry) * cache->slots * cache->ways, "wq generic cache"));
    wq_media_assert(cache->table != nullptr, "cache->table");
    cache->byte_limit = byte_limit;
    cache->max_age_ms = max_age_ms;
    cache->enabled.store(true);
    wq_string_copy(cache->name, sizeof cache->name, name);
    cache->marker = GENERIC_CACHE_MARKER_ALIVE;
    return cache;
}

static Entry *slot_entries(wq_generic_cache *cache, uint32_t slot) { return cache->table + slot * cache->ways; }

static bool same_key(const wq_generic_cache_block *block, const void *key, size_t key_length)
{
    return block->key_length == key_length && memcmp(block->key, key, key_length) == 0;
}

// Empties the least recently used occupied way of the next slot in
// round-robin order, when forced or when it is older than the maximum age.
static void clean_one_slot(wq_generic_cache *cache, bool force)
{
    // Each caller advances the shared position, so concurrent cleaners visit different slots.
    const uint32_t slot = cache->next_clean_slot.fetch_add(1) & (cache->slots - 1);
    const uint64_t now = media_time_get_ms();
    wq_generic_cache_block *released = nullptr;
    wq_native_mutex_lock(cache->slot_locks[slot]);
    Entry *entries = slot_entries(cache, slot);
    Entry *oldest = nullptr;
    for (uint32_t w = 0; w < cache->ways; w++) {
        if (entries[w].block != nullptr && (oldest == nullptr || entries[w].last_use_ms < oldest->last_use_ms))
            oldest = &entries[w];
    }
    // Without force only a way older than max_age_ms is emptied, at most one per call; forced
    // evictions are counted as stale deletions too.
    if (oldest != nullptr && (force || now - oldest->last_use_ms > cache->max_age_ms)) {
        released = oldest->block;
        cache->bytes_allocated.fetch_sub(wq_generic_cache_block_size(released));
        cache->used.fetch_sub(1);
        cache->stale_deleted.fetch_add(1);
        *oldest = Entry{};
    }
    wq_native_mutex_unlock(cache->slot_locks[slot]);
    // Released after unlocking because the last release runs destroy_fn.
    if (released != nullptr)
        wq_generic_cache_block_release(released);
}

void wq_generic_cache_insert(wq_generic_cache *cache, wq_generic_cache_block *block, uint32_t hash)
{
    check_cache(cache);
    check_block(block);
    if (!cache->enabled.load())
        return;
    const uint64_t now = media_time_get_ms();
    const uint32_t slot = hash & (cache->slots - 1);
    // With slots_log 4 and ways_log 2, hash 0x1234 maps to slot 4 and starts at way 0x123 & 3 = 3.
    const uint32_t start = (hash >> cache->slots_log) & (cache->ways - 1);
    wq_generic_cache_block *released = nullptr;
    wq_native_mutex_lock(cache->slot_locks[slot]);
    Entry *entries = slot_entries(cache, slot);
    Entry *empty = nullptr;
    Entry *oldest = nullptr;
    bool cached = false;
    // Keys are immutable and compared under the slot lock, so the ways cannot
    // change under the walk (no double insert, no miscounted bytes).
    for (uint32_t i = 0; i < cache->ways && !cached; i++) {
        Entry &e = entries[(start + i) & (cache->ways - 1)];
        if (e.block == nullptr) {
            if (empty == nullptr)
                empty = &e;
            continue;
        }
        // A key already stored keeps its existing block; the new block gets no table reference and
        // stays the caller's alone.
        if (e.hash == hash && same_key(e.block, block->key, block->key_length))
            cached = true;
        if (oldest == nullptr || e.last_use_ms < oldest->last_use_ms)
            oldest = &e;
    }
    if (!cached) {
        // An empty way is preferred; otherwise the least recently used way is replaced.
        Entry *target = empty != nullptr ? empty : oldest;
        wq_media_assert(target != nullptr, "-1!=oldest_way");
        // Replacing keeps used unchanged and swaps the byte count; filling an empty way adds one
        // to used.
        if (target->block != nullptr) {
            released = target->block;
            cache->bytes_allocated.fetch_sub(wq_generic_cache_block_size(released));
        } else {
            cache->used.fetch_add(1);
        }
        // The table's own reference; the caller must still release its own.
        wq_generic_cache_block_add_ref(block);
        *target = {hash, now, block};
        cache->bytes_allocated.fetch_add(wq_generic_cache_block_size(block));
    }
    wq_native_mutex_unlock(cache->slot_locks[slot]);
    if (released != nullptr)
        wq_generic_cache_block_release(released);
}

wq_generic_cache_block *wq_generic_cache_lookup(wq_generic_cache *cache, uint32_t hash, const void *key,
                                                size_t key_length)
{
    check_cache(cache);
    if (!cache->enabled.load())
        return nullptr;
    // Over the byte limit, each lookup force-evicts one way from the next round-robin slot, not
    // necessarily the one looked up; otherwise every 32nd lookup ages out at most one way, as
    // fetch_add returns the prior count and 31 % 32 == 31 triggers.
    if (cache->bytes_allocated.load() > cache->byte_limit)
        clean_one_slot(cache, true);
    else if (cache->lookups_since_clean.fetch_add(1) % kCleanEveryLookups == kCleanEveryLookups - 1)
        clean_one_slot(cache, false);
    cache->lookups.fetch_add(1);
    const uint64_t now = media_time_get_ms();
    const uint32_t slot = hash & (cache->slots - 1);
    const uint32_t start = (hash >> cache->slots_log) & (cache->ways - 1);
    wq_generic_cache_block *found = nullptr;
    wq_native_mutex_lock(cache->slot_locks[slot]);
    Entry *entries = slot_entries(cache, slot);
    for (uint32_t i = 0; i < cache->ways; i++) {
        Entry &e = entries[(start + i) & (cache->ways - 1)];
        // Ways with a different stored hash are skipped without a key compare; same hash with a
        // different key counts as a collision.
        if (e.block == nullptr || e.hash != hash)
            continue;
        if (same_key(e.block, key, key_length)) {
            // Refreshing last_use_ms keeps this way from being the next eviction choice.
            e.last_use_ms = now;
            cache->hits.fetch_add(1);
            // The returned block carries a new reference the caller must release.
            wq_generic_cache_block_add_ref(e.block);
            found = e.block;
            break;
        }
        cache->collisions.fetch_add(1);
    }
    wq_native_mutex_unlock(cache->slot_locks[slot]);
    return found;
}

void wq_generic_cache_set_enabled(wq_generic_cache *cache, bool on)
{
    check_cache(cache);
    // Disabling stops inserts and lookups; stored blocks stay until cleaned, flushed or destroyed.
    cache->enabled.store(on);
}

void wq_generic_cache_periodic(wq_generic_cache *cache, uint32_t sweep_period_ms)
{
    check_cache(cache);
    wq_debugout("generic cache periodic");
    // cache->lock serialises periodic, flush and log with each other; lookups and inserts take
    // only slot locks.
    wq_native_mutex_lock(cache->lock);
    const uint64_t now = media_time_get_ms();
    // The first call, and any call with a zero period, only records the time.
    if (sweep_period_ms != 0 && cache->last_periodic_ms != 0) {
        const double entries = static_cast<double>(cache->slots) * cache->ways;
        // Cleans in proportion to elapsed time, slots * ways cleans per sweep period: 16 slots x 4
        // ways, 500 ms elapsed and a 2000 ms period give ceil(64 * 500 / 2000) = 16, clamped to
        // 1..1024.
        const double wanted = std::ceil(entries * static_cast<double>(now - cache->last_periodic_ms) / sweep_period_ms);
        uint32_t n = wanted < 1.0 ? 1 : wanted > kMaxCleansPerPeriodic ? kMaxCleansPerPeriodic : static_cast<uint32_t>(wanted);
        wq_debugout("generic cache clean", n);
        for (uint32_t i = 0; i < n; i++)
            clean_one_slot(cache, false);
    }
    // 0 is reserved for never having run, so a clock reading of 0 is stored as 1.
    cache->last_periodic_ms = now != 0 ? now : 1;
    wq_native_mutex_unlock(cache->lock);
}

void wq_generic_cache_flush(wq_generic_cache *cache)
{
    check_cache(cache);
    wq_debugout("generic cache flush");
    wq_native_mutex_lock(cache->lock);
    // slots * ways forced cleans, each emptying at most one way of consecutive slots, which reach
    // every way when no other cleaner advances the shared position meanwhile.
    for (uint32_t i = 0; i < cache->slots * cache->ways; i++)
        clean_one_slot(cache, true);
    wq_native_mutex_unlock(cache->lock);
}

void wq_generic_cache_get_stats(wq_generic_cache *cache, wq_generic_cache_stats *stats)
{
    check_cache(cache);
    stats->lookups = cache->lookups.load();
    stats->used = cache->used.load();
    stats->hits = cache->hits.load();
    stats->stale_deleted = cache->stale_deleted.load();
    stats->collisions = cache->collisions.load();
    stats->bytes = cache->bytes_allocated.load();
}

void wq_generic_cache_log(wq_generic_cache *cache)
{
    check_cache(cache);
    wq_debugout("generic cache log");
    wq_native_mutex_lock(cache->lock);
    wq_generic_cache_stats s;
    wq_generic_cache_get_stats(cache, &s);
    // Nothing is logged for a cache that is idle and empty.
    if (s.lookups != 0 || s.used != 0 || s.hits != 0 || s.stale_deleted != 0 || s.collisions != 0 || s.bytes != 0) {
        const double percent = s.lookups != 0 ? s.hits * 100.0 / s.lookups : 0.0;
        wq_media_log(WQ_MEDIA_LOG_GENERAL, WQ_MEDIA_LOG_LEVEL_INFO,
                     "cache '%s': %.2f%% (%u/%u) hits, %u/%.2fMB cached, %u stale deleted, %u collisions\n",
                     cache->name, percent, s.hits, s.lookups, s.used, static_cast<double>(s.bytes) / 1048576.0,
                     s.stale_deleted, s.collisions);
    }
    // The rate counters restart at every log; used and bytes are live totals and are kept.
    cache->lookups.store(0);
    cache->hits.store(0);
    cache->stale_deleted.store(0);
    cache->collisions.store(0);
    wq_native_mutex_unlock(cache->lock);
}

void wq_generic_cache_destroy(wq_generic_cache *cache)
{
    check_cache(cache);
    // Drops the table's references directly; blocks callers still hold survive until their own
    // release.
    for (uint32_t i = 0; i < cache->slots * cache->ways; i++) {
        Entry &e = cache->table[i];
        if (e.block != nullptr) {
            cache->bytes_allocated.fetch_sub(wq_generic_cache_block_size(e.block));
            cache->used.fetch_sub(1);
            wq_generic_cache_block_release(e.block);
            e = Entry{};
        }
    }
    // The accounts must balance to zero once every way is emptied.
    wq_media_assert(0 == cache->bytes_allocated.load(), "0==cache->bytes_allocated");
    wq_media_assert(0 == cache->used.load(), "0==cache->used");
    for (uint32_t i = 0; i < cache->slots; i++)
        wq_native_mutex_destroy(cache->slot_locks[i]);
    wq_native_mutex_destroy(cache->lock);
    wq_free(cache->slot_locks);
    wq_free(cache->table);
    cache->marker = kDeadMarker;
    cache->~wq_generic_cache();
    wq_free(cache);
}
