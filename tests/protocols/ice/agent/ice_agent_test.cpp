// Two of our agents on the in-memory wire with the manual clock: direct
// paths, a NAT-rewritten source (peer-reflexive candidates), role conflicts,
// two components, the credential checks, and the candidate and pair rules.

#include <gtest/gtest.h>

#include <cstring>

#include "common/text_utils/wq_printf/text_buffer.h"
#include "protocols/ice/agent/agent.h"
#include "protocols/ice/agent/candidate_priority.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/agent/harness.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

// This is an absolute manual-clock time for runUntil, not a duration. The wire's clock starts at
// 1000 ms, and later waits inside a test add nowMs() instead.
constexpr uint64_t kIceLimitMs = 20000;

// Compares a reported address and port with the expected dotted text and port.
bool endpointIs(const IpAddress &a, uint16_t port, const char *text, uint16_t expectedPort)
{
    const IpAddress e = makeAddress(text);
    return port == expectedPort && ipAddressEqual(&a, &e);
}

// Done condition for runUntil: both sides have signalled completion at least once.
bool completed(const TestEndpoint &a, const TestEndpoint &b)
{
    return !a.completions.empty() && !b.completions.empty();
}

// Sends a payload along the path the record names and checks that it lands
// on the other agent's base.
void expectMediaCrosses(AgentWire &wire, TestEndpoint &from, TestEndpoint &to)
{
    // Takes the first entry of the sender's latest completion record. It sends from that entry's
    // local address and port to its remote address and port through the sender's first Port, then
    // drains the wire.
    const Ice::SignalledCandidate &e = from.completions.back().entries[0];
    const size_t before = to.media.size();
    // The first byte has its top bit set, so the test relies on packetIsStun rejecting it and the
    // wire storing it as media. The final 0xAB is the marker checked on arrival.
    static const uint8_t kPayload[] = {0x80, 0x60, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 1, 0xAB};
    from.ports[0]->send(kPayload, sizeof kPayload, e.localAddress, e.localPort, e.remoteAddress, e.remotePort);
    // Drains every queued datagram, including any the agents send in response.
    while (wire.deliverOne()) {
    }
    ASSERT_EQ(to.media.size(), before + 1);
    EXPECT_EQ(to.media.back().back(), 0xAB);
}

TEST(IceAgent, DirectPathBetweenControllingAndControlled)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true), b(&wire, "b", false);
    a.addComponent(1, "10.0.0.1", 5000);
    b.addComponent(1, "10.0.0.2", 6000);
    a.agent->activate();
    b.agent->activate();
    // Gathering for a single host base finishes inside activate, with the final flag set.
    ASSERT_EQ(a.gathered.size(), 1u);
    EXPECT_TRUE(a.gathered[0]);
    AgentWire::exchange(a, b);
    ASSERT_TRUE(wire.runUntil(kIceLimitMs, [&] { return completed(a, b); }));

    const Ice::SignalledCandidate &ea = a.completions.back().entries[0];
    const Ice::SignalledCandidate &eb = b.completions.back().entries[0];
    EXPECT_TRUE(endpointIs(ea.localAddress, ea.localPort, "10.0.0.1", 5000));
    EXPECT_TRUE(endpointIs(ea.remoteAddress, ea.remotePort, "10.0.0.2", 6000));
    EXPECT_TRUE(endpointIs(eb.localAddress, eb.localPort, "10.0.0.2", 6000));
    EXPECT_TRUE(endpointIs(eb.remoteAddress, eb.remotePort, "10.0.0.1", 5000));
    EXPECT_EQ(a.completions.back().controlling, 1);
    EXPECT_EQ(b.completions.back().controlling, 0);
    EXPECT_EQ(a.completions.back().count, 1);
    EXPECT_GT(ea.rttEstimateMs, 0u);
    expectMediaCrosses(wire, a, b);
    expectMediaCrosses(wire, b, a);

    // The dump shows the selected pair and the signalled path, never the
    // password.
    static char text[16384];
    // The static 16 KB buffer keeps the dump text off the stack.
    TextBuffer dump(text);
    a.agent->dump(dump);
    const std::string shown(text);
    EXPECT_NE(shown.find(" signalled ice complete\n"), std::string::npos);
    EXPECT_NE(shown.find("******"), std::string::npos);
    EXPECT_NE(shown.find("    ICE remote 10.0.0.2:6000"), std::string::npos);
    char ufrag[Ice::ICE_CREDENTIAL_BYTES], pwd[Ice::ICE_CREDENTIAL_BYTES];
    a.agent->getLocalCredentials(ufrag, pwd);
    // The agent's own password must appear nowhere in the dump text.
    EXPECT_EQ(shown.find(pwd), std::string::npos);

    // Keepalives keep flowing and the selection is not signalled again.
    const size_t signalled = a.completions.size();
    const uint32_t keepalives = b.ports[0]->keepalives;
    // A done condition that never holds runs the clock the full 12 s past now.
    wire.runUntil(wire.clock.nowMs() + 12000, [] { return false; });
    EXPECT_GT(b.ports[0]->keepalives, keepalives);
    EXPECT_EQ(a.completions.size(), signalled);
}

