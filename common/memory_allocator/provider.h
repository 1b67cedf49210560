#pragma once

#include "common/data_structures/linked_list.h"
#include "common/memory_allocator/memory_allocator.h"

// A named allocator with counters. Every provider registers itself in a
// process-wide registry on construction and leaves it on destruction, so
// that the counters of all of them can be dumped or compared together.
class MemoryAllocatorProvider : public MemoryAllocator {
public:
    // Creates the registry's mutex. Called at the very start of the program,
    // before any provider exists; the registry also makes it on first use.
    static void initialiseRegistry();

    // Called for every registered provider whose getStatistics() succeeds,
    // with the registry mutex held (the callback must not create or destroy
    // providers).
    typedef void (*StatisticsCallback)(void *user, const char *name,
                                       const MemoryAllocatorStatistics *current,
                                       const MemoryAllocatorStatistics *snapshot);
    static void enumerateStatistics(StatisticsCallback callback, void *user);

    // snapshot() / dump() of every registered provider, under the registry
    // mutex.
    static void snapshotAll();
    static void dumpAll();

    // Prints the counters on standard output; the base prints nothing.
    virtual void dump() {}
    // The provider's name; the base answers "unnamed".
    virtual const char *getName() { return "unnamed"; }
    // Copies the current counters into the snapshot; the base does nothing.
    virtual void snapshot() {}

protected:
    MemoryAllocatorProvider();
    ~MemoryAllocatorProvider() override;

private:
    MemoryAllocatorProvider(const MemoryAllocatorProvider &) = delete;
    MemoryAllocatorProvider &operator=(const MemoryAllocatorProvider &) = delete;

    LinkedListLink m_registryLink;
};
