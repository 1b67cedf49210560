// The receive-side estimator on a real bottleneck: a sender paced at up to
// 2 Mbit/s, which follows the receiver's estimate as a sender driven by
// REMB does, into a veth link limited by tbf between two network namespaces
// of our own. The estimate must settle between 75 % and 115 % of the 1 Mbit/s limit and
// climb past it again once the limit is lifted.
//
// Needs root and iproute2; without them the test says so and is skipped,
// or fails when CI=true.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"
#include "tests/media/bandwidth_estimation/netns_link.h"
#include "tests/kit/peer/missing.h"

namespace {

constexpr uint32_t kLinkBps = 1000000;
constexpr uint32_t kMaxSendBps = 2000000;
constexpr uint32_t kPacketBytes = 1400; // 97 % of what tbf counts (IP, UDP, Ethernet)

class MonotonicClock : public webrtc::Clock {
public:
    int64_t nowMs() override { return NetnsLink::monotonicMs(); }
    int64_t nowUs() override { return NetnsLink::monotonicMs() * 1000; }
    void nowNtp(uint32_t *seconds, uint32_t *fraction) override
    {
        *seconds = static_cast<uint32_t>(nowMs() / 1000);
        *fraction = 0;
    }
    int64_t nowNtpMs() override { return nowMs(); }
};

// Keeps the estimate the receiver would send back in REMB.
class Feedback : public webrtc::RemoteBitrateObserver {
public:
    void estimateChanged(const std::vector<uint32_t> &, uint32_t bitrateBps) override { m_bps.store(bitrateBps); }
    uint32_t bps() const { return m_bps.load(); }

private:
    std::atomic<uint32_t> m_bps{0};
};

struct Sample {
    int64_t ms;
    uint32_t bps;
};

uint32_t median(std::vector<uint32_t> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

TEST(TbfConvergence, EstimateSettlesAtTheLinkRateAndRecovers)
{
    const std::string reason = NetnsLink::unavailableReason();
    if (!reason.empty())
        PEER_MISSING("a tbf-limited veth link between network namespaces (" + reason + ")", "iproute2, run as root");
    NetnsLink link;
    ASSERT_TRUE(link.setUp()) << link.error();

    MonotonicClock clock;
    Feedback feedback;
    webrtc::RemoteBitrateEstimatorAbsSendTime estimator(&feedback, &clock, 500000);
    std::mutex samplesMutex;
    std::vector<Sample> samples;
    auto onPacket = [&](uint32_t absSendTime, int64_t arrivalMs, uint16_t, uint32_t length) {
        webrtc::RtpPacketHeader header;
        header.ssrc = 0x4242;
        header.extension.hasAbsoluteSendTime = true;
        header.extension.absoluteSendTime = absSendTime;
        estimator.addPacket(arrivalMs, length, header, true);
    };
    auto onTick = [&](int64_t nowMs) {
        estimator.periodicUpdate();
        const uint32_t bps = feedback.bps();
        if (bps == 0)
            return;
        link.setSendRate(std::min(std::max(bps, 100000u), kMaxSendBps));
        std::lock_guard<std::mutex> lock(samplesMutex);
        samples.push_back(Sample{nowMs, bps});
    };
    auto estimatesSince = [&](int64_t sinceMs) {
        std::lock_guard<std::mutex> lock(samplesMutex);
        std::vector<uint32_t> values;
        for (const Sample &s : samples)
            if (s.ms >= sinceMs)
                values.push_back(s.bps);
        return values;
    };
    auto sleepMs = [](int64_t ms) {
        timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
        nanosleep(&t, nullptr);
    };

    ASSERT_TRUE(link.start(kMaxSendBps, kPacketBytes, onPacket, onTick));
    // Unlimited first: the paced start is probed and the estimate follows
    // the sender.
    sleepMs(2000);
    const std::vector<uint32_t> start = estimatesSince(0);
    ASSERT_FALSE(start.empty()) << "no estimate from " << link.packetsReceived() << " packets";

    ASSERT_TRUE(link.setRate(kLinkBps)) << link.error();
    const int64_t limitedMs = NetnsLink::monotonicMs();
    sleepMs(12000);
    // After a cut the estimate holds while the queue drains, then climbs
    // towards the link again until the next cut: it saws between 85 % of the
    // link and the link. Its median over 9 s, more than one such cycle, is
    // where it settled. On a loaded machine (sanitizers, a parallel build)
    // the pacing thread wakes late and the cuts come a little deeper, so
    // the lower bound leaves room below the saw's 85 %; an estimator that
    // does not follow the link ends far outside either bound.
    const uint32_t settled = median(estimatesSince(limitedMs + 3000));

    ASSERT_TRUE(link.setRate(0)) << link.error();
    const int64_t liftedMs = NetnsLink::monotonicMs();
    uint32_t recovered = 0;
    for (int waited = 0; waited < 12000 && recovered <= kLinkBps * 12 / 10; waited += 250) {
        sleepMs(250);
        recovered = std::max(recovered, median(estimatesSince(NetnsLink::monotonicMs() - 500)));
    }
    const int64_t recoveryMs = NetnsLink::monotonicMs() - liftedMs;
    link.stop();

    printf("tbf link: estimate at start %u, settled %u bit/s (limit %u), %u after %lld ms unlimited; "
           "%u packets sent, %u received\n",
           start.front(), settled, kLinkBps, recovered, static_cast<long long>(recoveryMs), link.packetsSent(),
           link.packetsReceived());
    EXPECT_GE(settled, kLinkBps * 0.75);
    EXPECT_LE(settled, kLinkBps * 1.15);
    EXPECT_GT(recovered, kLinkBps * 12 / 10);
    if (HasFailure()) {
        printf("estimates (ms after the limit, bit/s):");
        for (const Sample &s : samples)
            printf(" %lld:%u", static_cast<long long>(s.ms - limitedMs), s.bps);
        printf("\n");
    }
}

} // namespace
