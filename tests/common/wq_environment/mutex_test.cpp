/*
 * Tests the debug mutex layer: lock-order (potential deadlock) detection, recursive and
 * out-of-order lock reports, unlock failures, per-thread status, locker enumeration, long-lock
 * reports, verbose tracing, signature checks and behaviour with tracking off. Most tests use the
 * WqMutexTest fixture, which turns on tracking and order checking and creates mutexes X and Y.
 * They then compare the exact text the layer prints on stderr or stdout with what is expected. A
 * Worker thread runs steps on demand, so a test can take a lock on a second thread, keep it held
 * while the main thread acts, and later release it from that same thread. Every call passes kFile
 * and a small distinct line argument, so each report names a site that points back to one call.
 */
#include "common/wq_environment/mutex.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/wq_environment/wq_environment.h"

namespace {

// The call-site file passed to every lock, unlock and destroy, so reports read "caller.cpp:N",
// where N is the line argument of that call.
const char kFile[] = "caller.cpp";

// A thread that runs the steps it is given one at a time, so a test can keep
// a lock held on it across several steps of its own.
class Worker {
public:
    // Both semaphores start at 0. The thread blocks on m_go until run posts it, and run blocks on
    // m_done until the step has finished.
    Worker() : m_go(wq_semaphore_create(0)), m_done(wq_semaphore_create(0))
    {
        wq_thread_start(
            [](void *raw) {
                Worker *self = static_cast<Worker *>(raw);
                for (;;) {
                    wq_wait(self->m_go);
                    // An empty m_step is the quit signal and is checked before any step runs. The
                    // worker posts m_done even when quitting, so the destructor's wait returns.
                    bool quit = !self->m_step;
                    if (!quit) {
                        // The id is read on the worker thread itself, so id() names the thread
                        // that actually took the locks, which the locker and destroy tests compare
                        // against.
                        self->m_id = wq_thread_get_id();
                        self->m_step();
                    }
                    wq_semaphore_post(self->m_done);
                    if (quit)
                        return;
                }
            },
            this);
        // Running an empty step once means the thread is up and m_id is valid before the
        // constructor returns.
        run([] {});
    }
    ~Worker()
    {
        // Clearing m_step and posting m_go makes the loop exit. Waiting on m_done before
        // destroying the semaphores keeps the thread from using them after they are gone. Locks
        // the worker still holds are not released here.
        m_step = nullptr;
        wq_semaphore_post(m_go);
        wq_wait(m_done);
        wq_semaphore_destroy(m_go);
        wq_semaphore_destroy(m_done);
    }
    // Runs step on the worker thread and waits until it has returned.
    void run(std::function<void()> step)
    {
        // m_step is written only while the worker is parked on m_go, and run returns only after
        // m_done is posted. The caller and the step therefore never touch m_step at the same time,
        // and a test can check a step's effects right after run.
        m_step = std::move(step);
        wq_semaphore_post(m_go);
        wq_wait(m_done);
    }
    // Zero until the first step has run, which the constructor's empty step ensures.
    uint32_t id() const { return m_id; }

private:
    WqSemaphore m_go;
    WqSemaphore m_done;
    std::function<void()> m_step;
    uint32_t m_id = 0;
};

// Formats a value as eight zero-padded uppercase hex digits, the form thread ids take in the
// layer's reports; for example, 0x1A2B gives "00001A2B". The 16-byte buffer holds the 8 digits
// plus the terminator.
std::string hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", value);
    return text;
}

// One row per call of the enumerate callback, keeping only the fields these tests check.
struct LockerSeen {
    std::string name;
    uint32_t thread;
    bool granted;
    std::string file;
    uint32_t line;
    // The tests rely only on this growing from an earlier lock to a later one.
    uint32_t sequence;
};

