/*
 * Converts between the platform's 100 ns system time, NTP 32.32 values, millisecond fractions,
 * local date text and the 32-bit compact form. ntp_time_now reads the system time and feeds both
 * ntp_time_now_compact and ntp_time_from_compact, which rebuilds a full value around the current
 * time.
 */
#include "media/media_common/media_clock/ntp_time.h"

#include <cstring>
#include <ctime>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "platform/threads/platform_clock.h"

uint64_t ntp_time_from_system_time_100ns(uint64_t system_time)
{
    constexpr uint64_t kUnitsPerSecond = 10000000u;
    // Removing the 1601-to-1900 span, in 100 ns units, makes the value count from the NTP epoch.
    const uint64_t since_1900 = system_time - NTP_SECONDS_1601_TO_1900 * kUnitsPerSecond;
    const uint64_t seconds = since_1900 / kUnitsPerSecond;
    // The part below one second (0 to 9 999 999 units) is scaled to 2^-32 s; for example, 5 000
    // 000 units (half a second) gives 0x80000000.
    const uint64_t fraction = ((since_1900 % kUnitsPerSecond) << 32) / kUnitsPerSecond;
    return (seconds << 32) | fraction;
}

uint64_t ntp_time_now() { return ntp_time_from_system_time_100ns(platform_clock_system_time_100ns()); }

// 4294967.296 is 2^32 / 1000, so 1 ms gives 4294967 fraction units once the cast truncates.
int64_t ntp_fraction_from_ms(double ms) { return static_cast<int64_t>(ms * 4294967.296); }

double ntp_fraction_to_ms(int64_t value) { return static_cast<double>(value) * 1000.0 / 4294967296.0; }

size_t ntp_time_to_local_text(char *buffer, size_t size, uint64_t ntp)
{
    if (buffer == nullptr || size == 0)
        return 0;
    const time_t unix_seconds = static_cast<time_t>((ntp >> 32) - NTP_SECONDS_1900_TO_1970);
    struct tm local;
    memset(&local, 0, sizeof local);
    localtime_r(&unix_seconds, &local);
    char date[64] = "";
    char clock_text[64] = "";
    strftime(date, sizeof date, "%x", &local);
    strftime(clock_text, sizeof clock_text, "%X", &local);
    // The top 16 fraction bits are scaled to milliseconds; for example, a fraction of 0x80000000
    // gives 0x8000 * 1000 / 65536 = 500.
    const int ms = static_cast<int>((((ntp & 0xFFFFFFFFu) >> 16) * 1000) / 65536);
    const uint32_t length = wq_snprintf(buffer, size, "%s %s.%03d", date, clock_text, ms);
    // A length that reaches size is reported as size - 1, the most the buffer can hold before its
    // terminator.
    return length < size ? length : size - 1;
}

uint32_t ntp_time_now_compact() { return static_cast<uint32_t>(ntp_time_now() >> 22); }

uint64_t ntp_time_from_compact_at(uint32_t compact, uint64_t now)
{
    constexpr uint64_t kWindowSeconds = uint64_t{1} << 22;
    constexpr uint64_t kHalfWindow = kWindowSeconds / 2;
    const uint64_t now_seconds = now >> 32;
    // The seconds above bit 22 come from now, and the low 22 come from the compact value's top 22
    // bits.
    const uint64_t seconds = (now_seconds & ~(kWindowSeconds - 1)) | (compact >> 10);
    // The 10 compact fraction bits become the top of the 32-bit fraction.
    const uint64_t fraction = static_cast<uint64_t>(compact & 0x3FFu) << 22;
    uint64_t value = (seconds << 32) | fraction;
    const uint64_t half_window_units = kHalfWindow << 32;
    // For example, with now's low seconds at 2^22 - 10 and compact seconds of 5 (just past a
    // wrap), the first guess lies almost a whole window behind now, so one window is added.
    if (value + half_window_units < now)
        value += kWindowSeconds << 32;
    else if (value > now + half_window_units)
        value -= kWindowSeconds << 32;
    return value;
}

uint64_t ntp_time_from_compact(uint32_t compact) { return ntp_time_from_compact_at(compact, ntp_time_now()); }
