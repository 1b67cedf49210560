#pragma once

// Turns the over-use detector's state and the measured incoming bitrate into
// the estimated bitrate: additive increase near the last known maximum,
// multiplicative increase elsewhere, multiplicative decrease on over-use.
// It also says how often the estimate should be reported and when a further
// decrease is due. Not thread-safe: the estimator calls it under its lock.

#include <cstdint>

#include "media/bandwidth_estimation/bwe_defines.h"

namespace webrtc {

class AimdRateControl {
public:
    // The estimate never decreases below minBitrateBps.
    explicit AimdRateControl(uint32_t minBitrateBps);
    virtual ~AimdRateControl() = default;

    // Takes a new detector sample (required) at nowMs. Until the estimate is
    // valid, a non-zero incoming bitrate starts a 5 s timer after which the
    // incoming bitrate becomes the estimate. A pending over-use sample keeps
    // its state; only its bitrate and noise are refreshed.
    void update(const RateControlSample *input, int64_t nowMs);

    // Applies the pending sample and returns the new current bitrate.
    uint32_t updateEstimate(int64_t nowMs);

    // Forces the estimate (a successful probe). On a controller that is
    // holding with a normal input this runs one increase step with no time
    // elapsed, which adds the minimum increase of 1000 bit/s.
    void setEstimate(uint32_t bitrateBps, int64_t nowMs);

    void setRtt(int64_t rttMs) { m_rttMs = rttMs; }

    // How often the estimate should be fed back: 80 bytes of feedback at 5 %
    // of the current bitrate, kept within 200 .. 1000 ms.
    int64_t feedbackInterval() const;

    // True when a further decrease is due: a round-trip time (10 .. 200 ms)
    // has passed since the last change, or the estimate is more than 5 %
    // above twice the incoming bitrate.
    bool reduceFurther(int64_t nowMs, uint32_t incomingBitrateBps) const;

    uint32_t latest() const { return m_currentBitrateBps; }
    bool isValid() const { return m_valid; }

private:
    enum ControlState { kHold = 0, kIncrease = 1, kDecrease = 2 };
    enum Region { kNearMax = 0, kAboveMax = 1, kMaxUnknown = 2 };

    uint32_t changeBitrate(uint32_t bitrateBps, uint32_t incomingBitrateBps, int64_t nowMs);
    void changeState(int64_t nowMs);
    uint32_t additiveIncrease(int64_t nowMs, int64_t lastChangeMs, int64_t responseTimeMs) const;
    uint32_t multiplicativeIncrease(int64_t nowMs, int64_t lastChangeMs, uint32_t bitrateBps) const;
    void updateMaxBitrateEstimate(float incomingBitrateKbps);

    uint32_t m_minBitrateBps;
    uint32_t m_currentBitrateBps = 30000000;
    float m_avgMaxBitrateKbps = -1.0f; // -1: unknown
    float m_varMaxBitrateKbps = 0.4f;  // normalised by the average
    ControlState m_state = kHold;
    Region m_region = kMaxUnknown;
    int64_t m_timeLastBitrateChangeMs = -1;
    RateControlSample m_currentInput;
    bool m_updated = false;
    int64_t m_timeFirstIncomingEstimateMs = -1;
    bool m_valid = false;
    float m_beta = 0.85f;
    int64_t m_rttMs = 200;
    bool m_inExperiment;
};

} // namespace webrtc
