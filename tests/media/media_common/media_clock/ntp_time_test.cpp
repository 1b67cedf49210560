/*
 * Tests the NTP time helpers: conversion between milliseconds and signed 32.32 fixed-point NTP
 * values, conversion of system time in 100 ns units since 1601 to NTP, local text with
 * milliseconds and truncation, and expansion of a 32-bit compact value (bits 22 to 53 of a full
 * NTP time) back to 64 bits near now or near a given time.
 */
#include "media/media_common/media_clock/ntp_time.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(NtpTime, MillisecondConversions)
{
    struct Case {
        double ms;
        int64_t ntp;
    } cases[] = {{0, 0}, {1000, 0x100000000ll}, {1500, 0x180000000ll}, {-500, -0x80000000ll}, {0.25, 1073741}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(ntp_fraction_from_ms(c.ms), c.ntp);
        EXPECT_NEAR(ntp_fraction_to_ms(c.ntp), c.ms, 1e-6);
    }
}

TEST(NtpTime, SystemTimeToNtp)
{
    // 1900-01-01 00:00:00.5 in 100 ns units since 1601.
    const uint64_t epoch_1900 = NTP_SECONDS_1601_TO_1900 * 10000000ull;
    // 5000000 × 100 ns is 0.5 s, which is 2^31 in the fraction.
    EXPECT_EQ(ntp_time_from_system_time_100ns(epoch_1900 + 5000000), 0x80000000ull);
    EXPECT_EQ(ntp_time_from_system_time_100ns(epoch_1900 + 10000000ull * 7), 7ull << 32);
    // Now lies after 2020 (3786825600 s since 1900).
    EXPECT_GT(ntp_time_now() >> 32, 3786825600ull);
}

TEST(NtpTime, LocalTextShowsMilliseconds)
{
    char text[128];
    const uint64_t value = ((NTP_SECONDS_1900_TO_1970 + 1700000000ull) << 32) | 0x80000000u;
    const size_t length = ntp_time_to_local_text(text, sizeof text, value);
    EXPECT_EQ(length, strlen(text));
    EXPECT_NE(std::string(text).find(".500"), std::string::npos) << text;
    char tiny[4];
    // A 4-byte buffer takes three characters plus the terminator, and the returned length is 3.
    EXPECT_EQ(ntp_time_to_local_text(tiny, sizeof tiny, value), 3u);
}

TEST(NtpTime, CompactRoundTripsWithinAWindow)
{
    const uint64_t now = ntp_time_now();
    const uint64_t ten_seconds_ago = now - (10ull << 32);
    // A right shift by 22 keeps 22 bits of seconds and 10 bits of fraction, so a round trip is off
    // by at most 1/1024 s and the window spans 2^22 s.
    const uint32_t compact = static_cast<uint32_t>(ten_seconds_ago >> 22);
    const uint64_t back = ntp_time_from_compact(compact);
    const uint64_t diff = back > ten_seconds_ago ? back - ten_seconds_ago : ten_seconds_ago - back;
    EXPECT_LE(diff, (1ull << 32) / 1024);

    // Across a window boundary: "now" just after a 2^22 s boundary, the value
    // just before it.
    const uint64_t boundary = (5ull << 22) << 32;
    const uint64_t before = boundary - (3ull << 32);
    const uint64_t at = boundary + (2ull << 32);
    EXPECT_EQ(ntp_time_from_compact_at(static_cast<uint32_t>(before >> 22), at), before);
    EXPECT_EQ(ntp_time_from_compact_at(static_cast<uint32_t>(at >> 22), before), at);
}

} // namespace