// Name and file are copied into std::string inside the callback, so the rows stay valid after
// enumeration returns; rows keep the order of the callback calls.
std::vector<LockerSeen> lockers()
{
    std::vector<LockerSeen> seen;
    wq_mutex_enumerate(
        [](void *user, WqMutex *, const char *name, const char *, uint32_t, uint32_t, uint32_t, uint32_t sequence,
           uint32_t thread, bool granted, uint64_t, const char *file, uint32_t line) {
            static_cast<std::vector<LockerSeen> *>(user)->push_back({name, thread, granted, file, line, sequence});
        },
        &seen);
    return seen;
}

class WqMutexTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Tracking must be on first, because wq_mutex_set_order_checking(true) returns false
        // without it. A failed ASSERT here ends SetUp early, and gtest then skips the test body.
        wq_mutex_set_debug(true);
        ASSERT_TRUE(wq_mutex_set_order_checking(true));
        // The creation sites x.cpp:11 and y.cpp:22 appear in recursive-lock reports, separate from
        // the caller.cpp sites of the lock calls.
        x = wq_mutex_create("X", "x.cpp", 11);
        y = wq_mutex_create("Y", "y.cpp", 22);
        ASSERT_NE(x, nullptr);
        ASSERT_NE(y, nullptr);
    }
    void TearDown() override
    {
        // Destroy sites 900 and 901 differ from every site the tests use. Debug is switched off
        // last, so tracking is not left on after the fixture.
        wq_mutex_destroy(x, kFile, 900);
        wq_mutex_destroy(y, kFile, 901);
        wq_mutex_set_debug(false);
    }

    WqMutex *x = nullptr;
    WqMutex *y = nullptr;
};

TEST_F(WqMutexTest, OppositeOrderReportsPotentialDeadlockOncePerLockAndRecordsThePair)
{
    // This thread: X then Y.
    testing::internal::CaptureStderr();
    // The first X-then-Y on a thread records the pair silently, so nothing is expected on stderr.
    wq_lock(x, kFile, 1);
    wq_lock(y, kFile, 2);
    wq_unlock(y, kFile, 3);
    wq_unlock(x, kFile, 4);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // Another thread: Y then X, twice.
    const std::string report = "potential mutex deadlock detected at caller.cpp:21:\n"
                               "  earlier lock at caller.cpp:20\n"
                               "  conflicts with:\n"
                               "  X locked at caller.cpp:1\n"
                               "  Y locked at caller.cpp:2\n";
    Worker other;
    // Both rounds expect the identical report, so repeating the reverse order does not silence it.
    // The report is raised when X is locked at site 21 while Y is held from site 20, and it cites
    // the recorded X(1)/Y(2) sites as the conflict.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        testing::internal::CaptureStderr();
        other.run([&] {
            wq_lock(y, kFile, 20);
            wq_lock(x, kFile, 21);
            wq_unlock(x, kFile, 22);
            wq_unlock(y, kFile, 23);
        });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
    }

    // The order Y-then-X was recorded with the sites of its first occurrence:
    // X then Y on this thread now conflicts with it.
    testing::internal::CaptureStderr();
    // The reversed pair was stored with the sites of its first occurrence, 20 and 21, not those of
    // the second round, so this report cites them.
    wq_lock(x, kFile, 30);
    wq_lock(y, kFile, 31);
    wq_unlock(y, kFile, 32);
    wq_unlock(x, kFile, 33);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "potential mutex deadlock detected at caller.cpp:31:\n"
                                                      "  earlier lock at caller.cpp:30\n"
                                                      "  conflicts with:\n"
                                                      "  Y locked at caller.cpp:20\n"
                                                      "  X locked at caller.cpp:21\n");
}

