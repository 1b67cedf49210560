// The TURN server chooser on the manual clock with a scripted provider:
// verdicts at the end of a probe cycle, RTT smoothing, the probe forms,
// literal host names and the choice rules.

#include "protocols/ice/chooser/turn_chooser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/wq_random/wq_random.h"
#include "protocols/ice/agent/stack.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/kit/manual_timers.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

// The tests call process themselves, so wake requests passed through Ice::initialise are ignored.
class NoWake final : public Ice::IceThreadHelper {
public:
    void wake() override {}
};

struct Probe {
    IpAddress to;
    uint16_t port;
    std::vector<uint8_t> bytes;
};

// Each probe is recorded instead of being sent, and send always reports success; the counters
// track wake and reachabilityChanged calls, the latter checked by the edge test.
class ScriptedProvider final : public Ice::TurnChooserProvider {
public:
    bool send(const IpAddress &address, uint16_t port, const uint8_t *bytes, uint32_t length) override
    {
        probes.push_back({address, port, std::vector<uint8_t>(bytes, bytes + length)});
        return true;
    }
    void wake() override { ++wakes; }
    void reachabilityChanged() override { ++changes; }
    std::vector<Probe> probes;
    uint32_t wakes = 0;
    uint32_t changes = 0;
};

// A success answer to a probe, with a mapped address.
std::vector<uint8_t> answer(const Probe &probe)
{
    // The recorded probe is parsed so the answer reuses its method and transaction ID, which is
    // how the chooser matches it to the outstanding request; the mapped port 4242 is checked in
    // RttIsSmoothedOverSamples.
    Ice::StunMessage request;
    EXPECT_TRUE(request.parse(probe.bytes.data(), static_cast<uint32_t>(probe.bytes.size())));
    Ice::StunMessage m;
    m.reset();
    m.begin(Ice::STUN_CLASS_SUCCESS, request.getMethod(), request.getTransactionIdBytes());
    m.addXorAddress(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress("198.51.100.77"), 4242);
    m.finish();
    return std::vector<uint8_t>(m.getData(), m.getData() + m.getSize());
}

Ice::TurnChooserServerConfig config(uint8_t id, const char *host, uint16_t port, bool msEdge = false,
                                    bool zelto = false)
{
    // The config is zeroed first, and only Data1 of the identifier is set, so id alone tells
    // servers apart and reachable can rebuild the same identifier; snprintf truncates host to the
    // buffer.
    Ice::TurnChooserServerConfig c;
    std::memset(&c, 0, sizeof c);
    c.identifier.Data1 = id;
    c.turn = 1;
    c.msEdge = msEdge ? 1 : 0;
    c.zelto = zelto ? 1 : 0;
    std::snprintf(c.hostName, sizeof c.hostName, "%s", host);
    c.port = port;
    return c;
}

class TurnChooserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        // The manual clock serves as the stack's timer system, and SetUp starts it at 1000, so the
        // times used in the tests below count from 1000.
        Ice::initialise(nullptr, &clock, &noWake);
        clock.setNow(1000);
        chooser = Ice::TurnChooser::create();
        ASSERT_NE(chooser, nullptr);
        chooser->setProvider(&provider);
    }
    void TearDown() override
    {
        chooser->destroy();
        Ice::shutdown();
    }
    // Fires timers up to limit, processing after each.
    void runUntil(uint64_t limit)
    {
        // The first process handles work queued by setServers before any timer fires, and each
        // fired timer is followed by process; afterwards the clock sits exactly at limit even if
        // no timer was due there.
        chooser->process();
        while (clock.fireNext(limit))
            chooser->process();
        clock.setNow(limit);
    }
    // Answers the probes sent since index from, each after delayMs.
    void answerFrom(size_t from, size_t count, uint64_t delayMs)
    {
        // The clock advances before each answer, so the answers arrive delayMs apart: with from 0,
        // count 2 and delayMs 1 at 2000, they arrive at 2001 and 2002; the loop stops at the last
        // recorded probe.
        for (size_t i = from; i < from + count && i < provider.probes.size(); ++i) {
            clock.setNow(clock.nowMs() + delayMs);
            const std::vector<uint8_t> bytes = answer(provider.probes[i]);
            EXPECT_TRUE(chooser->receive(bytes.data(), static_cast<uint32_t>(bytes.size())));
        }
    }
    bool reachable(uint8_t id)
    {
        Ice::TurnServerSummary s[4];
        uint32_t n = 0;
        // A config is built here only to get the identifier in the same form config gives it; an
        // unresolved set or an empty one counts as unreachable.
        Ice::TurnChooserServerConfig c = config(id, "", 0);
        if (chooser->getServers(c.identifier, &n, s, 4) != Ice::TURN_CHOOSER_RESOLVED || n == 0)
            return false;
        return s[0].reachable;
    }

    ManualTimerProvider clock;
    NoWake noWake;
    ScriptedProvider provider;
    Ice::TurnChooser *chooser = nullptr;
};

