#pragma once

// A Kalman filter over the change of one-way delay between packet groups.
// Its state is the delay's dependence on the size difference (the slope,
// the inverse of the path capacity) and the offset, the queueing delay trend
// that the over-use detector looks at. Not thread-safe.

#include <cstdint>

#include "media/bandwidth_estimation/bwe_defines.h"

namespace webrtc {

class OveruseEstimator {
public:
    explicit OveruseEstimator(const OveruseOptions &options);

    // One pair of groups: the arrival delta (ms), the send delta (ms), the
    // size delta (bytes) and the detector's current state.
    void update(int64_t arrivalDeltaMs, double timestampDeltaMs, int sizeDelta, UsageState currentState);

    double varNoise() const { return m_varNoise; }
    double offset() const { return m_offset; }
    double slope() const { return m_slope; }
    unsigned numOfDeltas() const { return m_numOfDeltas; }

private:
    static constexpr int kMinFramePeriodHistory = 60;
    static constexpr uint16_t kDeltaCounterMax = 1000;

    double updateMinFramePeriod(double timestampDeltaMs);
    void updateNoiseEstimate(double residual, double minFramePeriodMs);

    OveruseOptions m_options;
    uint16_t m_numOfDeltas = 0;
    double m_slope;
    double m_offset;
    double m_previousOffset;
    double m_E[2][2];
    double m_processNoise[2];
    double m_avgNoise;
    double m_varNoise;
    double m_timestampDeltaHistory[kMinFramePeriodHistory];
    int m_historyStart = 0;
    int m_historyCount = 0;
};

} // namespace webrtc
