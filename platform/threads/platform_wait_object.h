#pragma once

#include <cstdint>

#include "platform/threads/platform_error.h"

// Waitable objects: auto-reset events and counting semaphores share one
// handle type, so a single wait function serves both.
//
// An auto-reset event holds at most one signal: a signal with no waiter is
// kept until the next wait, and a wait consumes it. A semaphore holds a count
// between 0 and its maximum; a wait takes one from it.
struct PlatformWaitObject;

// A new event, not signalled; null on failure. Any thread.
PlatformWaitObject *platform_event_create();

// A new semaphore with the initial count (at most maximum); null on failure
// or when the initial count exceeds the maximum. Any thread.
PlatformWaitObject *platform_semaphore_create(uint32_t initial_count, uint32_t maximum_count);

// Closes an event or semaphore. No thread may be waiting on it.
// PLATFORM_ERROR_NONE or PLATFORM_ERROR_INVALID_HANDLE.
PlatformError platform_wait_object_destroy(PlatformWaitObject *object);

// Signals an event (kept until one waiter takes it), or adds one to a
// semaphore's count (PLATFORM_ERROR_TOO_MANY_POSTS at the maximum, count
// unchanged). Any thread.
PlatformError platform_wait_object_signal(PlatformWaitObject *object);

// Waits up to timeout_ms (PLATFORM_WAIT_INFINITE_MS for ever; 0 only tests)
// for the object, measured on the monotonic clock. PLATFORM_WAIT_SIGNALLED
// when a signal or a count was taken, PLATFORM_WAIT_TIMED_OUT, or
// PLATFORM_WAIT_FAILED with *error set. Any thread.
PlatformWaitResult platform_wait_object_wait(PlatformWaitObject *object, uint32_t timeout_ms,
                                             PlatformError *error);