TEST_F(TurnChooserTest, LiteralHostNameProbesTenBindingRequestsPerCycle)
{
    const Ice::TurnChooserServerConfig c = config(1, "192.0.2.10", 3478);
    chooser->setServers(&c, 1);
    Ice::TurnServerSummary s[4];
    uint32_t n = 0;
    EXPECT_EQ(chooser->getServers(c.identifier, &n, s, 4), Ice::TURN_CHOOSER_RESOLVING);
    // A literal IP host name resolves within one process call, without any lookup.
    chooser->process();
    EXPECT_EQ(chooser->getServers(c.identifier, &n, s, 4), Ice::TURN_CHOOSER_RESOLVED);
    ASSERT_EQ(n, 1u);
    runUntil(1000 + 1000);
    // The count is exact, so any probe beyond ten in the first second fails the test.
    ASSERT_EQ(provider.probes.size(), 10u);
    for (const Probe &p : provider.probes) {
        Ice::StunMessage m;
        ASSERT_TRUE(m.parse(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())));
        EXPECT_EQ(m.getMethod(), Ice::STUN_METHOD_BINDING);
        EXPECT_FALSE(m.has(Ice::STUN_ATTR_MESSAGE_INTEGRITY));
        EXPECT_TRUE(sameAddress(p.to, makeAddress("192.0.2.10")));
        EXPECT_EQ(p.port, 3478);
    }
    Ice::TurnChooserServerConfig unknown = config(9, "", 0);
    // An identifier never passed to setServers gives UNKNOWN rather than RESOLVING.
    EXPECT_EQ(chooser->getServers(unknown.identifier, &n, s, 4), Ice::TURN_CHOOSER_UNKNOWN);
}

TEST_F(TurnChooserTest, VerdictComesAtTheEndOfTheCycle)
{
    struct Case {
        const char *name;
        size_t answered;
        bool reachable;
    } cases[] = {{"no answer", 0, false}, {"one answer", 1, false}, {"two answers", 2, true}, {"all", 10, true}};
    uint8_t id = 1;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Ice::TurnChooserServerConfig c = config(id, "192.0.2.20", 3478);
        // Each setServers call replaces the previous set, and clearing probes makes index 0 in
        // answerFrom the new server's first probe.
        chooser->setServers(&c, 1);
        provider.probes.clear();
        const uint64_t start = clock.nowMs();
        runUntil(start + 1000);  // the burst of 10 is out
        answerFrom(0, k.answered, 1);
        EXPECT_FALSE(reachable(id));  // no verdict before the cycle ends
        // Running 10 ms past the cycle length makes sure the end-of-cycle timer has fired.
        runUntil(start + Ice::TURN_CHOOSER_CYCLE_MS + 10);
        EXPECT_EQ(reachable(id), k.reachable);
        ++id;  // a new identifier gives a fresh server
    }
}

TEST_F(TurnChooserTest, RttIsSmoothedOverSamples)
{
    const Ice::TurnChooserServerConfig c = config(1, "192.0.2.30", 3478);
    chooser->setServers(&c, 1);
    chooser->process();  // first request out at 1000
    runUntil(1050);      // second at 1050
    ASSERT_EQ(provider.probes.size(), 2u);
    // The first probe, sent at 1000, is answered at 1100 for a 100 ms sample, and the second, sent
    // at 1050, is answered at 1250 for 200 ms.
    clock.setNow(1100);
    std::vector<uint8_t> a = answer(provider.probes[0]);
    ASSERT_TRUE(chooser->receive(a.data(), static_cast<uint32_t>(a.size())));
    // The replayed answer returns false, so it adds no second 100 ms sample, which would pull the
    // smoothed value lower.
    EXPECT_FALSE(chooser->receive(a.data(), static_cast<uint32_t>(a.size())));  // a replay counts once
    clock.setNow(1250);
    a = answer(provider.probes[1]);
    ASSERT_TRUE(chooser->receive(a.data(), static_cast<uint32_t>(a.size())));
    runUntil(1000 + Ice::TURN_CHOOSER_CYCLE_MS + 10);
    Ice::TurnServerSummary s[1];
    uint32_t n = 0;
    ASSERT_EQ(chooser->getServers(c.identifier, &n, s, 1), Ice::TURN_CHOOSER_RESOLVED);
    ASSERT_TRUE(s[0].hasRtt);
    EXPECT_EQ(s[0].rttMs, 110u);  // 100, then (200 + 9 x 100) / 10
    EXPECT_TRUE(s[0].reachable);
    EXPECT_TRUE(s[0].hasMappedAddress);
    EXPECT_EQ(s[0].mappedPort, 4242);
}

