#pragma once

#include "common/memory_allocator/memory_allocator.h"

// The environment allocator used when start-up installs none: allocate and
// allocateStatic both take the C heap, alignment 1, no statistics.
class WqEnvironmentMemoryAllocator : public MemoryAllocator {
public:
    void *allocate(size_t size, const char *allocationName) override;
    void free(void *pointer) override;
    void *allocateStatic(size_t size, const char *allocationName) override;
    uint32_t getAlignment() override;
};