TEST(IceAgent, NatRewrittenSourceGivesPeerReflexivePath)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true), b(&wire, "b", false);
    a.addComponent(1, "10.0.0.1", 5000);
    // No NAT covers b's base, so b is reachable directly at that address.
    b.addComponent(1, "198.51.100.2", 6000);
    wire.addNat("10.0.0.1", 5000, "203.0.113.7", 40000);
    a.agent->activate();
    b.agent->activate();
    AgentWire::exchange(a, b);
    ASSERT_TRUE(wire.runUntil(kIceLimitMs, [&] { return completed(a, b); }));

    const Ice::SignalledCandidate &ea = a.completions.back().entries[0];
    const Ice::SignalledCandidate &eb = b.completions.back().entries[0];
    EXPECT_TRUE(endpointIs(ea.localAddress, ea.localPort, "10.0.0.1", 5000));
    // a learns its public mapping from b's answers. Its selected local candidate is therefore
    // peer-reflexive, while the socket address it sends from stays the private base.
    EXPECT_EQ(ea.localCandidate.type, IceCandidate::ICE_CANDIDATE_TYPE_PRFLX);
    EXPECT_TRUE(endpointIs(ea.localCandidate.address, ea.localCandidate.port, "203.0.113.7", 40000));
    EXPECT_TRUE(endpointIs(eb.remoteAddress, eb.remotePort, "203.0.113.7", 40000));
    // b learns the same mapping as a peer-reflexive remote candidate from the source address of
    // a's checks.
    EXPECT_EQ(eb.remoteCandidate.type, IceCandidate::ICE_CANDIDATE_TYPE_PRFLX);
    EXPECT_GT(wire.dropped, 0u);  // b's checks to the private address went nowhere
    expectMediaCrosses(wire, a, b);
    expectMediaCrosses(wire, b, a);
}

struct RolePairing {
    bool aControlling;
    bool bControlling;
};

class IceAgentRoles : public ::testing::TestWithParam<RolePairing> {};

// Runs once for each pairing listed below. The two same-role pairings force a role conflict that
// the agents must resolve.
TEST_P(IceAgentRoles, ExactlyOneSideEndsControlling)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", GetParam().aControlling), b(&wire, "b", GetParam().bControlling);
    a.addComponent(1, "10.0.0.1", 5000);
    b.addComponent(1, "10.0.0.2", 6000);
    a.agent->activate();
    b.agent->activate();
    AgentWire::exchange(a, b);
    ASSERT_TRUE(wire.runUntil(kIceLimitMs, [&] { return completed(a, b); }));
    EXPECT_NE(a.agent->isControlling(), b.agent->isControlling());
    // Without a conflict the roles stay; with one, the side with the larger
    // tie-breaker keeps (or takes) control.
    if (GetParam().aControlling != GetParam().bControlling)
        EXPECT_EQ(a.agent->isControlling(), GetParam().aControlling);
    else
        EXPECT_EQ(a.agent->isControlling(), a.agent->tieBreaker() >= b.agent->tieBreaker());
    expectMediaCrosses(wire, a, b);
}

// The three pairings: no conflict, both controlling, and both controlled.
INSTANTIATE_TEST_SUITE_P(Pairings, IceAgentRoles,
                         ::testing::Values(RolePairing{true, false}, RolePairing{true, true},
                                           RolePairing{false, false}));

TEST(IceAgent, TwoComponentsCompleteTogether)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true), b(&wire, "b", false);
    a.addComponent(1, "10.0.0.1", 5000);
    a.addComponent(2, "10.0.0.1", 5001);
    b.addComponent(1, "10.0.0.2", 6000);
    b.addComponent(2, "10.0.0.2", 6001);
    // Once two components exist, even a default configuration with no owner gets a null result.
    ASSERT_EQ(a.agent->createComponent(Ice::ComponentConfiguration(), nullptr), nullptr);  // at most two
    a.agent->activate();
    b.agent->activate();
    AgentWire::exchange(a, b);
    ASSERT_TRUE(wire.runUntil(kIceLimitMs, [&] { return completed(a, b); }));
    const Ice::SignalledCandidates &r = a.completions.back();
    ASSERT_EQ(r.count, 2);
    EXPECT_NE(r.entries[0].componentId, r.entries[1].componentId);
    for (uint32_t i = 0; i < 2; ++i) {
        // Entries may come in either order, so the expected remote port is chosen from each
        // entry's component id: 1 maps to 6000 and 2 maps to 6001.
        const uint16_t offset = r.entries[i].componentId == 1 ? 0 : 1;
        EXPECT_TRUE(endpointIs(r.entries[i].remoteAddress, r.entries[i].remotePort, "10.0.0.2",
                               static_cast<uint16_t>(6000 + offset)));
        EXPECT_STREQ(r.entries[i].localCandidate.foundation, "1");  // same base position: same foundation
    }
}

