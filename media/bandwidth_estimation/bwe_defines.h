#pragma once

// Values shared by the receive-side estimator, its Kalman filter, its
// over-use detector and its rate controller.

#include <cstdint>

namespace webrtc {

// What the over-use detector concludes about the path's queue.
enum UsageState : int32_t {
    kUsageNormal = 0,
    kUsageUnderusing = 1,
    kUsageOverusing = 2,
};

// One input of the rate controller: the detector's state, the bitrate that
// arrived over the last second and the filter's noise variance.
struct RateControlSample {
    UsageState usageState = kUsageNormal;
    uint32_t incomingBitrateBps = 0;
    double noiseVariance = 1.0;
};

// Start values of the Kalman filter and of the detector.
struct OveruseOptions {
    double initialSlope = 8.0 / 512.0;
    double initialOffset = 0.0;
    double initialE[2][2] = {{100.0, 0.0}, {0.0, 1e-1}};
    double initialProcessNoise[2] = {1e-13, 1e-2};
    double initialAvgNoise = 0.0;
    double initialVarNoise = 50.0;
};

// The abs-send-time extension carries 6.18 fixed-point seconds; shifted up by
// 8 bits it becomes a 32-bit timestamp in units of 2^-26 s.
constexpr int kAbsSendTimeFraction = 18;
constexpr int kAbsSendTimeInterArrivalUpshift = 8;
constexpr int kInterArrivalShift = kAbsSendTimeFraction + kAbsSendTimeInterArrivalUpshift;
constexpr double kTimestampToMs = 1000.0 / static_cast<double>(1 << kInterArrivalShift);

// The grouper's timestamp of a 24-bit abs-send-time value.
inline uint32_t absSendTimeToTimestamp(uint32_t sendTime24bits)
{
    return sendTime24bits << kAbsSendTimeInterArrivalUpshift;
}

// The send time in whole milliseconds (truncated) of a grouper timestamp.
inline int64_t timestampToSendTimeMs(uint32_t timestamp)
{
    return static_cast<int64_t>(timestamp * kTimestampToMs);
}

} // namespace webrtc
