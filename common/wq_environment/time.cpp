/*
 * Keeps a millisecond time base counted from a counter reading taken at start-up, and converts
 * counter or millisecond values to NTP wall-clock time, local time of day, local broken-down time
 * and UTC. wq_time_initialise reads the clocks into a WqTimeBase and passes it to
 * wq_time_initialise_with, which alone writes the shared start values. Every conversion divides by
 * g_frequency through scale, so the time base must be set before other threads read the clock.
 */
#include "common/wq_environment/time.h"

#include <time.h>

#include <cstring>

#include "platform/threads/platform_clock.h"

namespace {

constexpr uint64_t kMillisecondsPerSecond = 1000;
constexpr uint64_t kNtpUnitsPerSecond = 10000000;          // 100 ns units
constexpr uint64_t kNtpUnits1601To1900 = 94354848000000000; // 100 ns, 1601-01-01 .. 1900-01-01
constexpr uint64_t kSecondsPerMinute = 60;
constexpr uint64_t kSecondsPerHour = 3600;
constexpr uint64_t kSecondsPerDay = 86400;

// Starts at the platform default so that a conversion made before start-up never divides by zero.
uint64_t g_frequency = PLATFORM_COUNTER_FREQUENCY_HZ;
uint64_t g_counterStart = 0;
int64_t g_unixStart = 0;
struct tm g_localStart;

// value x multiplier / divisor without overflowing the product: the whole
// multiples of divisor are scaled first. Exact whenever the plain formula
// does not overflow.
uint64_t scale(uint64_t value, uint64_t multiplier, uint64_t divisor)
{
    // Example: 15 000 000 ticks at 10 000 000 per second to milliseconds gives 1 x 1000 + 5 000
    // 000 x 1000 / 10 000 000 = 1500.
    return (value / divisor) * multiplier + (value % divisor) * multiplier / divisor;
}

} // namespace

void wq_store_performance_frequency()
{
    g_frequency = platform_clock_frequency();
}

uint64_t wq_get_performance_frequency()
{
    return g_frequency;
}

uint64_t wq_get_performance_counter()
{
    return platform_clock_counter();
}

void wq_performance_counter_to_wallclock(uint32_t *seconds, uint32_t *fraction, uint64_t counter_value)
{
    uint64_t now = platform_clock_counter();
    uint64_t system_now = platform_clock_system_time_100ns();
    int64_t offset;
    // The difference is taken in the direction that cannot wrap as unsigned, then signed, so a
    // counter value in the past gives a negative offset.
    if (counter_value >= now)
        offset = static_cast<int64_t>(scale(counter_value - now, kNtpUnitsPerSecond, g_frequency));
    else
        offset = -static_cast<int64_t>(scale(now - counter_value, kNtpUnitsPerSecond, g_frequency));
    // Shifts the system time by the offset and rebases it to 1900; in the fraction below, a
    // remainder of 5 000 000 becomes 2^31, half a second.
    uint64_t since1900 = system_now + static_cast<uint64_t>(offset) - kNtpUnits1601To1900;
    *seconds = static_cast<uint32_t>(since1900 / kNtpUnitsPerSecond);
    *fraction = static_cast<uint32_t>(((since1900 % kNtpUnitsPerSecond) << 32) / kNtpUnitsPerSecond);
}

void wq_time_initialise()
{
    WqTimeBase base;
    base.frequency = platform_clock_frequency();
    base.counter_start = platform_clock_counter();
    uint64_t system_now = platform_clock_system_time_100ns();
    base.unix_start = static_cast<int64_t>(system_now / kNtpUnitsPerSecond) -
                      static_cast<int64_t>(PLATFORM_SECONDS_1601_TO_1970);
    time_t start = static_cast<time_t>(base.unix_start);
    // Zeroed first so the base holds defined fields if localtime_r fails, since its result is not
    // checked.
    std::memset(&base.local_start, 0, sizeof(base.local_start));
    localtime_r(&start, &base.local_start);
    wq_time_initialise_with(&base);
}

