// Our connectivity checks and answers against libnice's STUN usage library.

#include <gtest/gtest.h>

#include <vector>

#include "protocols/ice/turn/allocation.h"
#include "protocols/ice/stun/message.h"
#include "protocols/ice/turn/transaction.h"
#include "tests/protocols/ice/kit/fake_component.h"
#include "tests/protocols/ice/kit/test_address.h"
#include "tests/protocols/ice/nice_stun_peer.h"

using namespace Ice;
using IceTestKit::FakeComponent;
using IceTestKit::makeAddress;

namespace {

// Our outgoing checks are signed with the remote password. Requests that libnice builds towards
// us, and our answers to them, use the local password.
constexpr char kRemotePassword[] = "remote-password-22char";
constexpr char kLocalPassword[] = "local-password-22chars";

class LibniceStunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // One loopback base on port 5000 with no TURN server. c.sink records every datagram the
        // transactions send.
        base = FakeComponent::makeBase("127.0.0.1", 5000, "127.0.0.1", 0, "", "");
        c.addAllocation(base);
    }
    FakeComponent c;
    LocalBase base;
};

TEST_F(LibniceStunTest, LibniceValidatesOurChecks)
{
    // Runs the check once in each role. USE-CANDIDATE is set only when we are controlling, since
    // only the controlling side nominates.
    for (bool controlling : {false, true}) {
        SCOPED_TRACE(controlling);
        ConnectivityCheckParams p{};
        int pair = 0;
        p.pair = &pair;
        p.remoteUfrag = "RUFR";
        p.localUfrag = "LUFR";
        p.remotePassword = kRemotePassword;
        p.priority = 1845501695;
        p.controlling = controlling;
        p.tieBreaker = 42;
        p.useCandidate = controlling;
        ASSERT_NE(nullptr, c.transactions.createConnectivityCheck(p, makeAddress("127.0.0.1"), 6000, base.address,
                                                                  base.port));
        EXPECT_TRUE(NiceStunPeer::validateRequest(c.sink.sent.back().bytes, kRemotePassword));
        // With the wrong key the same bytes must fail, so the first expectation really depends on
        // the integrity attribute.
        EXPECT_FALSE(NiceStunPeer::validateRequest(c.sink.sent.back().bytes, "wrong-password"));
    }
}

// One row of the answer table: the role and tie-breaker that libnice claims, our role, and whether
// a role-conflict answer is expected.
struct AnswerCase {
    const char *name;
    bool peerControlling;
    uint64_t peerTieBreaker;
    bool weControlling;
    bool roleConflict;
};

class LibniceAnswerTest : public LibniceStunTest, public ::testing::WithParamInterface<AnswerCase> {};

// Our tie-breaker is 1000.
TEST_P(LibniceAnswerTest, LibniceAcceptsOurAnswers)
{
    const AnswerCase &k = GetParam();
    NiceStunPeer::Checker nice;
    // The username puts our ufrag first, as in a check that is addressed to us.
    const std::vector<uint8_t> check = nice.buildCheck("LUFR:RUFR", kLocalPassword, k.peerControlling, k.peerTieBreaker);
    ASSERT_FALSE(check.empty());
    StunMessage request;
    ASSERT_TRUE(request.parse(check.data(), static_cast<uint32_t>(check.size())));
    // sizeof minus one drops the terminating zero, so only the password characters form the key.
    EXPECT_TRUE(request.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>(kLocalPassword),
                                               sizeof kLocalPassword - 1, STUN_INTEGRITY_RFC5389));
    BindingResponseParams p{};
    p.controlling = k.weControlling;
    p.tieBreaker = 1000;
    p.localPassword = kLocalPassword;
    BindingResponseOutcome outcome;
    const IpAddress peer = makeAddress("127.0.0.1");
    // Port 6001 is the source port of the request, and checkAnswer must later report it back from
    // our answer.
    ASSERT_NE(nullptr, c.transactions.createBindingResponse(request, peer, 6001, peer, 6001, base.address, base.port,
                                                            p, &outcome));
    const std::vector<uint8_t> &answer = c.sink.sent.back().bytes;
    // A conflict case must produce both our own outcome code and an answer that libnice reads as a
    // role conflict.
    if (k.roleConflict) {
        EXPECT_EQ(BINDING_RESPONSE_ROLE_CONFLICT, outcome);
        EXPECT_TRUE(nice.isRoleConflict(answer, kLocalPassword));
    } else {
        uint16_t port = 0;
        EXPECT_TRUE(nice.checkAnswer(answer, kLocalPassword, &port));
        EXPECT_EQ(6001, port);
    }
}

// Our tie-breaker is 1000. When both sides are controlling, the peer's 10 is below it, so a
// role-conflict answer is expected; 5000 is above it, so an ordinary success answer is expected.
// Rows where the roles differ never conflict.
INSTANTIATE_TEST_SUITE_P(Table, LibniceAnswerTest,
                         ::testing::Values(AnswerCase{"ControlledPeer", false, 5, true, false},
                                           AnswerCase{"BothControllingWeWin", true, 10, true, true},
                                           AnswerCase{"BothControllingPeerWins", true, 5000, true, false},
                                           AnswerCase{"WeAreControlled", true, 5, false, false}),
                         [](const ::testing::TestParamInfo<AnswerCase> &info) { return info.param.name; });

}  // namespace
