/*
 * Implements auto-reset events and counting semaphores as one pthread object: a count guarded by a
 * mutex, with a condition variable on CLOCK_MONOTONIC for waiters. createObject builds both kinds.
 * An event is a semaphore whose maximum is 1 and whose extra signals are absorbed without error.
 * Signal raises the count under the mutex and wakes one waiter, and wait sleeps while the count is
 * zero and takes one unit on success. A signature field marks objects that were fully created, and
 * every entry point rejects a handle that does not carry it.
 */
#include "platform/threads/platform_wait_object.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <new>

namespace {

// Two distinct markers: isLive accepts only the live one, and destroy writes the other before
// freeing.
constexpr uint32_t kLiveSignature = 0x57414954u;      // "WAIT"
constexpr uint32_t kDestroyedSignature = 0x64656164u; // "dead"
constexpr long kNanosecondsPerSecond = 1000000000L;

} // namespace

struct PlatformWaitObject {
    uint32_t signature;
    uint32_t count;
    uint32_t maximum; // 1 for an event
    bool is_event;
    pthread_mutex_t mutex;
    // Waits are measured on CLOCK_MONOTONIC so that a change of the wall
    // clock neither stretches nor cuts a time-out (sem_timedwait would).
    pthread_cond_t condition;
};

static bool isLive(const PlatformWaitObject *object)
{
    return object && object->signature == kLiveSignature;
}

static PlatformWaitObject *createObject(uint32_t initial, uint32_t maximum, bool is_event)
{
    // A maximum of 0 could never be signalled, and an initial count above the maximum is out of
    // range; for example (2, 1) returns null before anything is allocated.
    if (initial > maximum || maximum == 0)
        return nullptr;
    PlatformWaitObject *object = new (std::nothrow) PlatformWaitObject;
    if (!object)
        return nullptr;
    object->count = initial;
    object->maximum = maximum;
    object->is_event = is_event;
    if (pthread_mutex_init(&object->mutex, nullptr) != 0) {
        delete object;
        return nullptr;
    }
    // The condition is bound to CLOCK_MONOTONIC so that the absolute deadline built in
    // platform_wait_object_wait, read from the same clock, is what pthread_cond_timedwait compares
    // against.
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    if (ok) {
        ok = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
             pthread_cond_init(&object->condition, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (!ok) {
        pthread_mutex_destroy(&object->mutex);
        delete object;
        return nullptr;
    }
    // The signature is written last, so an object passes isLive only once its mutex and condition
    // exist.
    object->signature = kLiveSignature;
    return object;
}

PlatformWaitObject *platform_event_create()
{
    return createObject(0, 1, true);
}

PlatformWaitObject *platform_semaphore_create(uint32_t initial_count, uint32_t maximum_count)
{
    return createObject(initial_count, maximum_count, false);
}

PlatformError platform_wait_object_destroy(PlatformWaitObject *object)
{
    if (!isLive(object))
        return PLATFORM_ERROR_INVALID_HANDLE;
    // The object is marked dead before its primitives are torn down and the memory is released.
    object->signature = kDestroyedSignature;
    pthread_cond_destroy(&object->condition);
    pthread_mutex_destroy(&object->mutex);
    delete object;
    return PLATFORM_ERROR_NONE;
}

PlatformError platform_wait_object_signal(PlatformWaitObject *object)
{
    if (!isLive(object))
        return PLATFORM_ERROR_INVALID_HANDLE;
    PlatformError result = PLATFORM_ERROR_NONE;
    pthread_mutex_lock(&object->mutex);
    // At the maximum nothing changes: an event (maximum 1) absorbs repeated signals and returns
    // success, while a semaphore reports TOO_MANY_POSTS.
    if (object->count < object->maximum) {
        object->count++;
        // One wakeup for each unit added, so a single waiter can take it.
        pthread_cond_signal(&object->condition);
    } else if (!object->is_event) {
        result = PLATFORM_ERROR_TOO_MANY_POSTS;
    }
    pthread_mutex_unlock(&object->mutex);
    return result;
}

PlatformWaitResult platform_wait_object_wait(PlatformWaitObject *object, uint32_t timeout_ms,
                                             PlatformError *error)
{
    if (!isLive(object)) {
        *error = PLATFORM_ERROR_INVALID_HANDLE;
        return PLATFORM_WAIT_FAILED;
    }
    timespec deadline;
    // The deadline is absolute on the monotonic clock. For example, 2500 ms from 10 s + 0.8e9 ns
    // gives 12 s + 1.3e9 ns, which carries to 13 s + 0.3e9 ns. One carry is enough because both
    // nanosecond parts are below a second.
    if (timeout_ms != PLATFORM_WAIT_INFINITE_MS) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeout_ms / 1000;
        deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= kNanosecondsPerSecond) {
            deadline.tv_sec++;
            deadline.tv_nsec -= kNanosecondsPerSecond;
        }
    }
    PlatformWaitResult result = PLATFORM_WAIT_SIGNALLED;
    pthread_mutex_lock(&object->mutex);
    // The count is rechecked after every wakeup because another waiter may have taken the unit
    // first, or the wakeup may be spurious. A count already above zero returns at once, even with
    // a timeout of 0.
    while (object->count == 0) {
        int rc = timeout_ms == PLATFORM_WAIT_INFINITE_MS
                     ? pthread_cond_wait(&object->condition, &object->mutex)
                     : pthread_cond_timedwait(&object->condition, &object->mutex, &deadline);
        // A time-out leaves the count untouched.
        if (rc == ETIMEDOUT) {
            result = PLATFORM_WAIT_TIMED_OUT;
            break;
        }
        if (rc != 0) {
            *error = PLATFORM_ERROR_SYSTEM;
            result = PLATFORM_WAIT_FAILED;
            break;
        }
    }
    // Only a successful wait consumes a unit; time-outs and failures leave the count as it was.
    if (result == PLATFORM_WAIT_SIGNALLED)
        object->count--;
    pthread_mutex_unlock(&object->mutex);
    return result;
}
