#pragma once
// Fixed-size block allocator of the frequently created media records (RTP
// packets, timer nodes, work blocks, frames, surfaces).
//
// A requested length maps to one of 63 size classes by its two top bits:
// class = 2 x (bit length of len) + (the bit just below the highest set
// bit); the block size of class c is ((c odd) ? 4 : 3) x 2^(c/2) / 4, so the
// sizes run 0, 1, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, ... alternating
// three-quarter and whole powers of two. Blocks are cut from superblocks of
// 1..32 blocks taken from a MemoryAllocatorProvider; a wholly free
// superblock is given back by the first housekeeping pass more than 4 s
// after it became free.
//
// Every block sits behind a 64-byte header with a marker word; a double
// free, a free through the wrong allocator, a write past a block's end or a
// smashed header ends the process through wq_media_assert. Allocation never
// returns null: a provider out of memory is fatal as well.
//
// Threads: every operation may be called from any thread; one lock guards
// the lists, statistics are read with atomics.
#include <cstddef>
#include <cstdint>

class MemoryAllocatorProvider;
struct media_block_allocator;

constexpr int MEDIA_BLOCK_NUM_CLASSES = 63;
constexpr uint32_t MEDIA_BLOCK_MARKER = 0x1234;      // block in use
constexpr uint32_t MEDIA_BLOCK_FREE_MARKER = 0xDED2; // block free
constexpr uint32_t MEDIA_BLOCK_END_MARKER = 0xDED3;  // header after the last block
constexpr uint32_t SUPERBLOCK_MARKER = 0x5678;
constexpr uint32_t SUPERBLOCK_DEAD_MARKER = 0xDED1;

struct media_block_allocator_stats {
    uint64_t superblock_bytes;      // bytes held from the provider now
    uint64_t peak_superblock_bytes;
    uint64_t superblocks_created;   // total
    uint32_t superblocks;           // held now
    uint32_t blocks_in_use;
    uint64_t bytes_in_use;          // sum of the requested lengths in use
    uint64_t allocations;           // totals
    uint64_t frees;
};

// Size class of a length and block size of a class (see above). A length
// whose class would exceed 62 is fatal in media_block_alloc.
int media_block_size_class(size_t len);
uint64_t media_block_class_size(int size_class);

// A new allocator whose record and superblocks come from provider (which
// must outlive it) under the allocation name `name` (copied, at most 63
// characters). num_at_once, the blocks per superblock, must be 1..32
// (fatal otherwise). Creators register it with the media environment so that
// housekeeping reaches it.
media_block_allocator *media_block_allocator_create(MemoryAllocatorProvider *provider, const char *name,
                                                    int num_at_once);

// Returns every superblock and the record to the provider. Every block must
// have been freed.
void media_block_allocator_destroy(media_block_allocator *allocator);

// At least len bytes, never null. Only the first block of a superblock is
// 64-byte aligned; others are aligned to 16 bytes as far as the stride allows.
void *media_block_alloc(media_block_allocator *allocator, size_t len);

// Returns a block of this allocator; null does nothing. Always 0.
int media_block_free(media_block_allocator *allocator, void *ptr);

// The checks of media_block_free on a block in use, without freeing it; null
// does nothing.
void media_block_check(media_block_allocator *allocator, void *ptr);

// Blocks in use now.
int media_block_allocator_num_allocated(media_block_allocator *allocator);

void media_block_allocator_get_stats(media_block_allocator *allocator, media_block_allocator_stats *stats);
const char *media_block_allocator_get_name(media_block_allocator *allocator);

// Housekeeping, at most once per 2 s of performance-counter time: checks
// every superblock's headers (each at most every 10 s) and releases those
// wholly free for more than 4 s. Call it from periodic work.
void media_block_allocator_periodic(media_block_allocator *allocator);
