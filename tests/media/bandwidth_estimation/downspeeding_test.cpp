// The send-rate adaptation: evaluation gating, the state machine, the search
// step arithmetic, the roof, the packet-size rule and the trace.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "media/bandwidth_estimation/downspeed_trace.h"
#include "media/bandwidth_estimation/media_downspeeding.h"
#include "media/bandwidth_estimation/media_services.h"

namespace {

// The trace goes to a memory stream that the test reads back.
char *g_traceBuffer = nullptr;
size_t g_traceSize = 0;
int g_openAttempts = 0;
bool g_refuseFirstOpen = false;

FILE *openTrace(const char *key)
{
    ++g_openAttempts;
    if (std::string(key) != "downspeed_trace.txt")
        return nullptr;
    if (g_refuseFirstOpen && g_openAttempts == 1)
        return nullptr;
    return open_memstream(&g_traceBuffer, &g_traceSize);
}

class Downspeeding : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_openAttempts = 0;
        g_refuseFirstOpen = false;
        bwe_configfile_set_trace_opener(&openTrace);
    }
    void TearDown() override
    {
        downspeed_trace_close();
        bwe_configfile_set_trace_opener(nullptr);
        free(g_traceBuffer);
        g_traceBuffer = nullptr;
        g_traceSize = 0;
    }

    std::string trace() const { return g_traceBuffer != nullptr ? std::string(g_traceBuffer, g_traceSize) : ""; }

    Rtcp::ReportBlock block() const
    {
        Rtcp::ReportBlock b{};
        b.ssrc = 0x1234;
        b.extendedHighestSequence = m_sequence;
        b.cumulativeLost = m_lost;
        return b;
    }

    // The first report block: stored, nothing evaluated.
    uint32_t start(uint32_t initialBitrate)
    {
        m_ds.initialize(initialBitrate, 1420);
        return m_ds.update(&m_result, 0, block(), 0, 0, 0, 50);
    }

    // One evaluating report block 3000 ms and 100 packets after the last,
    // with lostPercent of them lost.
    uint32_t evaluate(int32_t lostPercent, uint32_t actualBitrate, uint32_t limit = 0, uint32_t rttMs = 50)
    {
        m_sequence += 100;
        m_lost += lostPercent;
        return m_ds.update(&m_result, 3000, block(), actualBitrate, limit, 0, rttMs);
    }

    // From a fresh start at initialBitrate into MediaDownSpeedRunning at
    // runningBitrate (through the limit), with the last loss 2 % and the
    // direction up.
    void reachRunning(uint32_t initialBitrate, uint32_t runningBitrate)
    {
        start(initialBitrate);
        evaluate(0, initialBitrate);                 // Init -> InitSkipFirst
        evaluate(2, initialBitrate);                 // -> BandwidthEstimation at 98 %
        evaluate(2, initialBitrate, runningBitrate); // -> TakeABreak
        evaluate(2, initialBitrate, runningBitrate); // -> Running
        ASSERT_EQ(m_ds.state(), MediaDownSpeedRunning);
        ASSERT_EQ(m_ds.bitrate(), runningBitrate);
        ASSERT_EQ(m_ds.adaptStep(), 64u);
        ASSERT_TRUE(m_ds.directionUp());
    }

    MediaDownspeeding m_ds;
    MediaDownspeedingResult m_result{};
    uint32_t m_sequence = 5000;
    int32_t m_lost = 100;
};

TEST_F(Downspeeding, StrangeInitialBitrateBecomesTheLowest)
{
    testing::internal::CaptureStdout();
    m_ds.initialize(20000, 1420);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("MediaDownspeeding: initial bitrate strange 20000?\n"), std::string::npos);
    EXPECT_EQ(m_ds.bitrate(), 32000u);
    EXPECT_EQ(m_ds.minimumBitrate(), 32000u);
    EXPECT_EQ(m_ds.maximumBitrate(), 32000u);
    EXPECT_NE(trace().find("downspeeding : Initialize with initial bitrate 20000\n"), std::string::npos);
}

