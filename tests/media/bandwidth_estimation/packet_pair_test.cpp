// Packet-pair capacity measurement: answers, the sample ring and its median,
// the bounds on answers, probe rounds, report throttling and the constant
// kind, on a manual performance counter.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/memory_allocator/memory_allocator.h"
#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "media/bandwidth_estimation/network_bandwidth.h"
#include "media/bandwidth_estimation/packet_pair.h"
#include "platform/threads/platform_clock.h"

namespace {

// Every test's SetUp resets this to 1000000, and tests move time by adding to it: 4200 ticks are
// 420 us, 10000 ticks are 1 ms.
uint64_t g_counter = 0; // 10 MHz ticks

// Counter callback of the manual clock source, so the clock reads only what the test has put in
// g_counter.
uint64_t manualCounter(void *)
{
    return g_counter;
}

// System time stays at 0; the tests here depend only on the counter.
uint64_t manualSystemTime(void *)
{
    return 0;
}

// The source installed for the whole suite: counter callback, system-time callback and a null
// third field.
const PlatformClockSource kManualClock = {&manualCounter, &manualSystemTime, nullptr};

// The arguments of one call to the report callback, kept so tests can check what was reported and
// how often.
struct Report {
    uint64_t transmit;
    uint64_t receive;
    uint32_t size;
};

class PacketPair : public ::testing::Test {
protected:
    // Installs the manual clock before the frequency is stored and time and random are
    // initialised, once for all tests of the suite.
    static void SetUpTestSuite()
    {
        platform_clock_set_source(&kManualClock);
        wq_store_performance_frequency();
        wq_time_initialise();
        wq_random_initialise();
    }
    // Clears the clock source set in SetUpTestSuite.
    static void TearDownTestSuite() { platform_clock_set_source(nullptr); }

    // Starts every test at the same counter value, so each test's time steps are relative to a
    // known point.
    void SetUp() override { g_counter = 1000000; }
    // Both calculators are released even when a test never made one; release(nullptr) is accepted,
    // as KindsAndAllocator shows.
    void TearDown() override
    {
        BandwidthCalc::release(m_calc);
        BandwidthCalc::release(m_peer);
    }

    // Copies each outgoing message into m_sent, in send order; user is the fixture passed to
    // create.
    static void onSend(void *user, const uint8_t *message, uint32_t length)
    {
        static_cast<PacketPair *>(user)->m_sent.emplace_back(message, message + length);
    }
    // Records each report; user is the fixture.
    static void onReport(void *user, uint64_t transmit, uint64_t receive, uint32_t size)
    {
        static_cast<PacketPair *>(user)->m_reports.push_back(Report{transmit, receive, size});
    }

    // The 30 is the report interval in seconds, as ReportsAtMostOncePerInterval shows: a second
    // report needs more than 30 s.
    void make(bool initiator = true, uint32_t kind = BandwidthKindPacketPair)
    {
        m_calc = BandwidthCalc::create(&onSend, this, initiator, &onReport, 30, kind);
        ASSERT_NE(m_calc, nullptr);
    }

    // Builds an answer: type byte, spacing in us at bytes 1 to 4, peer estimate at 5 to 12 and
    // probe size at 13 to 16, all little-endian; the sample is size x 8 over the spacing, so 1000
    // bytes at 1000 us give 8,000,000 bit/s.
    static std::vector<uint8_t> answer(uint32_t spacingUs, uint64_t peerEstimate, uint32_t size)
    {
        std::vector<uint8_t> a(BANDWIDTH_ANSWER_BYTES);
        a[0] = BANDWIDTH_MESSAGE_ANSWER;
        for (int i = 0; i < 4; ++i)
            a[1 + i] = static_cast<uint8_t>(spacingUs >> (8 * i));
        for (int i = 0; i < 8; ++i)
            a[5 + i] = static_cast<uint8_t>(peerEstimate >> (8 * i));
        for (int i = 0; i < 4; ++i)
            a[13 + i] = static_cast<uint8_t>(size >> (8 * i));
        return a;
    }

