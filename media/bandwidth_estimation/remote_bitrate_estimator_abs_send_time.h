#pragma once

// The receive-side bitrate estimator over the abs-send-time RTP header
// extension. Per packet it groups packets sent within 5 ms, feeds the change
// of one-way delay between groups into a Kalman filter, detects over-use
// against a threshold, and an AIMD controller turns the detector's state
// into a bitrate. At the start of a stream it also looks for clusters of
// paced probe packets to jump to a measured bitrate.
//
// Every operation takes the estimator's own lock, so packets (RTP receive
// path) and periodic updates (the receiver's report) may come from
// different threads.

#include <deque>
#include <map>
#include <memory>

#include "media/bandwidth_estimation/aimd_rate_control.h"
#include "media/bandwidth_estimation/bwe_support.h"
#include "media/bandwidth_estimation/inter_arrival.h"
#include "media/bandwidth_estimation/overuse_detector.h"
#include "media/bandwidth_estimation/overuse_estimator.h"
#include "media/bandwidth_estimation/probe_clusters.h"
#include "media/bandwidth_estimation/rate_statistics.h"
#include "media/bandwidth_estimation/remote_bitrate_estimator.h"

namespace webrtc {

class RemoteBitrateEstimatorAbsSendTime : public RemoteBitrateEstimator {
public:
    // observer and clock are required and must outlive the estimator; the
    // estimate never falls below minBitrateBps.
    RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver *observer, Clock *clock, uint32_t minBitrateBps);
    ~RemoteBitrateEstimatorAbsSendTime() override;

    void updateRtt(int64_t avgRttMs) override;
    void addPacketFeedback(const std::vector<PacketInfo> &packets) override;
    void addPacket(int64_t arrivalTimeMs, size_t payloadSize, const RtpPacketHeader &header, bool wasPaced) override;
    void forgetStream(uint32_t ssrc) override;
    bool currentEstimate(std::vector<uint32_t> *ssrcs, uint32_t *bitrateBps) const override;
    bool statistics(ReceiveBandwidthEstimatorStats *output) const override;

    // 0 before the first periodic update, else the time left until the next.
    int64_t msUntilUpdate() override;
    // Runs the estimate update once it is due; returns 0.
    int32_t periodicUpdate() override;

    // Stored probes, for tests and benchmarks.
    size_t probeCount() const;

private:
    void incomingPacketInfo(int64_t arrivalTimeMs, uint32_t sendTime24bits, size_t payloadSize, uint32_t ssrc,
                            bool wasPaced);
    void processClusters(int64_t nowMs);
    bool isBitrateImproving(int newBitrateBps) const;
    void updateEstimate(int64_t nowMs);
    void updateStats(int propagationDeltaMs, int64_t nowMs);
    int64_t msUntilUpdateLocked(int64_t nowMs) const;

    mutable CriticalSection m_crit;
    RemoteBitrateObserver *m_observer;
    Clock *m_clock;
    std::map<uint32_t, int64_t> m_ssrcs; // SSRC -> last arrival (ms)
    std::unique_ptr<InterArrival> m_interArrival;
    OveruseEstimator m_estimator;
    OveruseDetector m_detector;
    RateStatistics m_incomingBitrate;
    AimdRateControl m_remoteRate;
    int64_t m_lastUpdateMs = -1;
    std::deque<int> m_recentPropagationDeltaMs;
    std::deque<int64_t> m_recentUpdateTimeMs;
    int64_t m_updateIntervalMs = 500;
    int m_totalPropagationDeltaMs = 0;
    std::deque<ProbePacket> m_probes;
    size_t m_totalProbesReceived = 0;
    int64_t m_firstPacketTimeMs = -1;
    std::vector<ProbeCluster> m_clusters; // scratch of processClusters, kept to avoid reallocation
};

} // namespace webrtc
