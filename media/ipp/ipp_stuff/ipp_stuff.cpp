/*
 * Holds the kit layer's process-wide state: a three-state once flag, the shared block allocator
 * and the use-kit flag. ipp_media_init publishes the allocator and the done state with release
 * stores, which waiters and allocator() read with acquire loads. Every allocation path goes
 * through allocator(), which runs the set-up on first use.
 */
#include "media/ipp/ipp_stuff/ipp_stuff.h"

#include <atomic>
#include <cstring>

#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

enum : int { kNotStarted = 0, kStarting = 1, kDone = 2 };

std::atomic<int> g_once{kNotStarted};
std::atomic<media_block_allocator *> g_allocator{nullptr};
bool g_use_primitives = false;

constexpr int kBlocksPerSuperblock = 4;

media_block_allocator *allocator()
{
    media_block_allocator *a = g_allocator.load(std::memory_order_acquire);
    if (!a) {
        ipp_media_init(nullptr);
        a = g_allocator.load(std::memory_order_acquire);
    }
    wq_media_assert(a != nullptr, "ipp_block_allocator!=0");
    return a;
}

} // namespace

void ipp_media_init(media_environment *environment)
{
    int expected = kNotStarted;
    // Only the caller that moves the flag from kNotStarted to kStarting runs the set-up. The
    // others poll until kDone, so none of them returns before the allocator is stored.
    if (!g_once.compare_exchange_strong(expected, kStarting)) {
        while (g_once.load(std::memory_order_acquire) != kDone)
            wq_sleep(1);
        return;
    }
    media_environment *env = environment ? environment : media_environment_get_global();
    // No vendor kit: the H.264 codec keeps its own prediction and residual
    // paths.
    g_use_primitives = false;
    media_block_allocator *a = media_block_allocator_create(env->provider, "ipp allocator", kBlocksPerSuperblock);
    media_environment_register_block_allocator(env, a);
    g_allocator.store(a, std::memory_order_release);
    // kDone is stored last, after the allocator, so a waiter that sees kDone also sees the
    // allocator.
    g_once.store(kDone, std::memory_order_release);
}

bool ipp_use_primitives()
{
    ipp_media_init(nullptr);
    return g_use_primitives;
}

void *ipp_calloc(size_t length, const char *name)
{
    (void)name;
    void *block = media_block_alloc(allocator(), length);
    // The allocator's block is zeroed here, which is the only difference from ipp_malloc.
    std::memset(block, 0, length);
    return block;
}

void *ipp_malloc(size_t length, const char *name)
{
    (void)name;
    return media_block_alloc(allocator(), length);
}

void ipp_free(void *block)
{
    if (block)
        media_block_free(allocator(), block);
}
