// Gathering outcomes of a component: bases with and without TURN, a silent
// TURN server cut off by the candidate setup timer, a literal IPv6 TURN host
// name, and a host name that does not resolve.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/agent/harness.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

constexpr uint16_t kTurnPort = 3478;
// Limits the real-time wait in the unresolvable-name test. A passing run stops as soon as
// gathering reports.
constexpr uint32_t kDnsWaitMs = 10000;  // failure bound only

uint32_t countType(const std::vector<IceCandidate> &candidates, uint32_t type)
{
    uint32_t n = 0;
    for (const IceCandidate &c : candidates)
        n += c.type == type ? 1 : 0;
    return n;
}

// Allocate requests the component sent, by destination.
uint32_t allocatesTo(const TestEndpoint::Port &port, const char *server)
{
    uint32_t n = 0;
    const IpAddress s = makeAddress(server);
    for (const WireDatagram &d : port.sent) {
        Ice::StunMessage m;
        if (m.parse(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) &&
            m.getMethod() == Ice::STUN_METHOD_ALLOCATE && ipAddressEqual(&d.to, &s) && d.toPort == kTurnPort)
            ++n;
    }
    return n;
}

TEST(IceGathering, HostOnlyBasesReportAtOnce)
{
    // A TURN server without credentials is treated as no server: no Allocate goes out, and
    // gathering reports once, final, with only the host candidate.
    struct Case {
        const char *name;
        Ice::LocalBase base;
    } cases[] = {
        {"no TURN server", TestEndpoint::makeBase("10.0.0.1", 5000)},
        {"TURN server without credentials", TestEndpoint::makeBase("10.0.0.1", 5000, "192.0.2.1", kTurnPort)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AgentWire wire;
        TestEndpoint a(&wire, "a", true);
        // The third argument is the TURN host name; an empty one names no host.
        a.addComponent(1, std::vector<Ice::LocalBase>{c.base}, "");
        a.agent->activate();
        ASSERT_EQ(a.gathered.size(), 1u);
        // A true entry in gathered marks the final report.
        EXPECT_TRUE(a.gathered[0]);
        const std::vector<IceCandidate> local = a.localCandidates(0);
        ASSERT_EQ(local.size(), 1u);
        EXPECT_EQ(local[0].type, IceCandidate::ICE_CANDIDATE_TYPE_HOST);
        EXPECT_STREQ(local[0].foundation, "1");
        EXPECT_EQ(allocatesTo(*a.ports[0], "192.0.2.1"), 0u);
        EXPECT_TRUE(a.failures.empty());
    }
}

TEST(IceGathering, SilentTurnServerIsCutOffByTheSetupTimer)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true);
    a.addComponent(1, std::vector<Ice::LocalBase>{TestEndpoint::makeBase("10.0.0.1", 5000, "192.0.2.1", kTurnPort, "u", "p")},
                   "");
    a.agent->activate();
    EXPECT_TRUE(a.gathered.empty());  // still allocating
    EXPECT_EQ(allocatesTo(*a.ports[0], "192.0.2.1"), 1u);
    Ice::ComponentInformation info[2];
    uint32_t count = 0;
    // Component information is unavailable while an allocation is still pending.
    EXPECT_FALSE(a.agent->getComponentInformation(info, &count));
    // Runs the simulated clock to 4001 ms, or stops early once gathering reports.
    wire.runUntil(1000 + 3000 + 1, [&] { return !a.gathered.empty(); });
    // Reported (again) for the timed-out component and once more after it.
    ASSERT_FALSE(a.gathered.empty());
    EXPECT_TRUE(a.gathered.back());  // gathering timed out: final
    ASSERT_FALSE(a.failures.empty());
    EXPECT_EQ(a.failures[0], Ice::FAILURE_GATHERING_TIMEOUT);
    EXPECT_GT(allocatesTo(*a.ports[0], "192.0.2.1"), 1u);  // retransmitted meanwhile
    // After the timeout, information covers the one component, and there is no relay candidate.
    EXPECT_TRUE(a.agent->getComponentInformation(info, &count));
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(countType(a.localCandidates(0), IceCandidate::ICE_CANDIDATE_TYPE_RELAY), 0u);
}

TEST(IceGathering, LiteralIpv6HostNameServesOnlyIpv6Bases)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true);
    a.addComponent(1,
                   std::vector<Ice::LocalBase>{TestEndpoint::makeBase("10.0.0.1", 5000, nullptr, kTurnPort, "u", "p"),
                                               TestEndpoint::makeBase("2001:db8::5", 5000, nullptr, kTurnPort, "u", "p")},
                   "2001:db8::1");
    a.agent->activate();
    EXPECT_EQ(allocatesTo(*a.ports[0], "2001:db8::1"), 1u);
    for (const WireDatagram &d : a.ports[0]->sent)
        EXPECT_EQ(d.from.type, IpAddress::IP_ADDRESS_V6);  // nothing from the IPv4 base
    IpAddress server;
    ASSERT_TRUE(a.ports[0]->component->getTurnServerAddress(&server));
    EXPECT_TRUE(sameAddress(server, makeAddress("2001:db8::1")));
}

TEST(IceGathering, UnresolvableHostNameFallsBackToHostCandidates)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true);
    a.addComponent(1, std::vector<Ice::LocalBase>{TestEndpoint::makeBase("10.0.0.1", 5000, nullptr, kTurnPort, "u", "p")},
                   "no-such-turn-server.invalid");
    a.agent->activate();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDnsWaitMs);
    while (a.gathered.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Ice::processPendingAgents();
    }
    ASSERT_EQ(a.gathered.size(), 1u);
    // Exactly one DNS failure is reported, the host candidate remains, and nothing is sent.
    ASSERT_EQ(a.failures.size(), 1u);
    EXPECT_EQ(a.failures[0], Ice::FAILURE_DNS);
    const std::vector<IceCandidate> local = a.localCandidates(0);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_EQ(local[0].type, IceCandidate::ICE_CANDIDATE_TYPE_HOST);
    EXPECT_TRUE(a.ports[0]->sent.empty());
}

}  // namespace
