#include "platform/threads/platform_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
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

namespace {

// Bumped in a forked child, whose one thread has a new kernel id.
std::atomic<uint32_t> g_forkGeneration{1};

void onForkChild()
{
    g_forkGeneration.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

uint32_t platform_thread_current_id()
{
    // The kernel id is cached per thread: the syscall costs more than the
    // lock paths that ask for it.
    static std::once_flag atforkOnce;
    static thread_local uint32_t cachedGeneration = 0;
    static thread_local uint32_t cachedId = 0;
    uint32_t generation = g_forkGeneration.load(std::memory_order_relaxed);
    if (cachedGeneration != generation) {
        std::call_once(atforkOnce, [] { pthread_atfork(nullptr, nullptr, onForkChild); });
        cachedId = static_cast<uint32_t>(syscall(SYS_gettid));
        cachedGeneration = generation;
    }
    return cachedId;
}

void platform_thread_sleep_ms(uint32_t milliseconds)
{
    timespec request;
    request.tv_sec = milliseconds / 1000;
    request.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&request, &request) != 0 && errno == EINTR) {
    }
}
