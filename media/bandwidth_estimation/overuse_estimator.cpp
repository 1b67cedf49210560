/*
 * Runs a two-state Kalman filter. Each update predicts by adding process noise to the covariance,
 * computes the gain from the size change and the noise variance, then corrects slope and offset by
 * the residual. The noise variance is learnt separately, only in the normal state, with a
 * forgetting factor scaled by the smallest recent send delta.
 */
#include "media/bandwidth_estimation/overuse_estimator.h"

#include <algorithm>
#include <cmath>

#include "media/bandwidth_estimation/bwe_support.h"

namespace webrtc {

OveruseEstimator::OveruseEstimator(const OveruseOptions &options)
    : m_options(options),
      m_slope(options.initialSlope),
      m_offset(options.initialOffset),
      m_previousOffset(options.initialOffset),
      m_avgNoise(options.initialAvgNoise),
      m_varNoise(options.initialVarNoise)
{
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 2; ++column)
            m_E[row][column] = options.initialE[row][column];
        m_processNoise[row] = options.initialProcessNoise[row];
    }
}

void OveruseEstimator::update(int64_t arrivalDeltaMs, double timestampDeltaMs, int sizeDelta,
                              UsageState currentState)
{
    // Called on every update, so the send-delta history keeps filling even in states where the
    // noise model is not updated.
    const double minFramePeriodMs = updateMinFramePeriod(timestampDeltaMs);
    const double delayChangeMs = static_cast<double>(arrivalDeltaMs) - timestampDeltaMs;
    const double sizeChange = sizeDelta;

    // Capped at 1000 so the 16-bit counter cannot wrap. The detector scales by at most 60 deltas,
    // and the noise learner switches rate after 300.
    if (m_numOfDeltas < kDeltaCounterMax)
        ++m_numOfDeltas;

    m_E[0][0] += m_processNoise[0];
    m_E[1][1] += m_processNoise[1];
    // The offset moving against the detector's verdict means the model lags
    // behind: let the offset adapt faster.
    if ((currentState == kUsageOverusing && m_offset < m_previousOffset) ||
        (currentState == kUsageUnderusing && m_offset > m_previousOffset))
        m_E[1][1] += 10.0 * m_processNoise[1];

    // Measurement vector h = (size change, 1).
    const double h[2] = {sizeChange, 1.0};
    const double Eh[2] = {m_E[0][0] * h[0] + m_E[0][1] * h[1], m_E[1][0] * h[0] + m_E[1][1] * h[1]};
    // The part of the delay change that the current slope and offset do not explain.
    const double residual = delayChangeMs - m_slope * h[0] - m_offset;

    // The noise model learns only while the path is in its normal state, and
    // from residuals clamped to three standard deviations.
    if (currentState == kUsageNormal) {
        const double maxResidual = 3.0 * std::sqrt(m_varNoise);
        const double clamped = std::min(std::max(residual, -maxResidual), maxResidual);
        updateNoiseEstimate(clamped, minFramePeriodMs);
    }

    const double denominator = m_varNoise + h[0] * Eh[0] + h[1] * Eh[1];
    // Gain K = E h / (h^T E h + noise variance), so a noisier path moves slope and offset less per
    // residual.
    const double K[2] = {Eh[0] / denominator, Eh[1] / denominator};

    // E = (I - K h^T) E
    const double IKh[2][2] = {{1.0 - K[0] * h[0], -K[0] * h[1]}, {-K[1] * h[0], 1.0 - K[1] * h[1]}};
    const double E[2][2] = {{m_E[0][0], m_E[0][1]}, {m_E[1][0], m_E[1][1]}};
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            m_E[row][column] = IKh[row][0] * E[0][column] + IKh[row][1] * E[1][column];

    const bool positiveSemiDefinite = m_E[0][0] + m_E[1][1] >= 0 &&
                                      m_E[0][0] * m_E[1][1] - m_E[0][1] * m_E[1][0] >= 0 && m_E[0][0] >= 0;
    if (!positiveSemiDefinite)
        bweLog(kBweLogError, "The over-use estimator's covariance matrix is no longer semi-definite.");

    m_slope += K[0] * residual;
    // Saved before the correction, so that the next update can tell whether the offset moved
    // against the detector's verdict.
    m_previousOffset = m_offset;
    m_offset += K[1] * residual;
}

double OveruseEstimator::updateMinFramePeriod(double timestampDeltaMs)
{
    double minFramePeriodMs = timestampDeltaMs;
    // The minimum covers the current delta and up to 60 earlier ones kept in a ring. While the
    // ring fills, entries are appended after the start; once it is full, the oldest entry at the
    // start is overwritten and the start moves on.
    for (int i = 0; i < m_historyCount; ++i)
        minFramePeriodMs = std::min(minFramePeriodMs, m_timestampDeltaHistory[(m_historyStart + i) % kMinFramePeriodHistory]);
    if (m_historyCount < kMinFramePeriodHistory) {
        m_timestampDeltaHistory[(m_historyStart + m_historyCount) % kMinFramePeriodHistory] = timestampDeltaMs;
        ++m_historyCount;
    } else {
        m_timestampDeltaHistory[m_historyStart] = timestampDeltaMs;
        m_historyStart = (m_historyStart + 1) % kMinFramePeriodHistory;
    }
    return minFramePeriodMs;
}

void OveruseEstimator::updateNoiseEstimate(double residual, double minFramePeriodMs)
{
    // A faster learner while few deltas were seen; the forgetting factor is
    // scaled to a 30 frames per second reference.
    const double alpha = m_numOfDeltas > 300 ? 0.002 : 0.01;
    // Example: with a smallest send delta of 33.3 ms the exponent is about 1, so beta is about
    // 0.99 for alpha 0.01. A 66.7 ms delta squares it to about 0.98, so the filter forgets faster
    // when frames are further apart.
    const double beta = std::pow(1.0 - alpha, minFramePeriodMs * 30.0 / 1000.0);
    m_avgNoise = beta * m_avgNoise + (1.0 - beta) * residual;
    const double deviation = m_avgNoise - residual;
    m_varNoise = beta * m_varNoise + (1.0 - beta) * deviation * deviation;
    // The floor keeps the three-sigma clamp in update at least 3 ms wide.
    if (m_varNoise < 1.0)
        m_varNoise = 1.0;
}

} // namespace webrtc