TEST_F(WqMutexTest, EachHeldMutexInConflictIsReportedInTheOrderItWasLocked)
{
    // Z is created after X and Y and destroyed at the end of the test, because TearDown handles
    // only X and Y.
    WqMutex *z = wq_mutex_create("Z", "z.cpp", 33);
    wq_lock(x, kFile, 1);
    wq_lock(y, kFile, 2);
    wq_lock(z, kFile, 3);
    wq_unlock(z, kFile, 4);
    wq_unlock(y, kFile, 5);
    wq_unlock(x, kFile, 6);
    Worker other;
    // Locking Y at site 21 while Z is held gives one report against the recorded Y-then-Z pair.
    // Locking X at site 22 while Z and Y are held gives one report per held mutex: first for Z
    // (taken at 20), then for Y (taken at 21), in the order the worker locked them.
    testing::internal::CaptureStderr();
    other.run([&] {
        wq_lock(z, kFile, 20);
        wq_lock(y, kFile, 21);
        wq_lock(x, kFile, 22);
        wq_unlock(x, kFile, 23);
        wq_unlock(y, kFile, 24);
        wq_unlock(z, kFile, 25);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "potential mutex deadlock detected at caller.cpp:21:\n"
                                                      "  earlier lock at caller.cpp:20\n"
                                                      "  conflicts with:\n"
                                                      "  Y locked at caller.cpp:2\n"
                                                      "  Z locked at caller.cpp:3\n"
                                                      "potential mutex deadlock detected at caller.cpp:22:\n"
                                                      "  earlier lock at caller.cpp:20\n"
                                                      "  conflicts with:\n"
                                                      "  X locked at caller.cpp:1\n"
                                                      "  Z locked at caller.cpp:3\n"
                                                      "potential mutex deadlock detected at caller.cpp:22:\n"
                                                      "  earlier lock at caller.cpp:21\n"
                                                      "  conflicts with:\n"
                                                      "  X locked at caller.cpp:1\n"
                                                      "  Y locked at caller.cpp:2\n");
    wq_mutex_destroy(z, kFile, 30);
}

TEST_F(WqMutexTest, SwitchingOrderCheckingOffForgetsRecordedOrders)
{
    wq_lock(x, kFile, 1);
    wq_lock(y, kFile, 2);
    wq_unlock(y, kFile, 3);
    wq_unlock(x, kFile, 4);
    // Switching checking off and on again is enough to drop the recorded X-then-Y pair, so the
    // reversed order below prints nothing.
    ASSERT_TRUE(wq_mutex_set_order_checking(false));
    ASSERT_TRUE(wq_mutex_set_order_checking(true));
    testing::internal::CaptureStderr();
    wq_lock(y, kFile, 5);
    wq_lock(x, kFile, 6);
    wq_unlock(x, kFile, 7);
    wq_unlock(y, kFile, 8);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(WqMutexTest, UnlockThatIsNotTheMostRecentIsReportedOnceAndExemptsTheOther)
{
    // Out-of-order unlock reports go to stdout while deadlock reports go to stderr, so both
    // streams are captured to tell them apart.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    wq_lock(x, kFile, 1);
    wq_lock(y, kFile, 2);
    // Unlocking X while the later Y is still held is reported but still succeeds, so both calls
    // return true.
    EXPECT_TRUE(wq_unlock(x, kFile, 3));
    EXPECT_TRUE(wq_unlock(y, kFile, 4));
    // Y is now exempt: a second out-of-order unlock and the opposite order
    // on another thread stay silent.
    wq_lock(x, kFile, 5);
    wq_lock(y, kFile, 6);
    wq_unlock(x, kFile, 7);
    wq_unlock(y, kFile, 8);
    Worker other;
    other.run([&] {
        wq_lock(y, kFile, 20);
        wq_lock(x, kFile, 21);
        wq_unlock(x, kFile, 22);
        wq_unlock(y, kFile, 23);
    });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Only one stdout report is expected for the whole test: the second out-of-order unlock, at
    // site 7, produced none.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mutex \"X\" unlock at caller.cpp:3; not most recent lock\n"
                                                      "  also have \"Y\" at caller.cpp:2\n");
}

TEST_F(WqMutexTest, RecursiveLockIsReportedAndNeedsTwoUnlocks)
{
    // Fixes the layer's clock at a known value for the long-lock queries below.
    wq_mutex_set_clock(100);
    testing::internal::CaptureStderr();
    // The second lock on the same thread does not block. It prints a report with X's creation site
    // and both lock sites, and it raises the lock count.
    EXPECT_TRUE(wq_lock(x, kFile, 1));
    EXPECT_TRUE(wq_lock(x, kFile, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "recursive mutex lock of \"X\" (\"x.cpp\", line 11)\n"
                                                      "  first = \"caller.cpp\" line 1\n"
                                                      "  second = \"caller.cpp\" line 2\n");
    Worker other;
    EXPECT_TRUE(wq_unlock(x, kFile, 3));
    // One lock left: still held, and the lock count is above 0.
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyLocked);
    // Used as a probe of the lock count: it is true while one recursive level is still held and
    // false after the last unlock. Until then, the worker's trylock fails.
    EXPECT_TRUE(wq_mutex_report_long_locks(1000, 0));
    other.run([&] { EXPECT_FALSE(wq_trylock(x, kFile, 20)); });
    EXPECT_TRUE(wq_unlock(x, kFile, 4));
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyNotLocked);
    EXPECT_FALSE(wq_mutex_report_long_locks(1000, 0));
    other.run([&] {
        EXPECT_TRUE(wq_trylock(x, kFile, 21));
        EXPECT_TRUE(wq_unlock(x, kFile, 22));
    });
    // Resets the clock so the fixed value set above does not carry into later tests.
    wq_mutex_set_clock(0);
}

