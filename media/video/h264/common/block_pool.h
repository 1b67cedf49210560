#pragma once

#include <cstddef>

// Stand-in for the media layer's block allocator, kept to the contract the
// codec relies on until the media common module provides the real one:
// blocks of at least the asked length, 16-byte aligned, with head and tail
// markers naming their owner; every call is thread-safe. Swap the calls in
// h264_block_allocator.cpp for the media layer's once it lands.

struct h264_block_pool;

// Creates a pool named name (copied, at most 63 characters). Returns null
// when memory is short.
h264_block_pool *h264_block_pool_create(const char *name);

// A block of at least length bytes (16-byte aligned), or null.
void *h264_block_pool_alloc(h264_block_pool *pool, size_t length);

// Checks a used block's markers and owner; a damaged or foreign block stops
// the process. Null does nothing.
void h264_block_pool_check(h264_block_pool *pool, const void *block);

// Returns a block after checking it. Null does nothing.
void h264_block_pool_free(h264_block_pool *pool, void *block);

// Blocks handed out and not yet freed.
size_t h264_block_pool_num_allocated(const h264_block_pool *pool);

// Housekeeping hook (the real allocator releases idle superblocks here).
void h264_block_pool_periodic(h264_block_pool *pool);
