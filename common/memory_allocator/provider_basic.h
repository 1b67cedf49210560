#pragma once

#include "common/memory_allocator/provider.h"
#include "common/wq_environment/wq_environment.h"

// Aligned blocks from the C library, counted. The release entry of its
// statistics counts releases but is not valid: a Basic provider does not know
// the size of a released block. Name "basic". Any thread.
class MemoryAllocatorProviderBasic : public MemoryAllocatorProvider {
public:
    // A new provider whose blocks are aligned to alignment bytes (a power of
    // two); null when memory or its mutex cannot be had or the alignment is
    // not a power of two. The caller owns it; release it with destroy().
    static MemoryAllocatorProviderBasic *create(uint32_t alignment);

    // Destroys a provider from create(); every block must have been freed.
    // Null is ignored.
    static void destroy(MemoryAllocatorProviderBasic *provider);

    void *allocate(size_t size, const char *allocationName) override;
    void free(void *pointer) override;
    void *allocateStatic(size_t size, const char *allocationName) override;
    uint32_t getAlignment() override;
    bool getStatistics(MemoryAllocatorStatistics *current, MemoryAllocatorStatistics *snapshot) override;

    // "Basic memory allocator:\n" and "  num allocations / releases = %u / %u\n".
    void dump() override;
    const char *getName() override;
    void snapshot() override;

private:
    MemoryAllocatorProviderBasic(uint32_t alignment, WqNativeMutex mutex);
    ~MemoryAllocatorProviderBasic() override;

    void *allocateAligned(size_t size);

    uint32_t m_alignment;
    WqNativeMutex m_mutex;
    MemoryAllocatorStatistics m_current;
    MemoryAllocatorStatistics m_snapshot;
};
