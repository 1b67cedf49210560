#pragma once

#include <cstddef>

// Asks whether memory of this process can be read without faulting, for code
// that prints structures it cannot trust (the crash-time trace dump). The
// probe copies through the kernel, so an unmapped or unreadable range is
// reported as such instead of raising a signal; it is safe to call from a
// signal handler.

// True when every byte of [address, address + length) is readable right now.
// A null address is never readable; a length of 0 probes nothing and is
// readable unless the address is null. The answer can change the moment it
// is given (another thread may unmap the range). Any thread.
bool platform_memory_probe_readable(const void *address, size_t length);

// How the probe reads. AUTOMATIC copies through process_vm_readv and falls
// back to PIPE for good when the system refuses that call; PIPE writes each
// probed byte into a private pipe, which fails with EFAULT on a bad address.
enum PlatformMemoryProbeMethod {
    PLATFORM_MEMORY_PROBE_AUTOMATIC = 0,
    PLATFORM_MEMORY_PROBE_PIPE = 1,
};

// Chooses the method (AUTOMATIC at start); for tests of the fallback. Any
// thread, before probes run.
void platform_memory_probe_set_method(PlatformMemoryProbeMethod method);
