// The timing registry from several threads: publishes, lookups and removes
// of their own keys while the table grows.
#include "media/media_common/lipsync/timing.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/threads/platform_thread.h"

namespace {

TEST(LipsyncRegistryThreadsTest, ConcurrentUseWhileGrowing)
{
    std::vector<PlatformJoinableThread *> threads;
    for (uint32_t t = 1; t <= 4; t++) {
        // Each of the four threads uses its own second key t, so no thread touches another's
        // entries while all of them grow the table.
        threads.push_back(platform_thread_start_joinable([t] {
            for (uint32_t i = 1; i <= 300; i++) {
                lipsync_timing r{};
                r.rtp_timestamp = t * 1000 + i;
                lipsync_publish(i * 16, t, &r);
                lipsync_timing out{};
                // Each thread must find its own value right after publishing it, even while the
                // others grow the table.
                EXPECT_TRUE(lipsync_lookup(i * 16, t, &out));
                EXPECT_EQ(t * 1000 + i, out.rtp_timestamp);
                if (i % 3 == 0)
                    lipsync_remove(i * 16, t);
            }
        }));
    }
    for (PlatformJoinableThread *thread : threads)
        platform_thread_join(thread);
    lipsync_timing out{};
    EXPECT_TRUE(lipsync_lookup(16, 2, &out));
    // Every third key was removed: (16, 2) survives, and (48, 2), where i = 3, does not.
    EXPECT_FALSE(lipsync_lookup(48, 2, &out));
}

} // namespace
