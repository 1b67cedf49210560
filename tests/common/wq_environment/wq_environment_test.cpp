/*
 * Checks the wq environment layer on real threads: one-time multithreading setup with a caller's
 * allocator, thread start, atomics, auto-reset events, counting semaphores, native mutexes,
 * condition variables with a visible waiter count, thread-local storage, socket startup and two
 * assertion failures. Threads report completion through events or semaphores, and waits in the
 * main thread use long timeouts so a hang shows as a failure. The condition tests spin on
 * wq_condition_get_waiter_count until waiters have counted themselves, and set each waiter's
 * predicate under the mutex before broadcasting.
 */
#include "common/wq_environment/wq_environment.h"

#include <gtest/gtest.h>

#include <atomic>

#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/memory_allocator/memory_allocator.h"

namespace {

// Counts what passes through it and remembers the last allocation name.
class CountingAllocator : public MemoryAllocator {
public:
    void *allocate(size_t size, const char *allocationName) override
    {
        // Atomic adds, since a thread start may allocate from another thread; the counts are read
        // only after a wait.
        __atomic_add_fetch(&allocations, 1, __ATOMIC_SEQ_CST);
        lastName = allocationName;
        return std::malloc(size);
    }
    void free(void *pointer) override
    {
        __atomic_add_fetch(&releases, 1, __ATOMIC_SEQ_CST);
        std::free(pointer);
    }
    // Static allocations are not counted, so only allocate and free show in the counters.
    void *allocateStatic(size_t size, const char *allocationName) override { return std::malloc(size); }
    uint32_t getAlignment() override { return 1; }

