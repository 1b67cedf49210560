#pragma once

// A simulated path for the estimator: a sender paced at a target rate that
// follows the receiver's estimate once the receiver reports one (as a sender
// driven by REMB feedback does), a drop-tail bottleneck of a given rate and
// queue, and the estimator on the receiving side, all on a manual clock.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/bandwidth_estimation/remote_bitrate_estimator_abs_send_time.h"
#include "tests/media/bandwidth_estimation/manual_clock.h"

class BottleneckLink {
public:
    struct Settings {
        uint32_t linkBps = 1000000;
        uint32_t maxSendBps = 2000000;
        uint32_t packetBytes = 1200;
        int64_t maxQueueUs = 100000;   // drop-tail limit, in time to drain
        int64_t propagationUs = 1000;
        int64_t feedbackIntervalUs = 100000;
        bool followEstimate = true;
    };

    explicit BottleneckLink(const Settings &settings)
        : m_settings(settings), m_clock(0), m_estimator(&m_observer, &m_clock, 500000),
          m_sendBps(settings.maxSendBps)
    {
    }

    void setLinkBps(uint32_t bps) { m_settings.linkBps = bps; }

    // Runs for durationUs, recording the estimate at every feedback.
    void run(int64_t durationUs)
    {
        const int64_t endUs = m_nowUs + durationUs;
        while (m_nowUs < endUs) {
            const int64_t sendGapUs = static_cast<int64_t>(m_settings.packetBytes) * 8 * 1000000 / m_sendBps;
            const int64_t nextSendUs = m_lastSendUs + sendGapUs;
            const int64_t nextEventUs = std::min(nextSendUs, m_nextFeedbackUs);
            deliverUntil(nextEventUs);
            m_nowUs = nextEventUs;
            if (m_nowUs == m_nextFeedbackUs) {
                m_clock.setUs(m_nowUs);
                m_estimator.periodicUpdate();
                if (m_observer.bitrateBps != 0) {
                    m_estimates.push_back(m_observer.bitrateBps);
                    if (m_settings.followEstimate)
                        m_sendBps = std::max(std::min(m_observer.bitrateBps, m_settings.maxSendBps), 50000u);
                }
                m_nextFeedbackUs += m_settings.feedbackIntervalUs;
            }
            if (m_nowUs == nextSendUs) {
                m_lastSendUs = m_nowUs;
                enqueue(m_nowUs);
            }
        }
    }

    // The estimates reported at each feedback since the first one.
    const std::vector<uint32_t> &estimates() const { return m_estimates; }
    uint32_t sendBps() const { return m_sendBps; }
    uint32_t dropped() const { return m_dropped; }

    // The median of the estimates of the last count feedbacks.
    uint32_t recentMedian(size_t count) const
    {
        std::vector<uint32_t> tail(m_estimates.end() - std::min(count, m_estimates.size()), m_estimates.end());
        std::sort(tail.begin(), tail.end());
        return tail.empty() ? 0 : tail[tail.size() / 2];
    }

private:
    struct InFlight {
        int64_t sendUs;
        int64_t arrivalUs;
    };

    void enqueue(int64_t sendUs)
    {
        const int64_t serviceUs = static_cast<int64_t>(m_settings.packetBytes) * 8 * 1000000 / m_settings.linkBps;
        const int64_t startUs = std::max(sendUs, m_linkFreeUs);
        if (startUs - sendUs > m_settings.maxQueueUs) {
            ++m_dropped;
            return;
        }
        m_linkFreeUs = startUs + serviceUs;
        m_inFlight.push_back(InFlight{sendUs, m_linkFreeUs + m_settings.propagationUs});
    }

    void deliverUntil(int64_t untilUs)
    {
        size_t delivered = 0;
        for (const InFlight &packet : m_inFlight) {
            if (packet.arrivalUs > untilUs)
                break;
            m_clock.setUs(packet.arrivalUs);
            webrtc::RtpPacketHeader header;
            header.ssrc = 0x1234;
            header.extension.hasAbsoluteSendTime = true;
            header.extension.absoluteSendTime = absSendTimeOfUs(packet.sendUs);
            m_estimator.addPacket(packet.arrivalUs / 1000, m_settings.packetBytes, header, true);
            ++delivered;
        }
        m_inFlight.erase(m_inFlight.begin(), m_inFlight.begin() + static_cast<long>(delivered));
    }

    // Keeps the last estimate, as the REMB sender of a receiver would.
    class Observer : public webrtc::RemoteBitrateObserver {
    public:
        void estimateChanged(const std::vector<uint32_t> &, uint32_t bps) override { bitrateBps = bps; }
        uint32_t bitrateBps = 0;
    };

    Settings m_settings;
    ManualClock m_clock;
    Observer m_observer;
    webrtc::RemoteBitrateEstimatorAbsSendTime m_estimator;
    uint32_t m_sendBps;
    int64_t m_nowUs = 0;
    int64_t m_lastSendUs = 0;
    int64_t m_nextFeedbackUs = 100000;
    int64_t m_linkFreeUs = 0;
    uint32_t m_dropped = 0;
    std::vector<InFlight> m_inFlight;
    std::vector<uint32_t> m_estimates;
};
