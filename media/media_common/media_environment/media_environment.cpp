/*
 * Holds the one global environment in a static struct that is built once through a not-built,
 * building, ready state; threads that arrive while it is being built poll every millisecond. The
 * build either copies an environment handed in with media_environment_set or creates the parts in
 * order. The RTP context and the audio-frame allocator live in their own atomics so they can be
 * installed once without a lock. Registered block allocators sit in a list under a lock and are
 * copied out before housekeeping or statistics run. Because the allocation functions go through
 * global(), the first allocation also builds everything.
 */
#include "media/media_common/media_environment/media_environment.h"

#include <atomic>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/memory_allocator/provider_advanced.h"
#include "common/memory_allocator/provider_basic.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

enum { kNotBuilt = 0, kBuilding = 1, kReady = 2 };

constexpr uint32_t kProviderAlignment = 16;
constexpr int kDefaultBlocksPerSuperblock = 4;

std::atomic<int> g_state{kNotBuilt};
media_environment g_environment;
// Read only while building; the pointed-to struct is copied, not kept.
const media_environment *g_handedIn = nullptr;
WqNativeMutex g_lock = nullptr;
int g_registeredCount = 0;
media_block_allocator *g_registered[MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS];
std::atomic<rtp_context *> g_rtpContext{nullptr};
std::atomic<void *> g_audioframeAllocator{nullptr};

// The order matters: the basic provider feeds the advanced one, which multithreading setup and the
// default block allocator use, and the clock is made from that block allocator. A handed-in
// environment keeps its own cpu_info and its rtp and audioframe fields seed the atomics. The list
// lock is created last.
void build(int clock_speed)
{
    if (g_handedIn != nullptr) {
        g_environment = *g_handedIn;
    } else {
        wq_store_performance_frequency();
        MemoryAllocatorProvider::initialiseRegistry();
        MemoryAllocatorProviderBasic *basic = MemoryAllocatorProviderBasic::create(kProviderAlignment);
        wq_media_assert(basic != nullptr, "media environment: no basic provider");
        MemoryAllocatorProviderAdvanced *advanced =
            MemoryAllocatorProviderAdvanced::create(basic, "media allocator advanced");
        wq_media_assert(advanced != nullptr, "media environment: no advanced provider");
        g_environment.provider = advanced;
        wq_environment_initialise_multithreading(advanced);
        wq_environment_winsock_startup();
        wq_debugout_initialise();
        g_environment.default_block_allocator =
            media_block_allocator_create(advanced, "get_default_block_allocator", kDefaultBlocksPerSuperblock);
        g_environment.default_clock = media_clock_create(g_environment.default_block_allocator, clock_speed);
    }
    if (g_handedIn == nullptr)
        wq_cpu_info_get(&g_environment.cpu_info);
    g_rtpContext.store(g_environment.rtp);
    g_audioframeAllocator.store(g_environment.audioframe_allocator);
    g_lock = wq_native_mutex_create();
    wq_media_assert(g_lock != nullptr, "media environment: no lock");
}

// The first use through any getter builds with clock speed 0, which gives a real-time default
// clock.
media_environment *global()
{
    if (g_state.load(std::memory_order_acquire) != kReady)
        media_environment_initialise(0);
    return &g_environment;
}

} // namespace

void media_environment_initialise(int clock_speed)
{
    int expected = kNotBuilt;
    if (g_state.compare_exchange_strong(expected, kBuilding, std::memory_order_acq_rel)) {
        build(clock_speed);
        g_state.store(kReady, std::memory_order_release);
        return;
    }
    while (g_state.load(std::memory_order_acquire) != kReady)
        wq_sleep(1);
}

// g_handedIn is assigned before initialising, so the build copies it.
void media_environment_set(const media_environment *environment)
{
    wq_media_assert(g_state.load() == kNotBuilt, "media_environment_set after the environment was built");
    g_handedIn = environment;
    media_environment_initialise(0);
}

// Expects a valid pointer; a non-null *environment is left as it is.
void media_environment_get(media_environment **environment)
{
    if (*environment == nullptr)
        *environment = global();
}

media_environment *media_environment_get_global() { return global(); }
MemoryAllocatorProvider *media_environment_get_allocator_provider() { return global()->provider; }
media_block_allocator *media_environment_get_default_block_allocator()
{
    return global()->default_block_allocator;
}
media_clock *media_environment_get_default_clock() { return global()->default_clock; }

rtp_context *media_environment_get_rtp_context()
{
    // Called only so that the environment is built before the atomic is read.
    global();
    return g_rtpContext.load();
}

