#pragma once
// Time of the performance counter, independent of any media clock, in
// microseconds, milliseconds and 90 kHz units. The products never overflow
// 64 bits. Any thread.
#include <cstdint>

uint64_t media_time_get_us();
uint64_t media_time_get_ms();
uint64_t media_time_get_90khz();

// From now on the three getters return source() (µs), source() / 1000 and
// source() x 90 / 1000. Null goes back to the counter. For tests and offline
// tools; install before other threads read the time.
typedef uint64_t (*media_time_source_fn)();
void media_time_set_override(media_time_source_fn source);
