#pragma once

// The performance counter and the millisecond time base shared by timers,
// log records and the media code. All readers may be called from any thread;
// the initialisers run once at start-up before other threads use the clock.

#include <cstdint>
#include <ctime>

// Reads the counter frequency and stores it (first step of start-up).
void wq_store_performance_frequency();

// The stored frequency in ticks per second (10 000 000 on this platform).
uint64_t wq_get_performance_frequency();

// The current 64-bit counter value.
uint64_t wq_get_performance_counter();

// The NTP time (seconds since 1900-01-01 and a 32-bit binary fraction) of a
// counter value, taken relative to the counter and the system time now.
void wq_performance_counter_to_wallclock(uint32_t *seconds, uint32_t *fraction, uint64_t counter_value);

// Records the time base: frequency, counter now, Unix time now and the local
// broken-down time now. wq_time_get_ms() is 0 right after it.
void wq_time_initialise();

// The time base, for tests that need a known start.
struct WqTimeBase {
    uint64_t frequency;     // ticks per second, not 0
    uint64_t counter_start; // counter value at start
    int64_t unix_start;     // Unix time at start, seconds
    struct tm local_start;  // local broken-down time at start
};

// Records the given time base in place of reading the clocks.
void wq_time_initialise_with(const WqTimeBase *base);

// Milliseconds since wq_time_initialise(); never decreases.
uint64_t wq_time_get_ms();

// The NTP time of a millisecond value of wq_time_get_ms().
void wq_time_ms_to_wallclock(uint32_t *seconds, uint32_t *fraction, uint64_t ms);

// The local time of day of a millisecond value: the local time at start plus
// the elapsed time (a change of daylight-saving time while running is not
// seen). Every out-parameter is required.
void wq_time_ms_to_clock(uint64_t ms, uint32_t *hours, uint32_t *minutes, uint32_t *seconds,
                         uint32_t *milliseconds);

// The local broken-down time and calendar time of a millisecond value;
// milliseconds (ms mod 1000) is optional.
void wq_time_ms_to_tm(uint64_t ms, struct tm *local, int64_t *calendar_time, uint32_t *milliseconds);

// The UTC broken-down time and calendar time (Unix seconds, 64-bit) of a
// millisecond value; both out-parameters are optional. False when the
// conversion fails and a tm was asked for.
bool wq_time_ms_to_utc(uint64_t ms, struct tm *utc, int64_t *calendar_time);
