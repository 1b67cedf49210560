#pragma once

// The environment layer: threads, native mutexes, events, semaphores, a
// broadcast condition, thread-local storage and atomics, on opaque handles.
// All functions may be called from any thread. A misuse that should never
// happen (a handle that is not valid, a mutex released by a thread that does
// not own it) is an assertion failure, not an error code.
//
// The clock lives in time.h and the named, tracked mutex in
// mutex.h; both are included here for convenience.

#include <cstdint>

#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_wait_object.h"

class MemoryAllocator;

// An unnamed recursive native mutex.
typedef PlatformMutex *WqNativeMutex;
// An auto-reset event and a counting semaphore share one handle type, so
// wq_wait() and wq_wait_timeout() take either.
typedef PlatformWaitObject *WqEvent;
typedef PlatformWaitObject *WqSemaphore;
typedef PlatformWaitObject *WqWaitHandle;
// A broadcast-only condition (see wq_condition_wait).
struct WqCondition;
typedef uint32_t WqThreadLocalStorageKey;
typedef void (*WqThreadFunction)(void *argument);

enum WqWaitResult {
    WqWaitResult_Signalled = 0,
    WqWaitResult_TimedOut = 1,
    WqWaitResult_Failed = 2,
};

// Wait for ever.
constexpr uint32_t WQ_WAIT_INFINITE = PLATFORM_WAIT_INFINITE_MS;
// Maximum count of semaphores made here (and of the condition's semaphore).
constexpr uint32_t WQ_SEMAPHORE_MAXIMUM_COUNT = 10000;

// --- set-up ---------------------------------------------------------------

// Installs the allocator through which this layer and the mutex tracking
// allocate their records (null: a WqEnvironmentMemoryAllocator on the C
// heap) and makes sure the environment mutex exists. The allocator must live
// until exit. A second call writes "ignoring multiple call to
// wq_environment_initialise_multithreading()\n" to standard error and changes
// nothing. Call once at start-up, before other threads exist.
void wq_environment_initialise_multithreading(MemoryAllocator *allocator);

// The environment allocator: the installed one, or the C-heap allocator
// before wq_environment_initialise_multithreading(). Never null.
MemoryAllocator *wq_environment_get_allocator();

// The process-wide native mutex that guards the mutex tracking. Created on
// first use if start-up has not made it yet. Never null.
WqNativeMutex wq_environment_get_mutex();

// Prepares the process for socket use. Linux needs no sockets library; the
// counterpart of its start-up is to ignore SIGPIPE, so that a write to a
// closed connection fails with EPIPE as it does there instead of ending the
// process. Never fails.
void wq_environment_winsock_startup();

// --- threads --------------------------------------------------------------

// Starts a detached thread running function(argument); its context is
// allocated from the environment allocator as "ACTUAL_THREAD_CONTEXT" and
// freed by the thread when the function returns. True when the thread was
// started. Threads cannot be joined: wait on an event of your own.
bool wq_thread_start(WqThreadFunction function, void *argument);

// 32-bit identifier of the calling thread.
uint32_t wq_thread_get_id();

void wq_sleep(uint32_t milliseconds);

// Atomically adds addend (or ands mask) and returns the old value;
// sequentially consistent.
int32_t wq_atomic_add(int32_t *value, int32_t addend);
uint32_t wq_atomic_add(uint32_t *value, uint32_t addend);
int32_t wq_atomic_and(int32_t *value, int32_t mask);
uint32_t wq_atomic_and(uint32_t *value, uint32_t mask);

// Does nothing; called after stores as a barrier against compiler reordering.
void wq_nothing();

// --- native mutexes -------------------------------------------------------

// An unnamed, recursive mutex, not owned; null on failure.
WqNativeMutex wq_native_mutex_create();
// Closes it (it must not be held).
void wq_native_mutex_destroy(WqNativeMutex mutex);
// Waits without time-out.
void wq_native_mutex_lock(WqNativeMutex mutex);
// True when acquired without waiting.
bool wq_native_mutex_trylock(WqNativeMutex mutex);
// Releases one lock of the calling thread; a non-owner fails an assertion.
void wq_native_mutex_unlock(WqNativeMutex mutex);

// --- events and semaphores ------------------------------------------------

// An unnamed auto-reset event, not signalled; null on failure.
WqEvent wq_event_create();
void wq_event_destroy(WqEvent event);
// Signals it; the signal is kept until one wait takes it.
void wq_event_signal(WqEvent event);

// Releases the native mutex (held once by the caller), waits up to
// timeout_ms on the event or semaphore, then locks the mutex again. Returns
// the outcome of the wait; the mutex is held again in every case.
WqWaitResult wq_event_wait_unlocked(WqWaitHandle handle, uint32_t timeout_ms, WqNativeMutex mutex);

// An unnamed semaphore with the initial count and maximum
// WQ_SEMAPHORE_MAXIMUM_COUNT; null on failure (also for an initial count
// above the maximum).
WqSemaphore wq_semaphore_create(uint32_t initial_count);
void wq_semaphore_destroy(WqSemaphore semaphore);
// Adds one to the count; false (count unchanged) at the maximum.
bool wq_semaphore_post(WqSemaphore semaphore);

// Waits on an event or semaphore without time-out.
void wq_wait(WqWaitHandle handle);
// Waits up to timeout_ms; the outcome.
WqWaitResult wq_wait_timeout(WqWaitHandle handle, uint32_t timeout_ms);

// --- broadcast condition --------------------------------------------------

// A new condition; null on failure.
WqCondition *wq_condition_create();
// Closes and frees it; no thread may be waiting.
void wq_condition_destroy(WqCondition *condition);
// Counts the caller as a waiter, releases the native mutex (held once),
// waits for the next broadcast and locks the mutex again. Waiters re-check
// their predicate after waking.
void wq_condition_wait(WqCondition *condition, WqNativeMutex mutex);
// Releases every waiter counted before the call; a waiter that counts itself
// later waits for the next broadcast.
void wq_condition_broadcast(WqCondition *condition);
// The number of counted waiters not yet released (for tests and dumps).
uint32_t wq_condition_get_waiter_count(WqCondition *condition);

// --- thread-local storage -------------------------------------------------

// A new key; no key left is an assertion failure.
WqThreadLocalStorageKey wq_thread_local_storage_create_key();
void wq_thread_local_storage_delete_key(WqThreadLocalStorageKey key);
// The calling thread's value (null when never set).
void *wq_thread_local_storage_get_value(WqThreadLocalStorageKey key);
// True on success.
bool wq_thread_local_storage_set_value(WqThreadLocalStorageKey key, void *value);

#include "common/wq_environment/time.h"
#include "common/wq_environment/mutex.h"