void *media_environment_get_audioframe_allocator()
{
    global();
    return g_audioframeAllocator.load();
}

rtp_context *media_environment_install_rtp_context(rtp_context *context)
{
    global();
    rtp_context *expected = nullptr;
    // A failed compare-exchange loads the current value into expected, so a later caller gets the
    // first installed value back and its own is ignored.
    if (g_rtpContext.compare_exchange_strong(expected, context))
        return context;
    return expected;
}

void *media_environment_install_audioframe_allocator(void *allocator)
{
    global();
    void *expected = nullptr;
    if (g_audioframeAllocator.compare_exchange_strong(expected, allocator))
        return allocator;
    return expected;
}

// Every registration goes into the one global list whatever environment is passed. Null only adds
// a readiness check, and before the environment is ready the call is dropped.
void media_environment_register_block_allocator(media_environment *environment, media_block_allocator *allocator)
{
    if (environment == nullptr) {
        if (g_state.load(std::memory_order_acquire) != kReady)
            return;
        environment = &g_environment;
    }
    wq_native_mutex_lock(g_lock);
    wq_media_assert(g_registeredCount < MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS,
                    "env->num_registered_block_allocators<MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS");
    g_registered[g_registeredCount++] = allocator;
    wq_native_mutex_unlock(g_lock);
}

// Takes a snapshot under the lock so that periodic and statistics calls run outside it. Entries
// are never removed, so the copied pointers stay in the list.
static int copy_registered(media_block_allocator **out)
{
    wq_native_mutex_lock(g_lock);
    const int n = g_registeredCount;
    memcpy(out, g_registered, sizeof(g_registered[0]) * static_cast<size_t>(n));
    wq_native_mutex_unlock(g_lock);
    return n;
}

void media_environment_periodic(media_environment *environment)
{
    if (environment == nullptr)
        return;
    media_block_allocator *list[MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS];
    const int n = copy_registered(list);
    if (environment->default_block_allocator != nullptr)
        media_block_allocator_periodic(environment->default_block_allocator);
    for (int i = 0; i < n; i++)
        media_block_allocator_periodic(list[i]);
}

size_t media_environment_print_allocators(media_environment *environment, char *buffer, size_t size)
{
    if (environment == nullptr || buffer == nullptr || size == 0)
        return 0;
    size_t used = 0;
    auto append = [&](uint32_t length) { used += length < size - used ? length : size - used - 1; };
    buffer[0] = '\0';
    MemoryAllocatorStatistics current;
    if (environment->provider != nullptr && environment->provider->getStatistics(&current, nullptr)) {
        append(wq_snprintf(buffer + used, size - used, "MA DYN %L64u,%L64u,%L64u,%L64u\n",
                           current.allocations.bytes - current.releases.bytes, current.allocations.bytes,
                           current.allocations.count - current.releases.count, current.allocations.count));
        append(wq_snprintf(buffer + used, size - used, "MA STA %L64u\n", current.staticAllocations.bytes));
    }
    media_block_allocator *list[MEDIA_ENVIRONMENT_MAX_REGISTERED_BLOCK_ALLOCATORS];
    const int n = copy_registered(list);
    for (int i = 0; i < n; i++) {
        media_block_allocator_stats s;
        media_block_allocator_get_stats(list[i], &s);
        // Integer percentage of superblock bytes in use, 100 when there are none; for example 3000
        // of 8192 bytes gives 36.
        const uint32_t use_percent =
            s.superblock_bytes == 0 ? 100 : static_cast<uint32_t>(s.bytes_in_use * 100 / s.superblock_bytes);
        append(wq_snprintf(buffer + used, size - used,
                           "[%s] SB C=%L64u M=%L64u A=%u TA=%L64u IN C=%L64u A=%u TA=%L64u E=%u\n",
                           media_block_allocator_get_name(list[i]), s.superblock_bytes, s.peak_superblock_bytes,
                           s.superblocks, s.superblocks_created, s.bytes_in_use, s.blocks_in_use, s.allocations,
                           use_percent));
    }
    return used;
}

void *wq_calloc(size_t size, const char *name)
{
    // A null result is fatal; the memory is zeroed only after that check.
    void *p = global()->provider->allocate(size, name);
    wq_media_assert(p != nullptr, "p!=0");
    memset(p, 0, size);
    return p;
}

void *wq_malloc(size_t size, const char *name) { return global()->provider->allocate(size, name); }

void wq_free(void *pointer)
{
    // Freed through the global environment's provider, whatever allocated the block.
    if (pointer != nullptr)
        global()->provider->free(pointer);
}
