// Firing lateness with 1000 armed timers spread over one second: each
// callback compares the counter with its due time (in 100 ns ticks), and
// the run reports the median and 99th percentile in microseconds. The
// baseline sleeps to the same deadlines with clock_nanosleep(TIMER_ABSTIME)
// on one thread: the operating system's own wake-up floor.

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/wq_environment.h"
#include "common/wq_timer/wq_timer.h"

namespace {

constexpr int kTimers = 1000;
// Timer i is due i * kSpreadMs / kTimers ms after the first one, one per millisecond. For example,
// i = 500 is due 500 ms after the first.
constexpr uint64_t kSpreadMs = 1000;
constexpr uint64_t kLeadMs = 20;          // arming finishes before the first is due
constexpr double kTicksPerMicrosecond = 10.0; // 10 MHz counter

// Both times are in performance-counter ticks. onFire writes firedTicks.
struct Shot {
    uint64_t dueTicks = 0;
    uint64_t firedTicks = 0;
    WqTimer *timer = nullptr;
};

// remaining counts down from kTimers, and the callback that takes it to zero posts done.
struct Run {
    std::vector<Shot> shots;
    WqSemaphore done;
    int remaining;
};

// Each timer gets its own Context so its callback can reach both the shared Run and its own Shot.
// The contexts vector is sized once before any pointer into it is taken, so those pointers stay
// valid.
struct Context {
    Run *run;
    Shot *shot;
};

void onFire(void *raw)
{
    Context *context = static_cast<Context *>(raw);
    context->shot->firedTicks = wq_get_performance_counter();
    if (--context->run->remaining == 0)
        wq_semaphore_post(context->run->done);
}

// The vector is taken by value and sorted. With 3 iterations of 1000 timers there are 3000 values:
// p50 is index 1500 and p99 is index 2970.
void report(benchmark::State &state, std::vector<double> lateUs)
{
    std::sort(lateUs.begin(), lateUs.end());
    state.counters["p50_us"] = lateUs[lateUs.size() / 2];
    state.counters["p99_us"] = lateUs[lateUs.size() * 99 / 100];
    state.counters["max_us"] = lateUs.back();
}

void BM_TimerSystemLateness(benchmark::State &state)
{
    // A time base whose start counter is known exactly, so due times convert
    // to counter ticks without rounding.
    WqTimeBase base{};
    base.frequency = wq_get_performance_frequency();
    base.counter_start = wq_get_performance_counter();
    wq_time_initialise_with(&base);
    uint64_t frequency = base.frequency;
    uint64_t counterStart = base.counter_start;
    MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    WqTimerSystem *system = WqTimerSystem::Create(provider);
    std::vector<double> lateUs;
    for (auto _ : state) {
        Run run;
        run.shots.resize(kTimers);
        run.done = wq_semaphore_create(0);
        run.remaining = kTimers;
        std::vector<Context> contexts(kTimers);
        uint64_t firstDueMs = wq_time_get_ms() + kLeadMs;
        system->lock(__FILE__, __LINE__);
        for (int i = 0; i < kTimers; i++) {
            uint64_t dueMs = firstDueMs + static_cast<uint64_t>(i) * kSpreadMs / kTimers;
            // Due times count from counterStart, and the multiplication comes before the division
            // so whole milliseconds convert exactly. With frequency 10,000,000 and dueMs 1500, the
            // result is counterStart + 15,000,000.
            run.shots[i].dueTicks = counterStart + dueMs * frequency / 1000;
            run.shots[i].timer = system->createTimer();
            contexts[i] = Context{&run, &run.shots[i]};
            run.shots[i].timer->set(dueMs, onFire, &contexts[i]);
        }
        system->unlock(__FILE__, __LINE__);
        // The wait blocks until the last callback posts the semaphore.
        wq_wait(run.done);
        system->lock(__FILE__, __LINE__);
        for (Shot &shot : run.shots) {
            // Lateness in µs is the tick difference divided by 10. For example, 2500 ticks late
            // becomes 250 µs.
            lateUs.push_back(static_cast<double>(shot.firedTicks - shot.dueTicks) / kTicksPerMicrosecond);
            shot.timer->destroy();
        }
        system->unlock(__FILE__, __LINE__);
        wq_semaphore_destroy(run.done);
    }
    // The report covers all iterations at once, not each one separately.
    report(state, lateUs);
    WqEvent finished = wq_event_create();
    WqTimerSystem::Destroy(system, finished);
    // The provider is destroyed only after the event passed to Destroy has been waited on.
    wq_wait(finished);
    wq_event_destroy(finished);
    MemoryAllocatorProviderBasic::destroy(provider);
}
// Each iteration lasts about kLeadMs + kSpreadMs, so the iteration count is fixed at three.
BENCHMARK(BM_TimerSystemLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AbsoluteSleepLateness(benchmark::State &state)
{
    std::vector<double> lateUs;
    for (auto _ : state) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        uint64_t baseNs = static_cast<uint64_t>(start.tv_sec) * 1000000000u + static_cast<uint64_t>(start.tv_nsec) +
                          kLeadMs * 1000000u;
        for (int i = 0; i < kTimers; i++) {
            // With i = 3 the due time is baseNs + 3,000,000 ns. The multiplication comes before
            // the division so whole milliseconds stay exact.
            uint64_t dueNs = baseNs + static_cast<uint64_t>(i) * kSpreadMs * 1000000u / kTimers;
            timespec due{static_cast<time_t>(dueNs / 1000000000u), static_cast<long>(dueNs % 1000000000u)};
            // TIMER_ABSTIME sleeps until an absolute deadline. Time spent reading the clock and
            // recording a value therefore does not push later deadlines back.
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            uint64_t nowNs = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
            lateUs.push_back(static_cast<double>(nowNs - dueNs) / 1000.0);
        }
    }
    report(state, lateUs);
}
BENCHMARK(BM_AbsoluteSleepLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
