/*
 * Adapts the abs-send-time remote bitrate estimator to a plain create, add, estimate and destroy
 * interface. WqClock gives the estimator the media clock. WqObserver stores each estimate the
 * estimator reports, and wq_bwe_estimate reads that value after asking the estimator for a
 * periodic update. Each packet reaches the estimator as a header holding only its SSRC, RTP
 * timestamp and 24-bit send time, and the add and estimate calls accept a null handle.
 */
#include "media/bandwidth_estimation/wq_bandwidth_estimator.h"

#include <atomic>
#include <new>

#include "media/bandwidth_estimation/media_services.h"
#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"

namespace {

constexpr int64_t kSecondsFrom1900To1970 = 2208988800LL;

// A webrtc::Clock over the media clock.
class WqClock : public webrtc::Clock {
public:
    int64_t nowMs() override { return static_cast<int64_t>(bwe_media_time_ms()); }
    int64_t nowUs() override { return static_cast<int64_t>(bwe_media_time_us()); }
    // The media clock counts from an arbitrary start, so this is an NTP-shaped
    // time, not the wall clock; nothing in the estimator reads it.
    void nowNtp(uint32_t *seconds, uint32_t *fraction) override
    {
        const int64_t ms = nowMs();
        // Whole seconds plus the leftover milliseconds as a 32-bit binary fraction: 1500 ms gives
        // 1 s (plus the 1900–1970 offset) and 500 × 2^32 / 1000 = 2147483648, half a second.
        const int64_t s = ms / 1000;
        *seconds = static_cast<uint32_t>(s + kSecondsFrom1900To1970);
        *fraction = static_cast<uint32_t>(static_cast<double>(ms - s * 1000) * 4294967296.0 * 0.001);
    }
    int64_t nowNtpMs() override { return nowMs() + kSecondsFrom1900To1970 * 1000; }
};

// Keeps the last estimate the estimator reported.
class WqObserver : public webrtc::RemoteBitrateObserver {
public:
    void estimateChanged(const std::vector<uint32_t> &ssrcs, uint32_t bitrateBps) override
    {
        m_bitrateBps.store(bitrateBps);
        m_updated.store(true);
    }

    uint32_t bitrate() const { return m_bitrateBps.load(); }

private:
    std::atomic<bool> m_updated{false};
    std::atomic<uint32_t> m_bitrateBps{0};
};

} // namespace

struct WqBandwidthEstimator {
    WqObserver observer;
    WqClock clock;
    // Declared after observer and clock, so both exist when the estimator's constructor receives
    // their addresses, and both outlive it on destruction.
    webrtc::RemoteBitrateEstimatorAbsSendTime estimator;

    WqBandwidthEstimator() : estimator(&observer, &clock, WQ_BWE_MIN_BITRATE_BPS) {}
};

WqBandwidthEstimator *wq_bwe_create()
{
    return new (std::nothrow) WqBandwidthEstimator();
}

void wq_bwe_destroy(WqBandwidthEstimator *holder)
{
    delete holder;
}

void wq_bwe_add_packet(WqBandwidthEstimator *holder, uint32_t ssrc, uint32_t rtpTimestamp, uint64_t arrivalTimeMs,
                       uint32_t absSendTime24, uint32_t length)
{
    if (holder == nullptr)
        return;
    webrtc::RtpPacketHeader header;
    header.ssrc = ssrc;
    header.timestamp = rtpTimestamp;
    header.extension.hasAbsoluteSendTime = true;
    header.extension.absoluteSendTime = absSendTime24 & 0xFFFFFFu;
    holder->estimator.addPacket(static_cast<int64_t>(arrivalTimeMs), length, header, true);
}

uint32_t wq_bwe_estimate(WqBandwidthEstimator *holder)
{
    if (holder == nullptr)
        return WQ_BWE_MIN_BITRATE_BPS;
    holder->estimator.periodicUpdate();
    const uint32_t bitrateBps = holder->observer.bitrate();
    // Before the estimator reports anything the stored value is 0, so the minimum is returned: 0
    // becomes 500000.
    return bitrateBps < WQ_BWE_MIN_BITRATE_BPS ? WQ_BWE_MIN_BITRATE_BPS : bitrateBps;
}
