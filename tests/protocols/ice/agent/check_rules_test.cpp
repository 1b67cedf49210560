// Check and nomination rules of one agent against a scripted peer: who may
// nominate, confirmation of a nomination that arrives while our own check is
// in flight, 487 answers, error answers that keep the check retransmitting,
// and the round trip from the echoed send count.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/ice/agent/agent.h"
#include "protocols/ice/agent/candidate_priority.h"
#include "protocols/ice/agent/component.h"
#include "protocols/ice/stun/message.h"
#include "tests/protocols/ice/agent/harness.h"
#include "tests/protocols/ice/kit/test_address.h"

using namespace IceTestKit;

namespace {

constexpr char kPeerUfrag[] = "peer";
constexpr char kPeerPwd[] = "peerpasswordpeerpasswd";
constexpr char kPeerAddress[] = "10.0.0.9";
constexpr uint16_t kPeerPort = 7000;
constexpr char kBase[] = "10.0.0.2";
constexpr uint16_t kBasePort = 6000;

class CheckRules : public ::testing::Test {
protected:
    // Builds one endpoint with one component on one base, then activates it and sets the peer
    // credentials. It installs a single host candidate for the peer and keeps our local
    // credentials so peerCheck can sign requests to us. The tests expect our first check to the
    // peer to be on the wire when start returns.
    void start(bool controlling, uint32_t peerPriority = 2130706431)
    {
        ours.reset(new TestEndpoint(&wire, "ours", controlling));
        ours->addComponent(1, kBase, kBasePort);
        ours->agent->activate();
        ours->agent->setRemoteCredentials(kPeerUfrag, kPeerPwd);
        IceCandidate peer;
        std::memset(&peer, 0, sizeof peer);
        peer.type = IceCandidate::ICE_CANDIDATE_TYPE_HOST;
        peer.address = makeAddress(kPeerAddress);
        peer.port = kPeerPort;
        peer.priority = peerPriority;
        std::snprintf(peer.foundation, sizeof peer.foundation, "1");
        // A host candidate has no related address, so it is marked invalid.
        ipAddressInvalidate(&peer.relatedAddress);
        ours->ports[0]->component->configureRemoteCandidates(&peer, 1);
        char pwd[Ice::ICE_CREDENTIAL_BYTES];
        ours->agent->getLocalCredentials(m_ufrag, pwd);
        m_pwd = pwd;
    }
    // Our latest Binding request to the peer.
    bool lastCheck(Ice::StunMessage *m, size_t *index = nullptr)
    {
        const std::vector<WireDatagram> &sent = ours->ports[0]->sent;
        // Walking backwards returns the newest match. Our answers to peer checks also go to the
        // peer port, so only the request class is accepted.
        for (size_t i = sent.size(); i-- > 0;) {
            if (sent[i].toPort != kPeerPort)
                continue;
            if (m->parse(sent[i].bytes.data(), static_cast<uint32_t>(sent[i].bytes.size())) &&
                m->getClass() == Ice::STUN_CLASS_REQUEST) {
                if (index != nullptr)
                    *index = i;
                return true;
            }
        }
        return false;
    }
    // Counts every request sent to the peer, retransmissions included.
    uint32_t checksSent()
    {
        uint32_t n = 0;
        for (const WireDatagram &d : ours->ports[0]->sent) {
            Ice::StunMessage m;
            if (d.toPort == kPeerPort && m.parse(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) &&
                m.getClass() == Ice::STUN_CLASS_REQUEST)
                ++n;
        }
        return n;
    }
    void deliver(const Ice::StunMessage &m)
    {
        // Presents the message as if it came from the peer to our base. processPendingAgents then
        // runs deferred agent work, so each effect is visible when deliver returns.
        ours->ports[0]->component->dataReceived(m.getData(), m.getSize(), makeAddress(kBase), kBasePort,
                                                makeAddress(kPeerAddress), kPeerPort);
        Ice::processPendingAgents();
    }
    // The peer's answer to one of our checks: success (signed) or an error.
    void answer(const Ice::StunMessage &request, uint32_t errorCode = 0, const char *software = nullptr,
                bool sign = true)
    {
        Ice::StunMessage m;
        m.reset();
        // Reusing the request's transaction ID is what lets the agent match this answer to its
        // check.
        m.begin(errorCode != 0 ? Ice::STUN_CLASS_ERROR : Ice::STUN_CLASS_SUCCESS, Ice::STUN_METHOD_BINDING,
                request.getTransactionIdBytes());
        if (errorCode != 0)
            m.addErrorCode(errorCode);
        else
            m.addXorAddress(Ice::STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress(kBase), kBasePort);
        if (software != nullptr)
            m.addString(Ice::STUN_ATTR_SOFTWARE, software);
        // Integrity uses the peer password without its terminator. With sign false the answer
        // carries no integrity and must be ignored.
        if (sign)
            m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(kPeerPwd), sizeof kPeerPwd - 1);
        // The fingerprint is added after integrity, as STUN requires it to be the last attribute.
        m.addFingerprint();
        m.finish();
        deliver(m);
    }
    // A check from the peer, signed with our password.
    void peerCheck(bool useCandidate, bool controlling, const char *separator = ":")
    {
        uint8_t id[Ice::STUN_TRANSACTION_BYTES];
        ASSERT_TRUE(Ice::stunNewTransactionId(id));
        Ice::StunMessage m;
        m.reset();
        m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id);
        // USERNAME is our ufrag, the separator and the peer's ufrag. Together with our password as
        // the signing key, this makes the request one addressed to us.
        const std::string user = std::string(m_ufrag) + separator + kPeerUfrag;
        m.addString(Ice::STUN_ATTR_USERNAME, user.c_str());
        m.addUint32(Ice::STUN_ATTR_PRIORITY, 1862270975);
        if (useCandidate)
            m.addEmpty(Ice::STUN_ATTR_USE_CANDIDATE);
        // The tie-breaker is a fixed 42 in every peer check.
        m.addUint64(controlling ? Ice::STUN_ATTR_ICE_CONTROLLING : Ice::STUN_ATTR_ICE_CONTROLLED, 42);
        m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(m_pwd.data()), static_cast<uint32_t>(m_pwd.size()));
        m.addFingerprint();
        m.finish();
        deliver(m);
    }

    AgentWire wire;
    std::unique_ptr<TestEndpoint> ours;
    char m_ufrag[Ice::ICE_CREDENTIAL_BYTES] = {};
    std::string m_pwd;
};

