#include "platform/memory_probe/memory_probe.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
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

std::atomic<int> g_method{PLATFORM_MEMORY_PROBE_AUTOMATIC};

// The pipe of the fallback probe: created once, never closed.
enum PipeState { kPipeNone = 0, kPipeCreating = 1, kPipeReady = 2, kPipeFailed = 3 };
std::atomic<int> g_pipeState{kPipeNone};
int g_pipe[2] = {-1, -1};

bool pipeReady()
{
    int state = g_pipeState.load(std::memory_order_acquire);
    if (state == kPipeNone) {
        int expected = kPipeNone;
        if (g_pipeState.compare_exchange_strong(expected, kPipeCreating, std::memory_order_acq_rel)) {
            const bool made = pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) == 0;
            g_pipeState.store(made ? kPipeReady : kPipeFailed, std::memory_order_release);
        }
    }
    // Only async-signal-safe waiting here: the creator needs one system call.
    while ((state = g_pipeState.load(std::memory_order_acquire)) == kPipeCreating) {
    }
    return state == kPipeReady;
}

void drainPipe()
{
    char sink[256];
    while (read(g_pipe[0], sink, sizeof sink) > 0) {
    }
}

// The kernel copies from user memory on write(2) and fails with EFAULT
// instead of raising a signal, so a one-byte write probes one address.
bool readableThroughPipe(uintptr_t address)
{
    if (!pipeReady())
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        ssize_t wrote;
        do {
            wrote = write(g_pipe[1], reinterpret_cast<const void *>(address), 1);
        } while (wrote < 0 && errno == EINTR);
        if (wrote == 1) {
            drainPipe();
            return true;
        }
        if (wrote < 0 && errno == EAGAIN) {
            drainPipe(); // full from concurrent probes: empty it and retry once
            continue;
        }
        return false;
    }
    return false;
}

bool batchThroughPipe(const uintptr_t *addresses, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (!readableThroughPipe(addresses[i]))
            return false;
    return true;
}

// Reads one byte from each address of the batch; true when all arrived.
bool readBatch(const uintptr_t *addresses, size_t count)
{
    if (g_method.load(std::memory_order_relaxed) == PLATFORM_MEMORY_PROBE_PIPE)
        return batchThroughPipe(addresses, count);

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
    if (got < 0 && (errno == ENOSYS || errno == EPERM)) {
        // Filtered out (a seccomp profile) or not built into the kernel:
        // use the pipe from now on.
        g_method.store(PLATFORM_MEMORY_PROBE_PIPE, std::memory_order_relaxed);
        return batchThroughPipe(addresses, count);
    }
    // A partial read stops at the first faulting iovec.
    return got == static_cast<ssize_t>(count);
}

} // namespace

void platform_memory_probe_set_method(PlatformMemoryProbeMethod method)
{
    g_method.store(method, std::memory_order_relaxed);
}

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
