#pragma once
// NTP 32.32 time values: seconds since 1900-01-01 00:00 UTC in the high 32
// bits, the fraction in units of 2^-32 s in the low 32 bits.
#include <cstddef>
#include <cstdint>

// Seconds between 1601-01-01 (system time epoch) and 1900-01-01.
constexpr uint64_t NTP_SECONDS_1601_TO_1900 = 9435484800u;
// Seconds between 1900-01-01 and the Unix epoch.
constexpr uint64_t NTP_SECONDS_1900_TO_1970 = 2208988800u;

// The wall clock now.
uint64_t ntp_time_now();

// The NTP value of a system time in 100 ns units since 1601.
uint64_t ntp_time_from_system_time_100ns(uint64_t system_time);

// ms x 4294967.296, and back (value x 1000 / 2^32).
int64_t ntp_fraction_from_ms(double ms);
double ntp_fraction_to_ms(int64_t value);

// "<local short date> <local time>.<ms>" ("%x %X.%03d" of the local time);
// returns the length written (clipped to the buffer).
size_t ntp_time_to_local_text(char *buffer, size_t size, uint64_t ntp);

// The middle 32 bits of the current NTP value (value >> 22 cut to 32 bits:
// 22 bits of seconds and 10 bits of 1/1024 s).
uint32_t ntp_time_now_compact();

// A full NTP value from a compact one, taking the missing top seconds bits
// from now (ntp_time_now for the first form) and moving it by one 2^22 s
// window when it lies more than 2^21 s from now.
uint64_t ntp_time_from_compact(uint32_t compact);
uint64_t ntp_time_from_compact_at(uint32_t compact, uint64_t now);
