#pragma once

// Path-capacity measurement between two media endpoints with pairs of probe
// packets sent back to back (BandwidthPacketPair), or a fixed figure
// (BandwidthConst). The receiver of a pair measures the spacing of the two
// arrivals and answers with it; the sender turns each answer into a bitrate
// sample and keeps the median of its last 32 samples as its transmit
// estimate. Each endpoint plays both roles at once.
//
// The calculator sends and reports only through the owner's callbacks, so it
// knows nothing of sockets or RTP. The owner hands it only probe messages
// that came from the selected remote of its session.
//
// Threads: the calculator takes no lock. Its owner serialises messages and
// probe rounds (under its media mutex); probeOutsideLock lets a round sleep
// between its pairs with that mutex released.

#include <cstdint>

class MemoryAllocator;

// Sends one probe message (length bytes, valid during the call).
typedef void (*BandwidthSendCallback)(void *userData, const uint8_t *message, uint32_t length);

// A new estimate: own transmit estimate and the peer's (bit/s), and the
// largest probe size among the samples (bytes).
typedef void (*BandwidthReportCallback)(void *userData, uint64_t transmitBps, uint64_t receiveBps,
                                        uint32_t largestSize);

// The owner's mutex around each pair of a probe round, and how to sleep.
struct BandwidthProbeLock {
    void *user;
    void (*lock)(void *user);
    void (*unlock)(void *user);
    void (*sleepMs)(void *user, uint32_t milliseconds); // null: the platform's sleep
};

enum BandwidthCalcKind : uint32_t {
    BandwidthKindPacketPair = 0,
    BandwidthKindConst = 1,
    BandwidthKindPacketPairAlternative = 2, // the same measurement
};

// Largest probe message sent, and the capped bitrate of a pair that arrived
// with no measurable spacing (100 Mbit/s, also the estimate's ceiling).
constexpr uint32_t BANDWIDTH_MAX_PROBE_SIZE = 1420;
constexpr uint64_t BANDWIDTH_MAX_SAMPLE_BPS = 104857600;
// Answers with a larger spacing than this are no measurement of a pair.
constexpr uint32_t BANDWIDTH_MAX_SPACING_US = 1000000;

class BandwidthCalc {
public:
    // kind 0 or 2: packet pairs, 1: constant, anything else: null. Reports go
    // out at most once per reportIntervalSeconds.
    static BandwidthCalc *create(BandwidthSendCallback send, void *userData, bool initiator,
                                 BandwidthReportCallback report, uint32_t reportIntervalSeconds, uint32_t kind);
    // The same with memory from allocator, under the name "BandwidthCalc".
    static BandwidthCalc *createInAllocator(MemoryAllocator *allocator, BandwidthSendCallback send, void *userData,
                                            bool initiator, BandwidthReportCallback report,
                                            uint32_t reportIntervalSeconds, uint32_t kind);
    // Destroys the calculator and returns its memory; null is ignored.
    static void release(BandwidthCalc *calculator);

    // One received probe message; arrival time in microseconds as two 32-bit
    // halves, both 0 for now.
    static void packetReceived(BandwidthCalc *calculator, const uint8_t *payload, uint32_t length, uint32_t timeLow,
                               uint32_t timeHigh);
    // Receive estimate and largest size (each output optional) always; the
    // transmit estimate and true only once 5 samples exist.
    static bool estimate(BandwidthCalc *calculator, uint64_t *transmitBps, uint64_t *receiveBps,
                         uint32_t *largestSize);
    // One probe round of eight pairs, sleeping 10 ms after each; blocks its
    // caller for about 80 ms.
    static void probe(BandwidthCalc *calculator);
    // The same round with lock held around each pair and released for the
    // sleeps, so that received media is not held up for the whole round.
    static void probeOutsideLock(BandwidthCalc *calculator, const BandwidthProbeLock *lock);

    virtual void onPacket(const uint8_t *payload, uint32_t length, uint32_t timeLow, uint32_t timeHigh) = 0;
    virtual bool getEstimate(uint64_t *transmitBps, uint64_t *receiveBps, uint32_t *largestSize) = 0;
    virtual void sendProbes(const BandwidthProbeLock *lock) = 0;
    virtual ~BandwidthCalc() = default;

protected:
    BandwidthCalc(BandwidthSendCallback send, void *userData, BandwidthReportCallback report,
                  uint32_t reportIntervalSeconds);

    // Hands an estimate to the report callback unless one went out within
    // the report interval.
    void offerReport(uint64_t transmitBps, uint64_t receiveBps, uint32_t largestSize);

    BandwidthSendCallback m_send;
    BandwidthReportCallback m_report;
    void *m_userData;
    uint32_t m_reportIntervalSeconds;
    uint64_t m_lastReportMs = 0; // 0: none yet

private:
    MemoryAllocator *m_allocator = nullptr;
};
