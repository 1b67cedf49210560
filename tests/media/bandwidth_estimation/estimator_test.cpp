// Probe clusters, the abs-send-time estimator on a manual clock, the holder
// over the media clock, and convergence on a simulated bottleneck.

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "media/bandwidth_estimation/probe_clusters.h"
#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"
#include "tests/media/bandwidth_estimation/bottleneck_link.h"
#include "tests/media/bandwidth_estimation/manual_clock.h"

using namespace webrtc;

namespace {

// ---------------------------------------------------------------- clusters

struct ClusterCase {
    const char *name;
    std::vector<int64_t> sendMs;
    std::vector<int64_t> recvMs;
    size_t clusters;
    int bestBps;
    bool failed;
};

class Clusters : public ::testing::TestWithParam<ClusterCase> {};

TEST_P(Clusters, BestBitrate)
{
    const ClusterCase &c = GetParam();
    std::deque<ProbePacket> probes;
    for (size_t i = 0; i < c.sendMs.size(); ++i)
        probes.push_back(ProbePacket{c.sendMs[i], c.recvMs[i], 1000});
    std::vector<ProbeCluster> clusters;
    probeClustersCompute(probes, &clusters);
    EXPECT_EQ(clusters.size(), c.clusters);
    const ProbeCluster *failed = nullptr;
    EXPECT_EQ(probeClustersBestBitrate(clusters, &failed), c.bestBps);
    EXPECT_EQ(failed != nullptr, c.failed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Clusters,
    ::testing::Values(
        // Five probes 2 ms apart: four steps, 1000 bytes per 2 ms.
        ClusterCase{"five_probes_two_ms", {0, 2, 4, 6, 8}, {50, 52, 54, 56, 58}, 1, 4000000, false},
        ClusterCase{"four_probes_are_too_few", {0, 2, 4, 6}, {50, 52, 54, 56}, 0, 0, false},
        // Received 3 ms slower per step than sent: the path could not carry it.
        ClusterCase{"queue_grew", {0, 2, 4, 6, 8}, {50, 55, 60, 65, 70}, 1, 0, true},
        // Arrivals bunched up (1 ms) against 2 ms sending: the smaller rate wins.
        ClusterCase{"bunched_arrivals", {0, 2, 4, 6, 8}, {50, 51, 52, 53, 54}, 1, 4000000, false},
        // Arrivals 0 ms apart: too few steps above the 1 ms minimum.
        ClusterCase{"arrivals_without_spacing", {0, 2, 4, 6, 8}, {50, 50, 50, 50, 51}, 1, 0, true},
        // A 2 ms cluster, a jump that closes it, then a 1 ms cluster: the best.
        ClusterCase{"two_clusters_best_wins",
                    {0, 2, 4, 6, 8, 14, 15, 16, 17, 18},
                    {50, 52, 54, 56, 58, 64, 65, 66, 67, 68},
                    2,
                    8000000,
                    false},
        // A first cluster that fails ends the search before the good one.
        ClusterCase{"failure_ends_the_search",
                    {0, 2, 4, 6, 8, 14, 15, 16, 17, 18},
                    {50, 60, 70, 80, 90, 96, 97, 98, 99, 100},
                    2,
                    0,
                    true},
        // Sent all at once: no send spacing, skipped without failing.
        ClusterCase{"no_send_spacing", {5, 5, 5, 5, 5}, {50, 52, 54, 56, 58}, 1, 0, false}),
    [](const ::testing::TestParamInfo<ClusterCase> &info) { return info.param.name; });

// --------------------------------------------------------------- estimator

class RecordingObserver : public RemoteBitrateObserver {
public:
    void estimateChanged(const std::vector<uint32_t> &ssrcs, uint32_t bitrateBps) override
    {
        lastSsrcs = ssrcs;
        lastBps = bitrateBps;
        ++calls;
    }
    std::vector<uint32_t> lastSsrcs;
    uint32_t lastBps = 0;
    int calls = 0;
};

class EstimatorTest : public ::testing::Test {
protected:
    EstimatorTest() : m_clock(10000), m_estimator(&m_observer, &m_clock, 500000) {}

    // A packet sent at sendUs (on the sender's clock) arriving now.
    void packet(uint32_t ssrc, int64_t sendUs, size_t size, bool paced)
    {
        RtpPacketHeader header;
        header.ssrc = ssrc;
        header.extension.hasAbsoluteSendTime = true;
        header.extension.absoluteSendTime = absSendTimeOfUs(sendUs);
        m_estimator.addPacket(m_clock.nowMs(), size, header, paced);
    }

    ManualClock m_clock;
    RecordingObserver m_observer;
    RemoteBitrateEstimatorAbsSendTime m_estimator;
};

TEST(AbsSendTime, ConversionToTimestampAndMilliseconds)
{
    EXPECT_EQ(absSendTimeToTimestamp(0x000100), 65536u);
    EXPECT_EQ(timestampToSendTimeMs(65536), 0); // 0.9765625 ms
    EXPECT_EQ(timestampToSendTimeMs(absSendTimeToTimestamp(0x000200)), 1);
    EXPECT_EQ(timestampToSendTimeMs(absSendTimeToTimestamp(0xFFFFFF)), 63999);
}

TEST_F(EstimatorTest, ProbeClusterSetsTheEstimate)
{
    for (int i = 0; i < 5; ++i) {
        packet(1, i * 2000, 1000, true);
        m_clock.advanceMs(2);
    }
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate = 0;
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(bitrate, 4001000u);
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{1});
}

TEST_F(EstimatorTest, UnpacedPacketsAreNoProbes)
{
    for (int i = 0; i < 5; ++i) {
        packet(1, i * 2000, 1000, false);
        m_clock.advanceMs(2);
    }
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate = 0;
    EXPECT_FALSE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(m_estimator.probeCount(), 0u);
}

TEST_F(EstimatorTest, WithoutProbesValidFiveSecondsAfterTheFirstRate)
{
    // 800 kbit/s of unpaced packets, 10 ms apart, arriving as sent; a
    // periodic update every 100 ms.
    int64_t validAtMs = -1;
    uint32_t firstEstimate = 0;
    for (int i = 0; i < 700 && validAtMs < 0; ++i) {
        packet(7, i * 10000, 1000, false);
        if (i % 10 == 0)
            m_estimator.periodicUpdate();
        std::vector<uint32_t> ssrcs;
        if (m_estimator.currentEstimate(&ssrcs, &firstEstimate))
            validAtMs = i * 10;
        m_clock.advanceMs(10);
    }
    // The first update saw the first packet's rate at 0 ms; the first update
    // more than 5 s later makes the rate the estimate, plus the minimum step.
    EXPECT_EQ(validAtMs, 5500); // updates run every 500 ms until valid
    EXPECT_NEAR(firstEstimate, 801000, 8100);
    EXPECT_EQ(m_observer.lastBps, firstEstimate);
}

TEST_F(EstimatorTest, PeriodicUpdateTiming)
{
    EXPECT_EQ(m_estimator.msUntilUpdate(), 0);
    m_estimator.periodicUpdate();
    EXPECT_EQ(m_estimator.msUntilUpdate(), 500);
    m_clock.advanceMs(200);
    EXPECT_EQ(m_estimator.msUntilUpdate(), 300);
    // A valid estimate of 4 Mbit/s reports every 200 ms.
    for (int i = 0; i < 5; ++i) {
        packet(1, i * 2000, 1000, true);
        m_clock.advanceMs(2);
    }
    m_clock.advanceMs(300);
    m_estimator.periodicUpdate();
    EXPECT_EQ(m_estimator.msUntilUpdate(), 200);
    EXPECT_EQ(m_observer.lastBps, 4001000u);
}

TEST_F(EstimatorTest, StreamsTimeOutAndAreForgotten)
{
    for (int i = 0; i < 5; ++i) {
        packet(1, i * 2000, 1000, true);
        m_clock.advanceMs(2);
    }
    packet(2, 20000, 1000, false);
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate = 0;
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(ssrcs, (std::vector<uint32_t>{1, 2}));
    m_estimator.forgetStream(1);
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{2});
    // More than 2 s without packets: the update drops the stream.
    m_clock.advanceMs(2001);
    m_estimator.periodicUpdate();
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_TRUE(ssrcs.empty());
    EXPECT_EQ(bitrate, 0u);
    // The next packet starts grouping afresh.
    packet(3, 100000, 1000, false);
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{3});
}

