/*
 * Turns the estimator's offset into an over-use, under-use or normal verdict against a threshold.
 * The constructor reads the adaptive-threshold field trial once. When that trial is on, detect
 * moves the threshold after every verdict.
 */
#include "media/bandwidth_estimation/overuse_detector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "media/bandwidth_estimation/bwe_support.h"

namespace webrtc {

namespace {

constexpr int kMinNumDeltas = 60;
constexpr double kMaxAdaptOffsetMs = 15.0; // larger jumps do not move the threshold
constexpr double kMinThreshold = 6.0;
constexpr double kMaxThreshold = 600.0;

} // namespace

OveruseDetector::OveruseDetector(const OveruseOptions &options)
    : m_inExperiment(adaptiveThresholdExperimentEnabled()), m_options(options)
{
    if (!m_inExperiment)
        return;
    m_overusingTimeThresholdMs = 10.0;
    // "Enabled-<k up>,<k down>": the gains follow the 8th character.
    const std::string value = fieldTrialFindFullName("WebRTC-AdaptiveBweThreshold");
    double kUp = 0.0;
    double kDown = 0.0;
    // The gains are replaced only when both numbers parse; otherwise the defaults stay, though the
    // shorter over-use time set above still applies.
    if (value.size() > 8 && std::sscanf(value.c_str() + 8, "%lf,%lf", &kUp, &kDown) == 2) {
        m_kUp = kUp;
        m_kDown = kDown;
    }
}

UsageState OveruseDetector::detect(double offset, double timestampDeltaMs, int numOfDeltas, int64_t nowMs)
{
    // With fewer than two deltas, the previous state is returned and neither the stored offset nor
    // the threshold changes.
    if (numOfDeltas < 2)
        return m_state;
    const double previousOffset = m_previousOffset;
    m_previousOffset = offset;
    // Example: an offset of 0.5 ms after 30 deltas gives T = 15, which is above the initial
    // threshold of 12.5. From 60 deltas on, the factor stays at 60.
    const double T = std::min(numOfDeltas, kMinNumDeltas) * offset;
    if (T > m_threshold) {
        if (m_timeOverUsingMs == -1.0)
            m_timeOverUsingMs = timestampDeltaMs / 2.0; // the over-use began somewhere in this group
        else
            m_timeOverUsingMs += timestampDeltaMs;
        ++m_overuseCounter;
        // Over-use needs three things: the time above the threshold passing the limit, at least
        // two groups above it in a row, and an offset that is not shrinking. Both counters restart
        // once over-use is declared.
        if (m_timeOverUsingMs > m_overusingTimeThresholdMs && m_overuseCounter > 1 && offset >= previousOffset) {
            m_timeOverUsingMs = 0.0;
            m_overuseCounter = 0;
            m_state = kUsageOverusing;
        }
    } else if (T < -m_threshold) {
        m_timeOverUsingMs = -1.0;
        m_overuseCounter = 0;
        m_state = kUsageUnderusing;
    } else {
        m_timeOverUsingMs = -1.0;
        m_overuseCounter = 0;
        m_state = kUsageNormal;
    }
    updateThreshold(T, nowMs);
    return m_state;
}

void OveruseDetector::updateThreshold(double modifiedOffset, int64_t nowMs)
{
    if (!m_inExperiment)
        return;
    if (m_lastThresholdUpdateMs == -1)
        m_lastThresholdUpdateMs = nowMs;
    // Spikes more than 15 ms beyond the threshold leave it unchanged, but the clock still
    // restarts, so the next step does not count the skipped time.
    if (std::fabs(modifiedOffset) > m_threshold + kMaxAdaptOffsetMs) {
        m_lastThresholdUpdateMs = nowMs;
        return;
    }
    const double k = std::fabs(modifiedOffset) < m_threshold ? m_kDown : m_kUp;
    // Example: threshold 12.5, |T| = 20, k up 0.01 and 10 ms since the last update give 12.5 +
    // 0.01 × 7.5 × 10 = 13.25. The first call changes nothing because no time has passed yet.
    m_threshold += k * (std::fabs(modifiedOffset) - m_threshold) * static_cast<double>(nowMs - m_lastThresholdUpdateMs);
    m_threshold = std::min(std::max(m_threshold, kMinThreshold), kMaxThreshold);
    m_lastThresholdUpdateMs = nowMs;
}

} // namespace webrtc
