#pragma once

// The interfaces around a receive-side bitrate estimator: the clock it
// reads, the observer it reports to, the packet record it is fed and the
// periodic-module protocol its owner drives.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace webrtc {

// The time source of an estimator. All readers may be called from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual int64_t nowMs() = 0;
    virtual int64_t nowUs() = 0;
    // NTP seconds (since 1900) and 32-bit fraction of nowMs().
    virtual void nowNtp(uint32_t *seconds, uint32_t *fraction) = 0;
    virtual int64_t nowNtpMs() = 0;
};

// Receives every new estimate, with the SSRCs it covers. Called with the
// estimator's lock held: it must not call back into the estimator.
class RemoteBitrateObserver {
public:
    virtual void estimateChanged(const std::vector<uint32_t> &ssrcs, uint32_t bitrateBps) = 0;
    virtual ~RemoteBitrateObserver() = default;
};

// The parts of an RTP header the estimator reads.
struct RtpHeaderExtension {
    bool hasAbsoluteSendTime = false;
    uint32_t absoluteSendTime = 0; // 24-bit 6.18 fixed-point seconds
};

struct RtpPacketHeader {
    uint32_t ssrc = 0;
    uint32_t timestamp = 0;
    RtpHeaderExtension extension;
};

// One packet reported back by the receiver (send-side feedback).
struct PacketInfo {
    int64_t arrivalTimeMs;
    int64_t sendTimeMs;
    size_t payloadSize;
    bool wasPaced;
};

// The propagation statistics of the last second.
struct ReceiveBandwidthEstimatorStats {
    std::vector<int> recentPropagationTimeDeltaMs;
    std::vector<int64_t> recentArrivalTimeMs;
    int totalPropagationTimeDeltaMs = 0;
};

class CallStatsObserver {
public:
    virtual void updateRtt(int64_t avgRttMs) = 0;
    virtual ~CallStatsObserver() = default;
};

// A unit of periodic work: the owner calls periodicUpdate once
// msUntilUpdate() is not above 0.
class Module {
public:
    virtual int64_t msUntilUpdate() = 0;
    virtual int32_t periodicUpdate() = 0;
    virtual void processThreadAttached() {}
    virtual ~Module() = default;
};

class RemoteBitrateEstimator : public CallStatsObserver, public Module {
public:
    ~RemoteBitrateEstimator() override = default;

    virtual void addPacketFeedback(const std::vector<PacketInfo> &packets) = 0;

    // One received packet of payloadSize bytes that arrived at arrivalTimeMs.
    virtual void addPacket(int64_t arrivalTimeMs, size_t payloadSize, const RtpPacketHeader &header,
                           bool wasPaced) = 0;

    virtual void forgetStream(uint32_t ssrc) = 0;

    // False while there is no valid estimate; otherwise the SSRCs of the
    // live streams and the estimate (0 without streams). Both outputs required.
    virtual bool currentEstimate(std::vector<uint32_t> *ssrcs, uint32_t *bitrateBps) const = 0;

    virtual bool statistics(ReceiveBandwidthEstimatorStats *output) const = 0;
};

} // namespace webrtc
