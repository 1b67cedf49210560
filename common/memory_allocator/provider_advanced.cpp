/*
 * Wraps a Basic provider so that every ordinary block carries a guard header and trailer, and
 * counts allocations, releases and static allocations with their bytes. allocate() writes the
 * guards around the caller's payload, and free() checks both before returning the whole block to
 * the Basic provider; both update m_current under the provider's own mutex. snapshot() copies
 * m_current into m_snapshot, and getStatistics() returns both so that callers can compare against
 * the last snapshot.
 */
#include "common/memory_allocator/provider_advanced.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"

namespace {

const char kObjectName[] = "MemoryAllocatorProviderAdvanced";
constexpr size_t kSizeOffset = 4;
constexpr size_t kUnusedOffset = 8;
constexpr size_t kUnusedBytes = 8;
// The largest payload whose size, once the guard bytes are added, still fits in 32 bits;
// allocate() checks against this bound.
constexpr size_t kMaximumPayload = UINT32_MAX - MemoryAllocatorProviderAdvanced::GUARD_BYTES;

// The trailer is not aligned, so all guard words go through memcpy.
uint32_t readWord(const unsigned char *at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void writeWord(unsigned char *at, uint32_t value)
{
    std::memcpy(at, &value, sizeof(value));
}

} // namespace

MemoryAllocatorProviderAdvanced *MemoryAllocatorProviderAdvanced::create(MemoryAllocatorProviderBasic *basic,
                                                                         const char *name)
{
    if (!basic)
        return nullptr;
    // The mutex is made before the memory and destroyed again if the memory fails, so a failed
    // create leaves nothing behind.
    WqNativeMutex mutex = wq_native_mutex_create();
    if (!mutex)
        return nullptr;
    void *memory = basic->allocate(sizeof(MemoryAllocatorProviderAdvanced), kObjectName);
    if (!memory) {
        wq_native_mutex_destroy(mutex);
        return nullptr;
    }
    return new (memory) MemoryAllocatorProviderAdvanced(basic, name, mutex);
}

void MemoryAllocatorProviderAdvanced::destroy(MemoryAllocatorProviderAdvanced *provider)
{
    if (!provider)
        return;
    // The Basic pointer is read before the destructor runs, because the object cannot be touched
    // afterwards, and the memory goes back to the Basic provider it came from.
    MemoryAllocatorProviderBasic *basic = provider->m_basic;
    provider->~MemoryAllocatorProviderAdvanced();
    basic->free(provider);
}

MemoryAllocatorProviderAdvanced::MemoryAllocatorProviderAdvanced(MemoryAllocatorProviderBasic *basic,
                                                                 const char *name, WqNativeMutex mutex)
    : m_name(name), m_basic(basic), m_mutex(mutex)
{
    // All three counters are valid here, unlike in the Basic provider, because free() reads each
    // block's size from its header and can therefore count released bytes.
    m_current.staticAllocations.valid = true;
    m_current.allocations.valid = true;
    m_current.releases.valid = true;
    m_snapshot = m_current;
}

MemoryAllocatorProviderAdvanced::~MemoryAllocatorProviderAdvanced()
{
    wq_native_mutex_destroy(m_mutex);
}

void *MemoryAllocatorProviderAdvanced::allocate(size_t size, const char *allocationName)
{
    // The header holds the size in 32 bits; a larger request would be
    // recorded wrongly and make the trailer check read the wrong place.
    if (size > kMaximumPayload)
        return nullptr;
    // Example: a 100-byte request takes a 120-byte Basic block; the header fills bytes 0 to 15,
    // the payload bytes 16 to 115 and the trailer bytes 116 to 119, and the caller gets block +
    // 16.
    unsigned char *block = static_cast<unsigned char *>(m_basic->allocate(size + GUARD_BYTES, allocationName));
    if (!block)
        return nullptr;
    writeWord(block, HEADER_SIGNATURE);
    writeWord(block + kSizeOffset, static_cast<uint32_t>(size));
    std::memset(block + kUnusedOffset, 0, kUnusedBytes);
    writeWord(block + HEADER_BYTES + size, TRAILER_SIGNATURE);
    // The guards are written outside the lock because the block is not yet shared; only the
    // counters need the mutex.
    wq_native_mutex_lock(m_mutex);
    m_current.allocations.count++;
    m_current.allocations.bytes += size;
    wq_native_mutex_unlock(m_mutex);
    return block + HEADER_BYTES;
}

void MemoryAllocatorProviderAdvanced::free(void *pointer)
{
    if (!pointer)
        return;
    unsigned char *payload = static_cast<unsigned char *>(pointer);
    unsigned char *block = payload - HEADER_BYTES;
    // The header is checked first because the size it holds is what locates the trailer; a block
    // that fails either check is neither freed nor counted.
    if (readWord(block) != HEADER_SIGNATURE) {
        wq_fprintf(stderr, "error: attempting to free %p with invalid header signature (\"%s\" allocator)\n",
                     pointer, m_name);
        std::fflush(stderr);
        WQ_ASSERT_TEXT(false, "header->signature == HEADER_SIGNATURE");
        return;
    }
    uint32_t size = readWord(block + kSizeOffset);
    if (readWord(payload + size) != TRAILER_SIGNATURE) {
        wq_fprintf(stderr, "error: attempting to free %p with invalid trailer signature\n", pointer);
        std::fflush(stderr);
        WQ_ASSERT_TEXT(false, "trailer->signature == TRAILER_SIGNATURE");
        return;
    }
    // Both guards are marked as released before the block is freed, so a second free of the same
    // pointer, while the memory has not been reused, fails the header check.
    writeWord(block, HEADER_SIGNATURE_RELEASED);
    writeWord(payload + size, TRAILER_SIGNATURE_RELEASED);
    m_basic->free(block);
    wq_native_mutex_lock(m_mutex);
    m_current.releases.count++;
    m_current.releases.bytes += size;
    wq_native_mutex_unlock(m_mutex);
}

void *MemoryAllocatorProviderAdvanced::allocateStatic(size_t size, const char *allocationName)
{
    void *block = m_basic->allocateStatic(size, allocationName);
    wq_native_mutex_lock(m_mutex);
    m_current.staticAllocations.count++;
    m_current.staticAllocations.bytes += size;
    wq_native_mutex_unlock(m_mutex);
    return block;
}

uint32_t MemoryAllocatorProviderAdvanced::getAlignment()
{
    return m_basic->getAlignment();
}

bool MemoryAllocatorProviderAdvanced::getStatistics(MemoryAllocatorStatistics *current,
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

void MemoryAllocatorProviderAdvanced::dump()
{
    // getStatistics copies the counters under the mutex, and this prints the copy, so the lock is
    // not held while printing.
    MemoryAllocatorStatistics s;
    getStatistics(&s, nullptr);
    wq_printf("\"%s\" memory allocator:\n", m_name);
    wq_printf("  num allocations / releases = %u / %u\n", static_cast<uint32_t>(s.allocations.count),
                static_cast<uint32_t>(s.releases.count));
    wq_printf("  num bytes allocated / released = %u / %u\n", static_cast<uint32_t>(s.allocations.bytes),
                static_cast<uint32_t>(s.releases.bytes));
    wq_printf("  num static allocations / static bytes allocated = %u / %u\n",
                static_cast<uint32_t>(s.staticAllocations.count), static_cast<uint32_t>(s.staticAllocations.bytes));
}

const char *MemoryAllocatorProviderAdvanced::getName()
{
    return m_name;
}

void MemoryAllocatorProviderAdvanced::snapshot()
{
    wq_native_mutex_lock(m_mutex);
    m_snapshot = m_current;
    wq_native_mutex_unlock(m_mutex);
}
