#include "platform/threads/platform_thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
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

// An alternate signal stack is per thread: without one of its own, a
// thread that overflows its stack gets a fatal signal whose handler has no
// stack to run on, and the process ends without its crash files.
constexpr size_t kAlternateStackBytes = 256 * 1024; // room for the crash handler

void *threadRoutine(void *raw)
{
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    void *alternate = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (alternate != MAP_FAILED) {
        stack_t stack;
        stack.ss_sp = alternate;
        stack.ss_size = kAlternateStackBytes;
        stack.ss_flags = 0;
        if (sigaltstack(&stack, nullptr) != 0) {
            munmap(alternate, kAlternateStackBytes);
            alternate = MAP_FAILED;
        }
    }
    start.function(start.argument);
    if (alternate != MAP_FAILED) {
        stack_t off;
        off.ss_sp = nullptr;
        off.ss_size = 0;
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(alternate, kAlternateStackBytes);
    }
    return nullptr;
}

void runBody(void *raw)
{
    std::function<void()> *body = static_cast<std::function<void()> *>(raw);
    (*body)();
    delete body;
}

} // namespace

struct PlatformJoinableThread {
    pthread_t thread;
};

bool platform_thread_start(std::function<void()> body)
{
    std::function<void()> *heap = new (std::nothrow) std::function<void()>(std::move(body));
    if (!heap)
        return false;
    if (!platform_thread_start(runBody, heap)) {
        delete heap;
        return false;
    }
    return true;
}

PlatformJoinableThread *platform_thread_start_joinable(std::function<void()> body)
{
    // The same start routine as detached threads, so a joinable thread gets
    // the same per-thread set-up.
    PlatformJoinableThread *handle = new (std::nothrow) PlatformJoinableThread;
    std::function<void()> *heap = new (std::nothrow) std::function<void()>(std::move(body));
    ThreadStart *start = heap ? new (std::nothrow) ThreadStart{runBody, heap} : nullptr;
    if (!handle || !start || pthread_create(&handle->thread, nullptr, threadRoutine, start) != 0) {
        delete start;
        delete heap;
        delete handle;
        return nullptr;
    }
    return handle;
}

bool platform_thread_is_current(const PlatformJoinableThread *thread)
{
    return pthread_equal(thread->thread, pthread_self()) != 0;
}

void platform_thread_join(PlatformJoinableThread *thread)
{
    pthread_join(thread->thread, nullptr);
    delete thread;
}

void platform_thread_detach(PlatformJoinableThread *thread)
{
    pthread_detach(thread->thread);
    delete thread;
}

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
