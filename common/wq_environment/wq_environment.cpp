/*
 * Implements the environment layer over the platform primitives: detached threads whose heap
 * context the thread itself frees, native mutex, event and semaphore wrappers that turn unexpected
 * platform failures into assertions, a generation-counted broadcast condition, thread-local
 * storage and atomics. The allocator is installed once at start-up and read atomically; until then
 * every allocation goes to a C-heap allocator made on first use. The environment mutex is created
 * exactly once through std::call_once, whichever caller comes first.
 */
#include "common/wq_environment/wq_environment.h"

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/memory_allocator.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_tls.h"

namespace {

// Null until start-up installs an allocator; readers then fall back to heapAllocator, so nothing
// here is ever handed a null allocator.
std::atomic<MemoryAllocator *> g_allocator{nullptr};

// Made on first use, so that threads and mutexes created by static
// initialisers of other files find it constructed.
MemoryAllocator *heapAllocator()
{
    // A function-local static is constructed once, on the first call, even when several threads
    // make that call together.
    static WqEnvironmentMemoryAllocator allocator;
    return &allocator;
}
// Swapped with exchange so only the first call to the initialiser proceeds, even when two calls
// race.
std::atomic<bool> g_initialised{false};
std::once_flag g_mutexOnce;
// Written only inside call_once; readers go through wq_environment_get_mutex, which orders them
// after the write.
WqNativeMutex g_environmentMutex = nullptr;

const char kThreadContextName[] = "ACTUAL_THREAD_CONTEXT";
const char kConditionName[] = "WqCondition";

struct ThreadContext {
    WqThreadFunction function;
    void *argument;
};

// Runs on the new thread; the context is freed only after the function returns, so function and
// argument are read from it first.
void threadRoutine(void *raw)
{
    ThreadContext *context = static_cast<ThreadContext *>(raw);
    context->function(context->argument);
    wq_environment_get_allocator()->free(context);
}

// A wait that must succeed: abandoned and failed waits are program faults.
void waitOrAssert(WqWaitHandle handle)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    // An infinite wait can only end signalled, abandoned or failed; the first ends normally and
    // the other two stop the program.
    PlatformWaitResult ret = platform_wait_object_wait(handle, PLATFORM_WAIT_INFINITE_MS, &error);
    WQ_ASSERT_TEXT(ret != PLATFORM_WAIT_ABANDONED, "WAIT_ABANDONED != ret");
    if (ret == PLATFORM_WAIT_FAILED) {
        uint32_t err = error;
        wq_printf("WaitForSingleObject WAIT_FAILED 0x%x\n", err);
        std::fflush(stdout);
        // One code gets its own check so the report text tells it apart from any other failure,
        // which the next line catches.
        WQ_ASSERT(0x6 != err);
        WQ_ASSERT(0);
    }
}

// Abandoned and failed outcomes both map to WqWaitResult_Failed, so callers see three results
// only.
WqWaitResult toWaitResult(PlatformWaitResult ret)
{
    switch (ret) {
    case PLATFORM_WAIT_SIGNALLED:
        return WqWaitResult_Signalled;
    case PLATFORM_WAIT_TIMED_OUT:
        return WqWaitResult_TimedOut;
    default:
        return WqWaitResult_Failed;
    }
}

} // namespace

// A broadcast releases exactly the waiters counted before it: each waiter
// notes the broadcast generation it counted itself in and sleeps until the
// generation moves on. (Tokens of a semaphore could be taken by a waiter
// that counted itself after the broadcast, leaving an earlier one asleep.)
struct WqCondition {
    // Guards generation and the waiters' sleep; it is never held while the native mutex is being
    // locked.
    std::mutex lock;
    std::condition_variable wake;
    uint64_t generation; // broadcasts so far; under lock
    // Counted waiters not yet released; read without the lock for dumps.
    std::atomic<uint32_t> waiters;
};

void wq_environment_initialise_multithreading(MemoryAllocator *allocator)
{
    if (g_initialised.exchange(true)) {
        wq_fprintf(stderr, "ignoring multiple call to wq_environment_initialise_multithreading()\n");
        return;
    }
    g_allocator.store(allocator ? allocator : heapAllocator());
    // Creates the environment mutex now, before other threads exist, instead of on its first use.
    wq_environment_get_mutex();
}

MemoryAllocator *wq_environment_get_allocator()
{
    // The acquire load pairs with the store at start-up, so the allocator object is fully visible
    // once its pointer is.
    MemoryAllocator *allocator = g_allocator.load(std::memory_order_acquire);
    return allocator ? allocator : heapAllocator();
}

