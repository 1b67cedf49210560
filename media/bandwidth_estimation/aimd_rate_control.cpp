/*
 * Computes a send bitrate estimate by additive-increase, multiplicative-decrease from
 * overuse-detector samples. update() stores the latest sample and updateEstimate() consumes it
 * once through changeBitrate, which moves a Hold/Increase/Decrease state machine. The estimate
 * grows multiplicatively until an over-use puts it near the maximum, then additively, one average
 * packet per frame per response time. Each decrease scales the incoming rate by m_beta and feeds a
 * running average and normalised variance of the rates seen at over-use, which later decides
 * whether the path's maximum must be searched for again.
 */
#include "media/bandwidth_estimation/aimd_rate_control.h"

#include <algorithm>
#include <cmath>

#include "common/wq_environment/wq_assert.h"
#include "media/bandwidth_estimation/bwe_support.h"

namespace webrtc {

namespace {

// The incoming rate becomes the first estimate only after this long since the first nonzero
// incoming rate.
constexpr int64_t kInitializationTimeMs = 5000;
constexpr int64_t kDefaultProcessDelayMs = 100;  // added to the RTT for the additive response time
constexpr uint32_t kMinimumIncreaseBps = 1000;
constexpr double kFramesPerSecond = 30.0;
constexpr double kPacketBits = 8.0 * 1200.0;      // assumed packet size for the additive step
constexpr double kFeedbackPacketBits = 80.0 * 8.0; // one feedback packet of 80 bytes
constexpr double kFeedbackShare = 0.05;           // feedback may take 5 % of the bitrate
constexpr int64_t kMinFeedbackIntervalMs = 200;
constexpr int64_t kMaxFeedbackIntervalMs = 1000;

} // namespace

AimdRateControl::AimdRateControl(uint32_t minBitrateBps)
    : m_minBitrateBps(minBitrateBps), m_inExperiment(adaptiveThresholdExperimentEnabled())
{
}

// E.g. first nonzero incoming rate at 1000 ms: a nonzero sample at 6001 ms sets
// m_currentBitrateBps and makes the estimate valid.
void AimdRateControl::update(const RateControlSample *input, int64_t nowMs)
{
    WQ_ASSERT_TEXT(input != nullptr, "input");
    if (!m_valid) {
        if (m_timeFirstIncomingEstimateMs < 0) {
            if (input->incomingBitrateBps > 0)
                m_timeFirstIncomingEstimateMs = nowMs;
        } else if (nowMs - m_timeFirstIncomingEstimateMs > kInitializationTimeMs &&
                   input->incomingBitrateBps > 0) {
            m_currentBitrateBps = input->incomingBitrateBps;
            m_valid = true;
        }
    }
    // An over-use that has not been acted on yet must not be overwritten by a
    // later normal sample.
    if (m_updated && m_currentInput.usageState == kUsageOverusing) {
        m_currentInput.incomingBitrateBps = input->incomingBitrateBps;
        m_currentInput.noiseVariance = input->noiseVariance;
    } else {
        m_currentInput = *input;
        m_updated = true;
    }
}

// With no pending sample, changeBitrate returns the current estimate unchanged.
uint32_t AimdRateControl::updateEstimate(int64_t nowMs)
{
    m_currentBitrateBps = changeBitrate(m_currentBitrateBps, m_currentInput.incomingBitrateBps, nowMs);
    return m_currentBitrateBps;
}

// Marks a pending update so the stored sample's usage state still steps the state machine, with
// bitrateBps as both the starting and the incoming rate.
void AimdRateControl::setEstimate(uint32_t bitrateBps, int64_t nowMs)
{
    m_updated = true;
    m_valid = true;
    m_currentBitrateBps = changeBitrate(bitrateBps, bitrateBps, nowMs);
}

// Feedback of 640 bits may take 5 % of the bitrate: at 32000 bps 640000 / 1600 = 400 ms; at 300000
// bps 43 ms is clamped to 200; at 10000 bps 1280 ms is clamped to 1000.
int64_t AimdRateControl::feedbackInterval() const
{
    if (m_currentBitrateBps == 0)
        return kMaxFeedbackIntervalMs;
    const int64_t intervalMs =
        static_cast<int64_t>(kFeedbackPacketBits * 1000.0 / (kFeedbackShare * m_currentBitrateBps) + 0.5);
    return std::min(std::max(intervalMs, kMinFeedbackIntervalMs), kMaxFeedbackIntervalMs);
}

// True once an RTT (clamped to 10..200 ms) has passed since the last change, or, with a valid
// estimate, when current exceeds incoming by more than 1.05 times incoming: with incoming 100000,
// current above 205000.
bool AimdRateControl::reduceFurther(int64_t nowMs, uint32_t incomingBitrateBps) const
{
    const int64_t reductionIntervalMs = std::min<int64_t>(std::max<int64_t>(m_rttMs, 10), 200);
    if (nowMs - m_timeLastBitrateChangeMs >= reductionIntervalMs)
        return true;
    if (m_valid) {
        const int32_t reduction = static_cast<int32_t>(m_currentBitrateBps) - static_cast<int32_t>(incomingBitrateBps);
        const int32_t threshold = static_cast<int32_t>(1.05 * incomingBitrateBps);
        return reduction > threshold;
    }
    return false;
}

// Normal starts an increase only from Hold and restarts its clock; under-use holds.
void AimdRateControl::changeState(int64_t nowMs)
{
    switch (m_currentInput.usageState) {
    case kUsageNormal:
        if (m_state == kHold) {
            m_timeLastBitrateChangeMs = nowMs;
            m_state = kIncrease;
        }
        break;
    case kUsageOverusing:
        m_state = kDecrease;
        break;
    case kUsageUnderusing:
        m_state = kHold;
        break;
    }
}

uint32_t AimdRateControl::changeBitrate(uint32_t bitrateBps, uint32_t incomingBitrateBps, int64_t nowMs)
{
    if (!m_updated)
        return m_currentBitrateBps;
    // Before the first valid estimate only an over-use may move the bitrate.
    if (!m_valid && m_currentInput.usageState != kUsageOverusing)
        return m_currentBitrateBps;
    // Clearing the flag here lets each stored sample move the estimate at most once.
    m_updated = false;
    changeState(nowMs);

    const float incomingBitrateKbps = static_cast<float>(incomingBitrateBps) / 1000.0f;
    // The variance is stored divided by the average, so sqrt(var × avg) is back in kbps; while the
    // average is -1 this is NaN, and the comparisons using it are false.
    const float stdMaxBitrate = std::sqrt(m_varMaxBitrateKbps * m_avgMaxBitrateKbps);
    switch (m_state) {
    case kHold:
        break;
    case kIncrease:
        // E.g. average 500 kbps, variance 0.4: std ≈ 14.1, so incoming above about 542 kbps
        // forgets the maximum.
        if (m_avgMaxBitrateKbps >= 0.0f && incomingBitrateKbps > m_avgMaxBitrateKbps + 3.0f * stdMaxBitrate) {
            // The path carries more than the maximum seen so far: look for a
            // new one quickly.
            m_region = kMaxUnknown;
            m_avgMaxBitrateKbps = -1.0f;
        }
        // Near the maximum, additive steps are scaled to a response time of RTT plus 100 ms.
        if (m_region == kNearMax)
            bitrateBps += additiveIncrease(nowMs, m_timeLastBitrateChangeMs, m_rttMs + kDefaultProcessDelayMs);
        else
            bitrateBps += multiplicativeIncrease(nowMs, m_timeLastBitrateChangeMs, bitrateBps);
        m_timeLastBitrateChangeMs = nowMs;
        break;
    case kDecrease:
        m_valid = true;
        if (incomingBitrateBps < m_minBitrateBps) {
            bitrateBps = m_minBitrateBps;
        } else {
            // For example, with m_beta of 0.85 an incoming 400000 bps gives 340000.
            bitrateBps = static_cast<uint32_t>(m_beta * incomingBitrateBps + 0.5f);
            if (bitrateBps > m_currentBitrateBps) {
                // Never increase on over-use; step down from the known
                // maximum instead when there is one.
                if (m_region != kMaxUnknown)
                    bitrateBps = static_cast<uint32_t>(m_beta * m_avgMaxBitrateKbps * 1000.0f + 0.5f);
                bitrateBps = std::min(bitrateBps, m_currentBitrateBps);
            }
            m_region = kNearMax;
            // An incoming rate far below the average makes updateMaxBitrateEstimate restart the
            // average from this sample.
            if (incomingBitrateKbps < m_avgMaxBitrateKbps - 3.0f * stdMaxBitrate)
                m_avgMaxBitrateKbps = -1.0f;
            updateMaxBitrateEstimate(incomingBitrateKbps);
        }
        m_state = kHold;
        m_timeLastBitrateChangeMs = nowMs;
        break;
    default:
        WQ_ASSERT_TEXT(false, "false");
    }
    // A result far above what actually arrives is no measurement of the path.
    if ((incomingBitrateBps > 100000 || bitrateBps > 150000) &&
        static_cast<float>(bitrateBps) > 1.5f * static_cast<float>(incomingBitrateBps)) {
        m_timeLastBitrateChangeMs = nowMs;
        return m_currentBitrateBps;
    }
    return bitrateBps;
}

// E.g. 300000 bps: 10000 bits per frame, 2 packets, 5000 bits each; 50 ms into a 200 ms response
// gives 0.25 × 5000 = 1250 bps, at least 1000.
uint32_t AimdRateControl::additiveIncrease(int64_t nowMs, int64_t lastChangeMs, int64_t responseTimeMs) const
{
    WQ_ASSERT_TEXT(responseTimeMs > 0, "response_time_ms > 0");
    double beta = 0.0;
    if (lastChangeMs > 0)
        beta = std::min(static_cast<double>(nowMs - lastChangeMs) / static_cast<double>(responseTimeMs), 1.0);
    if (m_inExperiment)
        beta /= 2.0;
    const double bitsPerFrame = static_cast<double>(m_currentBitrateBps) / kFramesPerSecond;
    const double packetsPerFrame = std::ceil(bitsPerFrame / kPacketBits);
    const double avgPacketBits = packetsPerFrame > 0.0 ? bitsPerFrame / packetsPerFrame : 0.0;
    return static_cast<uint32_t>(std::max<double>(kMinimumIncreaseBps, beta * avgPacketBits));
}

// 8 % per second, with elapsed time capped at 1 s: 500 ms at 1000000 bps gives 1.08^0.5 ≈ 1.0392,
// an increase of about 39230 bps; with no change yet (-1) the full 8 %.
uint32_t AimdRateControl::multiplicativeIncrease(int64_t nowMs, int64_t lastChangeMs, uint32_t bitrateBps) const
{
    double alpha = 1.08;
    if (lastChangeMs > -1) {
        const int32_t sinceMs = std::min(static_cast<int32_t>(nowMs - lastChangeMs), 1000);
        alpha = std::pow(alpha, sinceMs / 1000.0);
    }
    return static_cast<uint32_t>(std::max<double>(kMinimumIncreaseBps, bitrateBps * (alpha - 1.0)));
}

// E.g. average 500, incoming 400, variance 0.4: average 495, variance 0.95 × 0.4 + 0.05 × 95² /
// 495 ≈ 1.29, kept within 0.4..2.5.
void AimdRateControl::updateMaxBitrateEstimate(float incomingBitrateKbps)
{
    const float alpha = 0.05f;
    if (m_avgMaxBitrateKbps == -1.0f)
        m_avgMaxBitrateKbps = incomingBitrateKbps;
    else
        m_avgMaxBitrateKbps = (1.0f - alpha) * m_avgMaxBitrateKbps + alpha * incomingBitrateKbps;
    // The variance is normalised by the average so that it scales with it.
    const float norm = std::max(m_avgMaxBitrateKbps, 1.0f);
    const float deviation = m_avgMaxBitrateKbps - incomingBitrateKbps;
    m_varMaxBitrateKbps = (1.0f - alpha) * m_varMaxBitrateKbps + alpha * deviation * deviation / norm;
    m_varMaxBitrateKbps = std::min(std::max(m_varMaxBitrateKbps, 0.4f), 2.5f);
}

} // namespace webrtc
