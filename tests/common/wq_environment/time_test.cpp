/*
 * Exercises the wq time conversions against a fake clock source whose tick counter and system time
 * the fixture sets and moves by hand. SetUp installs the source and stores the counter frequency
 * before any test runs. Most tests then start the time base, either from the clock or from a
 * hand-built WqTimeBase through startAt, and read back milliseconds, NTP-style wallclock pairs,
 * clock-of-day fields or broken-down times. advance moves counter and system time together, so
 * both views of now stay in step, and TearDown removes the source so no later test calls into a
 * destroyed fixture.
 */
#include "common/wq_environment/time.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/threads/platform_clock.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;             // 10 MHz counter
constexpr uint64_t kNtpSecondsAt1970 = 2208988800u;        // 1900-01-01 .. 1970-01-01
constexpr uint64_t kUnix2024 = 1704067200u;                // 2024-01-01 00:00:00 UTC
constexpr uint32_t kHalfSecondFraction = 0x80000000u;      // 0.5 s in NTP units

// A frozen clock the test moves by hand.
class TimeTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Five seconds of ticks, so the counter is already nonzero when the time base records its
        // start.
        m_counter = 5 * kTicksPerSecond;
        // System time runs in the same 10 MHz ticks, counted from an epoch
        // PLATFORM_SECONDS_1601_TO_1970 seconds before the Unix one, so this is exactly kUnix2024
        // Unix seconds with no fraction.
        m_system = (kUnix2024 + PLATFORM_SECONDS_1601_TO_1970) * kTicksPerSecond;
        // Captureless lambdas convert to the plain callbacks the source takes, and the fixture
        // pointer comes back to them as the user argument.
        m_source = PlatformClockSource{[](void *u) { return static_cast<TimeTest *>(u)->m_counter; },
                                       [](void *u) { return static_cast<TimeTest *>(u)->m_system; }, this};
        platform_clock_set_source(&m_source);
        // Runs after the source is installed; the first test expects the stored frequency to equal
        // kTicksPerSecond.
        wq_store_performance_frequency();
    }
    void TearDown() override { platform_clock_set_source(nullptr); }

    void advance(uint64_t ticks)
    {
        // Both values move by the same amount, so the offset between counter and system time stays
        // fixed.
        m_counter += ticks;
        m_system += ticks;
    }

    // Starts the time base at the given local time of day.
    void startAt(int hour, int minute, int second)
    {
        WqTimeBase base;
        // The day is fixed at January 31, so a carry past midnight also crosses a month end.
        base.frequency = kTicksPerSecond;
        // The counter start is the current counter, so millisecond 0 means now.
        base.counter_start = m_counter;
        base.unix_start = static_cast<int64_t>(kUnix2024);
        // Zeroes the fields not set below, such as tm_wday and tm_yday.
        std::memset(&base.local_start, 0, sizeof(base.local_start));
        base.local_start.tm_year = 2024 - 1900;
        base.local_start.tm_mon = 0;
        base.local_start.tm_mday = 31;
        base.local_start.tm_hour = hour;
        base.local_start.tm_min = minute;
        base.local_start.tm_sec = second;
        // -1 leaves daylight saving for mktime to work out.
        base.local_start.tm_isdst = -1;
        wq_time_initialise_with(&base);
    }

    uint64_t m_counter = 0;
    uint64_t m_system = 0;
    PlatformClockSource m_source{};
};

TEST_F(TimeTest, MillisecondsStartAtZeroAndFollowTheCounter)
{
    wq_time_initialise();
    EXPECT_EQ(wq_get_performance_frequency(), kTicksPerSecond);
    EXPECT_EQ(wq_time_get_ms(), 0u);
    // 9999 ticks at 10 MHz is 0.9999 ms, which must truncate to 0; one more tick makes 10000
    // ticks, exactly 1 ms.
    advance(9999); // just under 1 ms
    EXPECT_EQ(wq_time_get_ms(), 0u);
    advance(1);
    EXPECT_EQ(wq_time_get_ms(), 1u);
    advance(3600 * kTicksPerSecond);
    // One hour adds 3,600,000 ms to the 1 ms already elapsed.
    EXPECT_EQ(wq_time_get_ms(), 3600001u);
}

TEST_F(TimeTest, MillisecondsDoNotOverflowAfterYearsOfUptime)
{
    wq_time_initialise();
    constexpr uint64_t kTwentyYearsS = 20ull * 365 * 86400;
    advance(kTwentyYearsS * kTicksPerSecond);
    // 630,720,000 s give 630,720,000,000 ms, far past 32 bits, so the result must be carried in 64
    // bits.
    EXPECT_EQ(wq_time_get_ms(), kTwentyYearsS * 1000);
}