TEST_F(EstimatorTest, GrowingQueueDecreasesTheEstimate)
{
    // Probe to 4 Mbit/s first, then send 1200-byte packets every 5 ms that
    // arrive 1 ms later each time: a queue that keeps growing.
    for (int i = 0; i < 5; ++i) {
        packet(1, i * 2000, 1000, true);
        m_clock.advanceMs(2);
    }
    m_clock.advanceMs(2000);
    int64_t sendUs = 2000000;
    uint32_t before = 0;
    std::vector<uint32_t> ssrcs;
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &before));
    for (int i = 0; i < 200; ++i) {
        packet(1, sendUs, 1200, false);
        sendUs += 5000;
        m_clock.advanceMs(6);
        m_estimator.periodicUpdate();
    }
    uint32_t after = 0;
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &after));
    EXPECT_LT(after, before);
    EXPECT_LE(after, 1700000u); // at most 1.05 x 0.85 x the 1.6 Mbit/s that arrive
    ReceiveBandwidthEstimatorStats stats;
    ASSERT_TRUE(m_estimator.statistics(&stats));
    EXPECT_FALSE(stats.recentPropagationTimeDeltaMs.empty());
    EXPECT_EQ(stats.recentPropagationTimeDeltaMs.size(), stats.recentArrivalTimeMs.size());
    EXPECT_GT(stats.totalPropagationTimeDeltaMs, 0);
}

