/*
 * Tests WqTimerSystem on a clock moved by hand. SetUp installs clock callbacks that return s_nowMs
 * scaled to ticks, matches the time base to them, and creates the system on a basic memory
 * provider. Tests arm timers, often between lock() and unlock() so that several are armed before
 * the thread's next pass, then wait on m_fired. onFire posts m_fired once per firing, after
 * appending the probe's name to m_order and doing its action. The clock is moved by storing to
 * s_nowMs and then arming a timer, since the sleeping thread does not notice the store alone.
 * m_order is read only under the system lock, because the timer thread writes it.
 */
#include "common/wq_timer/wq_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <sched.h>
#include <string>
#include <vector>

#include "common/memory_allocator/provider_basic.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "platform/threads/platform_clock.h"

namespace {

constexpr uint64_t kTicksPerMs = 10000; // 10 MHz counter
// Starting at 1000 lets due times such as 100 or kStartMs - 500 already lie in the past.
constexpr uint64_t kStartMs = 1000;
constexpr uint32_t kWaitMs = 10000; // upper bound for events that must come

// A system on a clock the test moves by hand. The thread still sleeps in
// real time, so tests wake it by arming a timer rather than waiting.
class TimerTest : public testing::Test {
protected:
    // The fake clock is installed before wq_time_initialise_with and Create, so the time base and
    // the system both start on it.
    void SetUp() override
    {
        s_nowMs.store(kStartMs);
        // Both callbacks ignore their argument and return the same tick count. They are
        // captureless lambdas, so they can only reach static state such as s_nowMs.
        m_source = PlatformClockSource{[](void *) { return s_nowMs.load() * kTicksPerMs; },
                                       [](void *) { return s_nowMs.load() * kTicksPerMs; }, nullptr};
        platform_clock_set_source(&m_source);
        WqTimeBase base{};
        // At 10,000,000 ticks per second from counter 0, a tick count of s_nowMs * 10000 reads
        // back as s_nowMs in milliseconds. For example 1000 ms is 10,000,000 ticks.
        base.frequency = kTicksPerMs * 1000;
        base.counter_start = 0;
        wq_time_initialise_with(&base);
        m_provider = MemoryAllocatorProviderBasic::create(16);
        ASSERT_NE(m_provider, nullptr);
        m_system = WqTimerSystem::Create(m_provider);
        ASSERT_NE(m_system, nullptr);
        m_fired = wq_semaphore_create(0);
    }
    // The system goes before the provider it allocates from, and the clock source is removed last.
    void TearDown() override
    {
        if (m_system)
            destroySystem();
        wq_semaphore_destroy(m_fired);
        MemoryAllocatorProviderBasic::destroy(m_provider);
        platform_clock_set_source(nullptr);
    }

    // Destroy finishes on the timer thread and signals finished when done. m_system is then nulled
    // so TearDown does not destroy it again.
    void destroySystem()
    {
        WqEvent finished = wq_event_create();
        WqTimerSystem::Destroy(m_system, finished);
        ASSERT_EQ(wq_wait_timeout(finished, kWaitMs), WqWaitResult_Signalled);
        wq_event_destroy(finished);
        m_system = nullptr;
    }

    // Waits for count firings reported through m_fired.
    void expectFired(int count)
    {
        // Each firing may take up to kWaitMs. The first one missing fails the test with its index.
        for (int i = 0; i < count; i++)
            ASSERT_EQ(wq_wait_timeout(m_fired, kWaitMs), WqWaitResult_Signalled) << "firing " << i;
    }

    // Waits until the thread has planned its next wake for the given time.
    void waitForNextWake(uint64_t wakeMs)
    {
        // Spins with sched_yield and no time limit until the planned wake equals wakeMs.
        while (m_system->getNextWakeTime() != wakeMs)
            sched_yield();
    }

