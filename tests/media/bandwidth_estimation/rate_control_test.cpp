// The AIMD rate controller and the incoming-rate window, driven by times
// passed in.

#include <gtest/gtest.h>

#include "media/bandwidth_estimation/aimd_rate_control.h"
#include "media/bandwidth_estimation/rate_statistics.h"

using namespace webrtc;

namespace {

constexpr uint32_t kMinBitrate = 500000;

RateControlSample sample(UsageState state, uint32_t incomingBps)
{
    RateControlSample s;
    s.usageState = state;
    s.incomingBitrateBps = incomingBps;
    s.noiseVariance = 1.0;
    return s;
}

// One detector sample followed by the estimate update, as the estimator
// does it.
uint32_t step(AimdRateControl &control, UsageState state, uint32_t incomingBps, int64_t nowMs)
{
    const RateControlSample s = sample(state, incomingBps);
    control.update(&s, nowMs);
    return control.updateEstimate(nowMs);
}

TEST(AimdRateControl, FreshControllerHoldsAtThirtyMegabitUntilValid)
{
    AimdRateControl control(kMinBitrate);
    EXPECT_EQ(control.latest(), 30000000u);
    EXPECT_FALSE(control.isValid());
    EXPECT_EQ(step(control, kUsageNormal, 1000000, 100), 30000000u);
    EXPECT_FALSE(control.isValid());
}

TEST(AimdRateControl, SetEstimateAddsOneMinimumIncrease)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(4000000, 1000);
    EXPECT_TRUE(control.isValid());
    EXPECT_EQ(control.latest(), 4001000u);
}

struct DecreaseCase {
    const char *name;
    uint32_t incomingBps;
    uint32_t expectedBps;
};

class AimdDecrease : public ::testing::TestWithParam<DecreaseCase> {};

TEST_P(AimdDecrease, OveruseFromTwoMegabit)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(1999000, 0);
    ASSERT_EQ(control.latest(), 2000000u);
    EXPECT_EQ(step(control, kUsageOverusing, GetParam().incomingBps, 100), GetParam().expectedBps);
}

INSTANTIATE_TEST_SUITE_P(Table, AimdDecrease,
                         ::testing::Values(
                             // 0.85 x incoming
                             DecreaseCase{"beta_of_incoming", 1000000, 850000},
                             // the minimum 500 k would exceed 1.5 x incoming: unchanged
                             DecreaseCase{"below_minimum", 300000, 2000000},
                             // 0.85 x 3 M exceeds the current bitrate: kept at it
                             DecreaseCase{"never_up_on_overuse", 3000000, 2000000}),
                         [](const ::testing::TestParamInfo<DecreaseCase> &info) { return info.param.name; });

TEST(AimdRateControl, AdditiveIncreaseNearTheMaximum)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(1999000, 0);
    // 0.85 x 1410588 = 1199000: a decrease puts the region near the maximum.
    ASSERT_EQ(step(control, kUsageOverusing, 1410588, 1000), 1199000u);
    // Holding -> increasing: the change time is now, so only the minimum step.
    ASSERT_EQ(step(control, kUsageNormal, 1000000, 2000), 1200000u);
    // 150 ms later with the default 300 ms response time: beta 0.5 of a
    // 8000-bit packet (40,000 bits per frame in 5 packets).
    EXPECT_EQ(step(control, kUsageNormal, 1000000, 2150), 1204000u);
}

TEST(AimdRateControl, MultiplicativeIncreaseWithUnknownMaximum)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(999000, 10000);
    ASSERT_EQ(control.latest(), 1000000u);
    // 1.08^0.5 after 500 ms: +39230.
    EXPECT_EQ(step(control, kUsageNormal, 1000000, 10500), 1039230u);
}

TEST(AimdRateControl, IncreaseFarAboveIncomingIsDiscarded)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(999000, 0);
    EXPECT_EQ(step(control, kUsageNormal, 600000, 1000), 1000000u);
}

TEST(AimdRateControl, UnderuseHolds)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(999000, 0);
    EXPECT_EQ(step(control, kUsageUnderusing, 1000000, 1000), 1000000u);
    EXPECT_EQ(step(control, kUsageUnderusing, 1000000, 2000), 1000000u);
}