    // The arrival time in us is split into its low and high 32-bit halves; with 0 the calculator
    // dates the arrival from the counter instead.
    void deliver(const std::vector<uint8_t> &message, uint64_t arrivalUs = 0)
    {
        BandwidthCalc::packetReceived(m_calc, message.data(), static_cast<uint32_t>(message.size()),
                                      static_cast<uint32_t>(arrivalUs), static_cast<uint32_t>(arrivalUs >> 32));
    }

    // An answer of size 1200 bytes that makes a sample of megabits Mbit/s.
    void answerMbps(uint32_t megabits) { deliver(answer(9600 / megabits, 777, 1200)); }

    // Fails the test if no estimate is ready yet, that is before five samples.
    uint64_t transmit()
    {
        uint64_t tx = 0;
        EXPECT_TRUE(BandwidthCalc::estimate(m_calc, &tx, nullptr, nullptr));
        return tx;
    }

    BandwidthCalc *m_calc = nullptr;
    BandwidthCalc *m_peer = nullptr;
    // Every message the calculator sent, oldest first.
    std::vector<std::vector<uint8_t>> m_sent;
    std::vector<Report> m_reports;
};

// Five equal answers: 1000 bytes at 1000 us is 8 Mbit/s; rx and size are the peer estimate and
// size carried by the answers.
TEST_F(PacketPair, AnswerBecomesASample)
{
    make();
    for (int i = 0; i < 5; ++i)
        deliver(answer(1000, 123456, 1000));
    uint64_t tx = 0;
    uint64_t rx = 0;
    uint32_t size = 0;
    ASSERT_TRUE(BandwidthCalc::estimate(m_calc, &tx, &rx, &size));
    EXPECT_EQ(tx, 8000000u);
    EXPECT_EQ(rx, 123456u);
    EXPECT_EQ(size, 1000u);
}

// With four samples estimate returns false and leaves tx as it was, yet still writes rx and size;
// the fifth sample makes the sorted set 1..5, whose middle is 3 Mbit/s.
TEST_F(PacketPair, EstimateIsTheMedianOnceFiveSamplesExist)
{
    make();
    const uint32_t order[] = {5, 1, 4, 2};
    for (uint32_t m : order)
        answerMbps(m);
    uint64_t tx = 42;
    uint64_t rx = 0;
    uint32_t size = 0;
    EXPECT_FALSE(BandwidthCalc::estimate(m_calc, &tx, &rx, &size));
    EXPECT_EQ(tx, 42u); // left alone
    EXPECT_EQ(rx, 777u);
    EXPECT_EQ(size, 1200u);
    answerMbps(3);
    EXPECT_EQ(transmit(), 3000000u);
}

// The ring keeps 32 samples and the estimate is element count/2 of them sorted: after 47 answers
// 15 ones are overwritten, and one more five makes element 16 a five.
TEST_F(PacketPair, OnlyTheLast32SamplesCount)
{
    make();
    for (int i = 0; i < 32; ++i)
        answerMbps(1);
    for (int i = 0; i < 15; ++i)
        answerMbps(5);
    EXPECT_EQ(transmit(), 1000000u); // 17 x 1 and 15 x 5: element 16 is 1
    answerMbps(5);
    EXPECT_EQ(transmit(), 5000000u); // 16 x 1 and 16 x 5
    for (int i = 0; i < 16; ++i)
        answerMbps(5);
    EXPECT_EQ(transmit(), 5000000u);
}

// A spacing of 0 still makes a sample, at the cap, rather than being dropped.
TEST_F(PacketPair, ZeroSpacingGivesTheCappedSample)
{
    make();
    for (int i = 0; i < 5; ++i)
        deliver(answer(0, 0, 1000));
    EXPECT_EQ(transmit(), BANDWIDTH_MAX_SAMPLE_BPS);
}

struct BadAnswer {
    const char *name;
    std::vector<uint8_t> message;
};

class PacketPairBounds : public PacketPair, public ::testing::WithParamInterface<BadAnswer> {};

// Four good samples come first, so an accepted bad answer would make estimate succeed; a dropped
// one must also print a line starting "packet pair: ".
TEST_P(PacketPairBounds, AnswerIsDropped)
{
    make();
    for (int i = 0; i < 4; ++i)
        deliver(answer(1000, 5, 1000));
    testing::internal::CaptureStdout();
    deliver(GetParam().message);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("packet pair: "), std::string::npos);
    uint64_t tx = 0;
    EXPECT_FALSE(BandwidthCalc::estimate(m_calc, &tx, nullptr, nullptr)); // still 4 samples
}