TEST_F(TurnChooserTest, MicrosoftEdgeProbeIsAnAllocateAndChoiceFiltersByKind)
{
    const Ice::TurnChooserServerConfig cs[] = {config(1, "192.0.2.41", 3478), config(2, "192.0.2.42", 443, true),
                                               config(3, "192.0.2.43", 3478)};
    chooser->setServers(cs, 3);
    runUntil(1000 + 1000);
    // Server 3 answers at once, the others 500 ms later.
    for (const Probe &p : provider.probes) {
        Ice::StunMessage m;
        ASSERT_TRUE(m.parse(p.bytes.data(), static_cast<uint32_t>(p.bytes.size())));
        const bool edge = sameAddress(p.to, makeAddress("192.0.2.42"));
        EXPECT_EQ(m.getMethod(), edge ? Ice::STUN_METHOD_ALLOCATE : Ice::STUN_METHOD_BINDING);
        if (sameAddress(p.to, makeAddress("192.0.2.43"))) {
            const std::vector<uint8_t> a = answer(p);
            EXPECT_TRUE(chooser->receive(a.data(), static_cast<uint32_t>(a.size())));
        }
    }
    clock.setNow(clock.nowMs() + 500);
    for (const Probe &p : provider.probes) {
        if (sameAddress(p.to, makeAddress("192.0.2.43")))
            continue;
        const std::vector<uint8_t> a = answer(p);
        EXPECT_TRUE(chooser->receive(a.data(), static_cast<uint32_t>(a.size())));
    }
    runUntil(1000 + Ice::TURN_CHOOSER_CYCLE_MS + 10);
    WqGuid id;
    Ice::TurnServerSummary s;
    // With true, only the msEdge server 2 is chosen, and with false, server 3 is chosen between
    // servers 1 and 3 by its smaller RTT.
    ASSERT_TRUE(chooser->chooseServer(&id, &s, true));
    EXPECT_EQ(id.Data1, 2u);
    ASSERT_TRUE(chooser->chooseServer(&id, &s, false));
    EXPECT_EQ(id.Data1, 3u);  // the smaller RTT
    ASSERT_TRUE(chooser->chooseBestServer(&id, &s));
    EXPECT_EQ(id.Data1, 3u);
    // All three servers turn reachable in this cycle, and the test only requires at least three
    // notifications.
    EXPECT_GE(provider.changes, 3u);
}

TEST(TurnChooserChoice, BetterServerRules)
{
    // isBetterServer(a, b) is true when b should replace a: a smaller RTT wins strictly, and with
    // no RTT known on either side, fewer allocations win; any tie keeps a.
    Ice::TurnServerSummary a, b;
    std::memset(&a, 0, sizeof a);
    std::memset(&b, 0, sizeof b);
    a.allocations = b.allocations = -1;
    EXPECT_FALSE(Ice::isBetterServer(a, b));  // nothing known: keep the earlier
    b.hasRtt = true;
    b.rttMs = 80;
    EXPECT_TRUE(Ice::isBetterServer(a, b));  // a known RTT beats none
    EXPECT_FALSE(Ice::isBetterServer(b, a));
    a.hasRtt = true;
    a.rttMs = 80;
    EXPECT_FALSE(Ice::isBetterServer(a, b));  // tie keeps the earlier
    b.rttMs = 79;
    EXPECT_TRUE(Ice::isBetterServer(a, b));
    a.hasRtt = b.hasRtt = false;
    a.allocations = 10;
    b.allocations = 9;
    EXPECT_TRUE(Ice::isBetterServer(a, b));
    b.allocations = 10;
    EXPECT_FALSE(Ice::isBetterServer(a, b));
    // Of these four results, only RESOLVING counts as not final.
    EXPECT_TRUE(Ice::isFinalServersResult(Ice::TURN_CHOOSER_UNKNOWN));
    EXPECT_FALSE(Ice::isFinalServersResult(Ice::TURN_CHOOSER_RESOLVING));
    EXPECT_TRUE(Ice::isFinalServersResult(Ice::TURN_CHOOSER_NO_ADDRESS));
    EXPECT_TRUE(Ice::isFinalServersResult(Ice::TURN_CHOOSER_RESOLVED));
}

TEST_F(TurnChooserTest, ChangedHostNameReplacesTheServers)
{
    Ice::TurnChooserServerConfig c = config(1, "192.0.2.50", 3478);
    chooser->setServers(&c, 1);
    chooser->process();
    std::snprintf(c.hostName, sizeof c.hostName, "192.0.2.51");
    // Reusing the identifier with a new host replaces the old address entirely, so only one server
    // remains after process.
    chooser->setServers(&c, 1);
    chooser->process();
    Ice::TurnServerSummary s[4];
    uint32_t n = 0;
    ASSERT_EQ(chooser->getServers(c.identifier, &n, s, 4), Ice::TURN_CHOOSER_RESOLVED);
    ASSERT_EQ(n, 1u);
    EXPECT_TRUE(sameAddress(s[0].address, makeAddress("192.0.2.51")));
    // Clearing the servers makes the identifier UNKNOWN at once, with no process call needed.
    chooser->setServers(nullptr, 0);
    EXPECT_EQ(chooser->getServers(c.identifier, &n, s, 4), Ice::TURN_CHOOSER_UNKNOWN);
}

}  // namespace
