/*
 * Keeps a process-wide list of every live MemoryAllocatorProvider behind one native mutex, so that
 * statistics, snapshots and dumps can run across all of them. Constructors and destructors link
 * and unlink themselves under that mutex, and the static walkers hold it for the whole walk.
 */
#include "common/memory_allocator/provider.h"

#include <mutex>

#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/wq_environment.h"

namespace {

std::once_flag g_registryOnce;
WqNativeMutex g_registryMutex = nullptr;

// Made on first use: providers may be created by static initialisers of
// other files.
LinkedList &registry()
{
    static LinkedList list;
    return list;
}

WqNativeMutex registryMutex()
{
    // call_once creates the mutex exactly once, even when the first providers are built on several
    // threads at once; if creation fails, that is an assertion failure.
    std::call_once(g_registryOnce, [] {
        g_registryMutex = wq_native_mutex_create();
        WQ_ASSERT(g_registryMutex != nullptr);
    });
    return g_registryMutex;
}

// Calls visit(provider) for every registered provider, registry mutex held.
template <typename Visit> void forEachProvider(Visit visit)
{
    WqNativeMutex mutex = registryMutex();
    wq_native_mutex_lock(mutex);
    for (LinkedListLink *link = registry().getFirst(); link; link = link->getNext())
        visit(static_cast<MemoryAllocatorProvider *>(link->getOwner()));
    wq_native_mutex_unlock(mutex);
}

} // namespace

void MemoryAllocatorProvider::initialiseRegistry()
{
    registryMutex();
}

// The link's owner is this provider, which is what the static_cast of getOwner() in
// forEachProvider relies on.
MemoryAllocatorProvider::MemoryAllocatorProvider() : m_registryLink(this)
{
    WqNativeMutex mutex = registryMutex();
    wq_native_mutex_lock(mutex);
    m_registryLink.addAtEnd(&registry());
    wq_native_mutex_unlock(mutex);
}

MemoryAllocatorProvider::~MemoryAllocatorProvider()
{
    WqNativeMutex mutex = registryMutex();
    wq_native_mutex_lock(mutex);
    m_registryLink.remove();
    wq_native_mutex_unlock(mutex);
}

void MemoryAllocatorProvider::enumerateStatistics(StatisticsCallback callback, void *user)
{
    forEachProvider([&](MemoryAllocatorProvider *provider) {
        MemoryAllocatorStatistics current;
        MemoryAllocatorStatistics snapshot;
        // Providers whose getStatistics() returns false, such as the base class, are skipped.
        if (provider->getStatistics(&current, &snapshot))
            callback(user, provider->getName(), &current, &snapshot);
    });
}

void MemoryAllocatorProvider::snapshotAll()
{
    forEachProvider([](MemoryAllocatorProvider *provider) { provider->snapshot(); });
}

void MemoryAllocatorProvider::dumpAll()
{
    forEachProvider([](MemoryAllocatorProvider *provider) { provider->dump(); });
}
