// Cost of the always-on diagnostics on the media threads: a trace-ring entry
// against the same stores under a mutex (uncontended, and with four threads
// writing), a media-log call at a disabled level, and one logging-hub line.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <mutex>

#include "common/wq_debugout/wq_debugout.h"
#include "common/logging_hub/logging_hub.h"
#include "common/logging_hub/wq_log.h"
#include "common/wq_media_log/wq_media_log.h"

namespace {

constexpr uint32_t kRingEntries = 64;

void setUpClock()
{
    static std::once_flag once;
    std::call_once(once, [] {
        wq_store_performance_frequency();
        wq_time_initialise();
    });
}

void BM_TraceRingWrite(benchmark::State &state)
{
    setUpClock();
    wq_debugout_register_thread("bench thread", wq_environment_get_allocator(), kRingEntries);
    uint32_t i = 0;
    for (auto _ : state)
        wq_debugout("bench entry", i++, 1, 2, 3);
}
BENCHMARK(BM_TraceRingWrite);

// The counter read alone: the floor under both ring writes.
void BM_PerformanceCounterRead(benchmark::State &state)
{
    setUpClock();
    for (auto _ : state)
        benchmark::DoNotOptimize(wq_get_performance_counter());
}
BENCHMARK(BM_PerformanceCounterRead);

// The same entry written under a lock, as a ring shared by threads would need.
void BM_MutexGuardedRingWrite(benchmark::State &state)
{
    setUpClock();
    static WqDebugoutEntry entries[kRingEntries];
    static uint32_t count = 0;
    static std::mutex lock;
    uint32_t i = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> guard(lock);
        WqDebugoutEntry &entry = entries[count++ & (kRingEntries - 1)];
        entry.time = wq_get_performance_counter();
        entry.text = "bench entry";
        entry.v0 = i++;
        entry.v1 = 1;
        entry.v2 = 2;
        entry.v3 = 3;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MutexGuardedRingWrite);
BENCHMARK(BM_MutexGuardedRingWrite)->Threads(4)->UseRealTime();
BENCHMARK(BM_TraceRingWrite)->Threads(4)->UseRealTime();

void BM_MediaLogDisabledLevel(benchmark::State &state)
{
    setUpClock();
    for (auto _ : state)
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_DEBUG, "frame %d size %d", 1, 2);
}
BENCHMARK(BM_MediaLogDisabledLevel);

void discard(void *, const LogRecord *record) { benchmark::DoNotOptimize(record->text); }

void BM_LoggingHubLine(benchmark::State &state)
{
    setUpClock();
    static LoggingHub *hub = [] {
        LoggingHub *h = wq_logging_hub_create(wq_environment_get_allocator(), "bench hub");
        wq_logging_hub_add_sink(h, nullptr, discard);
        return h;
    }();
    static LoggingHub::WqLogger *logger = wq_logging_hub_create_logger(hub, "bench");
    uint32_t i = 0;
    for (auto _ : state)
        wq_log_info(logger, "rtcp rr ssrc %08x lost %d jitter %u", 0x1234abcdu, 3, i++);
}
BENCHMARK(BM_LoggingHubLine);

} // namespace

BENCHMARK_MAIN();
