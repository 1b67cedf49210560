#include "platform/threads/platform_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

struct ThreadStart {
    PlatformThreadFunction function;
    void *argument;
};

void *threadRoutine(void *raw)
{
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    start.function(start.argument);
    return nullptr;
}

} // namespace

bool platform_thread_start(PlatformThreadFunction function, void *argument)
{
    ThreadStart *start = new (std::nothrow) ThreadStart{function, argument};
    if (!start)
        return false;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete start;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, threadRoutine, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        return false;
    }
    return true;
}

uint32_t platform_thread_current_id()
{
    // The kernel id is cached per thread: the syscall costs more than the
    // lock paths that ask for it.
    static thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
    return id;
}

void platform_thread_sleep_ms(uint32_t milliseconds)
{
    timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}
