/*
 * Runs the receive-side estimator. Both packet entry points funnel into incomingPacketInfo, which
 * under m_crit records the stream's last arrival and the incoming byte rate, hands early paced
 * packets to probe clustering, and passes group deltas from InterArrival through OveruseEstimator
 * into OveruseDetector. A fresh over-use runs updateEstimate at once; otherwise periodicUpdate
 * runs it whenever m_updateIntervalMs has passed, an interval taken from AimdRateControl.
 * updateEstimate expires silent streams, drives the rate controller and notifies the observer,
 * while currentEstimate and statistics read the same shared state under the lock.
 */
#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"

#include <algorithm>
#include <cinttypes>

#include "common/wq_environment/wq_assert.h"

namespace webrtc {

namespace {

constexpr int kTimestampGroupLengthMs = 5;
// 5 ms expressed in timestamp units, where one second is 2^kInterArrivalShift units.
constexpr uint32_t kTimestampGroupLengthTicks =
    static_cast<uint32_t>((static_cast<int64_t>(kTimestampGroupLengthMs) << kInterArrivalShift) / 1000);
constexpr int64_t kStreamTimeOutMs = 2000;
constexpr int64_t kInitialProbingIntervalMs = 2000;
constexpr size_t kMaxProbePackets = 15;
constexpr size_t kExpectedNumberOfProbes = 3; // clusters after which probing is done
// updateStats keeps at most 1000 propagation samples and none older than 1000 ms.
constexpr size_t kPropagationDeltaQueueMaxSize = 1000;
constexpr int64_t kPropagationDeltaQueueMaxTimeMs = 1000;
constexpr uint32_t kRateWindowMs = 1000;
// With the 1000 ms window, this scale turns the bytes counted into bit/s.
constexpr float kBytesToBitsPerSecond = 8000.0f;

} // namespace

RemoteBitrateEstimatorAbsSendTime::RemoteBitrateEstimatorAbsSendTime(RemoteBitrateObserver *observer, Clock *clock,
                                                                     uint32_t minBitrateBps)
    : m_observer(observer),
      m_clock(clock),
      m_estimator(OveruseOptions()),
      m_detector(OveruseOptions()),
      m_incomingBitrate(kRateWindowMs, kBytesToBitsPerSecond),
      m_remoteRate(minBitrateBps)
{
    WQ_ASSERT_TEXT(observer != nullptr, "observer_");
    WQ_ASSERT_TEXT(clock != nullptr, "clock_");
    bweLog(kBweLogInfo, "RemoteBitrateEstimatorAbsSendTime: Instantiating.");
}

RemoteBitrateEstimatorAbsSendTime::~RemoteBitrateEstimatorAbsSendTime() = default;

void RemoteBitrateEstimatorAbsSendTime::updateRtt(int64_t avgRttMs)
{
    CriticalSectionScope lock(&m_crit);
    m_remoteRate.setRtt(avgRttMs);
}

void RemoteBitrateEstimatorAbsSendTime::addPacketFeedback(const std::vector<PacketInfo> &packets)
{
    for (const PacketInfo &packet : packets) {
        // ms -> 2^-26 s units, kept to 32 bits, then the 24-bit wire form.
        const uint64_t ticks = static_cast<uint64_t>(static_cast<int64_t>(packet.sendTimeMs * 67108.864));
        // Example: 1000 ms gives 67,108,864 units (2^26). The 32-bit truncation wraps every 64 s,
        // the same period as the 24-bit 6.18 field produced by the shift.
        const uint32_t sendTime24bits = static_cast<uint32_t>(ticks) >> kAbsSendTimeInterArrivalUpshift;
        // Feedback carries no SSRC, so every feedback packet is recorded under SSRC 0 in m_ssrcs.
        incomingPacketInfo(packet.arrivalTimeMs, sendTime24bits, packet.payloadSize, 0, packet.wasPaced);
    }
}

void RemoteBitrateEstimatorAbsSendTime::addPacket(int64_t arrivalTimeMs, size_t payloadSize,
                                                  const RtpPacketHeader &header, bool wasPaced)
{
    // A missing extension is only logged; the packet is still processed with whatever
    // absoluteSendTime the header holds.
    if (!header.extension.hasAbsoluteSendTime)
        bweLog(kBweLogWarning, "RemoteBitrateEstimatorAbsSendTimeImpl: Incoming packet is missing absolute send "
                               "time extension!");
    incomingPacketInfo(arrivalTimeMs, header.extension.absoluteSendTime, payloadSize, header.ssrc, wasPaced);
}

void RemoteBitrateEstimatorAbsSendTime::incomingPacketInfo(int64_t arrivalTimeMs, uint32_t sendTime24bits,
                                                           size_t payloadSize, uint32_t ssrc, bool wasPaced)
{
    WQ_ASSERT_TEXT(sendTime24bits < (1ul << 24), "send_time_24bits < (1ul << 24)");
    // Shifting up gives the grouper a timestamp that wraps at 2^32 like any
    // RTP timestamp, so its wrap-aware arithmetic applies unchanged.
    const uint32_t timestamp = absSendTimeToTimestamp(sendTime24bits);
    const int64_t sendTimeMs = timestampToSendTimeMs(timestamp);

    // The conversions above touch no shared state, so they run before the lock is taken.
    CriticalSectionScope lock(&m_crit);
    // Stream liveness and the incoming rate use the estimator's clock, while the delay deltas
    // below use the packet's own arrival time.
    const int64_t nowMs = m_clock->nowMs();
    m_ssrcs[ssrc] = nowMs;
    m_incomingBitrate.update(static_cast<uint32_t>(payloadSize), nowMs);
    // Read before the detector runs, so the check at the end can tell a new over-use from a
    // continuing one.
    const UsageState priorState = m_detector.state();
    if (m_firstPacketTimeMs == -1)
        m_firstPacketTimeMs = nowMs;

    // Only paced packets count as probes, and only while the controller has no valid estimate or
    // during the first 2000 ms after the first packet.
    if (wasPaced && (!m_remoteRate.isValid() || nowMs - m_firstPacketTimeMs < kInitialProbingIntervalMs)) {
        // Only the first 15 probes are logged; later ones are still stored and clustered.
        if (m_totalProbesReceived < kMaxProbePackets) {
            // -1 in the log marks a probe with no stored predecessor.
            int sendDeltaMs = -1;
            int recvDeltaMs = -1;
            if (!m_probes.empty()) {
                sendDeltaMs = static_cast<int>(sendTimeMs - m_probes.back().sendTimeMs);
                recvDeltaMs = static_cast<int>(arrivalTimeMs - m_probes.back().recvTimeMs);
            }
            bweLog(kBweLogInfo,
                   "Probe packet received: send time=%" PRId64 " ms, recv time=%" PRId64
                   " ms, send delta=%d ms, recv delta=%d ms.",
                   sendTimeMs, arrivalTimeMs, sendDeltaMs, recvDeltaMs);
        }
        m_probes.push_back(ProbePacket{sendTimeMs, arrivalTimeMs, payloadSize});
        ++m_totalProbesReceived;
        processClusters(nowMs);
    }

    // Created lazily here. updateEstimate drops it when every stream has timed out, so grouping
    // restarts from the next packet.
    if (!m_interArrival)
        m_interArrival.reset(new InterArrival(kTimestampGroupLengthTicks, kTimestampToMs, true));
    uint32_t timestampDelta = 0;
    int64_t arrivalDeltaMs = 0;
    int sizeDelta = 0;
    // Returns true only when a timestamp group completes, so the filter and the detector see one
    // delta per group, not one per packet.
    if (m_interArrival->computeDeltas(timestamp, arrivalTimeMs, payloadSize, &timestampDelta, &arrivalDeltaMs,
                                      &sizeDelta)) {
        const double timestampDeltaMs = timestampDelta * kTimestampToMs;
        m_estimator.update(arrivalDeltaMs, timestampDeltaMs, sizeDelta, m_detector.state());
        m_detector.detect(m_estimator.offset(), timestampDeltaMs, static_cast<int>(m_estimator.numOfDeltas()),
                          arrivalTimeMs);
        // The propagation delta is the arrival spacing minus the send spacing. Groups sent 5 ms
        // apart that arrive 8 ms apart give +3 ms, meaning the queue grew.
        updateStats(static_cast<int>(static_cast<double>(arrivalDeltaMs) - timestampDeltaMs), nowMs);
    }
    if (m_detector.state() == kUsageOverusing) {
        const uint32_t incomingBps = m_incomingBitrate.rate(nowMs);
        // React at once to a new over-use; repeat only as often as the rate
        // controller allows.
        if (priorState != kUsageOverusing || m_remoteRate.reduceFurther(nowMs, incomingBps))
            updateEstimate(nowMs);
    }
}

void RemoteBitrateEstimatorAbsSendTime::processClusters(int64_t nowMs)
{
    // Clusters are rebuilt from the whole stored list on every probe. m_probes stays bounded by
    // the trimming below and by the clear at the end.
    probeClustersCompute(m_probes, &m_clusters);
    if (m_clusters.empty()) {
        // No probing seen: keep a short history in case probing starts.
        if (m_probes.size() >= kMaxProbePackets)
            m_probes.pop_front();
        return;
    }
    const ProbeCluster *failed = nullptr;
    const int probeBitrateBps = probeClustersBestBitrate(m_clusters, &failed);
    if (failed != nullptr) {
        int sendBps = 0;
        int recvBps = 0;
        // Both rates are recomputed here only for the log line.
        probeClusterBitrate(*failed, &sendBps, &recvBps);
        bweLog(kBweLogInfo,
               "Probe failed, sent at %d bps, received at %d bps. Mean send delta: %f ms, mean recv delta: %f ms, "
               "num probes: %u",
               sendBps, recvBps, failed->send_mean_ms, failed->recv_mean_ms, failed->count);
    }
    // A probe rate is taken only when it is positive, above the current estimate (or there is none
    // yet) and above what is actually arriving. Example: a 1,920,000 bit/s cluster with 600,000
    // bit/s incoming and no valid estimate sets the estimate to 1,920,000.
    if (probeBitrateBps > 0 && isBitrateImproving(probeBitrateBps) &&
        static_cast<uint32_t>(probeBitrateBps) > m_incomingBitrate.rate(nowMs)) {
        bweLog(kBweLogInfo, "Probe successful, sent at %d bps, received at %d bps.", probeBitrateBps,
               probeBitrateBps);
        m_remoteRate.setEstimate(static_cast<uint32_t>(probeBitrateBps), nowMs);
    }
    // After three clusters probing is treated as done. The list is emptied so that any later paced
    // packets build a fresh history.
    if (m_clusters.size() >= kExpectedNumberOfProbes)
        m_probes.clear();
}

bool RemoteBitrateEstimatorAbsSendTime::isBitrateImproving(int newBitrateBps) const
{
    const bool initialProbe = !m_remoteRate.isValid() && newBitrateBps > 0;
    // latest() is cast to int for the comparison with the probe rate.
    const bool aboveEstimate = m_remoteRate.isValid() && newBitrateBps > static_cast<int>(m_remoteRate.latest());
    return initialProbe || aboveEstimate;
}

void RemoteBitrateEstimatorAbsSendTime::updateEstimate(int64_t nowMs)
{
    if (!m_interArrival)
        return;
    // Streams silent for more than 2000 ms by the estimator's clock are dropped before any
    // estimate is sent.
    for (auto it = m_ssrcs.begin(); it != m_ssrcs.end();) {
        if (nowMs - it->second > kStreamTimeOutMs)
            it = m_ssrcs.erase(it);
        else
            ++it;
    }
    if (m_ssrcs.empty()) {
        // Every stream timed out: group afresh when packets return.
        m_interArrival.reset();
        return;
    }
    // The controller is given the detector's state, the measured incoming rate and the filter's
    // noise variance.
    RateControlSample input;
    input.usageState = m_detector.state();
    input.incomingBitrateBps = m_incomingBitrate.rate(nowMs);
    input.noiseVariance = m_estimator.varNoise();
    m_remoteRate.update(&input, nowMs);
    const uint32_t targetBitrateBps = m_remoteRate.updateEstimate(nowMs);
    // Until the controller holds a valid estimate, nothing is reported and the update interval
    // keeps its previous value (500 ms at first).
    if (m_remoteRate.isValid()) {
        m_updateIntervalMs = m_remoteRate.feedbackInterval();
        std::vector<uint32_t> ssrcs;
        ssrcs.reserve(m_ssrcs.size());
        for (const auto &entry : m_ssrcs)
            ssrcs.push_back(entry.first);
        // Called with m_crit held, as the observer's contract requires.
        m_observer->estimateChanged(ssrcs, targetBitrateBps);
    }
}

void RemoteBitrateEstimatorAbsSendTime::updateStats(int propagationDeltaMs, int64_t nowMs)
{
    // Capping by count first bounds both deques even when many packets arrive within one second.
    if (m_recentPropagationDeltaMs.size() >= kPropagationDeltaQueueMaxSize) {
        m_recentPropagationDeltaMs.pop_front();
        m_recentUpdateTimeMs.pop_front();
    }
    m_recentPropagationDeltaMs.push_back(propagationDeltaMs);
    m_recentUpdateTimeMs.push_back(nowMs);
    // The two deques are always pushed and popped together, so index i in one matches index i in
    // the other.
    while (!m_recentUpdateTimeMs.empty() && m_recentUpdateTimeMs.front() < nowMs - kPropagationDeltaQueueMaxTimeMs) {
        m_recentPropagationDeltaMs.pop_front();
        m_recentUpdateTimeMs.pop_front();
    }
    WQ_ASSERT_TEXT(m_recentUpdateTimeMs.size() == m_recentPropagationDeltaMs.size(),
                   "time->size() == value->size()");
    // The total covers all samples ever seen, not just the window, and is floored at 0: a total of
    // 2 plus a delta of -5 gives 0.
    m_totalPropagationDeltaMs = std::max(m_totalPropagationDeltaMs + propagationDeltaMs, 0);
}

int64_t RemoteBitrateEstimatorAbsSendTime::msUntilUpdateLocked(int64_t nowMs) const
{
    // The caller must hold m_crit. Before the first periodic update, the update is due at once.
    if (m_lastUpdateMs < 0)
        return 0;
    // Example: last update at 10,000 ms, interval 500, now 10,300 gives 200. A negative result
    // means the update is overdue.
    return m_lastUpdateMs + m_updateIntervalMs - nowMs;
}

int64_t RemoteBitrateEstimatorAbsSendTime::msUntilUpdate()
{
    CriticalSectionScope lock(&m_crit);
    return msUntilUpdateLocked(m_clock->nowMs());
}

int32_t RemoteBitrateEstimatorAbsSendTime::periodicUpdate()
{
    CriticalSectionScope lock(&m_crit);
    const int64_t nowMs = m_clock->nowMs();
    // Only this path moves m_lastUpdateMs; the over-use updates in incomingPacketInfo leave it
    // unchanged.
    if (msUntilUpdateLocked(nowMs) > 0)
        return 0;
    updateEstimate(nowMs);
    m_lastUpdateMs = nowMs;
    return 0;
}

void RemoteBitrateEstimatorAbsSendTime::forgetStream(uint32_t ssrc)
{
    CriticalSectionScope lock(&m_crit);
    m_ssrcs.erase(ssrc);
}

bool RemoteBitrateEstimatorAbsSendTime::currentEstimate(std::vector<uint32_t> *ssrcs, uint32_t *bitrateBps) const
{
    WQ_ASSERT_TEXT(ssrcs != nullptr, "ssrcs");
    WQ_ASSERT_TEXT(bitrateBps != nullptr, "bitrate_bps");
    CriticalSectionScope lock(&m_crit);
    // When there is no valid estimate, both outputs are left untouched.
    if (!m_remoteRate.isValid())
        return false;
    ssrcs->clear();
    // Streams are pruned only in updateEstimate, so this list can still hold streams past their
    // timeout.
    for (const auto &entry : m_ssrcs)
        ssrcs->push_back(entry.first);
    *bitrateBps = m_ssrcs.empty() ? 0 : m_remoteRate.latest();
    return true;
}

bool RemoteBitrateEstimatorAbsSendTime::statistics(ReceiveBandwidthEstimatorStats *output) const
{
    CriticalSectionScope lock(&m_crit);
    const int64_t oldestMs = m_clock->nowMs() - kPropagationDeltaQueueMaxTimeMs;
    output->recentPropagationTimeDeltaMs.clear();
    output->recentArrivalTimeMs.clear();
    for (size_t i = 0; i < m_recentUpdateTimeMs.size(); ++i) {
        // Entries are pruned only when a new sample arrives, so stale ones are filtered again here
        // against the current clock.
        if (m_recentUpdateTimeMs[i] < oldestMs)
            continue;
        output->recentPropagationTimeDeltaMs.push_back(m_recentPropagationDeltaMs[i]);
        output->recentArrivalTimeMs.push_back(m_recentUpdateTimeMs[i]);
    }
    output->totalPropagationTimeDeltaMs = m_totalPropagationDeltaMs;
    return true;
}

size_t RemoteBitrateEstimatorAbsSendTime::probeCount() const
{
    CriticalSectionScope lock(&m_crit);
    return m_probes.size();
}

} // namespace webrtc