TEST_F(Downspeeding, InitializeSetsLimits)
{
    m_ds.initialize(1000000, 1420);
    EXPECT_EQ(m_ds.minimumBitrate(), 48000u);
    EXPECT_EQ(m_ds.maximumBitrate(), 1000000u);
    EXPECT_EQ(m_ds.roof(), 1000000u);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedInit);
    char text[128];
    m_ds.describe(text, sizeof(text));
    EXPECT_STREQ(text, "st 0 m/m 48000/1000000 RTT st/lt/roof 0 0 1000000 br 1000000");
}

TEST_F(Downspeeding, EvaluatesOnlyAfter40PacketsAnd2900Ms)
{
    m_ds.initialize(1000000, 1420);
    for (int call = 0; call < 4; ++call) {
        Rtcp::ReportBlock b = block();
        b.extendedHighestSequence = m_sequence + 50 * call;
        EXPECT_EQ(m_ds.update(&m_result, call == 0 ? 0 : 1000, b, 900000, 0, 0, 40), 1000000u);
        if (call < 3) {
            EXPECT_EQ(trace().find("downspeeding time"), std::string::npos) << call;
        }
    }
    EXPECT_NE(trace().find("downspeeding time 3000 packets 150 percentLoss 0.000000 limit 0\n"), std::string::npos);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedInitSkipFirst);
    // 39 packets in 5 s: still no evaluation.
    Rtcp::ReportBlock b = block();
    b.extendedHighestSequence = m_sequence + 150 + 39;
    b.cumulativeLost = m_lost + 30;
    m_ds.update(&m_result, 5000, b, 900000, 0, 0, 40);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedInitSkipFirst);
    EXPECT_EQ(m_result.bitrate, 1000000u);
    EXPECT_EQ(m_result.pacingBitrate, 1000000u);
}

struct StepCase {
    const char *name;
    uint32_t initial;
    uint32_t running;
    int32_t lostPercent;
    uint32_t actual;
    uint32_t expected;
};

class DownspeedingSteps : public Downspeeding, public ::testing::WithParamInterface<StepCase> {};

TEST_P(DownspeedingSteps, SearchStepArithmetic)
{
    const StepCase &c = GetParam();
    reachRunning(c.initial, c.running);
    EXPECT_EQ(evaluate(c.lostPercent, c.actual), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DownspeedingSteps,
    ::testing::Values(
        // Same loss as before: not better, the direction flips, factor 250/256.
        StepCase{"down_by_250", 2000000, 1000000, 2, 900000, 976563},
        // Less loss: up by 268/256 when the sender uses more than 3/4.
        StepCase{"up_by_268", 2000000, 1000000, 0, 800000, 1046875},
        StepCase{"no_up_when_idle", 2000000, 1000000, 0, 750000, 1000000},
        // Above 14.1 Mbit/s the product needs 64 bits.
        StepCase{"up_above_32_bits", 20000000, 18000000, 0, 17000000, 18843750},
        StepCase{"down_above_32_bits", 40000000, 30000000, 2, 29000000, 29296875}),
    [](const ::testing::TestParamInfo<StepCase> &info) { return info.param.name; });

TEST_F(Downspeeding, UpspeedWhenIdleIgnoresTheActualBitrate)
{
    reachRunning(2000000, 1000000);
    m_ds.setUpspeedWhenIdle(true);
    EXPECT_EQ(evaluate(0, 100000), 1046875u);
}

TEST_F(Downspeeding, HoldAfterAReductionThenUp)
{
    reachRunning(2000000, 1000000);
    ASSERT_EQ(evaluate(2, 900000), 976563u);
    // Low loss after the reduction: hold. The first low-loss bitrate is new,
    // so the hold shrinks from 10 to 8 evaluations.
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(evaluate(1, 900000), 976563u) << i;
    EXPECT_EQ(m_ds.holdLength(), 8u);
    EXPECT_NE(trace().find("twiddling fingers 7 / 8"), std::string::npos);
    // The hold ends: the direction turns up.
    EXPECT_EQ(evaluate(1, 900000), static_cast<uint32_t>((976563ull * 268 + 128) >> 8));
    EXPECT_TRUE(m_ds.directionUp());
    EXPECT_EQ(m_ds.adaptStep(), 44u); // no change counted, low loss: -20
}

TEST_F(Downspeeding, ExtremeLossCutsByAQuarterAndCaps)
{
    start(800000);
    evaluate(0, 700000);
    EXPECT_EQ(evaluate(20, 700000), 500000u); // 600,000, then the cap
    EXPECT_EQ(m_ds.state(), MediaDownSpeedExtremeLoss);
    EXPECT_EQ(evaluate(20, 700000), 375000u);
    // Moderate loss: back to estimation from the actual bitrate, 95 % x 80 %.
    EXPECT_EQ(evaluate(5, 400000), 304000u);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedTakeABreak);
}

