#pragma once

#include <cstdint>

// Error codes reported by the thread stand-in layer. The numbers follow the
// codes the environment layer's diagnostics print ("0x6 != err", "0x120 !=
// err"), so a report reads the same whatever backs the primitive.
enum PlatformError : uint32_t {
    PLATFORM_ERROR_NONE = 0x0,
    PLATFORM_ERROR_INVALID_HANDLE = 0x6,   // null, destroyed or foreign handle
    PLATFORM_ERROR_OUT_OF_MEMORY = 0x8,
    PLATFORM_ERROR_TOO_MANY_POSTS = 0x12A, // semaphore already at its maximum
    PLATFORM_ERROR_NOT_OWNER = 0x120,      // mutex released by a non-owner
    PLATFORM_ERROR_SYSTEM = 0x1F,          // the POSIX call failed otherwise
};

// Outcome of a wait on a mutex, event or semaphore.
enum PlatformWaitResult {
    PLATFORM_WAIT_SIGNALLED = 0,
    PLATFORM_WAIT_TIMED_OUT = 1,
    PLATFORM_WAIT_ABANDONED = 2, // the owner ended while holding it
    PLATFORM_WAIT_FAILED = 3,    // see the error out-parameter
};

// Time-out value meaning "wait for ever".
constexpr uint32_t PLATFORM_WAIT_INFINITE_MS = 0xFFFFFFFFu;
