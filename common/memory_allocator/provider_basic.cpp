/*
 * Hands out blocks straight from the C heap at a fixed power-of-two alignment. Under one native
 * mutex it counts allocations and static allocations with their bytes, and releases by count only.
 * The provider object itself comes from the same aligned heap helper, so destroy() returns it with
 * std::free and leaves the counters untouched.
 */
#include "common/memory_allocator/provider_basic.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

const char kProviderName[] = "basic";

bool isPowerOfTwo(uint32_t value)
{
    // Example: 16 & 15 is 0, so 16 passes; 24 & 23 is 16, so 24 fails; 0 is excluded explicitly
    // because 0 & (0 - 1) is also 0.
    return value != 0 && (value & (value - 1)) == 0;
}

// posix_memalign needs a multiple of the pointer size; malloc already gives
// that much alignment.
void *alignedBlock(size_t size, uint32_t alignment)
{
    if (alignment <= alignof(std::max_align_t))
        return std::malloc(size ? size : 1);
    void *block = nullptr;
    if (posix_memalign(&block, alignment, size ? size : 1) != 0)
        return nullptr;
    return block;
}

} // namespace

MemoryAllocatorProviderBasic *MemoryAllocatorProviderBasic::create(uint32_t alignment)
{
    if (!isPowerOfTwo(alignment))
        return nullptr;
    WqNativeMutex mutex = wq_native_mutex_create();
    if (!mutex)
        return nullptr;
    // The object needs at least its own alignment even when a smaller one is requested; for
    // instance, if the class needs 8, create(4) still places the object on 8 while its blocks use
    // 4.
    uint32_t objectAlignment = alignment > alignof(MemoryAllocatorProviderBasic)
                                   ? alignment
                                   : static_cast<uint32_t>(alignof(MemoryAllocatorProviderBasic));
    void *memory = alignedBlock(sizeof(MemoryAllocatorProviderBasic), objectAlignment);
    if (!memory) {
        wq_native_mutex_destroy(mutex);
        return nullptr;
    }
    return new (memory) MemoryAllocatorProviderBasic(alignment, mutex);
}

void MemoryAllocatorProviderBasic::destroy(MemoryAllocatorProviderBasic *provider)
{
    if (!provider)
        return;
    provider->~MemoryAllocatorProviderBasic();
    std::free(provider);
}

MemoryAllocatorProviderBasic::MemoryAllocatorProviderBasic(uint32_t alignment, WqNativeMutex mutex)
    : m_alignment(alignment), m_mutex(mutex)
{
    m_current.staticAllocations.valid = true;
    m_current.allocations.valid = true;
    // Released bytes are marked unknown because free() gets only a pointer, and this provider
    // keeps no record of block sizes.
    m_current.releases.valid = false;
    m_snapshot = m_current;
}

MemoryAllocatorProviderBasic::~MemoryAllocatorProviderBasic()
{
    wq_native_mutex_destroy(m_mutex);
}

void *MemoryAllocatorProviderBasic::allocateAligned(size_t size)
{
    return alignedBlock(size, m_alignment);
}

void *MemoryAllocatorProviderBasic::allocate(size_t size, const char *allocationName)
{
    void *block = allocateAligned(size);
    // Failed allocations are not counted.
    if (!block)
        return nullptr;
    wq_native_mutex_lock(m_mutex);
    m_current.allocations.count++;
    m_current.allocations.bytes += size;
    wq_native_mutex_unlock(m_mutex);
    return block;
}

void MemoryAllocatorProviderBasic::free(void *pointer)
{
    if (!pointer)
        return;
    wq_native_mutex_lock(m_mutex);
    m_current.releases.count++;
    wq_native_mutex_unlock(m_mutex);
    std::free(pointer);
}

void *MemoryAllocatorProviderBasic::allocateStatic(size_t size, const char *allocationName)
{
    wq_native_mutex_lock(m_mutex);
    m_current.staticAllocations.count++;
    m_current.staticAllocations.bytes += size;
    wq_native_mutex_unlock(m_mutex);
    // Static blocks take the same aligned heap path as ordinary ones and are only counted apart.
    return allocateAligned(size);
}

uint32_t MemoryAllocatorProviderBasic::getAlignment()
{
    return m_alignment;
}

bool MemoryAllocatorProviderBasic::getStatistics(MemoryAllocatorStatistics *current,
                                                 MemoryAllocatorStatistics *snapshot)
{
    wq_native_mutex_lock(m_mutex);
    if (current)
        *current = m_current;
    if (snapshot)
        *snapshot = m_snapshot;
    wq_native_mutex_unlock(m_mutex);
    return true;
}

void MemoryAllocatorProviderBasic::dump()
{
    MemoryAllocatorStatistics current;
    getStatistics(&current, nullptr);
    wq_printf("Basic memory allocator:\n");
    wq_printf("  num allocations / releases = %u / %u\n", static_cast<uint32_t>(current.allocations.count),
                static_cast<uint32_t>(current.releases.count));
}

const char *MemoryAllocatorProviderBasic::getName()
{
    return kProviderName;
}

void MemoryAllocatorProviderBasic::snapshot()
{
    wq_native_mutex_lock(m_mutex);
    m_snapshot = m_current;
    wq_native_mutex_unlock(m_mutex);
}
