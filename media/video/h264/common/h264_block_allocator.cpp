/*
 * Creates one process-wide block pool and kernel table on first use. The first caller to claim the
 * guard builds both and publishes them with a release store. Other callers sleep in 1 ms steps
 * until an acquire load sees them. Every entry point except free and the creation count goes
 * through this gate.
 */
#include "media/video/h264/common/h264_block_allocator.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "media/video/h264/common/block_pool.h"
#include "media/video/h264/common/cpu_features.h"
#include "media/video/h264/common/h264_kernels.h"
#include "platform/threads/platform_thread.h"

namespace {

h264_block_pool *g_pool = nullptr;  // written once, before g_ready is released
h264_kernels g_kernels;             // likewise
std::atomic<int> g_guard{0};        // 0 free, 1 claimed by the creating thread
std::atomic<bool> g_ready{false};
std::atomic<int> g_creations{0};

void create_allocator(void)
{
    g_pool = h264_block_pool_create("h264 block allocator");
    if (!g_pool) {
        fprintf(stderr, "h264 block allocator: out of memory at creation\n");
        abort();
    }
    // The kernel choice uses no CPU features when plain C is forced.
    uint32_t flags = h264_kernels_plain_c_forced() ? 0 : h264_cpu_feature_flags();
    h264_kernels_init(&g_kernels, flags);
    g_creations.fetch_add(1);
}

void ensure_allocator(void)
{
    if (g_ready.load(std::memory_order_acquire))
        return;
    int expected = 0;
    if (g_guard.compare_exchange_strong(expected, 1)) {
        create_allocator();
        g_ready.store(true, std::memory_order_release);
        return;
    }
    // A thread that loses the claim does not return before creation finishes. If creation aborts,
    // the process stops.
    while (!g_ready.load(std::memory_order_acquire))
        platform_thread_sleep_ms(1);
}

} // namespace

void *h264_block_alloc(size_t length)
{
    ensure_allocator();
    return h264_block_pool_alloc(g_pool, length);
}

void *h264_block_alloc_zeroed(size_t length)
{
    void *block = h264_block_alloc(length);
    // Only the requested length is zeroed, not the rounding slack.
    if (block)
        memset(block, 0, length);
    return block;
}

void h264_block_check(const void *block)
{
    ensure_allocator();
    h264_block_pool_check(g_pool, block);
}

void h264_block_free(void *block)
{
    if (!block)
        return;
    // A block can only exist once the allocator does.
    h264_block_pool_free(g_pool, block);
}

void h264_block_allocator_periodic(void)
{
    ensure_allocator();
    h264_block_pool_periodic(g_pool);
}

size_t h264_block_allocator_num_allocated(void)
{
    ensure_allocator();
    return h264_block_pool_num_allocated(g_pool);
}

int h264_block_allocator_creations(void)
{
    return g_creations.load();
}

const h264_kernels *h264_kernels_get(void)
{
    ensure_allocator();
    return &g_kernels;
}
