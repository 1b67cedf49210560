/*
 * Allocates heap blocks with a 32-byte header in front of the payload and a marker right behind
 * it, so a check can detect a freed, foreign or overrun block and abort with the pool's name. Free
 * marks the head before releasing the memory. An atomic counter tracks the blocks not yet freed.
 */
#include "media/video/h264/common/block_pool.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

const uint32_t kHeadMarker = 0xB10C4EADu;  // in front of every used block
const uint32_t kTailMarker = 0x7A11B10Cu;  // right behind the asked length
const uint32_t kFreedMarker = 0xDEADB10Cu; // written over the head on free

// 32 bytes, so the payload keeps the 16-byte alignment of the raw block.
struct block_header {
    uint32_t marker;
    uint32_t reserved;
    const h264_block_pool *owner;
    size_t length;
    size_t padding;
};
static_assert(sizeof(block_header) % 16 == 0, "payload alignment");

block_header *header_of(const void *block)
{
    return (block_header *)((char *)block - sizeof(block_header));
}

[[noreturn]] void fail(const char *pool_name, const char *what, const void *block)
{
    fprintf(stderr, "h264 block pool %s: %s (block %p)\n", pool_name, what, block);
    abort();
}

} // namespace

struct h264_block_pool {
    char name[64];
    std::atomic<size_t> allocated;
};

h264_block_pool *h264_block_pool_create(const char *name)
{
    // nothrow new lets creation report a memory shortage as null instead of throwing.
    h264_block_pool *pool = new (std::nothrow) h264_block_pool;
    if (!pool)
        return nullptr;
    // The name is cut at 63 characters, and a null name becomes an empty one.
    snprintf(pool->name, sizeof(pool->name), "%s", name ? name : "");
    pool->allocated.store(0);
    return pool;
}

void *h264_block_pool_alloc(h264_block_pool *pool, size_t length)
{
    // Requests above 1 GiB return null.
    if (length > ((size_t)1 << 30))
        return nullptr;
    size_t total = sizeof(block_header) + length + sizeof(uint32_t);
    // aligned_alloc needs a size that is a multiple of the alignment. For example, length 100
    // gives 32 + 100 + 4 = 136, rounded up to 144.
    total = (total + 15) & ~(size_t)15;
    void *raw = aligned_alloc(16, total);
    if (!raw)
        return nullptr;
    block_header *h = (block_header *)raw;
    h->marker = kHeadMarker;
    h->reserved = 0;
    h->owner = pool;
    h->length = length;
    h->padding = 0;
    char *payload = (char *)raw + sizeof(block_header);
    // memcpy is used because payload + length need not be 4-byte aligned.
    memcpy(payload + length, &kTailMarker, sizeof(kTailMarker));
    pool->allocated.fetch_add(1);
    return payload;
}

void h264_block_pool_check(h264_block_pool *pool, const void *block)
{
    if (!block)
        return;
    const block_header *h = header_of(block);
    // The head marker and the owner are checked before length is used to find the tail.
    if (h->marker != kHeadMarker)
        fail(pool->name, h->marker == kFreedMarker ? "block used after free" : "head marker damaged", block);
    if (h->owner != pool)
        fail(pool->name, "block of another allocator", block);
    uint32_t tail;
    memcpy(&tail, (const char *)block + h->length, sizeof(tail));
    if (tail != kTailMarker)
        fail(pool->name, "tail marker damaged (write past the end)", block);
}

void h264_block_pool_free(h264_block_pool *pool, void *block)
{
    if (!block)
        return;
    h264_block_pool_check(pool, block);
    block_header *h = header_of(block);
    h->marker = kFreedMarker;
    pool->allocated.fetch_sub(1);
    free(h);
}

size_t h264_block_pool_num_allocated(const h264_block_pool *pool)
{
    return pool->allocated.load();
}

void h264_block_pool_periodic(h264_block_pool *)
{
}
