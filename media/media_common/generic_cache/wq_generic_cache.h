#pragma once
// A thread-safe, set-associative cache of reference-counted blocks, each
// holding a copy of a key and of its data, with least-recently-used
// replacement within a slot, a byte budget, an age limit and hit statistics
// (the video text decider keeps rendered text in one, keyed by content).
//
// 2^slots_log slots of 2^ways_log ways; a key's hash picks the slot (hash &
// (slots - 1)) and the way where probing starts ((hash >> slots_log) &
// (ways - 1)). Keys are compared byte for byte under the slot's lock, so two
// keys with the same hash are both kept and told apart. Times are
// media_time_get_ms.
//
// Threads: any; one lock per slot, a cache-wide lock for periodic cleaning,
// flushing and logging. Blocks are released outside the slot locks.
#include <cstddef>
#include <cstdint>

struct wq_generic_cache;
struct wq_generic_cache_block;

constexpr uint32_t GENERIC_CACHE_MARKER_ALIVE = 0x3630896Eu;
constexpr uint32_t GENERIC_CACHE_BLOCK_MARKER_ALIVE = 0x34568955u;

// Called with the block's data on its last release (to free what the data
// refers to outside the block).
typedef void (*wq_generic_cache_destroy_fn)(void *data);

// slots_log 0..10, ways_log 0..4, name not null (fatal otherwise); the name
// is copied. Caches start enabled.
wq_generic_cache *wq_generic_cache_create(const char *name, int slots_log, int ways_log, uint64_t byte_limit,
                                          uint32_t max_age_ms);
// Releases every cached block (blocks referenced elsewhere live on) and
// frees the cache.
void wq_generic_cache_destroy(wq_generic_cache *cache);

// A new block holding copies of key and data (both non-empty), with one
// reference owned by the caller. extra_bytes is memory held outside the block
// that its size accounts for.
wq_generic_cache_block *wq_generic_cache_block_create(const void *key, size_t key_length, const void *data,
                                                      size_t data_length, wq_generic_cache_destroy_fn destroy_fn,
                                                      size_t extra_bytes);
void wq_generic_cache_block_add_ref(wq_generic_cache_block *block);
void wq_generic_cache_block_release(wq_generic_cache_block *block);
void *wq_generic_cache_block_data(wq_generic_cache_block *block);
size_t wq_generic_cache_block_data_length(const wq_generic_cache_block *block);
// 32 + key and data each rounded up to 16 + extra bytes.
uint64_t wq_generic_cache_block_size(const wq_generic_cache_block *block);

// h = h x 33 + byte over the key, from 0.
uint32_t wq_generic_cache_hash(const void *key, size_t key_length);

// Stores a reference to block (the caller keeps its own). A key already
// cached leaves the cached block in place. A full slot replaces its least
// recently used way.
void wq_generic_cache_insert(wq_generic_cache *cache, wq_generic_cache_block *block, uint32_t hash);
// The cached block of key with a new reference for the caller, or null.
wq_generic_cache_block *wq_generic_cache_lookup(wq_generic_cache *cache, uint32_t hash, const void *key,
                                                size_t key_length);
// While off, insert and lookup do nothing.
void wq_generic_cache_set_enabled(wq_generic_cache *cache, bool on);
// Ages out entries older than the maximum age, looking at every entry about
// once per sweep_period_ms across calls.
void wq_generic_cache_periodic(wq_generic_cache *cache, uint32_t sweep_period_ms);
// Removes every entry.
void wq_generic_cache_flush(wq_generic_cache *cache);
// Logs the statistics to the general media log and restarts them.
void wq_generic_cache_log(wq_generic_cache *cache);

struct wq_generic_cache_stats {
    uint32_t lookups;
    uint32_t used;
    uint32_t hits;
    uint32_t stale_deleted;
    uint32_t collisions;
    uint64_t bytes;
};
void wq_generic_cache_get_stats(wq_generic_cache *cache, wq_generic_cache_stats *stats);