TEST(AimdRateControl, PendingOveruseIsNotOverwrittenByANormalSample)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(1999000, 0);
    RateControlSample overuse = sample(kUsageOverusing, 1200000);
    RateControlSample normal = sample(kUsageNormal, 1000000);
    control.update(&overuse, 100);
    control.update(&normal, 110);
    // The over-use is applied with the refreshed incoming bitrate.
    EXPECT_EQ(control.updateEstimate(120), 850000u);
}

struct IntervalCase {
    uint32_t setBps; // setEstimate adds 1000
    int64_t expectedMs;
};

class AimdFeedbackInterval : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(AimdFeedbackInterval, FivePercentOfTheBitrate)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(GetParam().setBps, 0);
    EXPECT_EQ(control.feedbackInterval(), GetParam().expectedMs) << control.latest();
}

INSTANTIATE_TEST_SUITE_P(Table, AimdFeedbackInterval,
                         ::testing::Values(IntervalCase{63000, 200}, IntervalCase{2000000, 200},
                                           IntervalCase{31000, 400}, IntervalCase{11800, 1000},
                                           IntervalCase{1000, 1000}));

TEST(AimdRateControl, ZeroIncomingNeverStartsTheValidityTimer)
{
    AimdRateControl control(kMinBitrate);
    step(control, kUsageNormal, 0, 0);
    step(control, kUsageNormal, 0, 6000);
    EXPECT_FALSE(control.isValid());
    // The first non-zero rate starts the 5 s timer ...
    step(control, kUsageNormal, 800000, 6000);
    step(control, kUsageNormal, 800000, 11000);
    EXPECT_FALSE(control.isValid());
    // ... and after more than 5 s that rate becomes the estimate, from which
    // the same update takes its first (minimum) increase step.
    step(control, kUsageNormal, 800000, 11001);
    EXPECT_TRUE(control.isValid());
    EXPECT_EQ(control.latest(), 801000u);
}

TEST(AimdRateControl, FirstDecreaseMakesTheEstimateValid)
{
    AimdRateControl control(kMinBitrate);
    EXPECT_EQ(step(control, kUsageOverusing, 20000000, 100), 17000000u);
    EXPECT_TRUE(control.isValid());
}

TEST(AimdRateControl, ReduceFurther)
{
    AimdRateControl control(kMinBitrate);
    control.setEstimate(1999000, 0);
    step(control, kUsageOverusing, 1000000, 1000); // 850 k, change time 1000
    // Within the 200 ms reduction interval only a large excess allows it.
    EXPECT_FALSE(control.reduceFurther(1100, 500000));
    EXPECT_TRUE(control.reduceFurther(1100, 400000)); // 850 - 400 > 1.05 x 400
    EXPECT_TRUE(control.reduceFurther(1200, 800000));
    control.setRtt(50);
    EXPECT_TRUE(control.reduceFurther(1050, 800000));
    EXPECT_FALSE(control.reduceFurther(1049, 800000));
}

TEST(RateStatistics, SlidingOneSecondWindow)
{
    RateStatistics rate(1000, 8000.0f);
    rate.update(1000, 0);
    rate.update(1000, 500);
    EXPECT_EQ(rate.rate(1000), 16000u);
    EXPECT_EQ(rate.rate(1001), 8000u);
    EXPECT_EQ(rate.rate(1500), 8000u);
    EXPECT_EQ(rate.rate(1501), 0u);
}

TEST(RateStatistics, UpdateBeforeTheOldestBucketIsIgnored)
{
    RateStatistics rate(1000, 8000.0f);
    rate.update(1000, 2000);
    EXPECT_EQ(rate.rate(2000), 8000u);
    rate.update(5000, 999); // before the window's oldest time (1000)
    EXPECT_EQ(rate.rate(2000), 8000u);
}

TEST(RateStatistics, LongGapEmptiesTheWindowAndCountingGoesOn)
{
    RateStatistics rate(1000, 8000.0f);
    for (int64_t t = 0; t < 1000; t += 10)
        rate.update(100, t);
    EXPECT_EQ(rate.rate(999), 80000u);
    EXPECT_EQ(rate.rate(1000000), 0u);
    rate.update(250, 1000000);
    rate.update(250, 1000999);
    EXPECT_EQ(rate.rate(1000999), 4000u);
    EXPECT_EQ(rate.rate(1001000), 4000u);
    EXPECT_EQ(rate.rate(1001001), 2000u);
}

} // namespace
