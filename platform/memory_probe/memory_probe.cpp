#include "platform/memory_probe/memory_probe.h"

#include <cerrno>
#include <cstdint>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Every page of the range is touched by reading one byte from it; the
// kernel checks a whole page at a time, so one byte per page proves the page.
constexpr size_t kProbeBatchPages = 64;    // remote iovecs per system call
constexpr uintptr_t kFallbackPageBytes = 4096;

uintptr_t pageBytes()
{
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<uintptr_t>(size) : kFallbackPageBytes;
}

// Reads one byte from each address of the batch; true when all arrived.
bool readBatch(const uintptr_t *addresses, size_t count)
{
    char sink[kProbeBatchPages];
    struct iovec local[kProbeBatchPages];
    struct iovec remote[kProbeBatchPages];
    for (size_t i = 0; i < count; ++i) {
        local[i].iov_base = &sink[i];
        local[i].iov_len = 1;
        remote[i].iov_base = reinterpret_cast<void *>(addresses[i]);
        remote[i].iov_len = 1;
    }
    ssize_t got;
    do {
        got = process_vm_readv(getpid(), local, count, remote, count, 0);
    } while (got < 0 && errno == EINTR);
    // A partial read stops at the first faulting iovec.
    return got == static_cast<ssize_t>(count);
}

} // namespace

bool platform_memory_probe_readable(const void *address, size_t length)
{
    if (address == nullptr)
        return false;
    if (length == 0)
        return true;
    const uintptr_t start = reinterpret_cast<uintptr_t>(address);
    if (length - 1 > UINTPTR_MAX - start)
        return false; // the range wraps around the address space
    const uintptr_t last = start + (length - 1);
    const uintptr_t page = pageBytes();

    uintptr_t batch[kProbeBatchPages];
    size_t count = 0;
    auto probe = [&](uintptr_t at) {
        batch[count++] = at;
        if (count < kProbeBatchPages)
            return true;
        count = 0;
        return readBatch(batch, kProbeBatchPages);
    };
    // The first byte, the first byte of every following page, and the last
    // byte (which may share a page with an earlier probe; harmless).
    if (!probe(start))
        return false;
    const uintptr_t firstFullPage = (start & ~(page - 1)) + page;
    if (firstFullPage > start) { // no wrap past the top of the address space
        for (uintptr_t p = firstFullPage; p <= last; p += page) {
            if (!probe(p))
                return false;
            if (p > UINTPTR_MAX - page)
                break;
        }
    }
    if (!probe(last))
        return false;
    return count == 0 || readBatch(batch, count);
}
