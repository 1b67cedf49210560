/*
 * Tests the process-wide poll thread, which calls registered callbacks periodically according to
 * the default clock. A global environment initialises the media environment once with a manually
 * advanced clock, so time moves only when a test advances it. Tests synchronise with the thread
 * through poll_thread_loop_count, which counts its looks. Registration returns a positive index
 * into a fixed table, and 0 means refused. Unregistering blocks until the thread has passed the
 * entry. Death tests check the assertions on bad indices.
 */
#include "media/media_common/poll_thread/poll_thread.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "platform/threads/platform_thread.h"

namespace {

class ManualEnvironment : public ::testing::Environment {
public:
    void SetUp() override { media_environment_initialise(-1); }
};
// Registered during static initialisation. gtest takes ownership and runs SetUp before any test.
const auto *g_environment = ::testing::AddGlobalTestEnvironment(new ManualEnvironment);

media_clock *clock() { return media_environment_get_default_clock(); }

// Waits until the poll thread has completed `looks` more looks (each look
// reads the clock once at its start, so two looks guarantee one full look
// after the caller's last change).
void waitLooks(uint64_t looks)
{
    // The target is counted from now. The wait gives up after about 10000 ms, and the assert then
    // fails.
    const uint64_t target = poll_thread_loop_count() + looks;
    for (int i = 0; i < 10000 && poll_thread_loop_count() < target; i++)
        platform_thread_sleep_ms(1);
    ASSERT_GE(poll_thread_loop_count(), target);
}

struct Recorder {
    std::mutex lock;
    // Filled on the poll thread by recordCall and read by the test thread, hence the mutex.
    std::vector<uint64_t> looks; // the poll thread's look count at each call
    std::vector<uint64_t> times;
};

void recordCall(void *user)
{
    Recorder *r = static_cast<Recorder *>(user);
    std::lock_guard<std::mutex> hold(r->lock);
    r->looks.push_back(poll_thread_loop_count());
    r->times.push_back(media_clock_get_us(clock()));
}

size_t calls(Recorder &r)
{
    std::lock_guard<std::mutex> hold(r.lock);
    return r.looks.size();
}

TEST(PollThread, FirstCallComesOnePeriodAfterRegistration)
{
    Recorder r;
    const int index = poll_thread_register(&r, recordCall, 20);
    ASSERT_GT(index, 0);
    // With a 20 ms period, 15 ms after registration nothing is due yet.
    media_clock_advance(clock(), 15000);
    waitLooks(2);
    EXPECT_EQ(calls(r), 0u);
    media_clock_advance(clock(), 6000); // 21 ms after registration
    waitLooks(2);
    EXPECT_EQ(calls(r), 1u);
    waitLooks(2);
    // The next nominal time is 40 ms and the clock is at 21 ms, so no second call comes.
    EXPECT_EQ(calls(r), 1u); // the nominal time moved by one period only
    poll_thread_unregister(index);
}

TEST(PollThread, BehindCallbacksCatchUpOnceALook)
{
    Recorder r;
    const int index = poll_thread_register(&r, recordCall, 1);
    ASSERT_GT(index, 0);
    // A 50 ms jump with a 1 ms period leaves about 50 calls owed. They must come one per look, so
    // the recorded look counts strictly increase.
    media_clock_advance(clock(), 50000); // 50 periods behind at once
    for (int i = 0; i < 2000 && calls(r) < 49; i++)
        platform_thread_sleep_ms(1);
    poll_thread_unregister(index);
    std::lock_guard<std::mutex> hold(r.lock);
    ASSERT_GE(r.looks.size(), 49u);
    EXPECT_LE(r.looks.size(), 50u);
    for (size_t i = 1; i < r.looks.size(); i++)
        EXPECT_GT(r.looks[i], r.looks[i - 1]) << "two calls in one look at call " << i;
}

TEST(PollThread, UnregisterWaitsUntilTheEntryIsPassed)
{
    Recorder r;
    const int index = poll_thread_register(&r, recordCall, 1);
    ASSERT_GT(index, 0);
    media_clock_advance(clock(), 100000);
    for (int i = 0; i < 2000 && calls(r) < 3; i++)
        platform_thread_sleep_ms(1);
    poll_thread_unregister(index);
    // After unregister returns, no further call may arrive even with 100 ms more time and three
    // more looks.
    const size_t after = calls(r);
    media_clock_advance(clock(), 100000);
    waitLooks(3);
    EXPECT_EQ(calls(r), after);
    // The entry can be taken again.
    const int again = poll_thread_register(&r, recordCall, 1000);
    EXPECT_GT(again, 0);
    poll_thread_unregister(again);
}

TEST(PollThread, AFullTableRefusesInsteadOfEndingTheProcess)
{
    std::vector<int> taken;
    Recorder r;
    for (;;) {
        // An hour-long period means no entry fires. The table yields 4095 indices before refusing
        // with 0.
        const int index = poll_thread_register(&r, recordCall, 3600000);
        if (index == 0)
            break;
        taken.push_back(index);
        ASSERT_LT(taken.size(), 4096u);
    }
    EXPECT_EQ(taken.size(), 4095u);
    // Each unregister waits for one look (5 ms): 32 threads share them.
    struct Share {
        const int *indices;
        size_t count;
        std::atomic<int> *done;
    };
    constexpr size_t kThreads = 32;
    std::atomic<int> done{0};
    std::vector<Share> shares;
    // Ceiling division gives 4095 / 32 rounded up to 128 per thread, and the last thread gets 4095
    // - 31 * 128 = 127.
    const size_t per_thread = (taken.size() + kThreads - 1) / kThreads;
    for (size_t t = 0; t < kThreads; t++) {
        const size_t first = t * per_thread;
        const size_t count = first >= taken.size() ? 0 : std::min(per_thread, taken.size() - first);
        // The vector is fully built before any thread starts, so the &share pointers passed to the
        // threads stay valid.
        shares.push_back({taken.data() + first, count, &done});
    }
    for (Share &share : shares)
        ASSERT_TRUE(platform_thread_start(
            [](void *argument) {
                Share *sh = static_cast<Share *>(argument);
                for (size_t i = 0; i < sh->count; i++)
                    poll_thread_unregister(sh->indices[i]);
                sh->done->fetch_add(1);
            },
            &share));
    // The atomic counter reaches kThreads only when every thread has finished its unregisters.
    while (done.load() < static_cast<int>(kThreads))
        platform_thread_sleep_ms(1);
    // Once the table has been emptied, registration succeeds again.
    const int index = poll_thread_register(&r, recordCall, 3600000);
    EXPECT_GT(index, 0);
    poll_thread_unregister(index);
}

TEST(PollThreadDeathTest, BadIndexEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Index 0 is never handed out, 4096 is past the table, and 17 is an entry with no callback
    // registered.
    EXPECT_DEATH(poll_thread_unregister(0), "index!=0");
    EXPECT_DEATH(poll_thread_unregister(4096), "index<MAX_ENTRIES");
    EXPECT_DEATH(poll_thread_unregister(17), "callback!=0");
}

} // namespace