TEST_F(WqMutexTest, UnlockOfAMutexNotHeldFailsAndLeavesItAsItWas)
{
    Worker holder;
    // The worker's step returns with X still held; only the holder's later step releases it.
    holder.run([&] { wq_lock(x, kFile, 1); });
    testing::internal::CaptureStderr();
    // A thread that does not hold X gets false and two stderr lines, one from the pre-unlock check
    // and one from the failed unlock itself. The holder's locker entry is left untouched.
    EXPECT_FALSE(wq_unlock(x, kFile, 5));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unknown mutex preUnlock at caller.cpp:5\n"
                                                      "mutex unlock failure at caller.cpp:5\n");
    // Still held by the worker.
    EXPECT_FALSE(wq_trylock(x, kFile, 6));
    std::vector<LockerSeen> seen = lockers();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].thread, holder.id());
    EXPECT_TRUE(seen[0].granted);
    holder.run([&] { EXPECT_TRUE(wq_unlock(x, kFile, 7)); });
    EXPECT_TRUE(lockers().empty());
}

TEST_F(WqMutexTest, FailedTrylockLeavesNoLockerAndNoLockCount)
{
    wq_mutex_set_clock(50);
    Worker holder;
    holder.run([&] { wq_lock(x, kFile, 1); });
    testing::internal::CaptureStderr();
    // A failed trylock prints nothing and leaves no trace for this thread: status here stays
    // DefinitelyNotLocked, and the only locker is the holder.
    EXPECT_FALSE(wq_trylock(x, kFile, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyNotLocked);
    ASSERT_EQ(lockers().size(), 1u);
    holder.run([&] { wq_unlock(x, kFile, 3); });
    // Had the failed attempt counted, the mutex would still look locked.
    EXPECT_FALSE(wq_mutex_report_long_locks(1000, 0));
    EXPECT_TRUE(lockers().empty());
    wq_mutex_set_clock(0);
}

TEST_F(WqMutexTest, StatusTracksTheCallingThread)
{
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyNotLocked);
    wq_lock(x, kFile, 1);
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyLocked);
    Worker other;
    // The mutex the main thread holds reads as DefinitelyNotLocked from the worker, so status
    // answers for the calling thread only.
    other.run([&] { EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyNotLocked); });
    wq_unlock(x, kFile, 2);
}