TEST_F(CheckRules, ControlledConfirmsAPeerNominationWhenItsOwnCheckSucceeds)
{
    start(false);
    Ice::StunMessage check;
    ASSERT_TRUE(lastCheck(&check));  // our check is in flight
    peerCheck(true, true);           // USE-CANDIDATE on the InProgress pair
    // The nominating peer check counts as a keepalive. Completion waits until our own check on
    // that pair succeeds, and then reports the controlled role.
    EXPECT_EQ(ours->ports[0]->keepalives, 1u);
    EXPECT_TRUE(ours->completions.empty());
    answer(check);
    ASSERT_EQ(ours->completions.size(), 1u);
    EXPECT_EQ(ours->completions[0].controlling, 0);
}

TEST_F(CheckRules, ControlledWaitsForThePeerToNominate)
{
    start(false);
    Ice::StunMessage check;
    ASSERT_TRUE(lastCheck(&check));
    answer(check);  // valid, but nobody nominated it
    EXPECT_TRUE(ours->completions.empty());
    peerCheck(true, true);  // now the Succeeded pair is nominated at once
    ASSERT_EQ(ours->completions.size(), 1u);
}

TEST_F(CheckRules, ControllingIgnoresThePeersUseCandidate)
{
    start(true);
    Ice::StunMessage check;
    ASSERT_TRUE(lastCheck(&check));
    peerCheck(true, false);
    EXPECT_EQ(ours->ports[0]->keepalives, 1u);  // still counts as a keepalive
    EXPECT_TRUE(ours->completions.empty());
    answer(check);
    ASSERT_EQ(ours->completions.size(), 1u);
    // Our own nomination follows: a check with USE-CANDIDATE.
    Ice::StunMessage nomination;
    ASSERT_TRUE(lastCheck(&nomination));
    EXPECT_TRUE(nomination.has(Ice::STUN_ATTR_USE_CANDIDATE));
    EXPECT_TRUE(nomination.has(Ice::STUN_ATTR_ICE_CONTROLLING));
}

TEST_F(CheckRules, RoleConflictAnswerFlipsTheRoleTheCheckWasSentWith)
{
    // Each role runs against a fresh endpoint; ours.reset at the end of the loop tears the old one
    // down before the next start.
    for (bool controlling : {true, false}) {
        SCOPED_TRACE(controlling);
        start(controlling);
        Ice::StunMessage check;
        ASSERT_TRUE(lastCheck(&check));
        // The role is changed before the 487 arrives. The expected result is the opposite of the
        // role the check was sent with, not a second toggle of the current role.
        ours->agent->setControlling(!controlling);  // the role changed meanwhile
        answer(check, Ice::STUN_ERROR_ROLE_CONFLICT);
        EXPECT_EQ(ours->agent->isControlling(), !controlling);
        Ice::StunMessage again;
        ASSERT_TRUE(lastCheck(&again));  // checked again at once
        // The repeated check must use a new transaction ID and carry the role it now holds.
        EXPECT_FALSE(again.matchesTransaction(check.getTransactionIdBytes()));
        EXPECT_EQ(again.has(Ice::STUN_ATTR_ICE_CONTROLLING), !controlling);
        ours.reset();
    }
}

