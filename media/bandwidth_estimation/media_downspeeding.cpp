/*
 * Adapts a sender's bitrate and maximum packet size from RTCP receiver reports. update keeps the
 * first report as a baseline, then waits for at least 40 packets and 2900 ms. It then derives loss
 * and mean RTT over that span and steps a state machine: from Init through a one-off loss-based
 * estimate and a one-evaluation pause into Running. In Running, searchStep moves the bitrate up or
 * down by an adaptive percentage and holds after a cut that cured loss. An RTT-driven roof, the
 * maximum, the minimum and the caller's limit then clamp the result, which fill copies out.
 */
#include "media/bandwidth_estimation/media_downspeeding.h"

#include <algorithm>
#include <cstdio>

#include "common/wq_environment/wq_assert.h"
#include "media/bandwidth_estimation/downspeed_trace.h"

namespace {

// initialize writes this value and update asserts it on every evaluation.
constexpr uint32_t MARKER_VAL = 0x01762ABC;
constexpr uint32_t kLowestInitialBitrate = 32000;
constexpr uint32_t kMinimumBitrateCeiling = 48000;
constexpr uint32_t kMinSequenceAdvance = 40;  // packets between evaluations
constexpr uint32_t kMinEvaluationTimeMs = 2900;
constexpr float kLowLossPercent = 1.2f;
constexpr float kModerateLossPercent = 4.0f;
constexpr float kHeavyLossPercent = 15.0f;
constexpr uint32_t kReducedPacketSize = 1200; // while loss is not low
// The number of consecutive low-loss evaluations that must be exceeded before the normal packet
// size returns. searchStep also uses it to judge an upward move as better.
constexpr uint32_t kLowLossRunForNormalPackets = 4;
constexpr uint32_t kExtremeLossCapBitrate = 500000;
constexpr uint32_t kMinHoldLength = 6;
constexpr uint32_t kMaxHoldLength = 40;
constexpr uint32_t kMinAdaptStep = 32;
constexpr uint32_t kMaxAdaptStep = 256;
constexpr float kRoofGrowthRttMs = 120.0f;   // below this short-term low the roof grows
constexpr float kRoofCollapseRttMs = 480.0f; // above it the roof drops to 80 % of the bitrate
constexpr uint32_t kLowestRoof = 250000;

// Bitrate arithmetic is done in 64 bits: the search step multiplies by up to
// 304, which no longer fits 32 bits above 14,128,181 bit/s. Results are
// clipped back to 32 bits.
uint32_t clip32(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

uint32_t scaled(uint32_t bitrate, uint32_t numerator, uint32_t denominator)
{
    // Example: scaled(100000, 80, 100) is 80000.
    return clip32(static_cast<uint64_t>(bitrate) * numerator / denominator);
}

// (100 - loss) per cent of a bitrate, truncated.
uint32_t lossAdjusted(float loss, uint32_t bitrate)
{
    // Example: 10 % loss on 500000 bit/s gives 450000.
    const double value = (100.0f - loss) * 0.01 * static_cast<double>(bitrate);
    return value <= 0.0 ? 0 : clip32(static_cast<uint64_t>(value));
}

} // namespace

// Text for traces; any value outside the enumeration reads "Unknown".
const char *mediaDownSpeedStateName(uint32_t state)
{
    switch (state) {
    case MediaDownSpeedInit:
        return "MediaDownSpeedInit";
    case MediaDownSpeedInitSkipFirst:
        return "MediaDownSpeedInitSkipFirst";
    case MediaDownSpeedBandwidthEstimation:
        return "MediaDownSpeedBandwidthEstimation";
    case MediaDownSpeedTakeABreak:
        return "MediaDownSpeedTakeABreak";
    case MediaDownSpeedExtremeLoss:
        return "MediaDownSpeedExtremeLoss";
    case MediaDownSpeedRunning:
        return "MediaDownSpeedRunning";
    default:
        return "Unknown";
    }
}

// Resets only the state and the two bitrates; every other field keeps its value until initialize.
void MediaDownspeeding::clear()
{
    m_state = MediaDownSpeedInit;
    m_startBitrate = 0;
    m_bitrate = 0;
}

void MediaDownspeeding::initialize(uint32_t initialBitrate, uint32_t normalPacketSize)
{
    downspeed_trace("downspeeding : ========================================================\n");
    downspeed_trace("downspeeding : Initialize with initial bitrate %d\n", static_cast<int>(initialBitrate));
    // Example: 20000 is raised to 32000 with a warning on standard output.
    if (initialBitrate < kLowestInitialBitrate) {
        printf("MediaDownspeeding: initial bitrate strange %d?\n", static_cast<int>(initialBitrate));
        initialBitrate = kLowestInitialBitrate;
    }
    m_marker = MARKER_VAL;
    m_updateCount = 0;
    m_storedHighestSequence = 0;
    m_storedCumulativeLost = 0;
    m_accumulatedTimeMs = 0;
    m_rttSampleCount = 0;
    m_rttSum = 0.0f;
    m_startBitrate = initialBitrate;
    m_normalPacketSize = normalPacketSize;
    m_maximumBitrate = initialBitrate;
    // Example: a start of 32000 gives a minimum of 32000, and a start of 1000000 gives 48000. The
    // maximum is the start itself, so the bitrate can never rise above it.
    m_minimumBitrate = std::min(initialBitrate, kMinimumBitrateCeiling);
    m_state = MediaDownSpeedInit;
    m_holdCount = 0;
    m_holdLength = 10;
    m_lastLowLossBitrate = 0;
    m_directionUp = false;
    m_downspeeded = false;
    m_upspeedWhenIdle = false;
    m_lastLoss = 0.0f;
    m_adaptStep = 64;
    m_heavyLossRun = 0;
    m_runningRun = 0;
    m_bitrate = initialBitrate;
    m_packetSize = normalPacketSize;
    // The run starts above the threshold of 4, so the normal packet size holds until an evaluation
    // without low loss resets the run.
    m_lowLossRun = 10;
    m_rttLongTermLow = 0.0f;
    m_rttShortTermLow = 0.0f;
    m_roof = initialBitrate;
    m_clips = 0;
}

void MediaDownspeeding::fill(MediaDownspeedingResult *result) const
{
    result->bitrate = m_bitrate;
    result->pacingBitrate = m_bitrate;
    result->maxPacketSize = m_packetSize;
}

uint32_t MediaDownspeeding::update(MediaDownspeedingResult *result, uint32_t elapsedMs,
                                   const Rtcp::ReportBlock &block, uint32_t actualBitrate, uint32_t limitBitrate,
                                   uint32_t unused, uint32_t rttMs)
{
    ++m_updateCount;
    // The first report only sets the baseline counters. Its elapsed time and RTT are not counted,
    // and the initial bitrate is returned.
    if (m_updateCount == 1) {
        m_storedHighestSequence = block.extendedHighestSequence;
        m_storedCumulativeLost = block.cumulativeLost;
        fill(result);
        return m_bitrate;
    }
    m_accumulatedTimeMs += elapsedMs;
    m_rttSum += static_cast<float>(rttMs);
    ++m_rttSampleCount;

    const uint32_t packets = block.extendedHighestSequence - m_storedHighestSequence;
    // Until both gates pass, time and RTT samples keep accumulating and the previous result is
    // returned. Example: 50 packets in 2000 ms waits for a later report.
    if (packets < kMinSequenceAdvance || m_accumulatedTimeMs < kMinEvaluationTimeMs) {
        fill(result);
        return m_bitrate;
    }

    const float meanRtt = m_rttSum / static_cast<float>(m_rttSampleCount);
    // The cumulative lost is signed (duplicates make it fall), so the
    // difference is too; a loss outside 0..100 % is no measurement.
    const int64_t lost = static_cast<int64_t>(block.cumulativeLost) - m_storedCumulativeLost;
    // Example: 3 lost of 200 packets is 1.5 %. That is neither low (at most 1.2) nor moderate (4
    // or more), so it is treated as not low only.
    double lossPercent = static_cast<double>(lost) * 100.0 / static_cast<double>(packets);
    lossPercent = std::min(std::max(lossPercent, 0.0), 100.0);
    const float loss = static_cast<float>(lossPercent);
    const uint32_t evaluatedTimeMs = m_accumulatedTimeMs;
    m_storedHighestSequence = block.extendedHighestSequence;
    m_storedCumulativeLost = block.cumulativeLost;
    m_accumulatedTimeMs = 0;
    m_rttSampleCount = 0;
    m_rttSum = 0.0f;

    // A mean RTT of zero leaves both lows as they were. While still in Init, each evaluation
    // resets both lows to the mean.
    if (meanRtt != 0.0f) {
        if (m_state == MediaDownSpeedInit) {
            m_rttLongTermLow = meanRtt;
            m_rttShortTermLow = meanRtt;
        } else {
            // The long-term low follows rises slowly, the short-term low fast;
            // both drop to a new low at once.
            m_rttLongTermLow = m_rttLongTermLow > meanRtt ? meanRtt : 0.95f * m_rttLongTermLow + 0.05f * meanRtt;
            // Example: with both lows at 100 and a mean of 140, the short-term low becomes 120 and
            // the long-term low becomes 102.
            m_rttShortTermLow = m_rttShortTermLow > meanRtt ? meanRtt : (m_rttShortTermLow + meanRtt) * 0.5f;
        }
    }

    downspeed_trace("downspeeding RTT: current %f lowST %f lowLT %f roof %u clips %u\n", meanRtt, m_rttShortTermLow,
                    m_rttLongTermLow, m_roof, m_clips);
    downspeed_trace("downspeeding time %d packets %d percentLoss %f limit %u\n", static_cast<int>(evaluatedTimeMs),
                    static_cast<int>(packets), loss, limitBitrate);
    WQ_ASSERT_TEXT(m_marker == MARKER_VAL, "marker==MARKER_VAL");
    downspeed_trace("downspeeding: adjusted percentLost %f\n", loss);

    const bool lowLoss = loss <= kLowLossPercent;
    const bool moderateLoss = loss >= kModerateLossPercent;
    const bool heavyLoss = loss >= kHeavyLossPercent;
    m_lowLossRun = lowLoss ? m_lowLossRun + 1 : 0;

    // The first call that can evaluate is the second one, and it keeps the normal size. After
    // that, 1200 bytes are used unless more than 4 low-loss evaluations have run in a row.
    const uint32_t packetSize =
        (m_updateCount <= 2 || m_lowLossRun > kLowLossRunForNormalPackets) ? m_normalPacketSize : kReducedPacketSize;

    // Counts consecutive evaluations that begin in Running; the heavy-loss run counts consecutive
    // evaluations with 15 % loss or more.
    m_runningRun = m_state == MediaDownSpeedRunning ? m_runningRun + 1 : 0;
    m_heavyLossRun = heavyLoss ? m_heavyLossRun + 1 : 0;

    downspeed_trace("downspeeding %p: start state=%s actual=%d loss=%f%% br=%d seq_runs=%d,%d\n",
                    static_cast<void *>(this), mediaDownSpeedStateName(m_state), static_cast<int>(actualBitrate), loss,
                    static_cast<int>(m_bitrate), static_cast<int>(m_runningRun), static_cast<int>(m_runningRun));

    // The machine sets the bitrate, and the roof is then updated from that new bitrate.
    runStateMachine(loss, lowLoss, moderateLoss, heavyLoss, actualBitrate);
    updateRoof();

    m_bitrate = std::min(m_bitrate, m_roof);
    m_bitrate = std::min(m_bitrate, m_maximumBitrate);
    m_bitrate = std::max(m_bitrate, m_minimumBitrate);
    // Clamping order matters: the minimum overrides the roof, and a non-zero caller limit comes
    // last, so it can push the bitrate below even the minimum.
    if (limitBitrate != 0)
        m_bitrate = std::min(m_bitrate, limitBitrate);

    downspeed_trace("downspeeding %p: end state=%s br=%d \n", static_cast<void *>(this),
                    mediaDownSpeedStateName(m_state), static_cast<int>(m_bitrate));
    // The packet size is stored only after a full evaluation, and fill publishes it.
    m_packetSize = packetSize;
    fill(result);
    return m_bitrate;
}

void MediaDownspeeding::runStateMachine(float loss, bool lowLoss, bool moderateLoss, bool heavyLoss,
                                        uint32_t actualBitrate)
{
    // A transition that says "again" re-runs the machine in the new state
    // within the same evaluation; the chain is at most Init, InitSkipFirst,
    // ExtremeLoss, BandwidthEstimation.
    bool again = true;
    while (again) {
        again = false;
        switch (m_state) {
        case MediaDownSpeedInit:
            // An actual bitrate of zero means nothing was sent, so the start bitrate is kept and
            // the state stays Init.
            if (actualBitrate != 0) {
                m_state = MediaDownSpeedInitSkipFirst;
                again = true;
            } else {
                m_bitrate = m_startBitrate;
            }
            break;
        case MediaDownSpeedInitSkipFirst:
            if (heavyLoss) {
                m_state = MediaDownSpeedExtremeLoss;
                again = true;
                break;
            }
            m_bitrate = m_startBitrate;
            // Low loss keeps the start bitrate and stays in this state. Example: 5 % loss on
            // 1000000 gives 950000, then 760000 because the loss is moderate.
            if (!lowLoss) {
                m_state = MediaDownSpeedBandwidthEstimation;
                m_bitrate = lossAdjusted(loss, m_startBitrate);
                if (moderateLoss)
                    m_bitrate = scaled(m_bitrate, 80, 100);
            }
            break;
        case MediaDownSpeedBandwidthEstimation:
            // The estimate starts from the measured actual bitrate, not the current one; with low
            // loss the bitrate stays as it was.
            if (!lowLoss) {
                m_bitrate = lossAdjusted(loss, actualBitrate);
                if (moderateLoss)
                    m_bitrate = scaled(m_bitrate, 80, 100);
            }
            // The next evaluation only records loss and enters Running, which starts heading
            // upward.
            m_state = MediaDownSpeedTakeABreak;
            m_directionUp = true;
            m_lastLoss = loss;
            break;
        case MediaDownSpeedTakeABreak:
            m_state = MediaDownSpeedRunning;
            m_lastLoss = loss;
            break;
        case MediaDownSpeedExtremeLoss:
            if (heavyLoss) {
                // Example: 800000 drops to 600000, and 1000000 drops to 500000 because of the cap.
                // The state stays here until loss falls below 15 %.
                m_bitrate = std::min(scaled(m_bitrate, 3, 4), kExtremeLossCapBitrate);
            } else {
                m_state = MediaDownSpeedBandwidthEstimation;
                again = true;
            }
            break;
        case MediaDownSpeedRunning:
            // Needs two heavy-loss evaluations in a row after more than 16 evaluations in Running.
            if (m_heavyLossRun >= 2 && m_runningRun > 16) {
                downspeed_trace("downspeeding: Switching to extreme loss\n");
                m_state = MediaDownSpeedExtremeLoss;
                again = true;
            } else {
                searchStep(loss, lowLoss, actualBitrate);
            }
            break;
        default:
            break;
        }
    }
}

void MediaDownspeeding::searchStep(float loss, bool lowLoss, uint32_t actualBitrate)
{
    // After a reduction that brought low loss, stay there for a while; a
    // reduction that lands where the last one did doubles the wait.
    if (m_downspeeded && lowLoss) {
        if (m_holdCount == 0) {
            const uint32_t difference = m_lastLowLossBitrate > m_bitrate ? m_lastLowLossBitrate - m_bitrate
                                                                         : m_bitrate - m_lastLowLossBitrate;
            const uint64_t relative = m_bitrate == 0 ? UINT64_MAX : static_cast<uint64_t>(difference) * 1024 / m_bitrate;
            // The difference is measured in 1/1024 of the bitrate, so 80 is about 7.8 %. Example:
            // a last low-loss bitrate of 500000 against 520000 now gives 39, so a hold of 10
            // becomes 20, capped at 40.
            if (relative < 80) {
                downspeed_trace("downspeeding: similar low loss bitrate - doubling delay\n");
                m_holdLength = std::min(m_holdLength * 2, kMaxHoldLength);
            } else {
                downspeed_trace("downspeeding: new low loss bitrate \n");
                // A new level shortens the hold by 2, but never below 6.
                m_holdLength = m_holdLength > kMinHoldLength + 2 ? m_holdLength - 2 : kMinHoldLength;
            }
            m_lastLowLossBitrate = m_bitrate;
        }
        ++m_holdCount;
        downspeed_trace("downspeeding: downspeeded to low loss @ %d ; twiddling fingers %d / %d\n",
                        static_cast<int>(m_bitrate), static_cast<int>(m_holdCount), static_cast<int>(m_holdLength));
        // While holding, the bitrate, direction and step stay unchanged.
        if (m_holdCount < m_holdLength)
            return;
    }

    // True when a hold was under way, whether it ran its full length or loss returned and broke
    // it.
    const bool holdEnded = m_holdCount != 0;
    m_holdCount = 0;
    m_downspeeded = false;
    // Better means loss fell since the last evaluation, or loss is very low (at most 0.5 % or a
    // long low-loss run) while already heading up.
    const bool better =
        m_lastLoss > loss || ((loss <= 0.5f || m_lowLossRun > kLowLossRunForNormalPackets) && m_directionUp);
    const uint32_t threeQuarters = scaled(m_bitrate, 3, 4);
    // Example: at 1000000 the actual bitrate must exceed 750000 before an increase is applied.
    const bool wellUsed = actualBitrate > threeQuarters;
    downspeed_trace("downspeeding: better %d (alot %d vs %d) twiddle_end=%d\n", better ? 1 : 0,
                    static_cast<int>(actualBitrate), static_cast<int>(threeQuarters), holdEnded ? 1 : 0);

    bool changeMade = false;
    // After a hold the search turns upward. Without a hold and without improvement, the search
    // reverses direction.
    if (holdEnded) {
        m_directionUp = true;
    } else if (better) {
        changeMade = m_bitrate != m_maximumBitrate;
    } else {
        m_directionUp = !m_directionUp;
        downspeed_trace("downspeeding: change direction to %d\n", m_directionUp ? 1 : 0);
    }

    const uint32_t a = m_adaptStep;
    if (m_directionUp) {
        // Example: a step of 64 gives 12, a factor of 268/256, about +4.7 %. A step of 256 gives
        // 48, about +18.75 %. The +128 rounds the result.
        const uint32_t step = (24 * a + 64) >> 7;
        if (wellUsed || m_upspeedWhenIdle) {
            m_bitrate = clip32((static_cast<uint64_t>(m_bitrate) * (256 + step) + 128) >> 8);
            downspeed_trace("downspeeding: **** do upspeed by %f%%\n", (256 + step) * 0.390625);
        } else {
            downspeed_trace("downspeeding: **** can't upspeed as not using a lot of the bandwidth\n");
        }
    } else {
        // Example: a step of 64 gives a factor of 250/256, about -2.3 %. A step of 256 gives
        // 232/256, about -9.4 %.
        const uint32_t factor = 256 - ((12 * a + 64) >> 7);
        m_bitrate = clip32((static_cast<uint64_t>(m_bitrate) * factor + 128) >> 8);
        downspeed_trace("downspeeding: **** do downspeed by %f%% to %d!\n", factor * 0.390625,
                        static_cast<int>(m_bitrate));
        m_downspeeded = true;
    }

    if (changeMade && (wellUsed || m_upspeedWhenIdle)) {
        // Growth is a quarter of the step, at most 10: 64 becomes 74 and 32 becomes 40, capped at
        // 256. A change without enough use leaves the step as it is.
        m_adaptStep = std::min(a + std::min(a / 4, 10u), kMaxAdaptStep);
    } else if (!changeMade) {
        // With no change, low loss shrinks the step by 20 down to 32. Otherwise the step settles
        // at 64 or more, so a step of 40 becomes 64.
        if (lowLoss)
            m_adaptStep = a >= kMinAdaptStep + 20 ? a - 20 : kMinAdaptStep;
        else
            m_adaptStep = a >= 64 + 10 ? a - 10 : 64;
    }
    m_lastLoss = loss;
    downspeed_trace("downspeeding: loss=%f actualbw=%d new dir_up=%d new_adapt_speed=%d alot=%d return %d\n", loss,
                    static_cast<int>(actualBitrate), m_directionUp ? 1 : 0, static_cast<int>(m_adaptStep),
                    wellUsed ? 1 : 0, static_cast<int>(m_bitrate));
}

void MediaDownspeeding::updateRoof()
{
    // Below 120 ms the roof grows by 32000 per evaluation for the first 50 clips, then by 4000 up
    // to 100 clips, then by 1000. It is capped at the maximum and skips the shrink checks.
    if (m_rttShortTermLow < kRoofGrowthRttMs) {
        const uint32_t growth = m_clips < 50 ? 32000 : (m_clips < 100 ? 4000 : 1000);
        m_roof = std::min(clip32(static_cast<uint64_t>(m_roof) + growth), m_maximumBitrate);
        return;
    }
    // Above 480 ms the roof is rebuilt from the current bitrate, not the old roof. Example:
    // 1000000 gives 800000, never below 250000. The clip count then slows later growth.
    if (m_rttShortTermLow > kRoofCollapseRttMs) {
        m_roof = std::max(scaled(m_bitrate, 8, 10), kLowestRoof);
        m_clips += 10;
    } else if (m_rttShortTermLow > m_rttLongTermLow + std::max(m_rttLongTermLow, kRoofGrowthRttMs)) {
        // The short-term RTT rose well above its long-term low: queues grow.
        m_roof = std::max(scaled(m_roof, 95, 100), kLowestRoof);
        // The threshold is the long-term low plus the larger of that low and 120 ms: a long-term
        // low of 100 gives 220 ms. The roof then shrinks by 5 % per evaluation.
        m_clips += 1;
    }
}

// snprintf truncates to the given size, and the RTT lows are printed as truncated whole
// milliseconds.
void MediaDownspeeding::describe(char *buffer, size_t size) const
{
    if (buffer == nullptr || size == 0)
        return;
    snprintf(buffer, size, "st %u m/m %u/%u RTT st/lt/roof %u %u %u br %u", m_state, m_minimumBitrate,
             m_maximumBitrate, static_cast<unsigned>(m_rttShortTermLow), static_cast<unsigned>(m_rttLongTermLow),
             m_roof, m_bitrate);
}
