/*
 * Splits a time-ordered probe list into clusters of steady send spacing and judges which of them
 * measured a usable bitrate. probeClustersCompute walks consecutive probe pairs, adding each
 * step's send delta, receive delta and size into an open cluster, and closes that cluster into the
 * output once a step's spacing breaks from its mean. probeClustersBestBitrate then scans the
 * clusters in order, turning each one into a rate through probeClusterBitrate until one fails the
 * keep-up test.
 */
#include "media/bandwidth_estimation/probe_clusters.h"

#include <algorithm>
#include <cmath>

namespace webrtc {

namespace {

constexpr float kMaxSendDeltaDeviationMs = 2.5f;
constexpr float kMaxRecvAboveSendMs = 2.0f; // queueing grew: the probe rate was too high
constexpr float kMaxSendAboveRecvMs = 5.0f; // arrivals bunched up far more than sent

bool withinClusterBounds(int sendDeltaMs, const ProbeCluster &cluster)
{
    // An empty cluster accepts any spacing, so the step that follows a reset always opens a new
    // cluster.
    if (cluster.count == 0)
        return true;
    // While a cluster is open, send_mean_ms holds the sum of its deltas, so dividing by count
    // gives the running mean.
    const float meanMs = cluster.send_mean_ms / static_cast<float>(cluster.count);
    return std::fabs(static_cast<float>(sendDeltaMs) - meanMs) < kMaxSendDeltaDeviationMs;
}

void closeCluster(std::vector<ProbeCluster> *clusters, ProbeCluster *cluster)
{
    // Turns the running sums into means. count is at least kMinClusterSize here, so none of these
    // divides by zero. mean_size truncates: sizes 1000, 1000, 1001, 1001 give 1000.
    cluster->send_mean_ms /= static_cast<float>(cluster->count);
    cluster->recv_mean_ms /= static_cast<float>(cluster->count);
    cluster->mean_size /= cluster->count;
    clusters->push_back(*cluster);
}

} // namespace

void probeClustersCompute(const std::deque<ProbePacket> &probes, std::vector<ProbeCluster> *clusters)
{
    clusters->clear();
    ProbeCluster current;
    // -1 means there is no previous probe yet, so the first probe only seeds the times and forms
    // no step.
    int64_t previousSendMs = -1;
    int64_t previousRecvMs = -1;
    for (const ProbePacket &probe : probes) {
        if (previousSendMs >= 0) {
            const int sendDeltaMs = static_cast<int>(probe.sendTimeMs - previousSendMs);
            const int recvDeltaMs = static_cast<int>(probe.recvTimeMs - previousRecvMs);
            if (sendDeltaMs >= 1 && recvDeltaMs >= 1)
                ++current.num_above_min_delta;
            // Example: with probes sent 5 ms apart, each step deviates by 0 from the running mean
            // of 5 and stays. A 10 ms step deviates by 5 and ends the cluster, which is kept only
            // if it already has four steps; the breaking step then opens the next cluster.
            if (!withinClusterBounds(sendDeltaMs, current)) {
                if (current.count >= kMinClusterSize)
                    closeCluster(clusters, &current);
                current = ProbeCluster();
            }
            current.send_mean_ms += static_cast<float>(sendDeltaMs);
            current.recv_mean_ms += static_cast<float>(recvDeltaMs);
            current.mean_size += static_cast<uint32_t>(probe.payloadSize);
            ++current.count;
        }
        previousSendMs = probe.sendTimeMs;
        previousRecvMs = probe.recvTimeMs;
    }
    // The last cluster has no breaking step, so it is closed here if it is long enough. Probes at
    // 0, 5, 10, 15 and 20 ms give four 5 ms steps and exactly one cluster.
    if (current.count >= kMinClusterSize)
        closeCluster(clusters, &current);
}

// bits per second of mean size bytes every mean delta; a cluster of nearly
// zero spacing would exceed an int, so the result is kept within one.
static int clusterRate(uint32_t meanSize, float meanDeltaMs)
{
    // Example: 1200 bytes every 5 ms gives 1200 * 8 * 1000 / 5 = 1,920,000 bit/s.
    const float bps = static_cast<float>(meanSize) * 8.0f * 1000.0f / meanDeltaMs;
    // The negated comparison also sends NaN (from 0/0) to the clamp, as well as the infinity that
    // a zero mean delta produces.
    if (!(bps < 2147483520.0f))
        return 2147483520;
    return static_cast<int>(bps);
}

int probeClusterBitrate(const ProbeCluster &cluster, int *sendBitrateBps, int *recvBitrateBps)
{
    const int sendBps = clusterRate(cluster.mean_size, cluster.send_mean_ms);
    const int recvBps = clusterRate(cluster.mean_size, cluster.recv_mean_ms);
    if (sendBitrateBps != nullptr)
        *sendBitrateBps = sendBps;
    if (recvBitrateBps != nullptr)
        *recvBitrateBps = recvBps;
    // Taking the smaller rate means a cluster never reports more than the path actually delivered.
    return std::min(sendBps, recvBps);
}

int probeClustersBestBitrate(const std::vector<ProbeCluster> &clusters, const ProbeCluster **failed)
{
    int best = 0;
    bool found = false;
    if (failed != nullptr)
        *failed = nullptr;
    for (const ProbeCluster &cluster : clusters) {
        // A non-positive mean spacing gives no finite rate, so such a cluster is skipped without
        // counting as a failure.
        if (cluster.send_mean_ms <= 0.0f || cluster.recv_mean_ms <= 0.0f)
            continue;
        // Integer division: a four-step cluster needs at least three steps in which both deltas
        // were 1 ms or more.
        const bool mostlyAboveMin = cluster.num_above_min_delta > cluster.count / 2;
        // Example: a send mean of 5 ms passes with a receive mean of 6.5 ms. A receive mean of 7.5
        // ms is 2.5 ms above the send mean and fails.
        const bool keptUp = cluster.recv_mean_ms - cluster.send_mean_ms <= kMaxRecvAboveSendMs &&
                            cluster.send_mean_ms - cluster.recv_mean_ms <= kMaxSendAboveRecvMs;
        if (!mostlyAboveMin || !keptUp) {
            if (failed != nullptr)
                *failed = &cluster;
            // The scan stops at the first failure, so clusters after it are never considered, even
            // ones that kept up.
            break;
        }
        const int bitrate = probeClusterBitrate(cluster, nullptr, nullptr);
        if (!found || bitrate > best) {
            best = bitrate;
            found = true;
        }
    }
    return best;
}

} // namespace webrtc
