// The holder from two threads at once, as the RTP receive path and the
// receiver's report use it; run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "media/bandwidth_estimation/media_services.h"
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"
#include "platform/threads/platform_thread.h"
#include "tests/media/bandwidth_estimation/manual_clock.h"

namespace {

// Runs packet intake and estimate reads on one estimator from two threads at once. The test thread
// adds 3000 packets while a platform thread reads the estimate about every millisecond until it is
// told to stop. Shared carries the estimator, the stop flag and the atomic counters between the
// two threads. The finished flag is written and waited on under the mutex, so the test checks the
// counters and destroys the estimator only after the reader has left its loop.
struct Shared {
    WqBandwidthEstimator *bwe;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> reports{0};
    std::atomic<uint32_t> belowMinimum{0};
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

void reportThread(void *argument)
{
    Shared *shared = static_cast<Shared *>(argument);
    while (!shared->stop.load()) {
        if (wq_bwe_estimate(shared->bwe) < WQ_BWE_MIN_BITRATE_BPS)
            shared->belowMinimum.fetch_add(1);
        shared->reports.fetch_add(1);
        platform_thread_sleep_ms(1);
    }
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->finished = true;
    shared->done.notify_all();
}

TEST(HolderThreads, PacketsAndReportsFromTwoThreads)
{
    Shared shared;
    shared.bwe = wq_bwe_create();
    ASSERT_NE(shared.bwe, nullptr);
    ASSERT_TRUE(platform_thread_start(&reportThread, &shared));
    // Packets stamped with the real media clock, 1 ms apart in send time.
    for (int i = 0; i < 3000; ++i) {
        const uint64_t nowUs = bwe_media_time_us();
        // The second argument alternates between 3 and 4. Send times step 1000 µs per packet,
        // while arrival is the real media clock in ms.
        wq_bwe_add_packet(shared.bwe, 3 + (i % 2), static_cast<uint32_t>(i), nowUs / 1000,
                          absSendTimeOfUs(static_cast<int64_t>(i) * 1000), 500);
        if (i % 50 == 0)
            platform_thread_sleep_ms(1);
    }
    // Waits for at least ten reads, so belowMinimum has counted some estimates before the reader
    // is stopped.
    while (shared.reports.load() < 10)
        platform_thread_sleep_ms(1);
    shared.stop.store(true);
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.done.wait(lock, [&] { return shared.finished; });
    EXPECT_EQ(shared.belowMinimum.load(), 0u);
    EXPECT_GE(wq_bwe_estimate(shared.bwe), WQ_BWE_MIN_BITRATE_BPS);
    wq_bwe_destroy(shared.bwe);
}

} // namespace
