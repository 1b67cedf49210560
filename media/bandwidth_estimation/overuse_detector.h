#pragma once

// Compares the filter's offset, scaled by the number of deltas seen (at most
// 60), with a threshold: above it for long enough is over-use, below its
// negative is under-use. The threshold adapts only under the adaptive
// threshold field trial. Not thread-safe.

#include <cstdint>

#include "media/bandwidth_estimation/bwe_defines.h"

namespace webrtc {

class OveruseDetector {
public:
    explicit OveruseDetector(const OveruseOptions &options);

    // One filter output: its offset (ms), the send delta of the group (ms),
    // the filter's number of deltas and the arrival time. Returns the state.
    UsageState detect(double offset, double timestampDeltaMs, int numOfDeltas, int64_t nowMs);

    UsageState state() const { return m_state; }
    double threshold() const { return m_threshold; }

private:
    void updateThreshold(double modifiedOffset, int64_t nowMs);

    bool m_inExperiment;
    double m_kUp = 0.01;
    double m_kDown = 0.00018;
    double m_overusingTimeThresholdMs = 100.0;
    OveruseOptions m_options;
    double m_threshold = 12.5;
    int64_t m_lastThresholdUpdateMs = -1;
    double m_previousOffset = 0.0;
    double m_timeOverUsingMs = -1.0;
    int m_overuseCounter = 0;
    UsageState m_state = kUsageNormal;
};

} // namespace webrtc
