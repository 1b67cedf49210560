#pragma once

// Send-rate adaptation of one video sender. From what the far end reports in
// RTCP (loss between two report blocks, the round-trip time) and the bitrate
// the encoder really produced, it decides the sender's bitrate and maximum
// packet size: first an estimate from the loss, then an additive-increase,
// multiplicative-decrease search with an adaptive step, a hold after each
// reduction, and a ceiling (the roof) that follows round-trip-time growth.
// Every decision goes to the downspeed trace.
//
// Threads: the object takes no lock; its owner (the video sender) calls it
// from the thread that dispatches its RTCP report blocks, under the RTP
// session's media mutex.

#include <cstddef>
#include <cstdint>

#include "protocols/rtcp/types.h"

struct MediaDownspeedingResult {
    uint32_t bitrate;       // bit/s for the encoder
    uint32_t pacingBitrate; // bit/s for the pacer (the same value)
    uint32_t maxPacketSize; // bytes
};

enum MediaDownSpeedState : uint32_t {
    MediaDownSpeedInit = 0,
    MediaDownSpeedInitSkipFirst,
    MediaDownSpeedBandwidthEstimation,
    MediaDownSpeedTakeABreak,
    MediaDownSpeedExtremeLoss,
    MediaDownSpeedRunning,
};

// The trace name of a state ("Unknown" for any other value).
const char *mediaDownSpeedStateName(uint32_t state);

class MediaDownspeeding {
public:
    // Reset for a new owner: state MediaDownSpeedInit, start bitrate and
    // bitrate 0. initialize must follow before update.
    void clear();

    // Restarts the machine. An initial bitrate below 32000 is reported on
    // standard output and replaced by 32000.
    void initialize(uint32_t initialBitrate, uint32_t normalPacketSize);

    // One report block about the sender's stream, elapsedMs after the
    // previous one (0 the first time), with the bitrate the encoder really
    // produced, a limit (0: none), an unused figure and the block's RTT.
    // Evaluates once at least 40 packets and 2900 ms of reports came
    // together; fills result and returns the bitrate.
    uint32_t update(MediaDownspeedingResult *result, uint32_t elapsedMs, const Rtcp::ReportBlock &block,
                    uint32_t actualBitrate, uint32_t limitBitrate, uint32_t unused, uint32_t rttMs);

    // "st %u m/m %u/%u RTT st/lt/roof %u %u %u br %u" into buffer (always
    // terminated when size > 0).
    void describe(char *buffer, size_t size) const;

    void setUpspeedWhenIdle(bool enable) { m_upspeedWhenIdle = enable; }

    uint32_t state() const { return m_state; }
    uint32_t bitrate() const { return m_bitrate; }
    uint32_t minimumBitrate() const { return m_minimumBitrate; }
    uint32_t maximumBitrate() const { return m_maximumBitrate; }
    uint32_t roof() const { return m_roof; }
    uint32_t clips() const { return m_clips; }
    uint32_t adaptStep() const { return m_adaptStep; }
    uint32_t holdLength() const { return m_holdLength; }
    bool directionUp() const { return m_directionUp; }
    float rttShortTermLow() const { return m_rttShortTermLow; }
    float rttLongTermLow() const { return m_rttLongTermLow; }

private:
    void runStateMachine(float loss, bool lowLoss, bool moderateLoss, bool heavyLoss, uint32_t actualBitrate);
    void searchStep(float loss, bool lowLoss, uint32_t actualBitrate);
    void updateRoof();
    void fill(MediaDownspeedingResult *result) const;

    uint32_t m_marker = 0;
    uint32_t m_updateCount = 0;
    uint32_t m_storedHighestSequence = 0;
    int32_t m_storedCumulativeLost = 0;
    uint32_t m_accumulatedTimeMs = 0;
    uint32_t m_rttSampleCount = 0;
    float m_rttSum = 0.0f;
    uint32_t m_startBitrate = 0;
    uint32_t m_normalPacketSize = 0;
    uint32_t m_maximumBitrate = 0;
    uint32_t m_minimumBitrate = 0;
    uint32_t m_state = MediaDownSpeedInit;
    uint32_t m_holdCount = 0;
    uint32_t m_holdLength = 10;
    uint32_t m_lastLowLossBitrate = 0;
    bool m_directionUp = false;
    bool m_downspeeded = false;
    bool m_upspeedWhenIdle = false;
    float m_lastLoss = 0.0f;
    uint32_t m_adaptStep = 64;
    uint32_t m_heavyLossRun = 0;
    uint32_t m_runningRun = 0;
    uint32_t m_bitrate = 0;
    uint32_t m_packetSize = 0;
    uint32_t m_lowLossRun = 10;
    float m_rttLongTermLow = 0.0f;
    float m_rttShortTermLow = 0.0f;
    uint32_t m_roof = 0;
    uint32_t m_clips = 0;
};