    // Records which timer fired and in which order; runs on the timer thread
    // with the system mutex held.
    struct Probe {
        TimerTest *test;
        std::string name;
        WqTimer *timer = nullptr;
        WqTimer *victim = nullptr; // destroyed by this probe's callback
        enum Action { None, DestroySelf, CancelSelf, SetSelf, DestroyVictim } action = None;
        int firings = 0;
    };

    // The semaphore is posted last, so once expectFired returns, this firing's m_order entry and
    // action are complete.
    static void onFire(void *raw)
    {
        Probe *probe = static_cast<Probe *>(raw);
        TimerTest *test = probe->test;
        probe->firings++;
        test->m_order.push_back(probe->name);
        switch (probe->action) {
        case Probe::DestroySelf:
            probe->timer->destroy();
            probe->timer = nullptr;
            break;
        case Probe::CancelSelf:
            probe->timer->cancel();
            break;
        case Probe::SetSelf:
            // SetSelf replaces the periodic arming with a one-shot at the fake time plus 5000 ms.
            // The action is cleared, so a later firing would not re-arm.
            probe->timer->set(s_nowMs.load() + 5000, onFire, probe);
            probe->action = Probe::None;
            break;
        case Probe::DestroyVictim:
            probe->victim->destroy();
            break;
        case Probe::None:
            break;
        }
        wq_semaphore_post(test->m_fired);
    }

    // m_probes is a deque, so p stays valid as more probes are appended. Probe{this, name} leaves
    // the timer unarmed and the action None.
    Probe *probe(const char *name)
    {
        m_probes.push_back(Probe{this, name});
        Probe *p = &m_probes.back();
        p->timer = m_system->createTimer();
        return p;
    }