// Needs no component and no activation: the test reads credentials straight after construction.
TEST(IceAgent, CredentialsAreFourAndTwentyTwoCharacters)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true);
    char ufrag[Ice::ICE_CREDENTIAL_BYTES], pwd[Ice::ICE_CREDENTIAL_BYTES];
    a.agent->getLocalCredentials(ufrag, pwd);
    EXPECT_EQ(std::strlen(ufrag), 4u);
    EXPECT_EQ(std::strlen(pwd), 22u);
    // Checks every log line the agent has produced so far.
    for (const std::string &line : a.lines)
        EXPECT_EQ(line.find(pwd), std::string::npos);  // the password is never logged
}

// A check signed with the wrong password is answered 401 and creates no
// pair; one without USERNAME is answered 400.
TEST(IceAgent, UnverifiedRequestsAreRejected)
{
    AgentWire wire;
    TestEndpoint b(&wire, "b", false);
    b.addComponent(1, "10.0.0.2", 6000);
    b.agent->activate();
    // The remote ufrag set here, "peer", becomes the second half of the USERNAME built below: the
    // local ufrag, a colon, then the remote ufrag.
    b.agent->setRemoteCredentials("peer", "peerpasswordpeerpasswd");
    char ufrag[Ice::ICE_CREDENTIAL_BYTES], pwd[Ice::ICE_CREDENTIAL_BYTES];
    b.agent->getLocalCredentials(ufrag, pwd);

    struct Case {
        const char *name;
        bool withUser;
        const char *key;
        uint32_t expectedCode;
    } cases[] = {
        {"wrong password", true, "not-the-password-at-al", 401},
        {"no username", false, pwd, 400},
    };
    const IpAddress source = makeAddress("10.0.0.9");
    const IpAddress base = makeAddress("10.0.0.2");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t id[Ice::STUN_TRANSACTION_BYTES];
        ASSERT_TRUE(Ice::stunNewTransactionId(id));
        Ice::StunMessage m;
        m.reset();
        ASSERT_TRUE(m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id));
        std::string user = std::string(ufrag) + ":peer";
        if (c.withUser) {
            ASSERT_TRUE(m.addString(Ice::STUN_ATTR_USERNAME, user.c_str()));
        }
        ASSERT_TRUE(m.addUint32(Ice::STUN_ATTR_PRIORITY, 1234));
        ASSERT_TRUE(m.addEmpty(Ice::STUN_ATTR_USE_CANDIDATE));
        ASSERT_TRUE(m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(c.key),
                                          static_cast<uint32_t>(std::strlen(c.key))));
        ASSERT_TRUE(m.addFingerprint());
        m.finish();
        // The request is handed straight to the component rather than posted to the wire. Its
        // answer is then drained from the queue.
        b.ports[0]->component->dataReceived(m.getData(), m.getSize(), base, 6000, source, 7000);
        while (wire.deliverOne()) {
        }
        IceCandidate remote[32];
        // No remote candidate means no peer-reflexive candidate was learnt from the rejected
        // check.
        EXPECT_EQ(b.ports[0]->component->getRemoteCandidates(remote, 32), 0u);
        EXPECT_EQ(b.ports[0]->keepalives, 0u);  // USE-CANDIDATE was not honoured
    }
    EXPECT_EQ(wire.dropped, 2u);  // both error answers went to the unknown source
}

TEST(IceCandidatePriority, TypeAndLocalPreferences)
{
    struct Case {
        uint32_t type;
        bool vpn;
        bool reduced;
        uint32_t component;
        uint32_t expected;
    } cases[] = {
        {IceCandidate::ICE_CANDIDATE_TYPE_HOST, false, false, 1, (126u << 24) + (65535u << 8) + 255},
        {IceCandidate::ICE_CANDIDATE_TYPE_HOST, true, false, 1, (0u << 24) + (10000u << 8) + 255},
        {IceCandidate::ICE_CANDIDATE_TYPE_HOST, false, true, 2, (126u << 24) + (20000u << 8) + 254},
        {IceCandidate::ICE_CANDIDATE_TYPE_SRFLX, true, true, 1, (100u << 24) + (10000u << 8) + 255},
        {IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, false, false, 2, (110u << 24) + (65535u << 8) + 254},
        {IceCandidate::ICE_CANDIDATE_TYPE_RELAY, false, false, 1, (20u << 24) + (65535u << 8) + 255},
        {7, false, false, 1, (65535u << 8) + 255},
    };
    // Each expected value is typePref << 24, plus localPref << 8, plus (256 − component), so
    // component 1 adds 255 and component 2 adds 254. In these cases, host has type preference 126,
    // srflx 100, prflx 110, relay 20, and the unknown type 7 gets 0. The VPN flag gives local
    // preference 10000 and drops host's type preference to 0. The reduced flag gives 20000, and
    // with both flags set the VPN value 10000 wins.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(Ice::candidatePriority(c.type, c.vpn, c.reduced, c.component), c.expected);
    }
}

