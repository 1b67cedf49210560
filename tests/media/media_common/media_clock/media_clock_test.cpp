/*
 * Tests the media clock in three modes: manual (created with -1, starting at 0 and moved only by
 * media_clock_advance), real-time (created with 0) and accelerated (created with 4). Timers are
 * checked through record, which appends each Tag's id to a shared Firing vector so the order of
 * callbacks can be compared. The tests cover due-time and insertion order, cancelling by user
 * pointer, cancelling and adding from inside a callback, a cancel that must wait for a running
 * callback, and NTP conversion. Every test destroys its clocks because TearDown expects the block
 * allocator to hold no blocks.
 */
#include "media/media_common/media_clock/media_clock.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "platform/threads/platform_thread.h"

namespace {

class MediaClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        m_allocator = media_block_allocator_create(m_provider, "clock test", 8);
    }
    void TearDown() override
    {
        // Any block the test's clocks still hold from the allocator shows up here as a nonzero
        // count.
        EXPECT_EQ(media_block_allocator_num_allocated(m_allocator), 0);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }
    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
};

struct Firing {
    std::vector<int> order;
};

struct Tag {
    Firing *firing;
    int id;
};

void record(void *user, uint64_t)
{
    Tag *tag = static_cast<Tag *>(user);
    tag->firing->order.push_back(tag->id);
}

// Waits up to 10 s for a flag set on another thread; a clock that never
// fires fails the test instead of hanging it.
bool waitFor(const std::atomic<int> &flag, int value)
{
    // Polls once a millisecond, up to 10000 times, and reports whether the flag reached value.
    for (int i = 0; i < 10000 && flag.load() < value; i++)
        platform_thread_sleep_ms(1);
    return flag.load() >= value;
}

TEST_F(MediaClockTest, ManualClockFiresOnlyTimersStrictlyBeforeNow)
{
    media_clock *c = media_clock_create(m_allocator, -1);
    EXPECT_TRUE(media_clock_is_manual(c));
    EXPECT_EQ(media_clock_get_frequency(c), 1000000u);
    EXPECT_EQ(media_clock_get_us(c), 0u);
    Firing firing;
    Tag early{&firing, 4000};
    Tag exact{&firing, 5000};
    media_clock_add_timer(c, 5000, &exact, record, "exact");
    media_clock_add_timer(c, 4000, &early, record, "early");
    // At 5000 only the timer due at 4000 fires. The one due exactly at 5000 waits until the clock
    // passes it, at 5001.
    media_clock_advance(c, 5000);
    EXPECT_EQ(firing.order, std::vector<int>({4000}));
    EXPECT_EQ(media_clock_get_us(c), 5000u);
    EXPECT_EQ(media_clock_get_ms(c), 5u);
    // 5000 µs is 5 ms, which is 5 × 90 = 450 ticks at 90 kHz.
    EXPECT_EQ(media_clock_get_90khz(c), 450u);
    media_clock_advance(c, 1);
    EXPECT_EQ(firing.order, std::vector<int>({4000, 5000}));
    EXPECT_EQ(media_clock_pending_timers(c), 0u);
    media_clock_destroy(c);
}

TEST_F(MediaClockTest, EqualDueTimesFireInInsertionOrderWithManyTimers)
{
    media_clock *c = media_clock_create(m_allocator, -1);
    Firing firing;
    // 5000 timers, far more than any insertion walk limit, in reverse due
    // order with pairs of equal due times.
    std::vector<Tag> tags(5000);
    for (int i = 0; i < 5000; i++) {
        tags[i] = {&firing, i};
        // Timers 2k and 2k + 1 share the due time 10000 − k, so the last pair, 4998 and 4999, is
        // due earliest, at 7501.
        media_clock_add_timer(c, 10000 - (i / 2), &tags[i], record, "many");
    }
    media_clock_advance(c, 20000);
    ASSERT_EQ(firing.order.size(), 5000u);
    for (int i = 0; i < 5000; i += 2) {
        // Due 10000 - k for the pair (2k, 2k + 1): later pairs fire first,
        // each pair in the order it was added.
        const int k = 2499 - i / 2;
        // For example, i = 0 gives k = 2499: ids 4998 and 4999, due at 7501, fire first.
        EXPECT_EQ(firing.order[i], 2 * k);
        EXPECT_EQ(firing.order[i + 1], 2 * k + 1);
    }
    media_clock_destroy(c);
}