    // Static because the clock callbacks cannot capture this.
    static std::atomic<uint64_t> s_nowMs;
    PlatformClockSource m_source{};
    MemoryAllocatorProviderBasic *m_provider = nullptr;
    WqTimerSystem *m_system = nullptr;
    WqSemaphore m_fired = nullptr;
    std::vector<std::string> m_order;
    std::deque<Probe> m_probes; // stable addresses

};

std::atomic<uint64_t> TimerTest::s_nowMs{0};

// All due times lie before kStartMs, so everything is due at the first pass. They fire by due
// time, and the three due at 900 fire in arming order even though "late" was armed between b and
// c. The lock keeps the thread from passing before all five are armed.
TEST_F(TimerTest, DueTimersFireInDueOrderAndEqualOnesInArmingOrder)
{
    Probe *a = probe("a"), *b = probe("b"), *c = probe("c"), *early = probe("early"), *late = probe("late");
    m_system->lock(__FILE__, __LINE__);
    a->timer->set(900, onFire, a);
    b->timer->set(900, onFire, b);
    late->timer->set(950, onFire, late);
    c->timer->set(900, onFire, c);
    early->timer->set(100, onFire, early);
    m_system->unlock(__FILE__, __LINE__);
    expectFired(5);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(m_order, (std::vector<std::string>{"early", "a", "b", "c", "late"}));
    for (Probe &p : m_probes) {
        // getDueTime answers false for a disarmed timer. Each timer is destroyed under the lock.
        EXPECT_FALSE(p.timer->getDueTime(nullptr)) << p.name; // one shot: disarmed
        p.timer->destroy();
    }
    m_system->unlock(__FILE__, __LINE__);
}

// After re-arming, the due times are c 1050, a 1150 and b 1200. kick, due at 0, wakes the thread
// after the clock has moved to 2000, so all four fire in due order with kick first.
TEST_F(TimerTest, RearmingToAnEarlierTimeMovesTheTimerInTheOrder)
{
    Probe *a = probe("a"), *b = probe("b"), *c = probe("c");
    m_system->lock(__FILE__, __LINE__);
    a->timer->set(kStartMs + 100, onFire, a);
    b->timer->set(kStartMs + 200, onFire, b);
    c->timer->set(kStartMs + 300, onFire, c);
    c->timer->set(kStartMs + 50, onFire, c);  // moves to the front
    a->timer->set(kStartMs + 150, onFire, a); // still in order: stays
    uint64_t due = 0;
    EXPECT_TRUE(a->timer->getDueTime(&due));
    EXPECT_EQ(due, kStartMs + 150);
    m_system->unlock(__FILE__, __LINE__);
    s_nowMs.store(kStartMs + 1000);
    Probe *kick = probe("kick");
    kick->timer->set(0, onFire, kick); // wakes the thread now
    expectFired(4);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(m_order, (std::vector<std::string>{"kick", "c", "a", "b"}));
    for (Probe &p : m_probes)
        p.timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

TEST_F(TimerTest, PeriodicTimerIsRearmedFromThePassTimeSoLatenessDoesNotAccumulate)
{
    Probe *tick = probe("tick");
    // Due 500 ms ago: runs late at the first pass.
    tick->timer->setPeriodic(kStartMs - 500, 100, onFire, tick);
    expectFired(1);
    uint64_t due = 0;
    m_system->lock(__FILE__, __LINE__);
    EXPECT_TRUE(tick->timer->getDueTime(&due));
    EXPECT_EQ(due, kStartMs + 100); // pass time + period, not old due + period
    m_system->unlock(__FILE__, __LINE__);

    // The clock jumps 250 ms past the next due time: one firing, re-armed
    // for 100 ms after that pass, not a burst of catch-up firings.
    s_nowMs.store(kStartMs + 350);
    Probe *kick = probe("kick");
    kick->timer->set(0, onFire, kick);
    expectFired(2);
    m_system->lock(__FILE__, __LINE__);
    // Two firings in total show there was no catch-up firing for the missed 1200 and 1300. The
    // pass at 1350 re-arms it at 1450.
    EXPECT_EQ(tick->firings, 2);
    EXPECT_TRUE(tick->timer->getDueTime(&due));
    EXPECT_EQ(due, kStartMs + 450);
    tick->timer->destroy();
    kick->timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

TEST_F(TimerTest, PeriodicFromNowIsDueOnePeriodAfterNow)
{
    // At 1000 the timer is due at 1250. The clock never moves here, so it cannot fire before
    // cancel().
    Probe *p = probe("p");
    p->timer->setPeriodicFromNow(250, onFire, p);
    uint64_t due = 0;
    EXPECT_TRUE(p->timer->getDueTime(&due));
    EXPECT_EQ(due, kStartMs + 250);
    p->timer->cancel();
    EXPECT_FALSE(p->timer->getDueTime(nullptr));
    p->timer->cancel(); // not armed: no effect
    p->timer->destroy();
}

// Sequence: "far" makes the thread plan a wake at 31000, "near" pulls it to 3000, and "later" at
// 41000 leaves it there. kick at 2500 pulls it to 2500. At 3000, only kick and near are due, and
// far stays armed.
TEST_F(TimerTest, ArmingAnEarlierTimerWakesTheThreadAtOnce)
{
    Probe *far = probe("far"), *near = probe("near"), *later = probe("later");
    far->timer->set(kStartMs + 30000, onFire, far);
    waitForNextWake(kStartMs + 30000);
    near->timer->set(kStartMs + 2000, onFire, near);
    // Without the signal the thread would sleep on until 30000.
    waitForNextWake(kStartMs + 2000);
    later->timer->set(kStartMs + 40000, onFire, later);
    EXPECT_EQ(m_system->getNextWakeTime(), kStartMs + 2000);
    Probe *kick = probe("kick");
    kick->timer->set(kStartMs + 1500, onFire, kick); // earlier than the planned wake
    waitForNextWake(kStartMs + 1500);
    // Only now does the clock reach both: had it moved first, the wake that
    // arming "later" may cause could fire "near" before "kick" was armed.
    s_nowMs.store(kStartMs + 2000);
    expectFired(2);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(m_order, (std::vector<std::string>{"kick", "near"}));
    EXPECT_TRUE(far->timer->getDueTime(nullptr));
    for (Probe &p : m_probes)
        p.timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

// All three are due at the first pass. The killer's callback destroys the victim during that pass,
// so only two firings come and the victim never runs. victim->timer is not touched again after
// that.
TEST_F(TimerTest, CallbackThatDestroysTheNextDueTimerStopsItFiring)
{
    Probe *killer = probe("killer"), *victim = probe("victim"), *after = probe("after");
    killer->action = Probe::DestroyVictim;
    killer->victim = victim->timer;
    m_system->lock(__FILE__, __LINE__);
    killer->timer->set(10, onFire, killer);
    victim->timer->set(20, onFire, victim);
    after->timer->set(30, onFire, after);
    m_system->unlock(__FILE__, __LINE__);
    expectFired(2);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(m_order, (std::vector<std::string>{"killer", "after"}));
    EXPECT_EQ(victim->firings, 0);
    killer->timer->destroy();
    after->timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

// All three periodic timers are due at the first pass, and each callback acts on itself. The
// destroyer nulls its pointer, the canceller is left disarmed, and the setter ends as a one-shot
// at 6000 rather than at the periodic 1100.
TEST_F(TimerTest, PeriodicTimerDestroyedOrCancelledInItsCallbackIsNotRearmed)
{
    Probe *destroyer = probe("destroyer"), *canceller = probe("canceller"), *setter = probe("setter");
    destroyer->action = Probe::DestroySelf;
    canceller->action = Probe::CancelSelf;
    setter->action = Probe::SetSelf;
    m_system->lock(__FILE__, __LINE__);
    destroyer->timer->setPeriodic(10, 100, onFire, destroyer);
    canceller->timer->setPeriodic(20, 100, onFire, canceller);
    setter->timer->setPeriodic(30, 100, onFire, setter);
    m_system->unlock(__FILE__, __LINE__);
    expectFired(3);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(destroyer->timer, nullptr);
    EXPECT_FALSE(canceller->timer->getDueTime(nullptr));
    // set() inside the callback made it a one-shot with the due time it chose.
    uint64_t due = 0;
    EXPECT_TRUE(setter->timer->getDueTime(&due));
    EXPECT_EQ(due, kStartMs + 5000);
    canceller->timer->destroy();
    setter->timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

// The timer is due at once, but the 20 ms wait times out while this thread holds the lock. It
// fires only after unlock().
TEST_F(TimerTest, OwnerHoldingTheSystemLockKeepsTimersFromFiring)
{
    Probe *p = probe("p");
    m_system->lock(__FILE__, __LINE__);
    p->timer->set(0, onFire, p);
    EXPECT_EQ(wq_wait_timeout(m_fired, 20), WqWaitResult_TimedOut);
    m_system->unlock(__FILE__, __LINE__);
    expectFired(1);
    p->timer->destroy();
}

// The cancelled timer would have been due at 1010. With the clock at 1100, arming kick wakes the
// thread, and only kick fires.
TEST_F(TimerTest, CancelledTimerNeverFires)
{
    Probe *cancelled = probe("cancelled"), *kick = probe("kick");
    cancelled->timer->set(kStartMs + 10, onFire, cancelled);
    cancelled->timer->cancel();
    s_nowMs.store(kStartMs + 100);
    kick->timer->set(kStartMs + 50, onFire, kick);
    expectFired(1);
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(m_order, (std::vector<std::string>{"kick"}));
    cancelled->timer->destroy();
    kick->timer->destroy();
    m_system->unlock(__FILE__, __LINE__);
}

// Four threads each arm 200 timers without the lock, due at 1000, 999 or 998 by i % 3. All 800
// must fire exactly once, counted both by the semaphore and by the atomic counter. Each thread
// writes only its own vector, timers[index].
TEST_F(TimerTest, TimersArmedFromManyThreadsAllFireOnce)
{
    constexpr int kThreads = 4;
    constexpr int kTimersPerThread = 200;
    struct Shared {
        WqTimerSystem *system;
        WqSemaphore fired;
        WqSemaphore armed;
        std::atomic<int> firings{0};
        std::vector<WqTimer *> timers[kThreads];
    } shared;
    shared.system = m_system;
    shared.fired = wq_semaphore_create(0);
    shared.armed = wq_semaphore_create(0);
    struct Start {
        Shared *shared;
        int index;
    } starts[kThreads];
    for (int t = 0; t < kThreads; t++) {
        starts[t] = Start{&shared, t};
        ASSERT_TRUE(wq_thread_start(
            [](void *raw) {
                Start *start = static_cast<Start *>(raw);
                Shared *s = start->shared;
                for (int i = 0; i < kTimersPerThread; i++) {
                    WqTimer *timer = s->system->createTimer();
                    s->timers[start->index].push_back(timer);
                    // Due now or in the past: each fires at the next pass.
                    timer->set(kStartMs - static_cast<uint64_t>(i % 3),
                               [](void *arg) {
                                   Shared *inner = static_cast<Shared *>(arg);
                                   inner->firings++;
                                   wq_semaphore_post(inner->fired);
                               },
                               s);
                }
                wq_semaphore_post(s->armed);
            },
            &starts[t]));
    }
    // Waiting for every armed post keeps shared and starts alive until the threads have finished
    // their loops.
    for (int t = 0; t < kThreads; t++)
        ASSERT_EQ(wq_wait_timeout(shared.armed, kWaitMs), WqWaitResult_Signalled);
    for (int i = 0; i < kThreads * kTimersPerThread; i++)
        ASSERT_EQ(wq_wait_timeout(shared.fired, kWaitMs), WqWaitResult_Signalled) << i;
    m_system->lock(__FILE__, __LINE__);
    EXPECT_EQ(shared.firings.load(), kThreads * kTimersPerThread);
    for (auto &list : shared.timers)
        for (WqTimer *timer : list) {
            EXPECT_FALSE(timer->getDueTime(nullptr));
            timer->destroy();
        }
    m_system->unlock(__FILE__, __LINE__);
    wq_semaphore_destroy(shared.fired);
    wq_semaphore_destroy(shared.armed);
}

// Two timers are left when the system is destroyed, so the warning gives 2. The system is gone, so
// their memory is returned straight to the provider.
TEST_F(TimerTest, DestroyWithTimersLeftWarnsWithTheirNumber)
{
    WqTimer *first = m_system->createTimer();
    WqTimer *second = m_system->createTimer();
    ASSERT_TRUE(first && second);
    testing::internal::CaptureStderr();
    destroySystem();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warning: WqTimerSystem::Destroy() with m_num_associated_timers=2\n");
    // Leftover timers are the owner's: their memory goes back to the provider.
    m_provider->free(first);
    m_provider->free(second);
}

// Destroy is requested while the lock is held, so createTimer runs on a system marked destroyed
// but not yet freed. It returns null and warns. The expected text is built with wq_snprintf, so %p
// prints the pointer the same way the warning does. The final statistics check that every
// allocation was released.
TEST_F(TimerTest, CreateTimerAfterDestroyWarnsAndFails)
{
    // Holding the system mutex keeps the thread from freeing the system.
    m_system->lock(__FILE__, __LINE__);
    WqEvent finished = wq_event_create();
    WqTimerSystem::Destroy(m_system, finished);
    char expected[128];
    wq_snprintf(expected, sizeof(expected), "warning: WqTimerSystem::createTimer(%p) when destroyed\n",
                static_cast<void *>(m_system));
    testing::internal::CaptureStderr();
    EXPECT_EQ(m_system->createTimer(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
    m_system->unlock(__FILE__, __LINE__);
    ASSERT_EQ(wq_wait_timeout(finished, kWaitMs), WqWaitResult_Signalled);
    wq_event_destroy(finished);
    m_system = nullptr;
    MemoryAllocatorStatistics stats;
    m_provider->getStatistics(&stats, nullptr);
    EXPECT_EQ(stats.allocations.count, stats.releases.count); // the system and the refused timer
}

} // namespace