    int allocations = 0;
    int releases = 0;
    const char *lastName = nullptr;
};

// A thread body that signals an event when it is done.
struct Signaller {
    WqEvent done;
    uint32_t threadId = 0;
    // Runs on the new thread; done is created before the thread starts, so it is valid here.
    static void run(void *raw)
    {
        Signaller *self = static_cast<Signaller *>(raw);
        self->threadId = wq_thread_get_id();
        wq_event_signal(self->done);
    }
};

TEST(WqEnvironmentTest, SecondInitialiseKeepsFirstAllocatorAndThreadsUseIt)
{
    // Static, since the environment keeps returning the first pointer after this test ends.
    static CountingAllocator first;
    static CountingAllocator second;
    wq_environment_initialise_multithreading(&first);
    EXPECT_EQ(wq_environment_get_allocator(), &first);

    testing::internal::CaptureStderr();
    // A second call only prints a warning and leaves the first allocator in place.
    wq_environment_initialise_multithreading(&second);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ignoring multiple call to wq_environment_initialise_multithreading()\n");
    EXPECT_EQ(wq_environment_get_allocator(), &first);
    EXPECT_NE(wq_environment_get_mutex(), nullptr);

    Signaller signaller{wq_event_create()};
    int before = first.allocations;
    ASSERT_TRUE(wq_thread_start(Signaller::run, &signaller));
    // Waiting on done also makes the thread's write to threadId visible before the checks below.
    EXPECT_EQ(wq_wait_timeout(signaller.done, 10000), WqWaitResult_Signalled);
    // Starting one thread takes exactly one block, named ACTUAL_THREAD_CONTEXT, from the first
    // allocator; the second one is never used.
    EXPECT_EQ(first.allocations, before + 1);
    EXPECT_STREQ(first.lastName, "ACTUAL_THREAD_CONTEXT");
    EXPECT_NE(signaller.threadId, wq_thread_get_id());
    wq_event_destroy(signaller.done);
    EXPECT_EQ(second.allocations, 0);
}

TEST(WqEnvironmentTest, AtomicsReturnTheOldValue)
{
    int32_t value = 5;
    // Each call returns the value before the operation: 5 plus 3 leaves 8, then 8 minus 10 leaves
    // -2.
    EXPECT_EQ(wq_atomic_add(&value, 3), 5);
    EXPECT_EQ(value, 8);
    EXPECT_EQ(wq_atomic_add(&value, -10), 8);
    EXPECT_EQ(value, -2);
    uint32_t bits = 0xF0F0u;
    // 0xF0F0 and 0x00FF keep only 0x00F0, while the old value is returned.
    EXPECT_EQ(wq_atomic_and(&bits, 0x00FFu), 0xF0F0u);
    EXPECT_EQ(bits, 0x00F0u);
}

TEST(WqEnvironmentTest, EventIsAutoReset)
{
    WqEvent event = wq_event_create();
    ASSERT_NE(event, nullptr);
    wq_event_signal(event);
    // Two signals with no waiter collapse into one: the first poll takes it and resets the event,
    // so the second times out. A timeout of 0 only polls.
    wq_event_signal(event);
    EXPECT_EQ(wq_wait_timeout(event, 0), WqWaitResult_Signalled);
    EXPECT_EQ(wq_wait_timeout(event, 0), WqWaitResult_TimedOut);
    wq_event_signal(event);
    wq_wait(event);
    // The blocking wait consumed the signal too.
    EXPECT_EQ(wq_wait_timeout(event, 1), WqWaitResult_TimedOut);
    wq_event_destroy(event);
}

TEST(WqEnvironmentTest, SemaphoreCountsPostsAndStopsAtTenThousand)
{
    // Starts with count 2, so two polls succeed and the third times out.
    WqSemaphore semaphore = wq_semaphore_create(2);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(wq_wait_timeout(semaphore, 0), WqWaitResult_Signalled);
    EXPECT_EQ(wq_wait_timeout(semaphore, 0), WqWaitResult_Signalled);
    EXPECT_EQ(wq_wait_timeout(semaphore, 0), WqWaitResult_TimedOut);
    EXPECT_TRUE(wq_semaphore_post(semaphore));
    wq_wait(semaphore);
    wq_semaphore_destroy(semaphore);

    // One above WQ_SEMAPHORE_MAXIMUM_COUNT is refused at creation; at the maximum, a post returns
    // false instead of counting further.
    EXPECT_EQ(wq_semaphore_create(WQ_SEMAPHORE_MAXIMUM_COUNT + 1), nullptr);
    WqSemaphore full = wq_semaphore_create(WQ_SEMAPHORE_MAXIMUM_COUNT);
    ASSERT_NE(full, nullptr);
    EXPECT_FALSE(wq_semaphore_post(full));
    wq_semaphore_destroy(full);
}

TEST(WqEnvironmentTest, WaitUnlockedLetsOthersTakeTheMutexMeanwhile)
{
    struct Context {
        WqNativeMutex mutex;
        WqEvent event;
        bool tookMutex = false;
    } context{wq_native_mutex_create(), wq_event_create()};
    // Held before the thread starts, so the thread's lock can succeed only while
    // wq_event_wait_unlocked has released it.
    wq_native_mutex_lock(context.mutex);
    ASSERT_TRUE(wq_thread_start(
        [](void *raw) {
            Context *c = static_cast<Context *>(raw);
            // Blocks until the waiter has released the mutex.
            wq_native_mutex_lock(c->mutex);
            c->tookMutex = true;
            wq_event_signal(c->event);
            wq_native_mutex_unlock(c->mutex);
        },
        &context));
    // The mutex is given up for the wait and taken again before returning, so tookMutex is read
    // under it.
    EXPECT_EQ(wq_event_wait_unlocked(context.event, 10000, context.mutex), WqWaitResult_Signalled);
    EXPECT_TRUE(context.tookMutex);
    // Held again by this thread: a recursive trylock succeeds here.
    EXPECT_TRUE(wq_native_mutex_trylock(context.mutex));
    // Two unlocks: one for the trylock and one for the lock taken before the thread started.
    wq_native_mutex_unlock(context.mutex);
    wq_native_mutex_unlock(context.mutex);
    wq_event_destroy(context.event);
    wq_native_mutex_destroy(context.mutex);
}

// Waiters on a condition, each signalling a semaphore once woken.
struct ConditionWaiters {
    // Members are created in declaration order and destroyed in reverse by the destructor.
    WqNativeMutex mutex = wq_native_mutex_create();
    WqCondition *condition = wq_condition_create();
    WqSemaphore woken = wq_semaphore_create(0);
    bool released = false;