TEST_F(Downspeeding, EstimationFromLossAtTheStart)
{
    start(1000000);
    evaluate(0, 900000);
    EXPECT_EQ(evaluate(2, 900000), 980000u); // 98 % of the start bitrate
    EXPECT_EQ(m_ds.state(), MediaDownSpeedBandwidthEstimation);
    start(1000000);
    evaluate(0, 900000);
    EXPECT_EQ(evaluate(10, 900000), 720000u); // 90 % and moderate: x 80 / 100
}

TEST_F(Downspeeding, RunOfHeavyLossInRunningSwitchesToExtremeLoss)
{
    reachRunning(2000000, 1000000);
    for (int i = 0; i < 15; ++i)
        evaluate(0, 2000000);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedRunning);
    evaluate(20, 2000000);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedRunning);
    const uint32_t before = m_ds.bitrate();
    evaluate(20, 2000000); // second heavy evaluation, Running run 17
    EXPECT_EQ(m_ds.state(), MediaDownSpeedExtremeLoss);
    EXPECT_EQ(m_ds.bitrate(), std::min(before * 3 / 4, 500000u));
    EXPECT_NE(trace().find("downspeeding: Switching to extreme loss\n"), std::string::npos);
}

TEST_F(Downspeeding, RoofFollowsTheRoundTripTime)
{
    start(1000000);
    // A short-term low of 500 ms: the roof drops to 80 % of the bitrate.
    EXPECT_EQ(evaluate(0, 900000, 0, 500), 800000u);
    EXPECT_EQ(m_ds.roof(), 800000u);
    EXPECT_EQ(m_ds.clips(), 10u);
    evaluate(0, 900000, 0, 500); // the start bitrate again, cut again
    EXPECT_EQ(m_ds.roof(), 800000u);
    EXPECT_EQ(m_ds.clips(), 20u);
}

TEST_F(Downspeeding, RoofStopsAt250000AndGrowsBack)
{
    start(300000);
    for (int i = 0; i < 5; ++i)
        evaluate(0, 290000, 0, 500);
    // 80 % of 300,000 would be 240,000: the roof stops at 250,000, while the
    // minimum bitrate stays below it.
    EXPECT_EQ(m_ds.roof(), 250000u);
    EXPECT_EQ(m_ds.bitrate(), 250000u);
    EXPECT_EQ(m_ds.minimumBitrate(), 48000u);
    EXPECT_EQ(m_ds.clips(), 50u);
    // Low RTT again: with 50 clips or more the roof grows by 4000.
    evaluate(0, 290000, 0, 10);
    EXPECT_EQ(m_ds.roof(), 254000u);
    EXPECT_EQ(m_ds.bitrate(), 254000u);
}

TEST_F(Downspeeding, RoofGrowsFastWithFewClipsUpToTheMaximum)
{
    start(300000);
    evaluate(0, 290000, 0, 500);
    ASSERT_EQ(m_ds.roof(), 250000u);
    evaluate(0, 290000, 0, 10);
    EXPECT_EQ(m_ds.roof(), 282000u);
    evaluate(0, 290000, 0, 10);
    EXPECT_EQ(m_ds.roof(), 300000u);
}

