/*
 * Wraps a recursive pthread mutex in a heap object carrying a signature, and maps pthread results
 * to the platform error and wait codes. Every call first checks the signature, so a null or
 * destroyed handle is reported as invalid instead of being passed to pthreads, as long as its
 * memory has not been reused.
 */
#include "platform/threads/platform_mutex.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <new>

namespace {

constexpr uint32_t kLiveSignature = 0x4d555458u;      // "MUTX"
constexpr uint32_t kDestroyedSignature = 0x64656164u; // "dead"

} // namespace

struct PlatformMutex {
    // Set only after pthread_mutex_init succeeds and changed before the memory is freed; isLive
    // compares against it.
    uint32_t signature;
    pthread_mutex_t mutex;
};

static bool isLive(const PlatformMutex *mutex)
{
    return mutex && mutex->signature == kLiveSignature;
}

PlatformMutex *platform_mutex_create()
{
    PlatformMutex *mutex = new (std::nothrow) PlatformMutex;
    if (!mutex)
        return nullptr;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) {
        delete mutex;
        return nullptr;
    }
    // Recursive mutexes in glibc also check the owner on unlock (EPERM),
    // which gives the not-owner report.
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(&mutex->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) {
        delete mutex;
        return nullptr;
    }
    mutex->signature = kLiveSignature;
    return mutex;
}

PlatformError platform_mutex_destroy(PlatformMutex *mutex)
{
    if (!isLive(mutex))
        return PLATFORM_ERROR_INVALID_HANDLE;
    // The signature is changed first, so a later call with the same pointer that still sees this
    // memory fails the live check.
    mutex->signature = kDestroyedSignature;
    pthread_mutex_destroy(&mutex->mutex);
    delete mutex;
    return PLATFORM_ERROR_NONE;
}

PlatformWaitResult platform_mutex_lock(PlatformMutex *mutex, PlatformError *error)
{
    if (!isLive(mutex)) {
        *error = PLATFORM_ERROR_INVALID_HANDLE;
        return PLATFORM_WAIT_FAILED;
    }
    if (pthread_mutex_lock(&mutex->mutex) != 0) {
        *error = PLATFORM_ERROR_SYSTEM;
        return PLATFORM_WAIT_FAILED;
    }
    return PLATFORM_WAIT_SIGNALLED;
}

PlatformWaitResult platform_mutex_trylock(PlatformMutex *mutex, PlatformError *error)
{
    if (!isLive(mutex)) {
        *error = PLATFORM_ERROR_INVALID_HANDLE;
        return PLATFORM_WAIT_FAILED;
    }
    int rc = pthread_mutex_trylock(&mutex->mutex);
    // A recursive mutex already held by the caller is taken again here, so EBUSY means another
    // thread owns it.
    if (rc == 0)
        return PLATFORM_WAIT_SIGNALLED;
    if (rc == EBUSY)
        return PLATFORM_WAIT_TIMED_OUT;
    *error = PLATFORM_ERROR_SYSTEM;
    return PLATFORM_WAIT_FAILED;
}

PlatformError platform_mutex_unlock(PlatformMutex *mutex)
{
    if (!isLive(mutex))
        return PLATFORM_ERROR_INVALID_HANDLE;
    int rc = pthread_mutex_unlock(&mutex->mutex);
    if (rc == 0)
        return PLATFORM_ERROR_NONE;
    return rc == EPERM ? PLATFORM_ERROR_NOT_OWNER : PLATFORM_ERROR_SYSTEM;
}
