#pragma once

#include <cstddef>
#include <cstdint>

// One counter of a provider's statistics.
struct MemoryAllocatorStatisticsEntry {
    uint64_t count = 0;
    uint64_t bytes = 0;
    bool valid = false; // false when the provider cannot know the byte total
};

// A provider's counters: memory kept until exit, ordinary allocations and
// releases.
struct MemoryAllocatorStatistics {
    MemoryAllocatorStatisticsEntry staticAllocations;
    MemoryAllocatorStatisticsEntry allocations;
    MemoryAllocatorStatisticsEntry releases;
};

// A named allocator. Every allocation passes a short allocation name (such
// as "WqMutex") for the record; providers do not store it. All operations
// may be called from any thread.
class MemoryAllocator {
public:
    virtual ~MemoryAllocator() = default;

    // A block of at least size bytes aligned to getAlignment(), or null.
    // The caller owns it until it passes it to free().
    virtual void *allocate(size_t size, const char *allocationName) = 0;

    // Returns a block from allocate() of this allocator. Null is ignored.
    virtual void free(void *pointer) = 0;

    // A block for memory kept until exit, counted apart; never freed.
    virtual void *allocateStatic(size_t size, const char *allocationName) = 0;

    // Alignment in bytes of the blocks returned.
    virtual uint32_t getAlignment() = 0;

    // Copies the current and the snapshot counters into whichever of the two
    // is not null. The base has no counters and returns false.
    virtual bool getStatistics(MemoryAllocatorStatistics *current, MemoryAllocatorStatistics *snapshot)
    {
        return false;
    }
};