TEST_F(WqMutexTest, EnumerateListsLockersInCreationOrder)
{
    // The context set before the lock is replaced by the 7, 8 set while X is held, and enumeration
    // shows the latter.
    wq_mutex_set_context(x, 0, 0);
    wq_lock(x, kFile, 1);
    wq_mutex_set_context(x, 7, 8);
    wq_lock(y, kFile, 2);
    struct Row {
        std::string name, createFile;
        uint32_t createLine, context0, context1;
    };
    std::vector<Row> rows;
    // The callback runs once per locker, so rows gets one entry per held mutex, in the same order
    // as lockers().
    wq_mutex_enumerate(
        [](void *user, WqMutex *, const char *name, const char *createFile, uint32_t createLine, uint32_t c0,
           uint32_t c1, uint32_t, uint32_t, bool, uint64_t, const char *, uint32_t) {
            static_cast<std::vector<Row> *>(user)->push_back({name, createFile, createLine, c0, c1});
        },
        &rows);
    std::vector<LockerSeen> seen = lockers();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, "X");
    EXPECT_EQ(seen[0].line, 1u);
    EXPECT_EQ(seen[1].name, "Y");
    EXPECT_LT(seen[0].sequence, seen[1].sequence);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].createFile, "x.cpp");
    EXPECT_EQ(rows[0].createLine, 11u);
    EXPECT_EQ(rows[0].context0, 7u);
    EXPECT_EQ(rows[0].context1, 8u);
    wq_unlock(y, kFile, 3);
    wq_unlock(x, kFile, 4);
    // The unlock cleared the context pair.
    wq_lock(x, kFile, 5);
    rows.clear();
    wq_mutex_enumerate(
        [](void *user, WqMutex *, const char *name, const char *createFile, uint32_t createLine, uint32_t c0,
           uint32_t c1, uint32_t, uint32_t, bool, uint64_t, const char *, uint32_t) {
            static_cast<std::vector<Row> *>(user)->push_back({name, createFile, createLine, c0, c1});
        },
        &rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].context0, 0u);
    wq_unlock(x, kFile, 6);
}

TEST_F(WqMutexTest, LongLocksAreReportedWithTheFirstLockersSite)
{
    // X is locked with the clock at 1000 and Y with it at 5000. Only X is named by the report,
    // together with the site of its first locker.
    wq_mutex_set_clock(1000);
    wq_lock(x, kFile, 1);
    wq_mutex_set_clock(5000);
    wq_lock(y, kFile, 2);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(wq_mutex_report_long_locks(2000, 3000)); // oldest lock at 1000
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "mutex \"X\" long lock by caller.cpp:1\n");
    // With these arguments no held mutex qualifies, and the call returns false.
    EXPECT_FALSE(wq_mutex_report_long_locks(500, 0));
    wq_unlock(y, kFile, 3);
    wq_unlock(x, kFile, 4);
    wq_mutex_set_clock(0);
}

TEST_F(WqMutexTest, VerboseMutexTracesEveryStep)
{
    // Verbose tracing is per mutex, and each line starts with the calling thread's id in hex8
    // form. A lock yields an attempted line and an acquired line; an unlock yields a started line
    // and a complete line.
    wq_mutex_set_verbose(x, true);
    std::string id = hex8(wq_thread_get_id());
    testing::internal::CaptureStdout();
    wq_lock(x, kFile, 1);
    wq_unlock(x, kFile, 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), id + ": mutex lock of \"X\" attempted at caller.cpp:1\n" + id +
                                                          ": mutex lock of \"X\" acquired by caller.cpp:1\n" + id +
                                                          ": mutex \"X\" unlock started at caller.cpp:2\n" + id +
                                                          ": mutex \"X\" unlock complete at caller.cpp:2\n");
    wq_mutex_set_verbose(x, false);
}

TEST_F(WqMutexTest, DestroyingAMutexAnotherThreadHoldsReportsTheLocker)
{
    WqMutex *z = wq_mutex_create("Z", "z.cpp", 33);
    Worker holder;
    // The holder never unlocks Z. Destroying Z from this thread still returns true, reports Z's
    // creation site and the holder's lock site with its thread id, and removes the locker entry.
    holder.run([&] { wq_lock(z, kFile, 40); });
    testing::internal::CaptureStderr();
    EXPECT_TRUE(wq_mutex_destroy(z, kFile, 41));
    std::string id = hex8(holder.id());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mutex destroy when locked for \"Z\" (thread " + id + ", \"z.cpp\", line 33)\n" +
                  "  locked by \"caller.cpp\", line 40, thread " + id + "\n");
    EXPECT_TRUE(lockers().empty());
}

