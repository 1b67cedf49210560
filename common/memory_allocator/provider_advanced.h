#pragma once

#include "common/memory_allocator/provider_basic.h"

// A named provider on a Basic provider that frames every block with a guard
// header and trailer, checked when the block is freed, and counts
// allocations, releases and their bytes. Any thread.
//
// Guarded block, one allocation of the Basic provider (little-endian):
//
//   offset     size  content
//   0          4     header signature 0x12436578 (0x77779999 once released)
//   4          4     payload size in bytes
//   8          8     unused (keeps the payload 16 bytes in)
//   16         size  payload: the pointer handed to the caller
//   16 + size  4     trailer signature 0x1a2b3c4d (0x3333bbbb once released),
//                    not aligned
//
// A free whose header or trailer does not carry the live signature (a double
// free, an overrun, a foreign pointer) is an assertion failure.
class MemoryAllocatorProviderAdvanced : public MemoryAllocatorProvider {
public:
    static constexpr uint32_t HEADER_SIGNATURE = 0x12436578u;
    static constexpr uint32_t HEADER_SIGNATURE_RELEASED = 0x77779999u;
    static constexpr uint32_t TRAILER_SIGNATURE = 0x1a2b3c4du;
    static constexpr uint32_t TRAILER_SIGNATURE_RELEASED = 0x3333bbbbu;
    static constexpr size_t HEADER_BYTES = 16;
    static constexpr size_t TRAILER_BYTES = 4;
    static constexpr size_t GUARD_BYTES = HEADER_BYTES + TRAILER_BYTES;

    // A new provider named name (not copied: pass a literal) allocating from
    // basic, which must outlive it; the object itself comes from basic as
    // "MemoryAllocatorProviderAdvanced". Null when memory or its mutex cannot
    // be had. Release it with destroy().
    static MemoryAllocatorProviderAdvanced *create(MemoryAllocatorProviderBasic *basic, const char *name);

    // Destroys a provider from create(), returning its memory to its Basic
    // provider. Null is ignored.
    static void destroy(MemoryAllocatorProviderAdvanced *provider);

    // Null also when size leaves no room for the guards in a 32-bit size.
    void *allocate(size_t size, const char *allocationName) override;
    void free(void *pointer) override;
    // Straight from the Basic provider, without guards; never freed.
    void *allocateStatic(size_t size, const char *allocationName) override;
    uint32_t getAlignment() override;
    bool getStatistics(MemoryAllocatorStatistics *current, MemoryAllocatorStatistics *snapshot) override;

    void dump() override;
    const char *getName() override;
    void snapshot() override;

private:
    MemoryAllocatorProviderAdvanced(MemoryAllocatorProviderBasic *basic, const char *name, WqNativeMutex mutex);
    ~MemoryAllocatorProviderAdvanced() override;

    const char *m_name;
    MemoryAllocatorProviderBasic *m_basic;
    WqNativeMutex m_mutex;
    MemoryAllocatorStatistics m_current;
    MemoryAllocatorStatistics m_snapshot;
};