// Sixteen bytes, one short of the 17 that answer() fills, with a valid type byte.
std::vector<uint8_t> shortAnswer()
{
    std::vector<uint8_t> a(16, 0);
    a[0] = BANDWIDTH_MESSAGE_ANSWER;
    return a;
}

// Like answer() but with the peer estimate left at zero, for building messages that break one
// bound at a time.
std::vector<uint8_t> rawAnswer(uint32_t spacingUs, uint32_t size)
{
    std::vector<uint8_t> a(BANDWIDTH_ANSWER_BYTES, 0);
    a[0] = BANDWIDTH_MESSAGE_ANSWER;
    for (int i = 0; i < 4; ++i) {
        a[1 + i] = static_cast<uint8_t>(spacingUs >> (8 * i));
        a[13 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    return a;
}

// Each case breaks one bound: size 0, size 1421 just above the 1420 largest probe, a huge size
// over 1 us, spacing 1000001 us just above a second, and a type byte of 7.
INSTANTIATE_TEST_SUITE_P(Table, PacketPairBounds,
                         ::testing::Values(BadAnswer{"short", shortAnswer()},
                                           BadAnswer{"size_zero", rawAnswer(1000, 0)},
                                           BadAnswer{"size_above_largest_probe", rawAnswer(1000, 1421)},
                                           BadAnswer{"huge_size", rawAnswer(1, 0xFFFFFFFFu)},
                                           BadAnswer{"spacing_above_a_second", rawAnswer(1000001, 1000)},
                                           BadAnswer{"bad_type", std::vector<uint8_t>{7, 1, 2, 3}}),
                         [](const ::testing::TestParamInfo<BadAnswer> &info) { return info.param.name; });

// A second probe is answered only after a first, once per pair; its spacing is the arrival
// difference, 10750 - 10000 = 750 us, with the peer estimate 0 and the probe's 900 bytes.
TEST_F(PacketPair, AnswersAPairWithItsSpacing)
{
    make();
    std::vector<uint8_t> first(900, 0xAA);
    first[0] = BANDWIDTH_MESSAGE_FIRST;
    std::vector<uint8_t> second(900, 0xBB);
    second[0] = BANDWIDTH_MESSAGE_SECOND;
    deliver(second, 5000); // no first probe yet: ignored
    EXPECT_TRUE(m_sent.empty());
    // Arrival times above 2^32 us check that both halves are joined before the spacing is taken.
    deliver(first, 0x100000000ull + 10000);
    deliver(second, 0x100000000ull + 10750);
    ASSERT_EQ(m_sent.size(), 1u);
    EXPECT_EQ(m_sent[0], answer(750, 0, 900));
    deliver(second, 0x100000000ull + 12000); // the pair is used up
    EXPECT_EQ(m_sent.size(), 1u);
    // Without a time the performance counter (10 MHz) dates the arrival.
    deliver(first);
    g_counter += 4200; // 420 us
    deliver(second);
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[1], answer(420, 0, 900));
}

struct RoundCase {
    const char *name;
    bool initiator;
    uint32_t largest; // 0: no samples yet
    std::vector<uint32_t> sizes;
};

class PacketPairRounds : public PacketPair, public ::testing::WithParamInterface<RoundCase> {};

// An earlier answer of size largest sets the largest probe size seen, which changes the sizes of
// the next round; its answer is then cleared from m_sent.
TEST_P(PacketPairRounds, ProbeSizes)
{
    const RoundCase &c = GetParam();
    make(c.initiator);
    if (c.largest != 0) {
        deliver(answer(1000, 0, c.largest));
        m_sent.clear();
    }
    std::vector<std::string> events;
    struct Recorder {
        std::vector<std::string> *events;
        PacketPair *test;
    } recorder{&events, this};
    // The callbacks log only, so the test sees the order of lock, unlock and sleep calls.
    BandwidthProbeLock lock;
    lock.user = &recorder;
    lock.lock = [](void *u) { static_cast<Recorder *>(u)->events->push_back("lock"); };
    lock.unlock = [](void *u) { static_cast<Recorder *>(u)->events->push_back("unlock"); };
    lock.sleepMs = [](void *u, uint32_t ms) {
        static_cast<Recorder *>(u)->events->push_back("sleep " + std::to_string(ms));
    };
    // One round sends eight pairs, each first/second probe under the lock, then unlocks and waits
    // 10 ms.
    BandwidthCalc::probeOutsideLock(m_calc, &lock);
    ASSERT_EQ(m_sent.size(), 16u);
    for (size_t pair = 0; pair < 8; ++pair) {
        const std::vector<uint8_t> &first = m_sent[2 * pair];
        const std::vector<uint8_t> &second = m_sent[2 * pair + 1];
        EXPECT_EQ(first.size(), c.sizes[pair]) << pair;
        EXPECT_EQ(second.size(), c.sizes[pair]) << pair;
        EXPECT_EQ(first[0], BANDWIDTH_MESSAGE_FIRST);
        EXPECT_EQ(second[0], BANDWIDTH_MESSAGE_SECOND);
    }
    // The pauses are spent with the owner's mutex released.
    std::vector<std::string> expected;
    for (int pair = 0; pair < 8; ++pair) {
        expected.push_back("lock");
        expected.push_back("unlock");
        expected.push_back("sleep 10");
    }
    EXPECT_EQ(events, expected);
}

// With a known largest the round starts at 800 and 1000 bytes; no probe exceeds 1420 bytes, and a
// responder sends only 1000-byte probes.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketPairRounds,
    ::testing::Values(RoundCase{"first_round", true, 0, {800, 1420, 1110, 955, 1265, 1000, 1000, 1000}},
                      RoundCase{"largest_1420_capped", true, 1420, {800, 1000, 1420, 1420, 1420, 1420, 1420, 1420}},
                      RoundCase{"largest_1200", true, 1200, {800, 1000, 1200, 1201, 1212, 1212, 1212, 1212}},
                      RoundCase{"responder", false, 0, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000}}),
    [](const ::testing::TestParamInfo<RoundCase> &info) { return info.param.name; });

