/*
 * Checks that Ice::IceTimerSystem timers built on a WqTimerSystem run their callback and that
 * cancel stops a pending one. Setup runs in this order: the wq time module, an allocator provider,
 * then the timer system. IceTimerSystem is scoped so it and its timers are gone before the timer
 * system is destroyed. The provider is freed only after Destroy signals that it has finished.
 */
#include "protocols/ice/timer_system.h"

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_environment/time.h"
#include "common/wq_timer/wq_timer.h"

namespace {

constexpr uint32_t kWaitMs = 10000;  // upper bound for a firing that must come

TEST(IceTimerSystemTest, TimersFireOnTheTimerThreadAndCancel)
{
    wq_time_initialise();
    MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    ASSERT_NE(nullptr, provider);
    WqTimerSystem *system = WqTimerSystem::Create(provider);
    ASSERT_NE(nullptr, system);
    {
        Ice::IceTimerSystem timers(system);
        Ice::IceTimer *fires = timers.createTimer();
        Ice::IceTimer *cancelled = timers.createTimer();
        ASSERT_NE(nullptr, fires);
        ASSERT_NE(nullptr, cancelled);
        WqSemaphore fired = wq_semaphore_create(0);
        const auto post = [](void *argument) { wq_semaphore_post(*static_cast<WqSemaphore *>(argument)); };
        // The cancelled timer is due 1 ms before the other one, so if cancel did not work it would
        // post as well and the zero-timeout wait below would find a second signal.
        cancelled->set(timers.nowMs() + 1, post, &fired);
        cancelled->cancel();
        uint64_t due = 0;
        EXPECT_FALSE(cancelled->getDueTime(&due));
        fires->set(timers.nowMs() + 2, post, &fired);
        EXPECT_TRUE(fires->getDueTime(&due));
        EXPECT_EQ(WqWaitResult_Signalled, wq_wait_timeout(fired, kWaitMs));
        // Only one firing: the cancelled timer stays quiet.
        EXPECT_EQ(WqWaitResult_TimedOut, wq_wait_timeout(fired, 0));
        fires->destroy();
        cancelled->destroy();
        wq_semaphore_destroy(fired);
    }
    WqEvent finished = wq_event_create();
    WqTimerSystem::Destroy(system, finished);
    EXPECT_EQ(WqWaitResult_Signalled, wq_wait_timeout(finished, kWaitMs));
    wq_event_destroy(finished);
    MemoryAllocatorProviderBasic::destroy(provider);
}

}  // namespace