    static void waiter(void *raw)
    {
        ConditionWaiters *self = static_cast<ConditionWaiters *>(raw);
        wq_native_mutex_lock(self->mutex);
        // The predicate is rechecked after each wake, so a wake without release just waits again.
        while (!self->released)
            wq_condition_wait(self->condition, self->mutex);
        wq_native_mutex_unlock(self->mutex);
        // Posted after unlocking, so the main thread counts each waiter that has left.
        wq_semaphore_post(self->woken);
    }

    // Waits (without sleeping) until count waiters have counted themselves.
    void waitForWaiters(uint32_t count)
    {
        // Spins, yielding the processor, until the condition reports count waiters; only then does
        // a broadcast have counted waiters to release.
        while (wq_condition_get_waiter_count(condition) < count)
            sched_yield();
    }

    ~ConditionWaiters()
    {
        wq_semaphore_destroy(woken);
        wq_condition_destroy(condition);
        wq_native_mutex_destroy(mutex);
    }
};

TEST(WqConditionTest, BroadcastReleasesEveryCountedWaiterAndClearsTheCount)
{
    ConditionWaiters w;
    ASSERT_NE(w.condition, nullptr);
    for (int i = 0; i < 3; i++)
        ASSERT_TRUE(wq_thread_start(ConditionWaiters::waiter, &w));
    w.waitForWaiters(3);
    wq_native_mutex_lock(w.mutex);
    w.released = true;
    wq_condition_broadcast(w.condition);
    // The count is cleared by the broadcast itself, before any woken waiter has run.
    EXPECT_EQ(wq_condition_get_waiter_count(w.condition), 0u);
    wq_native_mutex_unlock(w.mutex);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(wq_wait_timeout(w.woken, 10000), WqWaitResult_Signalled);
}

TEST(WqConditionTest, BroadcastWithoutWaitersPostsNothing)
{
    ConditionWaiters w;
    wq_condition_broadcast(w.condition);
    EXPECT_EQ(wq_condition_get_waiter_count(w.condition), 0u);
    // A waiter that counts itself after the broadcast is not released by it:
    // it wakes, if at all, only from a later broadcast. Here it wakes once and
    // finds its predicate false, then waits again until released.
    ASSERT_TRUE(wq_thread_start(ConditionWaiters::waiter, &w));
    w.waitForWaiters(1);
    // 20 ms without a post shows the earlier broadcast did not release this waiter.
    EXPECT_EQ(wq_wait_timeout(w.woken, 20), WqWaitResult_TimedOut);
    wq_native_mutex_lock(w.mutex);
    w.released = true;
    wq_condition_broadcast(w.condition);
    wq_native_mutex_unlock(w.mutex);
    EXPECT_EQ(wq_wait_timeout(w.woken, 10000), WqWaitResult_Signalled);
}

// Two waiters with predicates of their own: the early one counted before a
// broadcast, the late one counts itself right after it. The late one must
// not take the early one's release, leaving it asleep with its predicate
// true. Many rounds, since the late waiter wins that race only sometimes.
TEST(WqConditionTest, AWaiterCountedAfterABroadcastNeverTakesAnEarlierWaitersRelease)
{
    struct Pair {
        WqNativeMutex mutex = wq_native_mutex_create();
        WqCondition *condition = wq_condition_create();
        WqSemaphore earlyWoken = wq_semaphore_create(0);
        WqSemaphore lateWoken = wq_semaphore_create(0);
        std::atomic<bool> go{false};
        bool earlyReleased = false;
        bool lateReleased = false;
        static void early(void *raw)
        {
            Pair *self = static_cast<Pair *>(raw);
            wq_native_mutex_lock(self->mutex);
            while (!self->earlyReleased)
                wq_condition_wait(self->condition, self->mutex);
            wq_native_mutex_unlock(self->mutex);
            wq_semaphore_post(self->earlyWoken);
        }
        static void late(void *raw)
        {
            Pair *self = static_cast<Pair *>(raw);
            // go is set only after the first broadcast and unlock, so the late waiter always
            // counts itself after that broadcast.
            while (!self->go)
                sched_yield();
            wq_native_mutex_lock(self->mutex);
            while (!self->lateReleased)
                wq_condition_wait(self->condition, self->mutex);
            wq_native_mutex_unlock(self->mutex);
            wq_semaphore_post(self->lateWoken);
        }
        ~Pair()
        {
            wq_semaphore_destroy(earlyWoken);
            wq_semaphore_destroy(lateWoken);
            wq_condition_destroy(condition);
            wq_native_mutex_destroy(mutex);
        }
    };
    // Fresh mutex, condition and semaphores each round; a round ends only after both waiters have
    // posted.
    for (int round = 0; round < 200; round++) {
        SCOPED_TRACE(round);
        Pair pair;
        ASSERT_TRUE(wq_thread_start(Pair::early, &pair));
        // The early waiter must be counted before the broadcast meant to release it.
        while (wq_condition_get_waiter_count(pair.condition) < 1)
            sched_yield();
        ASSERT_TRUE(wq_thread_start(Pair::late, &pair));
        wq_native_mutex_lock(pair.mutex);
        pair.earlyReleased = true;
        wq_condition_broadcast(pair.condition);
        wq_native_mutex_unlock(pair.mutex);
        pair.go = true;
        // Times out if the late waiter took the early waiter's release.
        ASSERT_EQ(wq_wait_timeout(pair.earlyWoken, 10000), WqWaitResult_Signalled);
        // The late waiter leaves only on a broadcast of its own.
        wq_native_mutex_lock(pair.mutex);
        pair.lateReleased = true;
        wq_condition_broadcast(pair.condition);
        wq_native_mutex_unlock(pair.mutex);
        ASSERT_EQ(wq_wait_timeout(pair.lateWoken, 10000), WqWaitResult_Signalled);
    }
}

TEST(WqEnvironmentTest, ThreadLocalValueIsNullInAThreadThatNeverSetIt)
{
    WqThreadLocalStorageKey key = wq_thread_local_storage_create_key();
    int mine = 1;
    EXPECT_TRUE(wq_thread_local_storage_set_value(key, &mine));
    struct Context {
        WqThreadLocalStorageKey key;
        WqEvent done;
        // Starts non-null, so a thread that never writes seen cannot pass.
        void *seen = reinterpret_cast<void *>(1);
    } context{key, wq_event_create()};
    ASSERT_TRUE(wq_thread_start(
        [](void *raw) {
            Context *c = static_cast<Context *>(raw);
            // The new thread never set a value for this key, so it reads null while this thread
            // still sees &mine.
            c->seen = wq_thread_local_storage_get_value(c->key);
            wq_event_signal(c->done);
        },
        &context));
    wq_wait(context.done);
    EXPECT_EQ(context.seen, nullptr);
    EXPECT_EQ(wq_thread_local_storage_get_value(key), &mine);
    wq_event_destroy(context.done);
    wq_thread_local_storage_delete_key(key);
}

TEST(WqEnvironmentTest, SocketStartupMakesWritesToClosedConnectionsFailInsteadOfKilling)
{
    // After socket startup SIGPIPE is ignored, so a write to a closed connection returns an error
    // instead of ending the process.
    wq_environment_winsock_startup();
    struct sigaction current;
    // A null new action only reads the current disposition.
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_IGN);
}

using WqEnvironmentDeathTest = testing::Test;

TEST_F(WqEnvironmentDeathTest, NativeUnlockByNonOwnerFailsTheOwnerAssertion)
{
    // The threadsafe style re-runs the test binary for the dying child, needed since earlier tests
    // have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    WqNativeMutex mutex = wq_native_mutex_create();
    // The mutex was never locked, so unlocking it trips the ownership assertion; the expected text
    // is a substring of its message.
    EXPECT_DEATH(wq_native_mutex_unlock(mutex), "0x120 != err");
    wq_native_mutex_destroy(mutex);
}

TEST_F(WqEnvironmentDeathTest, WaitOnInvalidHandleFailsTheHandleAssertion)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A null handle trips the handle check in wq_wait.
    EXPECT_DEATH(wq_wait(nullptr), "0x6 != err");
}

} // namespace