TEST(IceCandidatePriority, FoundationsAndPairPriority)
{
    EXPECT_EQ(Ice::foundationNumber(IceCandidate::ICE_CANDIDATE_TYPE_HOST, 0), 1u);
    EXPECT_EQ(Ice::foundationNumber(IceCandidate::ICE_CANDIDATE_TYPE_SRFLX, 0), 2u);
    EXPECT_EQ(Ice::foundationNumber(IceCandidate::ICE_CANDIDATE_TYPE_RELAY, 1), 7u);
    EXPECT_EQ(Ice::foundationNumber(IceCandidate::ICE_CANDIDATE_TYPE_PRFLX, 2), 12u);
    // G is the controlling side's priority: 2^32 min + 2 max + (G > D) + foundation.
    EXPECT_EQ(Ice::pairPriority(100, 50, true, 1), (50ull << 32) + 200 + 1 + 1);
    // Here the controlling side's priority is 50 against 100, so the comparison bit is 0. The
    // minimum 50 and twice the maximum, 200, are unchanged from the line before.
    EXPECT_EQ(Ice::pairPriority(100, 50, false, 1), (50ull << 32) + 200 + 0 + 1);
    // Equal priorities: 70 << 32, plus 2 × 70 = 140, with no comparison bit because G equals D,
    // plus foundation 3.
    EXPECT_EQ(Ice::pairPriority(70, 70, true, 3), (70ull << 32) + 140 + 3);
}

TEST(IceAgent, FailureReasonNames)
{
    // Reasons 0 and 1 share the name timeout. Reason 7 lies past the named reasons and gets an
    // empty string, not null.
    EXPECT_STREQ(Ice::failureReasonName(0), "timeout");
    EXPECT_STREQ(Ice::failureReasonName(1), "timeout");
    EXPECT_STREQ(Ice::failureReasonName(2), "unknown username");
    EXPECT_STREQ(Ice::failureReasonName(3), "HMAC verification failed");
    EXPECT_STREQ(Ice::failureReasonName(4), "unauthorized - check credentials");
    EXPECT_STREQ(Ice::failureReasonName(5), "dns failure");
    EXPECT_STREQ(Ice::failureReasonName(6), "unknown");
    EXPECT_STREQ(Ice::failureReasonName(7), "");
}

// Remote candidate updates: the same set again keeps the pairs; an entirely
// new set is a significant change that rebuilds them and signals again.
TEST(IceAgent, SignificantChangeOfRemoteCandidates)
{
    AgentWire wire;
    TestEndpoint a(&wire, "a", true), b(&wire, "b", false);
    a.addComponent(1, "10.0.0.1", 5000);
    b.addComponent(1, "10.0.0.2", 6000);
    a.agent->activate();
    b.agent->activate();
    AgentWire::exchange(a, b);
    ASSERT_TRUE(wire.runUntil(kIceLimitMs, [&] { return completed(a, b); }));
    const size_t before = a.completions.size();

    // Passing a's current remote set again must not cause a new completion within the following 2
    // s.
    std::vector<IceCandidate> same = b.localCandidates(0);
    a.ports[0]->component->configureRemoteCandidates(same.data(), static_cast<uint32_t>(same.size()));
    wire.runUntil(wire.clock.nowMs() + 2000, [] { return false; });
    EXPECT_EQ(a.completions.size(), before);

    // b moves to a new base; a learns only the new candidate.
    TestEndpoint c(&wire, "c", false);
    c.addComponent(1, "10.0.0.3", 6100);
    c.agent->activate();
    // exchange also replaces a's remote credentials with c's. b stays on the wire but is no longer
    // a's peer.
    AgentWire::exchange(a, c);
    // The limit is relative to now because the earlier runs have already moved the clock.
    ASSERT_TRUE(wire.runUntil(wire.clock.nowMs() + kIceLimitMs, [&] { return a.completions.size() > before; }));
    const Ice::SignalledCandidate &e = a.completions.back().entries[0];
    EXPECT_TRUE(endpointIs(e.remoteAddress, e.remotePort, "10.0.0.3", 6100));
}

}  // namespace