// The first report comes with the fifth sample; another needs more than 30 s after it, so exactly
// 30 s gives none and 1 ms more gives one.
TEST_F(PacketPair, ReportsAtMostOncePerInterval)
{
    make();
    for (int i = 0; i < 4; ++i)
        deliver(answer(1000, 99, 1000));
    EXPECT_TRUE(m_reports.empty());
    deliver(answer(1000, 99, 1000));
    ASSERT_EQ(m_reports.size(), 1u);
    EXPECT_EQ(m_reports[0].transmit, 8000000u);
    EXPECT_EQ(m_reports[0].receive, 99u);
    EXPECT_EQ(m_reports[0].size, 1000u);
    g_counter += 30000ull * 10000; // exactly 30 s later: still within the interval
    deliver(answer(1000, 99, 1000));
    EXPECT_EQ(m_reports.size(), 1u);
    g_counter += 10000; // 1 ms more
    deliver(answer(1000, 99, 1000));
    EXPECT_EQ(m_reports.size(), 2u);
}

// Spacing of size x 4 us makes every pair 8 bits per 4 us, 2 Mbit/s whatever its size, so the
// median of all eight samples is 2,000,000.
TEST_F(PacketPair, TwoCalculatorsMeasureEachOther)
{
    make(true);
    // The peer answers into a second list; each pair travels over a
    // 2 Mbit/s link: the second probe arrives size x 4 us after the first.
    struct Wire {
        std::vector<std::vector<uint8_t>> toInitiator;
    } wire;
    m_peer = BandwidthCalc::create(
        [](void *u, const uint8_t *m, uint32_t l) { static_cast<Wire *>(u)->toInitiator.emplace_back(m, m + l); }, &wire,
        false, nullptr, 30, BandwidthKindPacketPair);
    // Fields are user, lock, unlock and sleepMs; the sleep does nothing, so the round runs without
    // waiting.
    BandwidthProbeLock noSleep{nullptr, nullptr, nullptr, [](void *, uint32_t) {}};
    BandwidthCalc::probeOutsideLock(m_calc, &noSleep);
    // Pairs are 10 ms apart; every arrival fits the low 32-bit half, so the high half is 0.
    uint64_t nowUs = 1000000;
    for (size_t i = 0; i < m_sent.size(); i += 2) {
        BandwidthCalc::packetReceived(m_peer, m_sent[i].data(), static_cast<uint32_t>(m_sent[i].size()),
                                      static_cast<uint32_t>(nowUs), 0);
        nowUs += m_sent[i + 1].size() * 4;
        BandwidthCalc::packetReceived(m_peer, m_sent[i + 1].data(), static_cast<uint32_t>(m_sent[i + 1].size()),
                                      static_cast<uint32_t>(nowUs), 0);
        nowUs += 10000;
    }
    ASSERT_EQ(wire.toInitiator.size(), 8u);
    for (const std::vector<uint8_t> &a : wire.toInitiator)
        deliver(a);
    EXPECT_EQ(transmit(), 2000000u);
}

