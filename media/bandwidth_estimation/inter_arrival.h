#pragma once

// Groups packets that were sent within one group length of each other (and
// packets that arrive as one burst) and, when a group is complete, yields
// the difference of send times, arrival times and sizes between it and the
// previous group. Not thread-safe: the estimator calls it under its lock.

#include <cstddef>
#include <cstdint>

namespace webrtc {

class InterArrival {
public:
    // timestampGroupLengthTicks: the send-time span of one group, in
    // timestamp units; timestampToMsCoeff converts those units to ms.
    InterArrival(uint32_t timestampGroupLengthTicks, double timestampToMsCoeff, bool enableBurstGrouping);

    // Adds one packet. True when it closed a group and the deltas between
    // the two latest complete groups were written (all outputs required).
    // A packet sent 2^31 or more units before the current group is out of
    // order and changes nothing.
    bool computeDeltas(uint32_t timestamp, int64_t arrivalTimeMs, size_t packetSize, uint32_t *timestampDelta,
                       int64_t *arrivalTimeDeltaMs, int *packetSizeDelta);

private:
    struct TimestampGroup {
        size_t size = 0;
        uint32_t firstTimestamp = 0;
        uint32_t timestamp = 0;      // the latest send time of the group
        int64_t completeTimeMs = -1; // arrival of its latest packet; -1: empty
    };

    bool packetInOrder(uint32_t timestamp) const;
    bool newTimestampGroup(int64_t arrivalTimeMs, uint32_t timestamp) const;
    bool belongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const;

    const uint32_t m_groupLengthTicks;
    const double m_timestampToMsCoeff;
    const bool m_burstGrouping;
    TimestampGroup m_currentGroup;
    TimestampGroup m_previousGroup;
};

// True when timestamp a is later than b in wrapping 32-bit arithmetic; at
// exactly 2^31 apart the numerically larger is the later one.
bool isNewerTimestamp(uint32_t a, uint32_t b);

} // namespace webrtc