TEST_F(MediaClockTest, CancelledTimersNeverFireAndCallbacksMayCancelAndAdd)
{
    media_clock *c = media_clock_create(m_allocator, -1);
    Firing firing;
    Tag a{&firing, 1};
    Tag b{&firing, 2};
    media_clock_add_timer(c, 100, &a, record, "a");
    media_clock_add_timer(c, 200, &b, record, "b");
    media_clock_add_timer(c, 300, &a, record, "a2");
    // Cancelling by user pointer removes both timers added for a, at 100 and at 300.
    media_clock_cancel_timers(c, &a);
    struct Chain {
        media_clock *clock;
        Tag *next;
        int calls;
    } chain{c, &b, 0};
    media_clock_add_timer(
        c, 250, &chain,
        [](void *user, uint64_t due) {
            Chain *ch = static_cast<Chain *>(user);
            ch->calls++;
            media_clock_cancel_timers(ch->clock, ch); // its own, from inside its callback
            media_clock_add_timer(ch->clock, due + 10, ch->next, record, "added");
        },
        "chain");
    media_clock_advance(c, 1000);
    // b fires at 200, then again at 260, where the chain callback (due at 250) added it; a never
    // fires.
    EXPECT_EQ(firing.order, std::vector<int>({2, 2}));
    EXPECT_EQ(chain.calls, 1);
    EXPECT_EQ(media_clock_pending_timers(c), 0u);
    media_clock_destroy(c);
}

TEST_F(MediaClockTest, RealTimeClockStartsAtOneSecondAndTicksItsTimers)
{
    media_clock *c = media_clock_create(m_allocator, 0);
    EXPECT_FALSE(media_clock_is_manual(c));
    const uint64_t start_us = media_clock_get_us(c);
    // Real-time clocks start at 1 s or later.
    EXPECT_GE(start_us, 1000000u);
    EXPECT_LT(start_us, 60000000u);
    std::atomic<int> fired{0};
    media_clock_add_timer(
        c, start_us + 10000, &fired, [](void *user, uint64_t) { static_cast<std::atomic<int> *>(user)->fetch_add(1); },
        "rt");
    EXPECT_TRUE(waitFor(fired, 1));
    EXPECT_GE(media_clock_get_us(c), start_us + 10000);
    media_clock_destroy(c);
}

TEST_F(MediaClockTest, EveryRealTimeClockKeepsTicking)
{
    media_clock *first = media_clock_create(m_allocator, 0);
    media_clock *second = media_clock_create(m_allocator, 0);
    std::atomic<int> fired{0};
    auto bump = [](void *user, uint64_t) { static_cast<std::atomic<int> *>(user)->fetch_add(1); };
    media_clock_add_timer(first, media_clock_get_us(first) + 5000, &fired, bump, "first");
    media_clock_add_timer(second, media_clock_get_us(second) + 5000, &fired, bump, "second");
    EXPECT_TRUE(waitFor(fired, 2));
    media_clock_destroy(second);
    media_clock_destroy(first);
}

TEST_F(MediaClockTest, AcceleratedClockRunsAtLeastSpeedTimesFaster)
{
    media_clock *c = media_clock_create(m_allocator, 4);
    const uint64_t clock_before = media_clock_get_ticks(c);
    const uint64_t counter_before = media_clock_get_raw_counter();
    platform_thread_sleep_ms(20);
    const uint64_t counter_after = media_clock_get_raw_counter();
    const uint64_t clock_after = media_clock_get_ticks(c);
    // A slack of frequency / 8000 ticks, which is 125 ticks at 1 MHz. The check requires the clock
    // to advance at least four times as far as the raw counter over the 20 ms sleep.
    const uint64_t granularity = media_clock_get_frequency(c) / 2000 / 4;
    EXPECT_GE(clock_after - clock_before + granularity, 4 * (counter_after - counter_before));
    media_clock_destroy(c);
}

// A cancel issued while that user's callback runs on the tick thread must
// return only after the callback finished, so the caller may free the user.
TEST_F(MediaClockTest, CancelWaitsForACallbackInFlight)
{
    media_clock *c = media_clock_create(m_allocator, 0);
    struct Slow {
        std::atomic<int> entered{0};
        std::atomic<int> finished{0};
    } slow;
    media_clock_add_timer(
        c, media_clock_get_us(c) + 1000, &slow,
        [](void *user, uint64_t) {
            Slow *s = static_cast<Slow *>(user);
            s->entered.store(1);
            platform_thread_sleep_ms(100);
            s->finished.store(1);
        },
        "slow");
    ASSERT_TRUE(waitFor(slow.entered, 1));
    // The callback has entered and sleeps 100 ms, so finished can read 1 here only if the cancel
    // blocked until the callback ended.
    media_clock_cancel_timers(c, &slow);
    EXPECT_EQ(slow.finished.load(), 1);
    media_clock_destroy(c);
}

TEST_F(MediaClockTest, NtpOfManualClockIsItsOwnTime)
{
    media_clock *c = media_clock_create(m_allocator, -1);
    media_clock_advance(c, 1500000);
    // 1.5 s is 1 in the high 32 bits and 0x80000000, half of 2^32, in the fraction.
    EXPECT_EQ(media_clock_get_ntp(c), 0x0000000180000000ull);
    EXPECT_EQ(media_clock_ms_to_ntp(c, 1500.0), 0x180000000ll);
    EXPECT_DOUBLE_EQ(media_clock_ntp_to_ms(c, 0x180000000ll), 1500.0);
    media_clock_destroy(c);
}

} // namespace
