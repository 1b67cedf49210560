/*
 * Creates, releases and forwards calls to the bandwidth calculators. Both kinds are built by
 * placement new in one block sized for the larger class. The block comes either from the global
 * heap or from a MemoryAllocator, and the object remembers the allocator so that release returns
 * the memory to where it came from. The static wrappers accept null and forward to the virtual
 * onPacket, getEstimate and sendProbes. offerReport throttles the report callback for the
 * subclasses.
 */
#include "media/bandwidth_estimation/network_bandwidth.h"

#include <new>

#include "common/memory_allocator/memory_allocator.h"
#include "common/wq_environment/time.h"
#include "media/bandwidth_estimation/packet_pair.h"

namespace {

// The largest of the two kinds, so that one allocation fits either.
constexpr size_t kCalculatorBytes =
    sizeof(BandwidthPacketPair) > sizeof(BandwidthConst) ? sizeof(BandwidthPacketPair) : sizeof(BandwidthConst);

// Both packet-pair kinds build the same class, and the constant kind takes no initiator flag. Any
// other kind gives null without freeing the block, so callers check the kind before allocating.
BandwidthCalc *construct(void *memory, BandwidthSendCallback send, void *userData, bool initiator,
                         BandwidthReportCallback report, uint32_t reportIntervalSeconds, uint32_t kind)
{
    switch (kind) {
    case BandwidthKindPacketPair:
    case BandwidthKindPacketPairAlternative:
        return new (memory) BandwidthPacketPair(send, userData, initiator, report, reportIntervalSeconds);
    case BandwidthKindConst:
        return new (memory) BandwidthConst(send, userData, report, reportIntervalSeconds);
    default:
        return nullptr;
    }
}

} // namespace

BandwidthCalc::BandwidthCalc(BandwidthSendCallback send, void *userData, BandwidthReportCallback report,
                             uint32_t reportIntervalSeconds)
    : m_send(send), m_report(report), m_userData(userData), m_reportIntervalSeconds(reportIntervalSeconds)
{
}

BandwidthCalc *BandwidthCalc::create(BandwidthSendCallback send, void *userData, bool initiator,
                                     BandwidthReportCallback report, uint32_t reportIntervalSeconds, uint32_t kind)
{
    // Checked before allocating, so that an unknown kind never leaves an unfreed block behind.
    if (kind > BandwidthKindPacketPairAlternative)
        return nullptr;
    // The nothrow form yields null on failure instead of throwing, which matches the null result
    // of the other failures. release frees the block with the matching global operator delete.
    void *memory = ::operator new(kCalculatorBytes, std::nothrow);
    if (memory == nullptr)
        return nullptr;
    return construct(memory, send, userData, initiator, report, reportIntervalSeconds, kind);
}

BandwidthCalc *BandwidthCalc::createInAllocator(MemoryAllocator *allocator, BandwidthSendCallback send,
                                                void *userData, bool initiator, BandwidthReportCallback report,
                                                uint32_t reportIntervalSeconds, uint32_t kind)
{
    if (allocator == nullptr)
        return create(send, userData, initiator, report, reportIntervalSeconds, kind);
    if (kind > BandwidthKindPacketPairAlternative)
        return nullptr;
    void *memory = allocator->allocate(kCalculatorBytes, "BandwidthCalc");
    if (memory == nullptr)
        return nullptr;
    BandwidthCalc *calculator = construct(memory, send, userData, initiator, report, reportIntervalSeconds, kind);
    // Set after construction because the base constructor initialises it to null; release relies
    // on it to pick the right way to free.
    calculator->m_allocator = allocator;
    return calculator;
}

void BandwidthCalc::release(BandwidthCalc *calculator)
{
    if (calculator == nullptr)
        return;
    // Read before the destructor runs, because the object's members are no longer usable after it.
    MemoryAllocator *allocator = calculator->m_allocator;
    calculator->~BandwidthCalc();
    if (allocator != nullptr)
        allocator->free(calculator);
    else
        ::operator delete(calculator);
}

void BandwidthCalc::packetReceived(BandwidthCalc *calculator, const uint8_t *payload, uint32_t length,
                                   uint32_t timeLow, uint32_t timeHigh)
{
    if (calculator != nullptr)
        calculator->onPacket(payload, length, timeLow, timeHigh);
}

bool BandwidthCalc::estimate(BandwidthCalc *calculator, uint64_t *transmitBps, uint64_t *receiveBps,
                             uint32_t *largestSize)
{
    // A null calculator counts as no estimate, and the outputs are left untouched.
    return calculator != nullptr && calculator->getEstimate(transmitBps, receiveBps, largestSize);
}

void BandwidthCalc::probe(BandwidthCalc *calculator)
{
    if (calculator != nullptr)
        calculator->sendProbes(nullptr);
}

void BandwidthCalc::probeOutsideLock(BandwidthCalc *calculator, const BandwidthProbeLock *lock)
{
    if (calculator != nullptr)
        calculator->sendProbes(lock);
}

void BandwidthCalc::offerReport(uint64_t transmitBps, uint64_t receiveBps, uint32_t largestSize)
{
    if (m_report == nullptr)
        return;
    const uint64_t nowMs = wq_time_get_ms();
    // Example: with a 10 s interval and the last report at 5000 ms, the next report goes out only
    // once the time exceeds 15000 ms. A stored time of 0 lets the first estimate through at once.
    if (m_lastReportMs != 0 && nowMs <= m_lastReportMs + static_cast<uint64_t>(m_reportIntervalSeconds) * 1000)
        return;
    m_report(m_userData, transmitBps, receiveBps, largestSize);
    m_lastReportMs = nowMs;
}