WqNativeMutex wq_environment_get_mutex()
{
    std::call_once(g_mutexOnce, [] {
        g_environmentMutex = wq_native_mutex_create();
        WQ_ASSERT(g_environmentMutex != nullptr);
    });
    return g_environmentMutex;
}

void wq_environment_winsock_startup()
{
    // The signal disposition is process-wide, so this covers sockets on every thread.
    signal(SIGPIPE, SIG_IGN);
}

bool wq_thread_start(WqThreadFunction function, void *argument)
{
    MemoryAllocator *allocator = wq_environment_get_allocator();
    ThreadContext *context =
        static_cast<ThreadContext *>(allocator->allocate(sizeof(ThreadContext), kThreadContextName));
    if (!context)
        return false;
    context->function = function;
    context->argument = argument;
    // If the thread never starts, no one else will free the context, so it is freed here; on
    // success the thread routine owns it.
    if (!platform_thread_start(threadRoutine, context)) {
        allocator->free(context);
        return false;
    }
    return true;
}

uint32_t wq_thread_get_id()
{
    return platform_thread_current_id();
}

void wq_sleep(uint32_t milliseconds)
{
    platform_thread_sleep_ms(milliseconds);
}

int32_t wq_atomic_add(int32_t *value, int32_t addend)
{
    // Returns the old value: with *value = 5 and addend 3 it returns 5 and leaves 8.
    return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}

uint32_t wq_atomic_add(uint32_t *value, uint32_t addend)
{
    return __atomic_fetch_add(value, addend, __ATOMIC_SEQ_CST);
}

int32_t wq_atomic_and(int32_t *value, int32_t mask)
{
    return __atomic_fetch_and(value, mask, __ATOMIC_SEQ_CST);
}

uint32_t wq_atomic_and(uint32_t *value, uint32_t mask)
{
    return __atomic_fetch_and(value, mask, __ATOMIC_SEQ_CST);
}

void wq_nothing()
{
    // An opaque call the compiler cannot move stores across.
    __asm__ __volatile__("" ::: "memory");
}

WqNativeMutex wq_native_mutex_create()
{
    return platform_mutex_create();
}

void wq_native_mutex_destroy(WqNativeMutex mutex)
{
    PlatformError err = platform_mutex_destroy(mutex);
    if (err != PLATFORM_ERROR_NONE) {
        wq_printf("CloseHandle err 0x%x\n", static_cast<unsigned>(err));
        std::fflush(stdout);
        WQ_ASSERT(0x6 != err);
        WQ_ASSERT(0);
    }
}

void wq_native_mutex_lock(WqNativeMutex mutex)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    PlatformWaitResult ret = platform_mutex_lock(mutex, &error);
    WQ_ASSERT_TEXT(ret != PLATFORM_WAIT_ABANDONED, "WAIT_ABANDONED != ret");
    if (ret == PLATFORM_WAIT_FAILED) {
        uint32_t err = error;
        wq_printf("WaitForSingleObject WAIT_FAILED 0x%x\n", err);
        std::fflush(stdout);
        WQ_ASSERT(0x6 != err);
        WQ_ASSERT(0);
    }
}

bool wq_native_mutex_trylock(WqNativeMutex mutex)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    PlatformWaitResult ret = platform_mutex_trylock(mutex, &error);
    if (ret == PLATFORM_WAIT_SIGNALLED)
        return true;
    if (ret == PLATFORM_WAIT_TIMED_OUT)
        return false;
    // Only signalled (acquired) and timed out (held elsewhere) are normal; anything else prints
    // and asserts, so the return below never runs.
    WQ_ASSERT_TEXT(ret != PLATFORM_WAIT_ABANDONED, "WAIT_ABANDONED != ret");
    wq_printf("WaitForSingleObject failed 0x%x 0x%x\n", static_cast<unsigned>(ret),
                static_cast<unsigned>(error));
    std::fflush(stdout);
    WQ_ASSERT(0);
    return false;
}

void wq_native_mutex_unlock(WqNativeMutex mutex)
{
    PlatformError err = platform_mutex_unlock(mutex);
    if (err != PLATFORM_ERROR_NONE) {
        wq_printf("ReleaseMutex err 0x%x\n", static_cast<unsigned>(err));
        std::fflush(stdout);
        WQ_ASSERT(0x6 != err);
        WQ_ASSERT(0x120 != err);
        WQ_ASSERT(0);
    }
}

WqEvent wq_event_create()
{
    return platform_event_create();
}

void wq_event_destroy(WqEvent event)
{
    // The destroy call sits inside the check, which release builds keep, so it always runs.
    WQ_ASSERT(platform_wait_object_destroy(event) == PLATFORM_ERROR_NONE);
}

