#pragma once

#include <cstdint>

// The high-resolution counter and the system time.
//
// The counter ticks at a fixed 10 MHz (100 ns) taken from CLOCK_MONOTONIC.
// A nanosecond tick would make the callers' "delta x 10 000 000 / frequency"
// arithmetic overflow 64 bits after about half an hour; at 10 MHz the same
// products last for decades.

constexpr uint64_t PLATFORM_COUNTER_FREQUENCY_HZ = 10000000u;

// Seconds from 1601-01-01 to 1970-01-01, the offset of the 100 ns system
// time below from the Unix epoch.
constexpr uint64_t PLATFORM_SECONDS_1601_TO_1970 = 11644473600u;

// Ticks per second of platform_clock_counter(); always
// PLATFORM_COUNTER_FREQUENCY_HZ.
uint64_t platform_clock_frequency();

// The monotonic counter now, in ticks. Never decreases. Any thread.
uint64_t platform_clock_counter();

// The wall-clock time now in 100 ns units since 1601-01-01 UTC. Any thread.
uint64_t platform_clock_system_time_100ns();

// A replacement time source for tests: both readers are called in place of
// the real clocks. Pass null to go back to the real clocks. The source must
// stay valid while installed; install it before other threads read the clock.
struct PlatformClockSource {
    uint64_t (*counter)(void *user);
    uint64_t (*system_time_100ns)(void *user);
    void *user;
};
void platform_clock_set_source(const PlatformClockSource *source);