TEST_F(CheckRules, UnsignedAndUnauthorizedAnswersChangeNothing)
{
    start(true);
    Ice::StunMessage check;
    ASSERT_TRUE(lastCheck(&check));
    // An unsigned success and an unsigned 487 are both ignored. A signed 401 does not fail the
    // check either.
    answer(check, 0, nullptr, false);  // success without integrity
    EXPECT_TRUE(ours->completions.empty());
    answer(check, Ice::STUN_ERROR_ROLE_CONFLICT, nullptr, false);  // unsigned 487
    EXPECT_TRUE(ours->agent->isControlling());
    answer(check, Ice::STUN_ERROR_UNAUTHORIZED);
    // The transaction keeps retransmitting with the same ID.
    const uint32_t before = checksSent();
    // The predicate is never true, so runUntil advances the simulated clock the full 300 ms and
    // lets retransmissions go out.
    wire.runUntil(wire.clock.nowMs() + 300, [] { return false; });
    EXPECT_GT(checksSent(), before);
    Ice::StunMessage later;
    ASSERT_TRUE(lastCheck(&later));
    // The retransmission still uses the original transaction, so answering it completes the check.
    EXPECT_TRUE(later.matchesTransaction(check.getTransactionIdBytes()));
    answer(later);
    EXPECT_EQ(ours->completions.size(), 1u);
}

TEST_F(CheckRules, EchoedSendCountGivesTheRoundTrip)
{
    start(true);
    Ice::StunMessage first;
    ASSERT_TRUE(lastCheck(&first));
    const uint64_t firstSent = wire.clock.nowMs();
    // Let the check go out three times (0, 50, 200 ms), then answer the third.
    wire.runUntil(firstSent + 200, [] { return false; });
    // The answer arrives 230 ms after the first send, and the test expects an estimate of 230
    // minus 150, that is 80 ms.
    wire.clock.setNow(firstSent + 230);
    answer(first, 0, "Wavequillon3");
    ASSERT_EQ(ours->completions.size(), 1u);
    EXPECT_EQ(ours->completions[0].entries[0].rttEstimateMs, 230u - 150u);
}

}  // namespace

TEST_F(CheckRules, UsernameNeedsTheColonAfterOurUfrag)
{
    struct Case {
        const char *separator;
        bool answered;  // success, else 401
    } cases[] = {{":", true}, {"", false}, {"x", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.separator);
        start(false);
        peerCheck(false, true, c.separator);
        Ice::StunMessage answer;
        bool found = false;
        // The first datagram to the peer that is not a request is our answer to the peer check.
        for (const WireDatagram &d : ours->ports[0]->sent) {
            if (d.toPort == kPeerPort && answer.parse(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) &&
                answer.getClass() != Ice::STUN_CLASS_REQUEST) {
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found);
        EXPECT_EQ(answer.getClass(), c.answered ? Ice::STUN_CLASS_SUCCESS : Ice::STUN_CLASS_ERROR);
        uint32_t code = 0;
        char reason[64];
        // getErrorCode returns true only when the answer carries an error code.
        EXPECT_EQ(answer.getErrorCode(&code, reason, sizeof reason), !c.answered);
        if (!c.answered) {
            EXPECT_EQ(code, static_cast<uint32_t>(Ice::STUN_ERROR_UNAUTHORIZED));
        }
        ours.reset();
    }
}

TEST_F(CheckRules, RoleSwitchRecomputesPairPriorities)
{
    // Per its comment, this priority is a server-reflexive candidate's, so the pair priority
    // differs between the two roles.
    start(true, 1694498815);  // a server-reflexive peer: the roles give different priorities
    auto *component = static_cast<Ice::ComponentImplementation *>(ours->ports[0]->component);
    ASSERT_EQ(component->pairCount(), 1u);
    const Ice::CandidatePair *pair = component->pairs().front();
    // The foundation number is looked up from the pair's local side so the expected priorities can
    // be computed independently.
    const uint32_t foundation =
        component->foundationNumberFor(pair->local.candidate.type, pair->local.baseAddress, pair->local.basePort);
    auto expected = [&](bool controlling) {
        return Ice::pairPriority(pair->local.candidate.priority, pair->remote.priority, controlling, foundation);
    };
    // Guards the test's premise: if both roles gave the same priority, nothing below could detect
    // a recomputation.
    ASSERT_NE(expected(true), expected(false));
    EXPECT_EQ(pair->priority, expected(true));
    // A 487 answer to our controlling check: we become controlled.
    Ice::StunMessage check;
    ASSERT_TRUE(lastCheck(&check));
    answer(check, Ice::STUN_ERROR_ROLE_CONFLICT);
    ASSERT_FALSE(ours->agent->isControlling());
    // The 487 both flips the role and recomputes the pair priority for the controlled role.
    EXPECT_EQ(pair->priority, expected(false));
    // And back through the owner's call.
    ours->agent->setControlling(true);
    EXPECT_EQ(pair->priority, expected(true));
}
