/*
 * Implements the packet-pair measurement and the constant calculator. A probe round sends pairs of
 * equal-sized messages back to back through the send callback. The receiving side stamps each
 * arrival; when a second probe follows a first, it answers with their spacing, the second probe's
 * length and its own current estimate. The sender turns each answer into a bitrate sample and
 * keeps a ring of recent samples with their sizes, recomputing the median and the largest size
 * after each one. Once enough samples exist, reports go through offerReport.
 */
#include "media/bandwidth_estimation/packet_pair.h"

#include <cstdio>

#include "common/wq_environment/wq_assert.h"
#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "platform/threads/platform_thread.h"

namespace {

constexpr uint32_t kPauseAfterPairMs = 10;
constexpr uint32_t kResponderProbeSize = 1000;
constexpr uint32_t kFirstRoundSizes[] = {800, 1420, 1110, 955, 1265, 1000};
constexpr uint32_t kFirstRoundSizeCount = sizeof(kFirstRoundSizes) / sizeof(kFirstRoundSizes[0]);

// Little-endian reads and writes, done byte by byte so they do not depend on the host's byte order
// or alignment.
uint32_t readLe32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint64_t readLe64(const uint8_t *p)
{
    return static_cast<uint64_t>(readLe32(p)) | static_cast<uint64_t>(readLe32(p + 4)) << 32;
}

void writeLe32(uint8_t *p, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

void writeLe64(uint8_t *p, uint64_t value)
{
    writeLe32(p, static_cast<uint32_t>(value));
    writeLe32(p + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace

BandwidthPacketPair::BandwidthPacketPair(BandwidthSendCallback send, void *userData, bool initiator,
                                         BandwidthReportCallback report, uint32_t reportIntervalSeconds)
    : BandwidthCalc(send, userData, report, reportIntervalSeconds), m_initiator(initiator)
{
}

void BandwidthPacketPair::onPacket(const uint8_t *payload, uint32_t length, uint32_t timeLow, uint32_t timeHigh)
{
    if (payload == nullptr || length == 0)
        return;
    uint64_t arrivalUs = static_cast<uint64_t>(timeHigh) << 32 | timeLow;
    if (arrivalUs == 0) {
        // A counter slower than 1 MHz gives 0 ticks per microsecond, and the message is then
        // dropped rather than dividing by zero.
        const uint64_t ticksPerUs = wq_get_performance_frequency() / 1000000;
        if (ticksPerUs == 0)
            return;
        arrivalUs = wq_get_performance_counter() / ticksPerUs;
    }
    switch (payload[0]) {
    case BANDWIDTH_MESSAGE_FIRST:
        // Only the latest first probe is kept; a later first probe replaces the stamp.
        m_firstProbeSeen = true;
        m_firstProbeArrivalUs = arrivalUs;
        break;
    case BANDWIDTH_MESSAGE_SECOND: {
        if (!m_firstProbeSeen)
            break; // its first probe was lost: no pair
        // Only the low 32 bits are subtracted, so the difference stays correct across a wrap of
        // those bits. For example, 0xFFFFFF00 to 0x00000100 gives 512 us.
        const uint32_t spacingUs = static_cast<uint32_t>(arrivalUs) - static_cast<uint32_t>(m_firstProbeArrivalUs);
        uint8_t answer[BANDWIDTH_ANSWER_BYTES];
        // Answer layout: the type byte, the spacing at offset 1, this side's estimate at offset 5
        // and the second probe's length at offset 13.
        answer[0] = BANDWIDTH_MESSAGE_ANSWER;
        writeLe32(answer + 1, spacingUs);
        writeLe64(answer + 5, m_ownEstimate);
        writeLe32(answer + 13, length);
        if (m_send != nullptr)
            m_send(m_userData, answer, sizeof(answer));
        // Cleared so that a repeated or stray second probe cannot be answered again against the
        // same first probe.
        m_firstProbeSeen = false;
        break;
    }
    case BANDWIDTH_MESSAGE_ANSWER:
        onAnswer(payload, length);
        break;
    default:
        printf("packet pair: bad header byte %x\n", payload[0]);
        break;
    }
}

void BandwidthPacketPair::onAnswer(const uint8_t *payload, uint32_t length)
{
    if (length < BANDWIDTH_ANSWER_BYTES) {
        printf("packet pair: short answer of %u bytes\n", length);
        return;
    }
    const uint32_t spacingUs = readLe32(payload + 1);
    const uint64_t peerEstimate = readLe64(payload + 5);
    const uint32_t size = readLe32(payload + 13);
    // The size becomes the session's packet size and the spacing its
    // transmit bandwidth: only what our own probes can produce is taken.
    if (size == 0 || size > BANDWIDTH_MAX_PROBE_SIZE || spacingUs > BANDWIDTH_MAX_SPACING_US) {
        printf("packet pair: answer out of bounds (size %u, spacing %u us)\n", size, spacingUs);
        return;
    }
    // Example: 1000 bytes arriving 800 us apart give 1000 × 8000000 / 800 = 10000000 bit/s. A
    // spacing of 0 takes the 100 Mbit/s cap instead of dividing by zero.
    const uint64_t sampleBps =
        spacingUs == 0 ? BANDWIDTH_MAX_SAMPLE_BPS : static_cast<uint64_t>(size) * 8000000u / spacingUs;
    m_peerEstimate = peerEstimate;
    addSample(sampleBps, size);
    if (m_sampleCount >= BANDWIDTH_MIN_SAMPLES)
        offerReport(m_ownEstimate, m_peerEstimate, m_largestSize);
}

void BandwidthPacketPair::addSample(uint64_t sampleBps, uint32_t size)
{
    // The ring holds 32 samples. Once it is full, the start moves along with the write index, so
    // the oldest sample is the one overwritten.
    m_samples[m_writeIndex] = sampleBps;
    m_sampleSizes[m_writeIndex] = size;
    m_writeIndex = (m_writeIndex + 1) % BANDWIDTH_SAMPLE_COUNT;
    if (m_sampleCount == BANDWIDTH_SAMPLE_COUNT)
        m_startIndex = (m_startIndex + 1) % BANDWIDTH_SAMPLE_COUNT;
    else
        ++m_sampleCount;
    computeMedian();
}

void BandwidthPacketPair::computeMedian()
{
    uint64_t sorted[BANDWIDTH_SAMPLE_COUNT];
    uint32_t copied = 0;
    uint32_t largest = 0;
    uint32_t index = m_startIndex;
    // A do-while is needed because a full ring has its start equal to the write index, and a plain
    // while loop would copy nothing. The count guard ends the full case after 32 entries.
    do {
        sorted[copied++] = m_samples[index];
        if (m_sampleSizes[index] > largest)
            largest = m_sampleSizes[index];
        index = (index + 1) % BANDWIDTH_SAMPLE_COUNT;
    } while (index != m_writeIndex && copied < BANDWIDTH_SAMPLE_COUNT);
    WQ_ASSERT_TEXT(copied == m_sampleCount, "copy == nsamples_");
    m_largestSize = largest;
    // At most 32 entries: insertion sort.
    for (uint32_t i = 1; i < copied; ++i) {
        const uint64_t value = sorted[i];
        uint32_t j = i;
        while (j > 0 && sorted[j - 1] > value) {
            sorted[j] = sorted[j - 1];
            --j;
        }
        sorted[j] = value;
    }
    // Takes the middle entry, or the upper of the two middles for an even count; with 4 samples
    // that is index 2. A median above the cap is replaced by the cap.
    const uint64_t median = sorted[copied / 2];
    m_ownEstimate = (median == 0 || median > BANDWIDTH_MAX_SAMPLE_BPS) ? BANDWIDTH_MAX_SAMPLE_BPS : median;
}

bool BandwidthPacketPair::getEstimate(uint64_t *transmitBps, uint64_t *receiveBps, uint32_t *largestSize)
{
    if (receiveBps != nullptr)
        *receiveBps = m_peerEstimate;
    if (largestSize != nullptr)
        *largestSize = m_largestSize;
    if (m_sampleCount < BANDWIDTH_MIN_SAMPLES)
        return false;
    if (transmitBps != nullptr)
        *transmitBps = m_ownEstimate;
    return true;
}

void BandwidthPacketPair::roundSizes(uint32_t *sizes) const
{
    uint32_t list[BANDWIDTH_PAIRS_PER_ROUND];
    uint32_t count = 0;
    // A responder sends only 1000-byte pairs. An initiator with no answered size yet starts with
    // six spread sizes, and later probes around the largest size answered so far.
    if (!m_initiator) {
        list[count++] = kResponderProbeSize;
    } else if (m_largestSize == 0) {
        for (uint32_t i = 0; i < kFirstRoundSizeCount; ++i)
            list[count++] = kFirstRoundSizes[i];
    } else {
        // Try a little above the largest size that got through.
        list[count++] = 800;
        list[count++] = 1000;
        list[count++] = m_largestSize;
        list[count++] = m_largestSize + 1;
        list[count++] = m_largestSize * 101 / 100;
    }
    for (uint32_t i = 0; i < BANDWIDTH_PAIRS_PER_ROUND; ++i) {
        // A list shorter than the round repeats its last size for the remaining pairs. Every size
        // is capped at 1420, so a largest size of 1420 also yields 1420 for its +1 and +1%
        // entries.
        const uint32_t size = list[i < count ? i : count - 1];
        sizes[i] = size > BANDWIDTH_MAX_PROBE_SIZE ? BANDWIDTH_MAX_PROBE_SIZE : size;
    }
}

void BandwidthPacketPair::sendPair(uint32_t size)
{
    uint8_t first[BANDWIDTH_MAX_PROBE_SIZE];
    uint8_t second[BANDWIDTH_MAX_PROBE_SIZE];
    first[0] = BANDWIDTH_MESSAGE_FIRST;
    second[0] = BANDWIDTH_MESSAGE_SECOND;
    // Each random value feeds one byte to each probe, so the two bodies differ; byte 0 holds the
    // message type.
    for (uint32_t i = 1; i < size; ++i) {
        const uint32_t value = wq_random_int();
        first[i] = static_cast<uint8_t>(value);
        second[i] = static_cast<uint8_t>(value >> 8);
    }
    if (m_send == nullptr)
        return;
    m_send(m_userData, first, size);
    m_send(m_userData, second, size);
}

void BandwidthPacketPair::sendProbes(const BandwidthProbeLock *lock)
{
    uint32_t sizes[BANDWIDTH_PAIRS_PER_ROUND];
    // The lock is taken once before the sizes are chosen, and again at the start of each later
    // pair, which balances the unlock after every pair.
    if (lock != nullptr && lock->lock != nullptr)
        lock->lock(lock->user);
    roundSizes(sizes);
    for (uint32_t i = 0; i < BANDWIDTH_PAIRS_PER_ROUND; ++i) {
        if (i != 0 && lock != nullptr && lock->lock != nullptr)
            lock->lock(lock->user);
        sendPair(sizes[i]);
        // The pause between pairs is spent without the owner's mutex, so
        // media keeps flowing during the 80 ms of a round.
        if (lock != nullptr && lock->unlock != nullptr)
            lock->unlock(lock->user);
        // Without a sleep callback the platform's sleep is used, so a round takes about 80 ms of
        // the caller's time either way.
        if (lock != nullptr && lock->sleepMs != nullptr)
            lock->sleepMs(lock->user, kPauseAfterPairMs);
        else
            platform_thread_sleep_ms(kPauseAfterPairMs);
    }
}

BandwidthConst::BandwidthConst(BandwidthSendCallback send, void *userData, BandwidthReportCallback report,
                               uint32_t reportIntervalSeconds)
    : BandwidthCalc(send, userData, report, reportIntervalSeconds)
{
}

void BandwidthConst::onPacket(const uint8_t *payload, uint32_t length, uint32_t timeLow, uint32_t timeHigh)
{
    WQ_ASSERT_TEXT(false, "false");
}

bool BandwidthConst::getEstimate(uint64_t *transmitBps, uint64_t *receiveBps, uint32_t *largestSize)
{
    // The same fixed bitrate in both directions and the largest probe size, reported as ready on
    // every call.
    if (transmitBps != nullptr)
        *transmitBps = 0x100000;
    if (receiveBps != nullptr)
        *receiveBps = 0x100000;
    if (largestSize != nullptr)
        *largestSize = BANDWIDTH_MAX_PROBE_SIZE;
    return true;
}
