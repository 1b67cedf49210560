#pragma once

#include "platform/threads/platform_error.h"

// Unnamed recursive native mutex. The owning thread may lock it again; it is
// free once every lock has been released. Releasing it from a thread that
// does not own it is refused with PLATFORM_ERROR_NOT_OWNER.
struct PlatformMutex;

// A new mutex, not owned; null on failure. Any thread.
PlatformMutex *platform_mutex_create();

// Closes the mutex; PLATFORM_ERROR_NONE, or PLATFORM_ERROR_INVALID_HANDLE for
// a null or destroyed handle. The mutex must not be owned or waited on.
PlatformError platform_mutex_destroy(PlatformMutex *mutex);

// Waits for the mutex without time-out. PLATFORM_WAIT_SIGNALLED when owned,
// PLATFORM_WAIT_FAILED with *error set otherwise.
PlatformWaitResult platform_mutex_lock(PlatformMutex *mutex, PlatformError *error);

// Takes the mutex only when that needs no waiting: PLATFORM_WAIT_SIGNALLED
// when owned, PLATFORM_WAIT_TIMED_OUT when another thread owns it,
// PLATFORM_WAIT_FAILED with *error set for a bad handle.
PlatformWaitResult platform_mutex_trylock(PlatformMutex *mutex, PlatformError *error);

// Releases one lock of the calling thread; PLATFORM_ERROR_NONE,
// PLATFORM_ERROR_NOT_OWNER or PLATFORM_ERROR_INVALID_HANDLE.
PlatformError platform_mutex_unlock(PlatformMutex *mutex);