// The constant kind has an estimate from the start, 0x100000 both ways with size 1420, and probe
// sends nothing.
TEST_F(PacketPair, ConstantKindReportsAFixedFigure)
{
    make(true, BandwidthKindConst);
    uint64_t tx = 0;
    uint64_t rx = 0;
    uint32_t size = 0;
    EXPECT_TRUE(BandwidthCalc::estimate(m_calc, &tx, &rx, &size));
    EXPECT_EQ(tx, 0x100000u);
    EXPECT_EQ(rx, 0x100000u);
    EXPECT_EQ(size, 1420u);
    BandwidthCalc::probe(m_calc);
    EXPECT_TRUE(m_sent.empty());
}

// Kind 3 is refused with nullptr; kind 2 is created but has no estimate; createInAllocator
// allocates once under the name "BandwidthCalc" and release frees once.
TEST_F(PacketPair, KindsAndAllocator)
{
    EXPECT_EQ(BandwidthCalc::create(&onSend, this, true, nullptr, 30, 3), nullptr);
    BandwidthCalc *alternative = BandwidthCalc::create(&onSend, this, true, nullptr, 30, 2);
    ASSERT_NE(alternative, nullptr);
    EXPECT_FALSE(BandwidthCalc::estimate(alternative, nullptr, nullptr, nullptr));
    BandwidthCalc::release(alternative);

    // Counts allocations by name and frees; allocateStatic returns nullptr.
    class CountingAllocator : public MemoryAllocator {
    public:
        void *allocate(size_t size, const char *name) override
        {
            names.push_back(name);
            return ::operator new(size);
        }
        void free(void *pointer) override
        {
            ++frees;
            ::operator delete(pointer);
        }
        void *allocateStatic(size_t, const char *) override { return nullptr; }
        uint32_t getAlignment() override { return 16; }
        std::vector<std::string> names;
        int frees = 0;
    } allocator;
    BandwidthCalc *calc = BandwidthCalc::createInAllocator(&allocator, &onSend, this, true, nullptr, 30, 0);
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(allocator.names, std::vector<std::string>{"BandwidthCalc"});
    BandwidthCalc::release(calc);
    EXPECT_EQ(allocator.frees, 1);
    BandwidthCalc::release(nullptr);
}

// A constant-kind calculator dies on any received message, with output containing "false".
TEST(PacketPairDeathTest, ConstantKindTakesNoMessages)
{
    BandwidthCalc *calc = BandwidthCalc::create(nullptr, nullptr, true, nullptr, 30, BandwidthKindConst);
    const uint8_t message[1] = {0};
    EXPECT_DEATH(BandwidthCalc::packetReceived(calc, message, 1, 1, 0), "false");
    BandwidthCalc::release(calc);
}

} // namespace
