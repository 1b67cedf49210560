#pragma once

// Probe clusters: at the start of a stream the sender paces packets at a
// fixed spacing. Consecutive probes whose send spacing stays within 2.5 ms
// of the running mean form a cluster; a cluster whose receive spacing keeps
// up with its send spacing measures a bitrate the path can carry.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace webrtc {

struct ProbePacket {
    int64_t sendTimeMs;
    int64_t recvTimeMs;
    size_t payloadSize;
};

struct ProbeCluster {
    float send_mean_ms = 0.0f;
    float recv_mean_ms = 0.0f;
    uint32_t mean_size = 0;
    uint32_t count = 0;
    uint32_t num_above_min_delta = 0; // steps with both deltas of 1 ms or more
};

// A cluster needs this many steps (probes after the first of the list).
constexpr uint32_t kMinClusterSize = 4;

// The clusters of the probe list, in order, each with its means.
void probeClustersCompute(const std::deque<ProbePacket> &probes, std::vector<ProbeCluster> *clusters);

// The highest bitrate among the leading clusters that kept up, or 0 when the
// first usable cluster did not. A cluster kept up when most of its steps were
// at least 1 ms long and its receive spacing was at most 2 ms above and 5 ms
// below its send spacing. failed receives the first failing cluster (when
// not null and one failed) for the log line.
int probeClustersBestBitrate(const std::vector<ProbeCluster> &clusters, const ProbeCluster **failed);

// The bitrate of one cluster: the smaller of what was sent and received.
int probeClusterBitrate(const ProbeCluster &cluster, int *sendBitrateBps, int *recvBitrateBps);

} // namespace webrtc
