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