TEST_F(WqMutexTest, OverwrittenStartSignatureIsReportedAndTheLockGoesOn)
{
    // The start signature is the record's first word.
    uint32_t *startSignature = reinterpret_cast<uint32_t *>(x);
    // The test requires this exact value before overwriting it, and writes it back at the end so
    // TearDown can destroy X normally.
    ASSERT_EQ(*startSignature, 0x1298f1c3u);
    *startSignature = 0xDEADBEEFu;
    std::string id = hex8(wq_thread_get_id());
    testing::internal::CaptureStderr();
    // With a bad signature the lock and unlock still succeed. The pre-lock, post-lock and
    // pre-unlock checks each print the value found; no further line follows the unlock.
    EXPECT_TRUE(wq_lock(x, kFile, 7));
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_DefinitelyLocked);
    EXPECT_TRUE(wq_unlock(x, kFile, 8));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mutex pre-lock with invalid start signature DEADBEEF (thread " + id + ", \"caller.cpp\", line 7)\n" +
                  "mutex post-lock with invalid start signature DEADBEEF (thread " + id + ", \"caller.cpp\", line 7)\n" +
                  "mutex pre-unlock with invalid start signature DEADBEEF (thread " + id + ", \"caller.cpp\", line 8)\n");
    *startSignature = 0x1298f1c3u;
}

