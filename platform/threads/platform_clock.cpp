/*
 * Reads a 10 MHz monotonic counter and a 100 ns wall-clock time from the POSIX clocks, unless a
 * test source installed through an atomic pointer is present, in which case both reads go to it.
 */
#include "platform/threads/platform_clock.h"

#include <time.h>

#include <atomic>

namespace {

constexpr uint64_t kNanosecondsPerTick = 1000000000u / PLATFORM_COUNTER_FREQUENCY_HZ;
constexpr uint64_t kTicksPerSecond = PLATFORM_COUNTER_FREQUENCY_HZ;

std::atomic<const PlatformClockSource *> g_source{nullptr};

} // namespace

uint64_t platform_clock_frequency()
{
    return PLATFORM_COUNTER_FREQUENCY_HZ;
}

uint64_t platform_clock_counter()
{
    const PlatformClockSource *source = g_source.load(std::memory_order_acquire);
    if (source)
        return source->counter(source->user);
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // For example tv_sec 2 and tv_nsec 350 give 2 × 10 000 000 + 3 = 20 000 003 ticks; nanoseconds
    // below 100 are dropped.
    return static_cast<uint64_t>(now.tv_sec) * kTicksPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / kNanosecondsPerTick;
}

uint64_t platform_clock_system_time_100ns()
{
    const PlatformClockSource *source = g_source.load(std::memory_order_acquire);
    if (source)
        return source->system_time_100ns(source->user);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (static_cast<uint64_t>(now.tv_sec) + PLATFORM_SECONDS_1601_TO_1970) * kTicksPerSecond +
           static_cast<uint64_t>(now.tv_nsec) / 100u;
}

void platform_clock_set_source(const PlatformClockSource *source)
{
    g_source.store(source, std::memory_order_release);
}