TEST_F(Downspeeding, RisingRoundTripTimeTrimsTheRoof)
{
    start(1000000);
    evaluate(0, 900000, 0, 150); // both lows 150
    EXPECT_EQ(m_ds.roof(), 1000000u);
    // 320 ms: short-term low (150 + 320) / 2 = 235, long-term low 158.5:
    // not above 158.5 + 158.5.
    evaluate(0, 900000, 0, 320);
    EXPECT_EQ(m_ds.roof(), 1000000u);
    // 480 ms: short-term 357.5 > 174.6 + 174.6: roof x 95 / 100.
    evaluate(0, 900000, 0, 480);
    EXPECT_EQ(m_ds.roof(), 950000u);
    EXPECT_EQ(m_ds.clips(), 1u);
}

TEST_F(Downspeeding, PacketSizeFollowsTheLowLossRun)
{
    start(1000000);
    evaluate(0, 900000);
    EXPECT_EQ(m_result.maxPacketSize, 1420u);
    evaluate(2, 900000);
    EXPECT_EQ(m_result.maxPacketSize, 1200u);
    // Reports that do not evaluate keep the stored size.
    m_ds.update(&m_result, 100, block(), 900000, 0, 0, 50);
    EXPECT_EQ(m_result.maxPacketSize, 1200u);
    for (int i = 0; i < 4; ++i) {
        evaluate(0, 900000);
        EXPECT_EQ(m_result.maxPacketSize, 1200u) << i;
    }
    evaluate(0, 900000);
    EXPECT_EQ(m_result.maxPacketSize, 1420u);
}

TEST_F(Downspeeding, LossComesFromSignedCountsWithin0To100Percent)
{
    start(1000000);
    evaluate(0, 900000);
    // Duplicates make the cumulative lost fall: no loss, no collapse.
    EXPECT_EQ(evaluate(-5, 900000), 1000000u);
    EXPECT_EQ(trace().find("percentLoss -"), std::string::npos);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedInitSkipFirst);
    // More lost than sent is 100 %.
    evaluate(150, 900000);
    EXPECT_NE(trace().find("percentLoss 100.000000"), std::string::npos);
    EXPECT_EQ(m_ds.state(), MediaDownSpeedExtremeLoss);
}

TEST_F(Downspeeding, LimitBoundsTheResult)
{
    start(1000000);
    EXPECT_EQ(evaluate(0, 900000, 300000), 300000u);
    EXPECT_EQ(m_result.bitrate, 300000u);
}

TEST_F(Downspeeding, TraceRetriesOpeningUntilAFileIsOpen)
{
    g_refuseFirstOpen = true;
    downspeed_trace("dropped %d\n", 1);
    downspeed_trace("kept %d\n", 2);
    EXPECT_EQ(g_openAttempts, 2);
    EXPECT_EQ(trace(), "kept 2\n");
}

TEST(DownspeedingStateNames, Table)
{
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedInit), "MediaDownSpeedInit");
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedInitSkipFirst), "MediaDownSpeedInitSkipFirst");
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedBandwidthEstimation), "MediaDownSpeedBandwidthEstimation");
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedTakeABreak), "MediaDownSpeedTakeABreak");
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedExtremeLoss), "MediaDownSpeedExtremeLoss");
    EXPECT_STREQ(mediaDownSpeedStateName(MediaDownSpeedRunning), "MediaDownSpeedRunning");
    EXPECT_STREQ(mediaDownSpeedStateName(17), "Unknown");
}

TEST(DownspeedingDeathTest, UninitialisedObjectFailsTheMarkerCheck)
{
    MediaDownspeeding ds;
    ds.clear();
    MediaDownspeedingResult result{};
    Rtcp::ReportBlock b{};
    ds.update(&result, 0, b, 0, 0, 0, 0);
    b.extendedHighestSequence = 100;
    EXPECT_DEATH(ds.update(&result, 3000, b, 0, 0, 0, 0), "marker==MARKER_VAL");
}

} // namespace
