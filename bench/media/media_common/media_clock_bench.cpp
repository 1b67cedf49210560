// Firing lateness of a real-time media clock with 1000 armed timers spread
// over one second, against clock_nanosleep(TIMER_ABSTIME) to the same
// deadlines on one thread (the operating system's wake-up floor). The clock
// fires from its 5 ms tick, so its lateness is bounded by the tick period.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"

namespace {

// With a 20 ms lead and a 1 s spread, timer i is due i*1000 us after first.
constexpr int kTimers = 1000;
constexpr uint64_t kSpreadUs = 1000000;
constexpr uint64_t kLeadUs = 20000;

// One timer's record. fired_us is written by the callback, and remaining is the countdown shared
// by every timer in the iteration.
struct Shot {
    media_clock *clock;
    uint64_t due_us;
    uint64_t fired_us;
    std::atomic<int> *remaining;
};

// Stores the firing time before the atomic decrement, so the waiting thread sees fired_us once it
// reads a count of zero.
void onFire(void *user, uint64_t)
{
    Shot *shot = static_cast<Shot *>(user);
    shot->fired_us = media_clock_get_us(shot->clock);
    shot->remaining->fetch_sub(1);
}

// Sorts and reads index size/2 for p50 and size*99/100 for p99. With 3 iterations of 1000 samples
// these are indices 1500 and 2970, and max is the last.
void report(benchmark::State &state, std::vector<double> late_us)
{
    std::sort(late_us.begin(), late_us.end());
    state.counters["p50_us"] = late_us[late_us.size() / 2];
    state.counters["p99_us"] = late_us[late_us.size() * 99 / 100];
    state.counters["max_us"] = late_us.back();
}

void BM_MediaClockTimerLateness(benchmark::State &state)
{
    MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
    media_block_allocator *allocator = media_block_allocator_create(provider, "bench clock", 32);
    media_clock *clock = media_clock_create(allocator, 0);
    std::vector<double> late_us;
    for (auto _ : state) {
        // shots is sized before any timer is added, so the pointers handed to
        // media_clock_add_timer stay valid until every timer has fired.
        std::atomic<int> remaining{kTimers};
        std::vector<Shot> shots(kTimers);
        const uint64_t first = media_clock_get_us(clock) + kLeadUs;
        for (int i = 0; i < kTimers; i++) {
            shots[i] = {clock, first + static_cast<uint64_t>(i) * kSpreadUs / kTimers, 0, &remaining};
            media_clock_add_timer(clock, shots[i].due_us, &shots[i], onFire, "bench");
        }
        // Polls until every timer has fired, then collects lateness.
        while (remaining.load() > 0)
            wq_sleep(5);
        for (const Shot &shot : shots)
            late_us.push_back(static_cast<double>(shot.fired_us - shot.due_us));
    }
    report(state, late_us);
    media_clock_destroy(clock);
    media_block_allocator_destroy(allocator);
    MemoryAllocatorProviderBasic::destroy(provider);
}
BENCHMARK(BM_MediaClockTimerLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: one thread sleeps to each of the same 1000 deadlines in turn and measures how late it
// wakes, in microseconds.
void BM_AbsoluteSleepLateness(benchmark::State &state)
{
    std::vector<double> late_us;
    for (auto _ : state) {
        timespec start;
        clock_gettime(CLOCK_MONOTONIC, &start);
        const uint64_t base_ns =
            static_cast<uint64_t>(start.tv_sec) * 1000000000u + static_cast<uint64_t>(start.tv_nsec) + kLeadUs * 1000;
        for (int i = 0; i < kTimers; i++) {
            // i*1000000*1000/1000 ns, which is i ms after the base.
            const uint64_t due_ns = base_ns + static_cast<uint64_t>(i) * kSpreadUs * 1000 / kTimers;
            timespec due{static_cast<time_t>(due_ns / 1000000000u), static_cast<long>(due_ns % 1000000000u)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t now_ns = static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
            late_us.push_back(static_cast<double>(now_ns - due_ns) / 1000.0);
        }
    }
    report(state, late_us);
}
BENCHMARK(BM_AbsoluteSleepLateness)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