TEST_F(WqMutexTest, TrylockOfAHeldMutexFromItsHolderIsARecursiveLock)
{
    // A trylock by the thread already holding X succeeds and is reported exactly like a recursive
    // lock. Two unlocks are then needed before the locker list is empty.
    EXPECT_TRUE(wq_lock(x, kFile, 1));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(wq_trylock(x, kFile, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "recursive mutex lock of \"X\" (\"x.cpp\", line 11)\n"
                                                      "  first = \"caller.cpp\" line 1\n"
                                                      "  second = \"caller.cpp\" line 2\n");
    EXPECT_TRUE(wq_unlock(x, kFile, 3));
    EXPECT_TRUE(wq_unlock(x, kFile, 4));
    EXPECT_TRUE(lockers().empty());
}

TEST_F(WqMutexTest, OrderCheckingCannotBeSwitchedOnWithoutTracking)
{
    wq_mutex_set_debug(false);
    // Without tracking, switching order checking on fails and it stays off, while switching it off
    // succeeds. Once tracking is back on, switching it on works.
    EXPECT_FALSE(wq_mutex_set_order_checking(true));
    EXPECT_TRUE(wq_mutex_set_order_checking(false));
    EXPECT_FALSE(wq_mutex_get_order_checking());
    wq_mutex_set_debug(true);
    EXPECT_TRUE(wq_mutex_set_order_checking(true));
    EXPECT_TRUE(wq_mutex_get_order_checking());
}

TEST_F(WqMutexTest, ThreadsLockingInOneOrderStaySilentAndLeaveNoLockers)
{
    // The counter is incremented only while both mutexes are held, so a total of 4 × 2000 = 8000
    // shows no increment was lost.
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    struct Shared {
        // shared lives on this test's stack. Each thread posts done only after its last use of it,
        // and the loop below waits for all four posts.
        WqMutex *outer, *inner;
        WqSemaphore done;
        int counter = 0;
    } shared{x, y, wq_semaphore_create(0)};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    for (int t = 0; t < kThreads; t++) {
        ASSERT_TRUE(wq_thread_start(
            [](void *raw) {
                Shared *s = static_cast<Shared *>(raw);
                for (int i = 0; i < kRounds; i++) {
                    wq_lock(s->outer, kFile, 50);
                    // The trylock-else-lock branch exercises both ways of acquiring the inner
                    // mutex. Every path keeps the outer-before-inner order, so no deadlock or
                    // unlock report is expected.
                    if (wq_trylock(s->inner, kFile, 51)) {
                        s->counter++;
                        wq_unlock(s->inner, kFile, 52);
                    } else {
                        wq_lock(s->inner, kFile, 53);
                        s->counter++;
                        wq_unlock(s->inner, kFile, 54);
                    }
                    wq_unlock(s->outer, kFile, 55);
                }
                wq_semaphore_post(s->done);
            },
            &shared));
    }
    for (int t = 0; t < kThreads; t++)
        ASSERT_EQ(wq_wait_timeout(shared.done, 30000), WqWaitResult_Signalled);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(shared.counter, kThreads * kRounds);
    EXPECT_TRUE(lockers().empty());
    EXPECT_FALSE(wq_mutex_report_long_locks(UINT64_MAX, 0)); // every lock count back to 0
    wq_semaphore_destroy(shared.done);
}

TEST(WqMutexUntrackedTest, WithTrackingOffStatusIsUnknownAndNothingIsReported)
{
    // With tracking off, none of the misuse below (recursion, out-of-order unlock) prints
    // anything, and status reads Unknown. The macro forms take no file or line arguments.
    wq_mutex_set_debug(false);
    WqMutex *x = WQ_MUTEX_CREATE("X");
    WqMutex *y = WQ_MUTEX_CREATE("Y");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_Unknown);
    EXPECT_TRUE(WQ_LOCK(x));
    EXPECT_TRUE(WQ_LOCK(x)); // recursion
    EXPECT_TRUE(WQ_LOCK(y));
    EXPECT_TRUE(WQ_UNLOCK(x)); // out of order
    EXPECT_TRUE(WQ_UNLOCK(y));
    EXPECT_TRUE(WQ_UNLOCK(x));
    EXPECT_TRUE(WQ_TRYLOCK(y));
    EXPECT_TRUE(WQ_UNLOCK(y));
    EXPECT_EQ(wq_mutex_get_status(x), WqMutexStatus_Unknown);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    WQ_MUTEX_DESTROY(x);
    WQ_MUTEX_DESTROY(y);
}

TEST(WqMutexUntrackedTest, UnlockOfAMutexNotHeldFailsWithoutTracking)
{
    wq_mutex_set_debug(false);
    WqMutex *x = wq_mutex_create("X", kFile, 1);
    testing::internal::CaptureStderr();
    // Unlocking a mutex that nobody holds still fails without tracking, but only the failure line
    // is printed. The "unknown mutex preUnlock" line seen with tracking on is absent.
    EXPECT_FALSE(wq_unlock(x, kFile, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "mutex unlock failure at caller.cpp:2\n");
    wq_mutex_destroy(x, kFile, 3);
}

TEST(WqMutexDeathTest, AssertOnDeadlockStopsAtTheFirstReport)
{
    // The threadsafe death-test style re-runs the test binary for the child instead of relying on
    // a plain fork, the gtest style meant for processes that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child turns on tracking and abort-on-deadlock itself, since only its own state matters.
    // The regex requires the report for site 8 to appear before the failed-condition text, so the
    // process stops at the first report.
    EXPECT_DEATH(
        {
            wq_mutex_set_debug(true);
            wq_mutex_set_assert_on_deadlock(true);
            WqMutex *a = wq_mutex_create("A", kFile, 1);
            WqMutex *b = wq_mutex_create("B", kFile, 2);
            wq_lock(a, kFile, 3);
            wq_lock(b, kFile, 4);
            wq_unlock(b, kFile, 5);
            wq_unlock(a, kFile, 6);
            wq_lock(b, kFile, 7);
            wq_lock(a, kFile, 8);
        },
        "potential mutex deadlock detected at caller.cpp:8:(.|\n)*num_potential_deadlocks_detected == 0");
}

} // namespace