void wq_time_initialise_with(const WqTimeBase *base)
{
    // A zero frequency falls back to the platform default, because every conversion divides by it.
    g_frequency = base->frequency ? base->frequency : PLATFORM_COUNTER_FREQUENCY_HZ;
    g_counterStart = base->counter_start;
    g_unixStart = base->unix_start;
    g_localStart = base->local_start;
}

uint64_t wq_time_get_ms()
{
    uint64_t now = platform_clock_counter();
    // A counter below the start, possible with a test base, reads as 0 instead of wrapping to a
    // huge value.
    if (now < g_counterStart)
        return 0;
    return scale(now - g_counterStart, kMillisecondsPerSecond, g_frequency);
}

void wq_time_ms_to_wallclock(uint32_t *seconds, uint32_t *fraction, uint64_t ms)
{
    // Turns milliseconds back into ticks since start, e.g. 1500 ms at 10 000 000 Hz gives 15 000
    // 000 ticks.
    uint64_t counter = scale(ms, g_frequency, kMillisecondsPerSecond) + g_counterStart;
    wq_performance_counter_to_wallclock(seconds, fraction, counter);
}

void wq_time_ms_to_clock(uint64_t ms, uint32_t *hours, uint32_t *minutes, uint32_t *seconds,
                         uint32_t *milliseconds)
{
    uint64_t s = ms / kMillisecondsPerSecond;
    *milliseconds = static_cast<uint32_t>(ms % kMillisecondsPerSecond);
    // Example: start 10:59:30, ms 45 250: seconds 75 % 60 = 15, minutes 59 + 1 = 60 gives 0 with
    // one hour carried, hours (1 + 10) % 24 = 11, so 11:00:15.250.
    uint64_t total_seconds = s + static_cast<uint64_t>(g_localStart.tm_sec);
    *seconds = static_cast<uint32_t>(total_seconds % kSecondsPerMinute);
    uint64_t total_minutes = static_cast<uint64_t>(g_localStart.tm_min) + total_seconds / kSecondsPerMinute;
    *minutes = static_cast<uint32_t>(total_minutes % 60);
    *hours = static_cast<uint32_t>((total_minutes / 60 + static_cast<uint64_t>(g_localStart.tm_hour)) % 24);
}

void wq_time_ms_to_tm(uint64_t ms, struct tm *local, int64_t *calendar_time, uint32_t *milliseconds)
{
    uint64_t s = ms / kMillisecondsPerSecond;
    struct tm value = g_localStart;
    // Fields may leave their ranges here; mktime normalises them, e.g. s = 90 061 adds one day,
    // hour, minute and second.
    value.tm_sec += static_cast<int>(s % kSecondsPerMinute);
    value.tm_min += static_cast<int>((s / kSecondsPerMinute) % 60);
    value.tm_hour += static_cast<int>((s / kSecondsPerHour) % 24);
    value.tm_mday += static_cast<int>(s / kSecondsPerDay);
    time_t calendar = mktime(&value);
    *local = value;
    *calendar_time = static_cast<int64_t>(calendar);
    if (milliseconds)
        *milliseconds = static_cast<uint32_t>(ms % kMillisecondsPerSecond);
}

bool wq_time_ms_to_utc(uint64_t ms, struct tm *utc, int64_t *calendar_time)
{
    // 64-bit seconds: a 32-bit sum would wrap in 2038.
    int64_t calendar = g_unixStart + static_cast<int64_t>(ms / kMillisecondsPerSecond);
    if (calendar_time)
        *calendar_time = calendar;
    // With no tm asked for, only the calendar time is produced, and that step cannot fail.
    if (!utc)
        return true;
    time_t t = static_cast<time_t>(calendar);
    return gmtime_r(&t, utc) != nullptr;
}
