/*
 * Tests the platform threading layer: event and semaphore wait objects, the recursive mutex,
 * thread-local keys, thread ids, and the 10 MHz clock with its replaceable source.
 * runOnOtherThread starts a thread with platform_thread_start and blocks on an event until the
 * body has returned, so the bodies may capture locals by reference. Cross-thread results come back
 * through std::atomic values or through locals read after that wait. A test that installs global
 * state, such as a clock source, removes it before returning.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_mutex.h"
#include "platform/threads/platform_thread.h"
#include "platform/threads/platform_tls.h"
#include "platform/threads/platform_wait_object.h"

namespace {

// Runs function(argument) on a new thread and waits until it has returned.
template <typename Function> void runOnOtherThread(Function function)
{
    // The context lives on the caller's stack. It stays valid because the caller does not return
    // until done is signalled after the body ran.
    struct Context {
        Function *function;
        PlatformWaitObject *done;
    };
    PlatformWaitObject *done = platform_event_create();
    ASSERT_NE(done, nullptr);
    Context context{&function, done};
    ASSERT_TRUE(platform_thread_start(
        [](void *raw) {
            Context *c = static_cast<Context *>(raw);
            (*c->function)();
            platform_wait_object_signal(c->done);
        },
        &context));
    PlatformError error = PLATFORM_ERROR_NONE;
    ASSERT_EQ(platform_wait_object_wait(done, PLATFORM_WAIT_INFINITE_MS, &error), PLATFORM_WAIT_SIGNALLED);
    platform_wait_object_destroy(done);
}

TEST(PlatformWaitObjectTest, EventKeepsOneSignalUntilAWaitTakesIt)
{
    PlatformWaitObject *event = platform_event_create();
    ASSERT_NE(event, nullptr);
    PlatformError error = PLATFORM_ERROR_NONE;
    EXPECT_EQ(platform_wait_object_wait(event, 0, &error), PLATFORM_WAIT_TIMED_OUT);
    EXPECT_EQ(platform_wait_object_signal(event), PLATFORM_ERROR_NONE);
    // Signalling an event that is already signalled adds nothing: the first wait takes the one
    // signal and the 1 ms wait after it times out.
    EXPECT_EQ(platform_wait_object_signal(event), PLATFORM_ERROR_NONE); // still one signal
    EXPECT_EQ(platform_wait_object_wait(event, 0, &error), PLATFORM_WAIT_SIGNALLED);
    EXPECT_EQ(platform_wait_object_wait(event, 1, &error), PLATFORM_WAIT_TIMED_OUT);
    EXPECT_EQ(platform_wait_object_destroy(event), PLATFORM_ERROR_NONE);
}

TEST(PlatformWaitObjectTest, SemaphoreCountsUpToItsMaximum)
{
    // An initial count of 3 above a maximum of 2 is refused.
    EXPECT_EQ(platform_semaphore_create(3, 2), nullptr);
    PlatformWaitObject *semaphore = platform_semaphore_create(1, 2);
    ASSERT_NE(semaphore, nullptr);
    // The count rises from 1 to 2. A further signal is refused with TOO_MANY_POSTS, so exactly two
    // waits succeed and the third times out.
    EXPECT_EQ(platform_wait_object_signal(semaphore), PLATFORM_ERROR_NONE);
    EXPECT_EQ(platform_wait_object_signal(semaphore), PLATFORM_ERROR_TOO_MANY_POSTS);
    PlatformError error = PLATFORM_ERROR_NONE;
    EXPECT_EQ(platform_wait_object_wait(semaphore, 0, &error), PLATFORM_WAIT_SIGNALLED);
    EXPECT_EQ(platform_wait_object_wait(semaphore, 0, &error), PLATFORM_WAIT_SIGNALLED);
    EXPECT_EQ(platform_wait_object_wait(semaphore, 0, &error), PLATFORM_WAIT_TIMED_OUT);
    platform_wait_object_destroy(semaphore);
}

TEST(PlatformWaitObjectTest, WaitOnOtherThreadIsReleasedBySignal)
{
    PlatformWaitObject *event = platform_event_create();
    std::atomic<int> result{-1};
    PlatformWaitObject *started = platform_event_create();
    PlatformWaitObject *finished = platform_event_create();
    struct Context {
        PlatformWaitObject *event, *started, *finished;
        std::atomic<int> *result;
    } context{event, started, finished, &result};
    ASSERT_TRUE(platform_thread_start(
        [](void *raw) {
            Context *c = static_cast<Context *>(raw);
            PlatformError error = PLATFORM_ERROR_NONE;
            platform_wait_object_signal(c->started);
            c->result->store(platform_wait_object_wait(c->event, PLATFORM_WAIT_INFINITE_MS, &error));
            platform_wait_object_signal(c->finished);
        },
        &context));
    PlatformError error = PLATFORM_ERROR_NONE;
    // The thread signals started before it waits. The event keeps a signal sent before the wait,
    // so the test passes whether the signal below arrives before or during that wait.
    platform_wait_object_wait(started, PLATFORM_WAIT_INFINITE_MS, &error);
    platform_wait_object_signal(event);
    // Waiting for finished makes sure the result is stored before it is read, and that the thread
    // no longer uses context once the objects are destroyed.
    EXPECT_EQ(platform_wait_object_wait(finished, PLATFORM_WAIT_INFINITE_MS, &error), PLATFORM_WAIT_SIGNALLED);
    EXPECT_EQ(result.load(), PLATFORM_WAIT_SIGNALLED);
    platform_wait_object_destroy(event);
    platform_wait_object_destroy(started);
    platform_wait_object_destroy(finished);
}

TEST(PlatformWaitObjectTest, NullHandleIsInvalid)
{
    PlatformError error = PLATFORM_ERROR_NONE;
    EXPECT_EQ(platform_wait_object_wait(nullptr, 0, &error), PLATFORM_WAIT_FAILED);
    EXPECT_EQ(error, PLATFORM_ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform_wait_object_signal(nullptr), PLATFORM_ERROR_INVALID_HANDLE);
    EXPECT_EQ(platform_wait_object_destroy(nullptr), PLATFORM_ERROR_INVALID_HANDLE);
}

TEST(PlatformMutexTest, RecursiveAndOwnedByOneThread)
{
    PlatformMutex *mutex = platform_mutex_create();
    ASSERT_NE(mutex, nullptr);
    PlatformError error = PLATFORM_ERROR_NONE;
    ASSERT_EQ(platform_mutex_lock(mutex, &error), PLATFORM_WAIT_SIGNALLED);
    // The owner's trylock succeeds again, so the lock is now held twice.
    ASSERT_EQ(platform_mutex_trylock(mutex, &error), PLATFORM_WAIT_SIGNALLED); // recursion
    runOnOtherThread([&] {
        PlatformError e = PLATFORM_ERROR_NONE;
        EXPECT_EQ(platform_mutex_trylock(mutex, &e), PLATFORM_WAIT_TIMED_OUT);
        // Another thread neither gets the held mutex nor may release it.
        EXPECT_EQ(platform_mutex_unlock(mutex), PLATFORM_ERROR_NOT_OWNER);
    });
    EXPECT_EQ(platform_mutex_unlock(mutex), PLATFORM_ERROR_NONE);
    EXPECT_EQ(platform_mutex_unlock(mutex), PLATFORM_ERROR_NONE);
    // Two unlocks matched the two locks, so a third finds nothing left to release.
    EXPECT_EQ(platform_mutex_unlock(mutex), PLATFORM_ERROR_NOT_OWNER); // no lock left
    runOnOtherThread([&] {
        PlatformError e = PLATFORM_ERROR_NONE;
        // Once it is fully released, another thread can take and release the mutex.
        EXPECT_EQ(platform_mutex_trylock(mutex, &e), PLATFORM_WAIT_SIGNALLED);
        EXPECT_EQ(platform_mutex_unlock(mutex), PLATFORM_ERROR_NONE);
    });
    EXPECT_EQ(platform_mutex_destroy(mutex), PLATFORM_ERROR_NONE);
    EXPECT_EQ(platform_mutex_unlock(nullptr), PLATFORM_ERROR_INVALID_HANDLE);
}

TEST(PlatformTlsTest, ValueIsPerThreadAndNullUntilSet)
{
    PlatformTlsKey key = 0;
    ASSERT_TRUE(platform_tls_create_key(&key));
    int value = 7;
    EXPECT_EQ(platform_tls_get_value(key), nullptr);
    EXPECT_TRUE(platform_tls_set_value(key, &value));
    EXPECT_EQ(platform_tls_get_value(key), &value);
    // A value set on this thread is not seen by another thread, which still reads null.
    runOnOtherThread([&] { EXPECT_EQ(platform_tls_get_value(key), nullptr); });
    EXPECT_TRUE(platform_tls_delete_key(key));
}

TEST(PlatformThreadTest, IdsDifferBetweenThreadsAndStayFixed)
{
    uint32_t mine = platform_thread_current_id();
    EXPECT_EQ(platform_thread_current_id(), mine);
    uint32_t other = mine;
    // other is written before runOnOtherThread returns, so reading it afterwards needs no atomic.
    runOnOtherThread([&] { other = platform_thread_current_id(); });
    EXPECT_NE(other, mine);
}

TEST(PlatformThreadTest, ForkedChildReportsItsOwnId)
{
    uint32_t parent = platform_thread_current_id();
    // The id is the kernel thread id from gettid.
    EXPECT_EQ(parent, static_cast<uint32_t>(syscall(SYS_gettid)));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's only thread has a new kernel id, so an id kept from before the fork would
        // equal parent and fail here.
        bool fresh = platform_thread_current_id() == static_cast<uint32_t>(syscall(SYS_gettid)) &&
                     platform_thread_current_id() != parent;
        // _exit ends the child without running the copied process's exit handlers, and the exit
        // status carries the result.
        _exit(fresh ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlatformClockTest, CounterTicksAtTenMegahertzAndIsMonotonic)
{
    // 10,000,000 ticks per second means one tick is 100 ns, the same unit as the system time.
    EXPECT_EQ(platform_clock_frequency(), 10000000u);
    uint64_t first = platform_clock_counter();
    uint64_t second = platform_clock_counter();
    EXPECT_LE(first, second);
    // System time is after 2020-01-01 in 100 ns units since 1601.
    constexpr uint64_t k2020 = (1577836800ull + PLATFORM_SECONDS_1601_TO_1970) * 10000000ull;
    EXPECT_GT(platform_clock_system_time_100ns(), k2020);
}

TEST(PlatformClockTest, InstalledSourceReplacesBothClocks)
{
    struct Fake {
        uint64_t counter, system;
    } fake{123, 456};
    // The source supplies a counter function, a system-time function and the user pointer both of
    // them receive.
    PlatformClockSource source{[](void *u) { return static_cast<Fake *>(u)->counter; },
                               [](void *u) { return static_cast<Fake *>(u)->system; }, &fake};
    platform_clock_set_source(&source);
    EXPECT_EQ(platform_clock_counter(), 123u);
    EXPECT_EQ(platform_clock_system_time_100ns(), 456u);
    // Removing the source brings back the real counter, which no longer reads 123.
    platform_clock_set_source(nullptr);
    EXPECT_NE(platform_clock_counter(), 123u);
}

} // namespace

// Covers both callable forms: the plain start form, which is synchronised through an event, and
// the joinable form, where the join is the point after which the body's results can be read.
TEST(PlatformThreadTest, CallableThreadsRunTheirBody)
{
    // detached: the body signals when it has run
    PlatformWaitObject *done = platform_event_create();
    ASSERT_NE(done, nullptr);
    std::atomic<uint32_t> detachedId{0};
    ASSERT_TRUE(platform_thread_start([&] {
        detachedId = platform_thread_current_id();
        platform_wait_object_signal(done);
    }));
    PlatformError error = PLATFORM_ERROR_NONE;
    ASSERT_EQ(platform_wait_object_wait(done, PLATFORM_WAIT_INFINITE_MS, &error), PLATFORM_WAIT_SIGNALLED);
    // The body ran on a thread whose id differs from the test thread's.
    EXPECT_NE(detachedId.load(), platform_thread_current_id());
    platform_wait_object_destroy(done);

    // joinable: the join returns after the body, which knows its own handle
    std::atomic<PlatformJoinableThread *> self{nullptr};
    std::atomic<bool> sawItself{false};
    PlatformWaitObject *handed = platform_event_create();
    // The body waits on handed until self is stored, so it reads its own handle only after
    // platform_thread_start_joinable has returned it.
    PlatformJoinableThread *thread = platform_thread_start_joinable([&] {
        platform_wait_object_wait(handed, PLATFORM_WAIT_INFINITE_MS, nullptr);
        sawItself = platform_thread_is_current(self.load());
    });
    ASSERT_NE(thread, nullptr);
    self = thread;
    // The joinable handle is not the current thread when asked from the test thread.
    EXPECT_FALSE(platform_thread_is_current(thread));
    platform_wait_object_signal(handed);
    // The join returns only after the body has finished, so sawItself holds its final value.
    platform_thread_join(thread);
    EXPECT_TRUE(sawItself.load());
    platform_wait_object_destroy(handed);
}
