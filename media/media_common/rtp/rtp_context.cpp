/*
 * Builds and tears down rtp contexts, each holding its own block allocator for packet records, its
 * clock, its name and its pacing state. It also hands out one process-wide default context, built
 * on the global media environment at the first request. Packet code counts live records in
 * packets_in_use, and destroy asserts that this count is zero.
 */
#include <atomic>
#include <cstring>
#include <new>

#include "common/memory_allocator/provider_basic.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_context_internal.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr int kPacketsPerSuperblock = 16;

enum { kNotBuilt = 0, kBuilding = 1, kReady = 2 };
std::atomic<int> g_defaultState{kNotBuilt};
rtp_context *g_default = nullptr;

} // namespace

rtp_context *rtp_context_create(MemoryAllocatorProvider *provider, media_clock *clock, const char *name)
{
    MemoryAllocatorProviderBasic *own = nullptr;
    // With no provider, the context makes a basic provider of its own; rtp_context_destroy frees
    // it after the record.
    if (provider == nullptr) {
        own = MemoryAllocatorProviderBasic::create(16);
        provider = own;
    }
    void *memory = provider->allocate(sizeof(rtp_context), "rtp context");
    wq_media_assert(memory != nullptr, "rtp!=0");
    // Checks the 8-byte alignment that the record type declares with alignas(8).
    wq_media_assert(((reinterpret_cast<uintptr_t>(memory)) & (8 - 1)) == 0, "(((uintptr_t)rtp) & (8-1))==0");
    rtp_context *rtp = new (memory) rtp_context();
    rtp->provider = provider;
    rtp->own_provider = own;
    rtp->allocator = media_block_allocator_create(provider, "rtp packets", kPacketsPerSuperblock);
    media_environment_register_block_allocator(nullptr, rtp->allocator);
    rtp->clock = clock;
    wq_string_copy(rtp->name, sizeof rtp->name, name != nullptr ? name : "");
    rtp_pacing_context_init(rtp);
    return rtp;
}

void rtp_context_destroy(rtp_context *rtp)
{
    if (rtp == nullptr)
        return;
    // Pacing state is released first, before the zero-packet check and before the allocator that
    // packet blocks come from is destroyed.
    rtp_pacing_context_release(rtp);
    wq_media_assert(rtp->packets_in_use.load() == 0, "rtp context destroyed with %L64u packets in use",
                    rtp->packets_in_use.load());
    media_block_allocator_destroy(rtp->allocator);
    // Both are read before the destructor runs, because the record lives in memory from that
    // provider and is freed through it.
    MemoryAllocatorProvider *provider = rtp->provider;
    MemoryAllocatorProviderBasic *own = rtp->own_provider;
    rtp->~rtp_context();
    provider->free(rtp);
    if (own != nullptr)
        MemoryAllocatorProviderBasic::destroy(own);
}

rtp_context *rtp_get_default_context()
{
    int expected = kNotBuilt;
    // Once-only build: the caller that moves the state from kNotBuilt creates and installs the
    // context, and every other caller sleeps until kReady.
    if (g_defaultState.compare_exchange_strong(expected, kBuilding)) {
        media_environment *environment = media_environment_get_global();
        rtp_context *rtp = rtp_context_create(environment->provider, environment->default_clock, "default rtp context");
        // g_default holds whatever the environment's install call returns, and that is what every
        // caller gets.
        g_default = media_environment_install_rtp_context(rtp);
        g_defaultState.store(kReady, std::memory_order_release);
    } else {
        while (g_defaultState.load(std::memory_order_acquire) != kReady)
            wq_sleep(1);
    }
    wq_media_assert(g_default != nullptr, "default_rtp_context!=0");
    return g_default;
}

media_clock *rtp_context_get_clock(rtp_context *rtp) { return rtp->clock; }
uint64_t rtp_context_time_90khz(rtp_context *rtp) { return media_clock_get_90khz(rtp->clock); }
uint64_t rtp_context_time_us(rtp_context *rtp) { return media_clock_get_us(rtp->clock); }
uint64_t rtp_context_time_ms(rtp_context *rtp) { return media_clock_get_ms(rtp->clock); }

// Either pointer may be null to skip that count; peak is the highest in-use count that any
// allocation has seen.
void rtp_context_get_packet_counts(rtp_context *rtp, uint64_t *in_use, uint64_t *peak)
{
    if (in_use != nullptr)
        *in_use = rtp->packets_in_use.load();
    if (peak != nullptr)
        *peak = rtp->peak_packets_in_use.load();
}

void rtp_context_graph_stats(rtp_context *rtp) { media_block_allocator_periodic(rtp->allocator); }
