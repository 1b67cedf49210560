/*
 * Forwards allocate and allocateStatic to malloc, ignoring the allocation name, and free to free;
 * the alignment it reports is 1.
 */
#include "common/wq_environment/memory_allocator.h"

#include <cstdlib>

void *WqEnvironmentMemoryAllocator::allocate(size_t size, const char *allocationName)
{
    return std::malloc(size);
}

void WqEnvironmentMemoryAllocator::free(void *pointer)
{
    std::free(pointer);
}

void *WqEnvironmentMemoryAllocator::allocateStatic(size_t size, const char *allocationName)
{
    return std::malloc(size);
}

uint32_t WqEnvironmentMemoryAllocator::getAlignment()
{
    return 1;
}
