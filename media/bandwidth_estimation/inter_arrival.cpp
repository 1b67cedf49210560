/*
 * Collects packets into send-time groups and, when a packet opens a new group, compares the group
 * just finished with the one before it. A group grows until a packet's send time lies more than
 * the group length past its first timestamp, unless burst grouping keeps that packet in the group.
 * Packets sent before the group's first timestamp are discarded. All timestamps are unsigned
 * 32-bit and wrap, so order is judged by differences measured against half that range.
 */
#include "media/bandwidth_estimation/inter_arrival.h"

#include "common/wq_environment/wq_assert.h"

namespace webrtc {

namespace {

// Packets arriving closer than this to the previous one, and earlier than
// their send spacing predicts, were queued together: one burst.
constexpr int64_t kBurstDeltaThresholdMs = 5;
constexpr uint32_t kHalfRange = 0x80000000u;

} // namespace

bool isNewerTimestamp(uint32_t a, uint32_t b)
{
    // At exactly half the range a-b and b-a are equal, so the numerically larger value is taken as
    // newer. With a=0x80000000 and b=0, a is newer, and with the two swapped a is still the newer
    // one.
    if (a - b == kHalfRange)
        return a > b;
    return a != b && a - b < kHalfRange;
}

InterArrival::InterArrival(uint32_t timestampGroupLengthTicks, double timestampToMsCoeff, bool enableBurstGrouping)
    : m_groupLengthTicks(timestampGroupLengthTicks),
      m_timestampToMsCoeff(timestampToMsCoeff),
      m_burstGrouping(enableBurstGrouping)
{
}

bool InterArrival::computeDeltas(uint32_t timestamp, int64_t arrivalTimeMs, size_t packetSize,
                                 uint32_t *timestampDelta, int64_t *arrivalTimeDeltaMs, int *packetSizeDelta)
{
    WQ_ASSERT_TEXT(timestampDelta != nullptr, "timestamp_delta != NULL");
    WQ_ASSERT_TEXT(arrivalTimeDeltaMs != nullptr, "arrival_time_delta_ms != NULL");
    WQ_ASSERT_TEXT(packetSizeDelta != nullptr, "packet_size_delta != NULL");
    bool calculated = false;
    // The first packet only starts the group; there is nothing to compare it with yet.
    if (m_currentGroup.completeTimeMs == -1) {
        m_currentGroup.timestamp = timestamp;
        m_currentGroup.firstTimestamp = timestamp;
    } else if (!packetInOrder(timestamp)) {
        return false;
    } else if (newTimestampGroup(arrivalTimeMs, timestamp)) {
        // The first finished group has no predecessor, so it yields no deltas and only becomes the
        // previous group. Send delta uses each group's latest send time, and arrival delta uses
        // the arrival of each group's last packet.
        if (m_previousGroup.completeTimeMs >= 0) {
            *timestampDelta = m_currentGroup.timestamp - m_previousGroup.timestamp;
            *arrivalTimeDeltaMs = m_currentGroup.completeTimeMs - m_previousGroup.completeTimeMs;
            WQ_ASSERT_TEXT(*arrivalTimeDeltaMs >= 0, "*arrival_time_delta_ms >= 0");
            *packetSizeDelta = static_cast<int>(m_currentGroup.size) - static_cast<int>(m_previousGroup.size);
            calculated = true;
        }
        m_previousGroup = m_currentGroup;
        m_currentGroup.firstTimestamp = timestamp;
        m_currentGroup.timestamp = timestamp;
        m_currentGroup.size = 0;
    } else {
        if (isNewerTimestamp(timestamp, m_currentGroup.timestamp))
            m_currentGroup.timestamp = timestamp;
    }
    // Every accepted packet, including one that opened a new group, adds its size and moves the
    // group's arrival time to its own.
    m_currentGroup.size += packetSize;
    m_currentGroup.completeTimeMs = arrivalTimeMs;
    return calculated;
}

bool InterArrival::packetInOrder(uint32_t timestamp) const
{
    // An older packet wraps to a large difference: first timestamp 1000 and timestamp 999 give
    // 0xFFFFFFFF, which is not below the half range.
    return timestamp - m_currentGroup.firstTimestamp < kHalfRange;
}

bool InterArrival::newTimestampGroup(int64_t arrivalTimeMs, uint32_t timestamp) const
{
    if (m_currentGroup.completeTimeMs == -1)
        return false;
    if (belongsToBurst(arrivalTimeMs, timestamp))
        return false;
    // The test is strict: a packet exactly one group length after the first timestamp still joins
    // the current group.
    return timestamp - m_currentGroup.firstTimestamp > m_groupLengthTicks;
}

bool InterArrival::belongsToBurst(int64_t arrivalTimeMs, uint32_t timestamp) const
{
    if (!m_burstGrouping)
        return false;
    WQ_ASSERT_TEXT(m_currentGroup.completeTimeMs >= 0, "current_timestamp_group_.complete_time_ms >= 0");
    const int64_t arrivalDeltaMs = arrivalTimeMs - m_currentGroup.completeTimeMs;
    const uint32_t timestampDiff = timestamp - m_currentGroup.timestamp;
    // Rounds to the nearest ms, so two packets sent less than half a ms apart count as one burst
    // whatever their arrival spacing.
    const int64_t timestampDeltaMs = static_cast<int64_t>(m_timestampToMsCoeff * timestampDiff + 0.5);
    if (timestampDeltaMs == 0)
        return true;
    const int64_t propagationDeltaMs = arrivalDeltaMs - timestampDeltaMs;
    // Example: arriving 3 ms after the group's last packet with 4 ms of send spacing gives a
    // propagation delta of -1 and 3 <= 5, so the packet joins the burst.
    return propagationDeltaMs < 0 && arrivalDeltaMs <= kBurstDeltaThresholdMs;
}

} // namespace webrtc