void wq_event_signal(WqEvent event)
{
    WQ_ASSERT(platform_wait_object_signal(event) == PLATFORM_ERROR_NONE);
}

WqWaitResult wq_event_wait_unlocked(WqWaitHandle handle, uint32_t timeout_ms, WqNativeMutex mutex)
{
    // A signal given after the unlock and before the wait is not lost: events keep it and
    // semaphores keep the count. The mutex must be held exactly once, or the recursive lock is
    // still held during the wait.
    wq_native_mutex_unlock(mutex);
    WqWaitResult result = wq_wait_timeout(handle, timeout_ms);
    wq_native_mutex_lock(mutex);
    return result;
}

WqSemaphore wq_semaphore_create(uint32_t initial_count)
{
    return platform_semaphore_create(initial_count, WQ_SEMAPHORE_MAXIMUM_COUNT);
}

void wq_semaphore_destroy(WqSemaphore semaphore)
{
    WQ_ASSERT(platform_wait_object_destroy(semaphore) == PLATFORM_ERROR_NONE);
}

bool wq_semaphore_post(WqSemaphore semaphore)
{
    // Failure at the maximum count returns false; only one specific code is treated as a fault.
    PlatformError err = platform_wait_object_signal(semaphore);
    WQ_ASSERT(0x6 != err);
    return err == PLATFORM_ERROR_NONE;
}

void wq_wait(WqWaitHandle handle)
{
    waitOrAssert(handle);
}

WqWaitResult wq_wait_timeout(WqWaitHandle handle, uint32_t timeout_ms)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    // The platform error is dropped; abandoned and failed waits both come back as
    // WqWaitResult_Failed.
    return toWaitResult(platform_wait_object_wait(handle, timeout_ms, &error));
}

WqCondition *wq_condition_create()
{
    void *memory = wq_environment_get_allocator()->allocate(sizeof(WqCondition), kConditionName);
    if (!memory)
        return nullptr;
    // The memory is raw, so placement new builds the std members; wq_condition_destroy must run
    // the destructor before freeing it.
    WqCondition *condition = new (memory) WqCondition;
    condition->generation = 0;
    condition->waiters.store(0);
    return condition;
}

void wq_condition_destroy(WqCondition *condition)
{
    if (!condition)
        return;
    condition->~WqCondition();
    wq_environment_get_allocator()->free(condition);
}

void wq_condition_wait(WqCondition *condition, WqNativeMutex mutex)
{
    std::unique_lock<std::mutex> lock(condition->lock);
    // The waiter's release test is that generation has moved past this snapshot; a spurious
    // wake-up finds it unchanged and sleeps again.
    const uint64_t counted = condition->generation;
    condition->waiters.fetch_add(1);
    // Released while the condition's own lock is held, so no broadcast can
    // fall between the release and the wait.
    wq_native_mutex_unlock(mutex);
    condition->wake.wait(lock, [&] { return condition->generation != counted; });
    // Dropped before relocking the native mutex: a broadcaster may hold the native mutex while it
    // takes the condition lock.
    lock.unlock();
    wq_native_mutex_lock(mutex);
}

void wq_condition_broadcast(WqCondition *condition)
{
    {
        std::lock_guard<std::mutex> lock(condition->lock);
        // Example: three waiters counted at generation 4 all wake when it becomes 5; a fourth that
        // counts after this waits for 6.
        condition->generation++;
        condition->waiters.store(0);
    }
    // Notified after the lock is dropped; waiters test generation under the lock, so no wake-up is
    // missed.
    condition->wake.notify_all();
}

uint32_t wq_condition_get_waiter_count(WqCondition *condition)
{
    // Read without the lock, so the value may already be out of date when returned.
    return condition->waiters.load();
}

WqThreadLocalStorageKey wq_thread_local_storage_create_key()
{
    PlatformTlsKey key = 0;
    // The key is created inside the check, which release builds keep, so the call always runs.
    WQ_ASSERT_TEXT(platform_tls_create_key(&key), "(dwTlsIndex = TlsAlloc()) != TLS_OUT_OF_INDEXES");
    return key;
}

void wq_thread_local_storage_delete_key(WqThreadLocalStorageKey key)
{
    WQ_ASSERT_TEXT(platform_tls_delete_key(key), "0!=TlsFree(key)");
}

void *wq_thread_local_storage_get_value(WqThreadLocalStorageKey key)
{
    return platform_tls_get_value(key);
}

bool wq_thread_local_storage_set_value(WqThreadLocalStorageKey key, void *value)
{
    return platform_tls_set_value(key, value);
}