TEST_F(EstimatorTest, PacketFeedbackIsHandledAsPackets)
{
    std::vector<PacketInfo> feedback;
    for (int i = 0; i < 5; ++i)
        feedback.push_back(PacketInfo{m_clock.nowMs() + 2 * i, 100 + 2 * i, 1000, true});
    m_estimator.addPacketFeedback(feedback);
    std::vector<uint32_t> ssrcs;
    uint32_t bitrate = 0;
    ASSERT_TRUE(m_estimator.currentEstimate(&ssrcs, &bitrate));
    EXPECT_EQ(ssrcs, std::vector<uint32_t>{0});
    // 67108.864 units per ms truncated to whole ms lose up to 1 ms per step,
    // so the probe rate lands between 4 and 8 Mbit/s.
    EXPECT_GE(bitrate, 4001000u);
}

// ------------------------------------------------------------------ holder

TEST(Holder, ReportsTheMinimumUntilValid)
{
    ManualClock clock(0);
    MediaClockOverride override(&clock);
    WqBandwidthEstimator *bwe = wq_bwe_create();
    ASSERT_NE(bwe, nullptr);
    EXPECT_EQ(wq_bwe_estimate(bwe), WQ_BWE_MIN_BITRATE_BPS);
    // Alternating 3 and 10 ms spacing never forms a probe cluster.
    int64_t sendUs = 0;
    for (int i = 0; i < 400; ++i) {
        const int64_t gapUs = (i % 2) ? 3000 : 10000;
        clock.advanceUs(gapUs);
        sendUs += gapUs;
        wq_bwe_add_packet(bwe, 5, 0, static_cast<uint64_t>(clock.nowMs()), absSendTimeOfUs(sendUs), 300);
        if (clock.nowMs() < 5000) {
            ASSERT_EQ(wq_bwe_estimate(bwe), WQ_BWE_MIN_BITRATE_BPS) << clock.nowMs();
        }
    }
    wq_bwe_destroy(bwe);
    wq_bwe_destroy(nullptr);
}

TEST(Holder, ProbeClusterOnAFreshEstimator)
{
    ManualClock clock(50000);
    MediaClockOverride override(&clock);
    WqBandwidthEstimator *bwe = wq_bwe_create();
    for (int i = 0; i < 5; ++i) {
        wq_bwe_add_packet(bwe, 9, 1000 + i, static_cast<uint64_t>(clock.nowMs()), absSendTimeOfUs(i * 2000), 1000);
        clock.advanceMs(2);
    }
    EXPECT_EQ(wq_bwe_estimate(bwe), 4001000u);
    wq_bwe_destroy(bwe);
}

TEST(Holder, HighBitsOfTheSendTimeAreIgnored)
{
    ManualClock clock(50000);
    MediaClockOverride override(&clock);
    WqBandwidthEstimator *bwe = wq_bwe_create();
    for (int i = 0; i < 5; ++i) {
        wq_bwe_add_packet(bwe, 9, 0, static_cast<uint64_t>(clock.nowMs()), 0xFF000000u | absSendTimeOfUs(i * 2000),
                          1000);
        clock.advanceMs(2);
    }
    EXPECT_EQ(wq_bwe_estimate(bwe), 4001000u);
    wq_bwe_destroy(bwe);
}

// ------------------------------------------------------------- bottleneck

TEST(Bottleneck, SettlesNearTheLinkRateAndRecovers)
{
    BottleneckLink::Settings settings;
    settings.linkBps = 100000000;
    settings.maxQueueUs = 1000000;
    BottleneckLink link(settings);
    // Unlimited at first: the paced start is a probe cluster at 2 Mbit/s.
    link.run(2000000);
    ASSERT_FALSE(link.estimates().empty());
    EXPECT_NEAR(link.estimates().front(), 2000000.0, 100000.0);
    link.setLinkBps(1000000);
    link.run(8000000);
    const uint32_t settled = link.recentMedian(20);
    EXPECT_NEAR(settled, 1000000.0, 150000.0);
    // Lifting the limit lets the estimate climb past the old link rate.
    link.setLinkBps(100000000);
    link.run(8000000);
    EXPECT_GT(link.recentMedian(5), 1200000u);
}

} // namespace