TEST_F(TimeTest, CurrentCounterConvertsToCurrentSystemTimeInNtpForm)
{
    // Runs without wq_time_initialise; the expected values follow from the source's system time,
    // now half a second past a whole second.
    advance(kTicksPerSecond / 2); // system time now ends in .5 s
    uint32_t seconds = 0, fraction = 0;
    wq_performance_counter_to_wallclock(&seconds, &fraction, m_counter);
    EXPECT_EQ(seconds, kUnix2024 + kNtpSecondsAt1970);
    // 0x80000000 is half of 2^32, the NTP fraction unit.
    EXPECT_EQ(fraction, kHalfSecondFraction);

    // One second of ticks later is one NTP second later, same fraction.
    uint32_t laterSeconds = 0, laterFraction = 0;
    wq_performance_counter_to_wallclock(&laterSeconds, &laterFraction, m_counter + kTicksPerSecond);
    EXPECT_EQ(laterSeconds, seconds + 1);
    EXPECT_EQ(laterFraction, fraction);

    // And a value two days in the past converts without overflow.
    uint32_t pastSeconds = 0, pastFraction = 0;
    advance(2 * 86400 * kTicksPerSecond);
    // The value lies two days behind the current counter, a negative difference that must not
    // wrap.
    wq_performance_counter_to_wallclock(&pastSeconds, &pastFraction, m_counter - 2 * 86400 * kTicksPerSecond);
    EXPECT_EQ(pastSeconds, seconds);
    EXPECT_EQ(pastFraction, fraction);
}

TEST_F(TimeTest, MillisecondValueConvertsToWallclockThroughTheCounter)
{
    wq_time_initialise();
    uint32_t nowSeconds = 0, nowFraction = 0;
    wq_time_ms_to_wallclock(&nowSeconds, &nowFraction, 0);
    EXPECT_EQ(nowSeconds, kUnix2024 + kNtpSecondsAt1970);
    // System time starts on a whole second, so millisecond 0 has no fraction.
    EXPECT_EQ(nowFraction, 0u);
    uint32_t seconds = 0, fraction = 0;
    // 1500 ms is one whole second plus 0.5 s, giving the next second and the half fraction.
    wq_time_ms_to_wallclock(&seconds, &fraction, 1500);
    EXPECT_EQ(seconds, nowSeconds + 1);
    EXPECT_EQ(fraction, kHalfSecondFraction);
}

TEST_F(TimeTest, ClockOfDayAddsElapsedTimeToTheStart)
{
    struct Case {
        int hour, minute, second;
        uint64_t ms;
        uint32_t h, m, s, milli;
    };
    // For example 23:59:30 plus 61 s is 00:00:31, and 22:00 plus three hours wraps to 01:00.
    const Case cases[] = {
        {23, 59, 30, 61000, 0, 0, 31, 0},      // past midnight
        {10, 0, 0, 0, 10, 0, 0, 0},            // at start
        {10, 0, 0, 999, 10, 0, 0, 999},        // milliseconds only
        {12, 30, 59, 1001, 12, 31, 0, 1},      // minute carry
        {22, 0, 0, 3 * 3600000, 1, 0, 0, 0},   // hour wrap
        {0, 0, 0, 86400000 + 5, 0, 0, 0, 5},   // one whole day
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.hour << ":" << c.minute << ":" << c.second << " + " << c.ms);
        startAt(c.hour, c.minute, c.second);
        // Sentinel values, so an output left unwritten fails the checks.
        uint32_t h = 99, m = 99, s = 99, milli = 9999;
        wq_time_ms_to_clock(c.ms, &h, &m, &s, &milli);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(s, c.s);
        EXPECT_EQ(milli, c.milli);
    }
}

TEST_F(TimeTest, BrokenDownTimeNormalisesAcrossMonthEnd)
{
    startAt(23, 59, 30);
    struct tm local;
    int64_t calendar = 0;
    uint32_t milli = 0;
    // 23:59:30 on January 31 plus 61.25 s is 00:00:31 on February 1 with 250 ms left over.
    wq_time_ms_to_tm(61250, &local, &calendar, &milli);
    EXPECT_EQ(local.tm_year, 2024 - 1900);
    EXPECT_EQ(local.tm_mon, 1); // February
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour, 0);
    EXPECT_EQ(local.tm_min, 0);
    EXPECT_EQ(local.tm_sec, 31);
    EXPECT_EQ(milli, 250u);
    // mktime may normalise its argument, so it gets a copy.
    struct tm copy = local;
    EXPECT_EQ(calendar, static_cast<int64_t>(mktime(&copy)));
    wq_time_ms_to_tm(0, &local, &calendar, nullptr); // milliseconds are optional
    EXPECT_EQ(local.tm_mday, 31);
}

TEST_F(TimeTest, UtcIsComputedInSixtyFourBitsPast2038)
{
    // Value-initialised, so local_start is all zero.
    WqTimeBase base{};
    base.frequency = kTicksPerSecond;
    base.counter_start = m_counter;
    base.unix_start = 2147483000; // 2038-01-19 03:03:20 UTC
    wq_time_initialise_with(&base);
    struct tm utc;
    int64_t calendar = 0;
    // 1,000,000 ms adds 1000 s, giving 2147484000, above the largest signed 32-bit value
    // 2147483647.
    ASSERT_TRUE(wq_time_ms_to_utc(1000000, &utc, &calendar));
    EXPECT_EQ(calendar, 2147484000); // beyond the 32-bit range
    EXPECT_EQ(utc.tm_year, 2038 - 1900);
    EXPECT_EQ(utc.tm_mon, 0);
    EXPECT_EQ(utc.tm_mday, 19);
    EXPECT_EQ(utc.tm_hour, 3);
    EXPECT_EQ(utc.tm_min, 20);
    EXPECT_EQ(utc.tm_sec, 0);
    int64_t onlyCalendar = 0;
    // A null tm is accepted; only the calendar value is written.
    EXPECT_TRUE(wq_time_ms_to_utc(0, nullptr, &onlyCalendar));
    EXPECT_EQ(onlyCalendar, 2147483000);
}

} // namespace
