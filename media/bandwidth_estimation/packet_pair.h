#pragma once

// The packet-pair measurement and the constant calculator behind
// BandwidthCalc.
//
// Probe messages (multi-byte fields little-endian):
//
//   type 0, first probe of a pair:  | 0 | size - 1 random bytes |
//   type 1, second probe of a pair: | 1 | size - 1 random bytes |
//   type 2, answer, 17 bytes:
//     +0  type (2)
//     +1  spacing of the pair's arrivals, microseconds (32-bit)
//     +5  the answerer's own transmit estimate, bit/s (64-bit)
//     +13 payload size of the second probe, bytes (32-bit)

#include "media/bandwidth_estimation/network_bandwidth.h"

constexpr uint8_t BANDWIDTH_MESSAGE_FIRST = 0;
constexpr uint8_t BANDWIDTH_MESSAGE_SECOND = 1;
constexpr uint8_t BANDWIDTH_MESSAGE_ANSWER = 2;
constexpr uint32_t BANDWIDTH_ANSWER_BYTES = 17;
constexpr uint32_t BANDWIDTH_SAMPLE_COUNT = 32;
constexpr uint32_t BANDWIDTH_MIN_SAMPLES = 5; // before an estimate counts
constexpr uint32_t BANDWIDTH_PAIRS_PER_ROUND = 8;

class BandwidthPacketPair : public BandwidthCalc {
public:
    BandwidthPacketPair(BandwidthSendCallback send, void *userData, bool initiator, BandwidthReportCallback report,
                        uint32_t reportIntervalSeconds);

    void onPacket(const uint8_t *payload, uint32_t length, uint32_t timeLow, uint32_t timeHigh) override;
    bool getEstimate(uint64_t *transmitBps, uint64_t *receiveBps, uint32_t *largestSize) override;
    void sendProbes(const BandwidthProbeLock *lock) override;

    // The probe sizes of the next round, BANDWIDTH_PAIRS_PER_ROUND entries.
    void roundSizes(uint32_t *sizes) const;

private:
    void onAnswer(const uint8_t *payload, uint32_t length);
    void addSample(uint64_t sampleBps, uint32_t size);
    void computeMedian();
    void sendPair(uint32_t size);

    bool m_firstProbeSeen = false;
    uint64_t m_firstProbeArrivalUs = 0;
    uint64_t m_samples[BANDWIDTH_SAMPLE_COUNT] = {};
    uint32_t m_sampleSizes[BANDWIDTH_SAMPLE_COUNT] = {};
    uint32_t m_writeIndex = 0;
    uint32_t m_startIndex = 0;
    uint32_t m_sampleCount = 0;
    uint64_t m_ownEstimate = 0;
    uint64_t m_peerEstimate = 0;
    uint32_t m_largestSize = 0;
    bool m_initiator;
};

class BandwidthConst : public BandwidthCalc {
public:
    BandwidthConst(BandwidthSendCallback send, void *userData, BandwidthReportCallback report,
                   uint32_t reportIntervalSeconds);
    // A constant calculator takes no messages: handing it one is a fatal
    // caller error.
    void onPacket(const uint8_t *payload, uint32_t length, uint32_t timeLow, uint32_t timeHigh) override;
    bool getEstimate(uint64_t *transmitBps, uint64_t *receiveBps, uint32_t *largestSize) override;
    void sendProbes(const BandwidthProbeLock *lock) override {}
};
