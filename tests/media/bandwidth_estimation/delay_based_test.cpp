// Packet grouping, the Kalman filter and the over-use detector.

#include <gtest/gtest.h>

#include <vector>

#include "media/bandwidth_estimation/bwe_support.h"
#include "media/bandwidth_estimation/inter_arrival.h"
#include "media/bandwidth_estimation/overuse_detector.h"
#include "media/bandwidth_estimation/overuse_estimator.h"

using namespace webrtc;

namespace {

constexpr uint32_t kGroupTicks = 335544; // 5 ms in 2^-26 s
constexpr double kTicksToMs = 1000.0 / (1 << 26);

uint32_t ticks(double ms)
{
    return static_cast<uint32_t>(ms * (1 << 26) / 1000.0);
}

struct GroupingPacket {
    uint32_t timestamp;
    int64_t arrivalMs;
    size_t size;
    bool deltas;              // expected result
    uint32_t timestampDelta;  // expected deltas when deltas is true
    int64_t arrivalDeltaMs;
    int sizeDelta;
};

struct GroupingCase {
    const char *name;
    std::vector<GroupingPacket> packets;
};

class Grouping : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(Grouping, Deltas)
{
    InterArrival grouper(kGroupTicks, kTicksToMs, true);
    int index = 0;
    for (const GroupingPacket &p : GetParam().packets) {
        uint32_t timestampDelta = 0;
        int64_t arrivalDeltaMs = 0;
        int sizeDelta = 0;
        const bool got = grouper.computeDeltas(p.timestamp, p.arrivalMs, p.size, &timestampDelta, &arrivalDeltaMs,
                                               &sizeDelta);
        ASSERT_EQ(got, p.deltas) << "packet " << index;
        if (got) {
            EXPECT_EQ(timestampDelta, p.timestampDelta) << "packet " << index;
            EXPECT_EQ(arrivalDeltaMs, p.arrivalDeltaMs) << "packet " << index;
            EXPECT_EQ(sizeDelta, p.sizeDelta) << "packet " << index;
        }
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Grouping,
    ::testing::Values(
        // 4 ms apart (268435 ticks): one group; the third packet, 8 ms after
        // the first, opens the second group.
        GroupingCase{"four_ms_is_one_group",
                     {{0, 0, 100, false, 0, 0, 0},
                      {268435, 4, 200, false, 0, 0, 0},
                      {ticks(8), 8, 300, false, 0, 0, 0},
                      {ticks(16), 16, 50, true, ticks(8) - 268435, 4, 0}}},
        // 6 ms apart and arriving 6 ms apart: every packet its own group.
        GroupingCase{"six_ms_starts_a_group",
                     {{0, 0, 100, false, 0, 0, 0},
                      {ticks(6), 6, 100, false, 0, 0, 0},
                      {ticks(12), 12, 150, true, ticks(6), 6, 0},
                      {ticks(18), 18, 100, true, ticks(18) - ticks(12), 6, 50}}},
        // Sent 6 ms after the group, arriving only 2 ms after it: a burst
        // joins the group. A later arrival of the same spacing does not.
        GroupingCase{"burst_joins_the_group",
                     {{0, 0, 100, false, 0, 0, 0},
                      {ticks(6), 2, 100, false, 0, 0, 0},
                      {ticks(12), 20, 100, false, 0, 0, 0},
                      {ticks(18), 26, 100, true, ticks(12) - ticks(6), 18, -100}}},
        // Arriving later than its send spacing predicts is no burst.
        GroupingCase{"late_arrival_is_no_burst",
                     {{0, 0, 100, false, 0, 0, 0},
                      {ticks(6), 12, 100, false, 0, 0, 0},
                      {ticks(12), 18, 100, true, ticks(6), 12, 0}}},
        // 2^31 or more behind the group: out of order, nothing changes.
        GroupingCase{"out_of_order_is_dropped",
                     {{0x90000000u, 0, 100, false, 0, 0, 0},
                      {0x10000000u, 1, 100, false, 0, 0, 0},
                      {0x90000000u + ticks(6), 6, 100, false, 0, 0, 0},
                      {0x90000000u + ticks(12), 12, 100, true, ticks(6), 6, 0}}},
        // Timestamps wrap at 2^32 like RTP timestamps.
        GroupingCase{"wrapping_timestamps",
                     {{0xFFFFFFFFu - ticks(6), 0, 100, false, 0, 0, 0},
                      {0xFFFFFFFFu, 6, 100, false, 0, 0, 0},
                      {ticks(6) - 1, 12, 100, true, ticks(6), 6, 0}}}),
    [](const ::testing::TestParamInfo<GroupingCase> &info) { return info.param.name; });

TEST(Grouping, ReorderedPacketKeepsTheLatestTimestamp)
{
    InterArrival grouper(kGroupTicks, kTicksToMs, false);
    uint32_t ts = 0;
    int64_t arrival = 0;
    int size = 0;
    EXPECT_FALSE(grouper.computeDeltas(ticks(10), 0, 100, &ts, &arrival, &size));
    EXPECT_FALSE(grouper.computeDeltas(ticks(13), 1, 100, &ts, &arrival, &size));
    EXPECT_FALSE(grouper.computeDeltas(ticks(12), 2, 100, &ts, &arrival, &size)); // reordered, same group
    EXPECT_FALSE(grouper.computeDeltas(ticks(20), 10, 100, &ts, &arrival, &size));
    ASSERT_TRUE(grouper.computeDeltas(ticks(30), 20, 100, &ts, &arrival, &size));
    EXPECT_EQ(ts, ticks(20) - ticks(13));
    EXPECT_EQ(arrival, 8);
    EXPECT_EQ(size, -200);
}

TEST(Grouping, NewerTimestampAtHalfRangePrefersTheLargerValue)
{
    EXPECT_TRUE(isNewerTimestamp(0x80000000u, 0));
    EXPECT_FALSE(isNewerTimestamp(0, 0x80000000u));
    EXPECT_TRUE(isNewerTimestamp(5, 0xFFFFFFF0u));
    EXPECT_FALSE(isNewerTimestamp(7, 7));
}

struct DetectorStep {
    double offset;
    double timestampDeltaMs;
    int numOfDeltas;
    UsageState expected;
};

struct DetectorCase {
    const char *name;
    std::vector<DetectorStep> steps;
};

class Detector : public ::testing::TestWithParam<DetectorCase> {};

TEST_P(Detector, States)
{
    OveruseDetector detector{OveruseOptions()};
    int64_t nowMs = 0;
    int index = 0;
    for (const DetectorStep &step : GetParam().steps) {
        nowMs += static_cast<int64_t>(step.timestampDeltaMs);
        EXPECT_EQ(detector.detect(step.offset, step.timestampDeltaMs, step.numOfDeltas, nowMs), step.expected)
            << "step " << index;
        ++index;
    }
    EXPECT_DOUBLE_EQ(detector.threshold(), 12.5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Detector,
    ::testing::Values(
        // 60 x 0.5 = 30 > 12.5, but over-use needs more than 100 ms of it
        // and a second sample.
        DetectorCase{"overuse_after_a_second_sample",
                     {{0.5, 300, 60, kUsageNormal}, {0.5, 5, 60, kUsageOverusing}}},
        DetectorCase{"overuse_after_100_ms",
                     {{0.5, 50, 60, kUsageNormal}, {0.5, 50, 60, kUsageNormal}, {0.5, 50, 60, kUsageOverusing}}},
        // A falling offset postpones the verdict.
        DetectorCase{"falling_offset_waits",
                     {{0.6, 150, 60, kUsageNormal}, {0.5, 150, 60, kUsageNormal}, {0.5, 150, 60, kUsageOverusing}}},
        // Few deltas scale the offset down: 10 x 0.5 = 5 is normal.
        DetectorCase{"few_deltas_scale_down", {{0.5, 150, 10, kUsageNormal}, {0.5, 150, 10, kUsageNormal}}},
        DetectorCase{"underuse_at_once", {{-0.5, 10, 60, kUsageUnderusing}, {0.0, 10, 60, kUsageNormal}}},
        // Fewer than 2 deltas change nothing.
        DetectorCase{"one_delta_ignored", {{-5.0, 10, 1, kUsageNormal}}},
        // Dropping below the threshold restarts the over-use timer.
        DetectorCase{"timer_restarts",
                     {{0.5, 80, 60, kUsageNormal},
                      {0.1, 80, 60, kUsageNormal},
                      {0.5, 80, 60, kUsageNormal},
                      {0.5, 80, 60, kUsageOverusing}}}),
    [](const ::testing::TestParamInfo<DetectorCase> &info) { return info.param.name; });

TEST(Detector, AdaptiveThresholdOnlyUnderTheFieldTrial)
{
    fieldTrialSetForTesting("WebRTC-AdaptiveBweThreshold", "Enabled-0.5,0.25");
    OveruseDetector detector{OveruseOptions()};
    fieldTrialSetForTesting(nullptr, nullptr);
    EXPECT_TRUE(adaptiveThresholdExperimentEnabled() == false);
    // First call only sets the update time; |T| = 6 < 12.5 moves the
    // threshold down by k down x 6.5 x 10 ms.
    detector.detect(0.1, 10, 60, 1000);
    EXPECT_DOUBLE_EQ(detector.threshold(), 12.5);
    detector.detect(0.1, 10, 60, 1010);
    EXPECT_DOUBLE_EQ(detector.threshold(), 6.0); // 12.5 - 16.25, clamped to 6
    // Over the threshold by more than 15: no adaptation.
    detector.detect(1.0, 10, 60, 1020);
    EXPECT_DOUBLE_EQ(detector.threshold(), 6.0);
    // The experiment's over-use time is 10 ms.
    EXPECT_EQ(detector.detect(1.0, 10, 60, 1030), kUsageOverusing);
}

TEST(Estimator, SteadyDelayKeepsTheOffsetNearZero)
{
    OveruseEstimator estimator{OveruseOptions()};
    for (int i = 0; i < 200; ++i)
        estimator.update(10, 10.0, (i % 2) ? 100 : -100, kUsageNormal);
    EXPECT_NEAR(estimator.offset(), 0.0, 0.05);
    EXPECT_EQ(estimator.numOfDeltas(), 200u);
    EXPECT_GE(estimator.varNoise(), 1.0);
}

TEST(Estimator, GrowingDelayRaisesTheOffset)
{
    OveruseEstimator estimator{OveruseOptions()};
    for (int i = 0; i < 50; ++i)
        estimator.update(12, 10.0, 0, kUsageNormal); // 2 ms more queueing per group
    // The filter moves towards the 2 ms per group, well away from 0.
    EXPECT_GT(estimator.offset(), 0.5);
    EXPECT_LT(estimator.offset(), 2.5);
}

TEST(Estimator, DeltaCountStopsAtOneThousand)
{
    OveruseEstimator estimator{OveruseOptions()};
    for (int i = 0; i < 1200; ++i)
        estimator.update(5, 5.0, 0, kUsageNormal);
    EXPECT_EQ(estimator.numOfDeltas(), 1000u);
}

TEST(Estimator, NoiseLearnsOnlyInTheNormalState)
{
    OveruseEstimator normal{OveruseOptions()};
    OveruseEstimator overusing{OveruseOptions()};
    for (int i = 0; i < 100; ++i) {
        const int64_t arrival = (i % 2) ? 25 : 5; // +-10 ms of jitter
        normal.update(arrival, 15.0, 0, kUsageNormal);
        overusing.update(arrival, 15.0, 0, kUsageOverusing);
    }
    EXPECT_DOUBLE_EQ(overusing.varNoise(), 50.0);
    EXPECT_NE(normal.varNoise(), 50.0);
}

} // namespace
