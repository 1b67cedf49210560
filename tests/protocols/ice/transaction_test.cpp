/*
 * Drives Transaction objects through a FakeComponent whose clock, sink and logger record every
 * datagram, give-up and log line, then checks retransmission schedules, message contents and
 * clean-up. The fixture builds a TURN base and measures send times from start. It can answer the
 * last request as the scripted server through TurnAnswers. Tests that send ICE checks first
 * register an allocation from a copy of the base with turnServerPort cleared. A parameterised
 * suite checks how Binding responses settle role conflicts by tie-breaker, and the last test
 * covers which request attributes are echoed and the variant response forms.
 */
#include "protocols/ice/turn/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocols/ice/turn/allocation.h"
#include "tests/protocols/ice/kit/fake_component.h"
#include "tests/protocols/ice/kit/test_address.h"
#include "tests/protocols/ice/turn_answers.h"

using namespace Ice;
using IceTestKit::FakeComponent;
using IceTestKit::makeAddress;

namespace {

class TransactionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = FakeComponent::makeBase("10.0.0.1", 5000, "10.0.0.9", 3478, TurnAnswers::kUser,
                                       TurnAnswers::kPassword);
        // Every offset the tests compare is relative to this fake-clock time, taken before
        // anything is sent.
        start = c.clock.nowMs();
    }

    // Send time of each recorded datagram minus start, in send order; for example, a send at
    // start+550 gives 550.
    std::vector<uint64_t> sendOffsets() const
    {
        std::vector<uint64_t> offsets;
        for (const auto &d : c.sink.sent)
            offsets.push_back(d.timeMs - start);
        return offsets;
    }

    // An allocation in state 5, as after 401 and a credential success.
    Allocation *readyAllocation()
    {
        // The first Allocate goes out without credentials. The unsigned 401 supplies realm and
        // nonce, and the signed success with a relayed address and lifetime 600 completes the
        // allocation.
        Allocation *a = c.addAllocation(base);
        a->start();
        answerLast(STUN_CLASS_ERROR, TurnAnswers::error(401), false);
        answerLast(STUN_CLASS_SUCCESS, [](StunMessage &m) {
            m.addXorAddress(STUN_ATTR_XOR_RELAYED_ADDRESS, makeAddress("10.0.0.9"), 50000);
            m.addUint32(STUN_ATTR_LIFETIME, 600);
        }, true);
        return a;
    }

    // Builds the reply to the most recently sent datagram and feeds it in as if it came from the
    // TURN server. An ASSERT failure here returns only from this helper, so the calling test goes
    // on.
    void answerLast(uint32_t cls, const std::function<void(StunMessage &)> &add, bool sign)
    {
        const auto reply = TurnAnswers::answer(c.sink.sent.back().bytes, cls, add, sign);
        ASSERT_TRUE(c.receive(reply.data(), static_cast<uint32_t>(reply.size()), makeAddress("10.0.0.9"), 3478));
    }

    // The remote password is 22 characters, the length the integrity check in
    // CheckRetransmissionsKeepIdAndCountInSoftware passes with it.
    ConnectivityCheckParams check(void *pair)
    {
        ConnectivityCheckParams p{};
        p.pair = pair;
        p.remoteUfrag = "RUFR";
        p.localUfrag = "LUFR";
        p.remotePassword = "remote-password-22char";
        p.priority = 0x6e0001ff;
        p.controlling = true;
        p.tieBreaker = 0x1122334455667788ull;
        return p;
    }

    FakeComponent c;
    LocalBase base;
    uint64_t start = 0;
};

TEST_F(TransactionTest, UnansweredCheckFollowsScheduleAndFailsItsPair)
{
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    int pair = 0;
    Transaction *t = c.transactions.createConnectivityCheck(check(&pair), makeAddress("10.0.0.2"), 6000,
                                                            plain.address, plain.port);
    ASSERT_NE(nullptr, t);
    // Each gap between sends is twice the previous one plus 50 ms: 50, 150, 350, 750 and so on up
    // to 12750 between the nine sends. A last wait of 25550 ms then ends at 25100 + 25550 = 50650.
    c.runUntil(start + 50649);
    EXPECT_EQ((std::vector<uint64_t>{0, 50, 200, 550, 1300, 2850, 6000, 12350, 25100}), sendOffsets());
    // One ms before that end the pair has already been reported through gaveUp, yet the
    // transaction has not been destroyed or logged as destroying.
    ASSERT_EQ(1u, c.gaveUp.size());
    EXPECT_EQ(&pair, c.gaveUp[0].first);
    EXPECT_EQ(0u, c.logger.countContaining("destroying"));
    EXPECT_EQ(1u, c.transactions.count());
    // At 50650 the transaction is removed; checksSent counts all nine transmissions.
    c.runUntil(start + 50650);
    EXPECT_EQ(0u, c.transactions.count());
    EXPECT_EQ(9u, c.checksSent);
}

TEST_F(TransactionTest, CheckRetransmissionsKeepIdAndCountInSoftware)
{
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    int pair = 0;
    c.transactions.createConnectivityCheck(check(&pair), makeAddress("10.0.0.2"), 6000, plain.address, plain.port);
    // By 200 ms the first send and the retransmissions at 50 and 200 have gone out.
    c.runUntil(start + 200);
    ASSERT_EQ(3u, c.sink.sent.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        StunMessage m;
        ASSERT_TRUE(m.parse(c.sink.sent[i].bytes.data(), static_cast<uint32_t>(c.sink.sent[i].bytes.size())));
        char software[32] = {};
        m.getBytes(STUN_ATTR_SOFTWARE, reinterpret_cast<uint8_t *>(software), sizeof software - 1);
        // The software value ends in the send count: 1 for the first send, then 2 and 3 for the
        // retransmissions.
        EXPECT_EQ("Wavequillon" + std::to_string(i + 1), software);
        StunMessage first;
        first.parse(c.sink.sent[0].bytes.data(), static_cast<uint32_t>(c.sink.sent[0].bytes.size()));
        // Retransmissions reuse the first message's transaction id and stay signed with the remote
        // password under the username remote:local.
        EXPECT_TRUE(m.matchesTransaction(first.getTransactionIdBytes()));
        EXPECT_TRUE(m.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>("remote-password-22char"), 22,
                                             STUN_INTEGRITY_RFC5389));
        char user[16] = {};
        m.getBytes(STUN_ATTR_USERNAME, reinterpret_cast<uint8_t *>(user), sizeof user - 1);
        EXPECT_STREQ("RUFR:LUFR", user);
        EXPECT_TRUE(m.has(STUN_ATTR_ICE_CONTROLLING));
    }
}

TEST_F(TransactionTest, UnansweredTurnRequestGivesUpAndDestroysAllocation)
{
    Allocation *a = c.addAllocation(base);
    ASSERT_TRUE(a->start());
    EXPECT_EQ(ALLOCATION_INITIAL_PENDING, a->state());
    // The gaps grow the same way (twice the previous plus 50) up to 1550 ms, then stay at 1550:
    // 2850, 4400, 5950, 7500. The final wait ends at 9050.
    c.runUntil(start + 9049);
    EXPECT_EQ((std::vector<uint64_t>{0, 50, 200, 550, 1300, 2850, 4400, 5950, 7500}), sendOffsets());
    // By 9049 the allocation has already failed with a timeout, been reported gathered once and
    // been logged, while the transaction itself lives until 9050.
    EXPECT_EQ(ALLOCATION_DESTROYED, a->state());
    EXPECT_EQ((std::vector<uint32_t>{TURN_FAILURE_TIMEOUT}), c.failures);
    EXPECT_EQ(1u, c.gathered);
    EXPECT_EQ(1u, c.logger.count("destroying %s %s transaction after 10 retransmits"));
    EXPECT_EQ(1u, c.transactions.count());
    c.runUntil(start + 9050);
    EXPECT_EQ(0u, c.transactions.count());
}

TEST_F(TransactionTest, UnansweredRefreshGoesOutFiveTimes)
{
    Allocation *a = readyAllocation();
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    // The refresh sent on entering state 5 is the last datagram.
    const size_t before = c.sink.sent.size() - 1;
    // Offsets in this test count from the refresh itself, not from the fixture's start.
    start = c.sink.sent.back().timeMs;
    c.runUntil(start + 2849);
    std::vector<uint64_t> offsets;
    for (size_t i = before; i < c.sink.sent.size(); ++i)
        offsets.push_back(c.sink.sent[i].timeMs - start);
    // The refresh goes out five times with the same growing gaps. Its last 1550 ms wait ends at
    // 2850, when the transaction is removed, and unlike the Allocate no failure is reported.
    EXPECT_EQ((std::vector<uint64_t>{0, 50, 200, 550, 1300}), offsets);
    EXPECT_EQ(1u, c.transactions.count());
    c.runUntil(start + 2850);
    EXPECT_EQ(0u, c.transactions.count());
    EXPECT_TRUE(c.failures.empty());
}

TEST_F(TransactionTest, TcpRequestGoesOutOnceAfterFirstExpiry)
{
    // The second argument makes this allocation reach the server over TCP; start alone opens no
    // connection.
    Allocation *a = c.addAllocation(base, true);
    ASSERT_TRUE(a->start());
    EXPECT_TRUE(c.sink.tcpOpened.empty());
    c.process();
    // First expiry: the connection to the TURN server is requested.
    c.clock.fireNext(start);
    c.process();
    ASSERT_EQ(1u, c.sink.tcpOpened.size());
    EXPECT_EQ(1, c.sink.tcpOpened[0].toTurnServer);
    // Reporting the connection as up lets the waiting Allocate go out on it.
    a->tcpConnectionResult(c.sink.tcpOpened[0].connectionId, true);
    // Five seconds of fake time pass, yet exactly one TCP send takes place. Over TCP the request
    // is not retransmitted, and nothing goes out as UDP.
    c.runUntil(start + 5000);
    ASSERT_EQ(1u, c.sink.tcpSent.size());
    StunMessage m;
    ASSERT_TRUE(m.parse(c.sink.tcpSent[0].second.data(), static_cast<uint32_t>(c.sink.tcpSent[0].second.size())));
    uint32_t transport = 0;
    ASSERT_TRUE(m.getUint32(STUN_ATTR_REQUESTED_TRANSPORT, &transport));
    // The Allocate asks the server for TCP as the requested transport.
    EXPECT_EQ(STUN_TRANSPORT_TCP, transport);
    EXPECT_TRUE(c.sink.sent.empty());
}

TEST_F(TransactionTest, CheckThroughPendingChannelWaitsForBinding)
{
    Allocation *a = readyAllocation();
    Allocation::Channel *channel = a->createChannel(makeAddress("10.0.0.77"), 7000);
    ASSERT_NE(nullptr, channel);
    // bindChannel sends a ChannelBind, kept here to answer later; until then the channel is
    // pending.
    ASSERT_TRUE(a->bindChannel(channel));
    const auto bindRequest = c.sink.sent.back().bytes;
    const size_t before = c.sink.sent.size();
    int pair = 0;
    ConnectivityCheckParams p = check(&pair);
    // Setting channel routes the check through the allocation's channel, addressed to the TURN
    // server.
    p.channel = channel->number;
    c.transactions.createConnectivityCheck(p, a->turnServer(), a->turnServerPort(), base.address, base.port);
    c.runUntil(c.clock.nowMs() + 40);
    // Only ChannelBind retransmissions may have gone out, no check.
    for (size_t i = before; i < c.sink.sent.size(); ++i)
        EXPECT_NE(0x40, c.sink.sent[i].bytes[0]);
    const auto reply = TurnAnswers::answer(bindRequest, STUN_CLASS_SUCCESS, nullptr, true);
    ASSERT_TRUE(c.receive(reply.data(), static_cast<uint32_t>(reply.size()), makeAddress("10.0.0.9"), 3478));
    // The success reply binds the channel, which releases the waiting check.
    EXPECT_EQ(1u, c.sink.channelsBound);
    c.runUntil(c.clock.nowMs() + 100);
    ASSERT_GT(c.sink.sent.size(), before);
    const auto &framed = c.sink.sent.back().bytes;
    // At least the 4-byte channel header plus a 20-byte STUN header.
    ASSERT_GE(framed.size(), 24u);
    // The header holds the channel number big-endian, then the length of what follows; for
    // example, a 104-byte frame carries length 100.
    EXPECT_EQ(channel->number, (framed[0] << 8) | framed[1]);
    EXPECT_EQ(framed.size() - 4, static_cast<size_t>((framed[2] << 8) | framed[3]));
}

TEST_F(TransactionTest, KeepaliveIndicationIsFinishedAfterSending)
{
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    // An indication expects no answer, so it counts as finished as soon as it is sent, and the
    // next processing removes it.
    Transaction *t = c.transactions.createBindingIndicationKeepalive(makeAddress("10.0.0.2"), 6000, 0);
    ASSERT_NE(nullptr, t);
    t->setBase(plain.address, plain.port);
    ASSERT_TRUE(t->sendData());
    EXPECT_TRUE(t->isFinished());
    c.runUntil(c.clock.nowMs() + 100);
    EXPECT_EQ(0u, c.transactions.count());
    ASSERT_EQ(1u, c.sink.sent.size());
    StunMessage m;
    ASSERT_TRUE(m.parse(c.sink.sent[0].bytes.data(), static_cast<uint32_t>(c.sink.sent[0].bytes.size())));
    EXPECT_EQ(STUN_CLASS_INDICATION, m.getClass());
    EXPECT_TRUE(m.has(STUN_ATTR_FINGERPRINT));
}

TEST_F(TransactionTest, RecentRingRemembersTenDestroyedIds)
{
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    std::vector<std::vector<uint8_t>> ids;
    // Eleven keepalives are created and destroyed one after another; each id is copied as 16 bytes
    // before the destroy.
    for (int i = 0; i < 11; ++i) {
        Transaction *t = c.transactions.createBindingIndicationKeepalive(makeAddress("10.0.0.2"), 6000, 0);
        ASSERT_NE(nullptr, t);
        const uint8_t *id = t->message().getTransactionIdBytes();
        ids.emplace_back(id, id + 16);
        c.transactions.destroy(t);
    }
    // The ring keeps the last ten ids, so the eleventh destroy pushed out the first.
    EXPECT_FALSE(c.transactions.isRecentTransaction(ids[0].data()));
    for (int i = 1; i < 11; ++i)
        EXPECT_TRUE(c.transactions.isRecentTransaction(ids[i].data()));
    // 32 hex digits for the 16 id bytes, plus the terminating NUL.
    char hex[33];
    Transaction *t = c.transactions.createBindingIndicationKeepalive(makeAddress("10.0.0.2"), 6000, 0);
    t->hexTransactionId(hex);
    EXPECT_EQ(32u, std::string(hex).size());
    // The 16 bytes begin with a fixed prefix, so the first eight hex digits do not vary between
    // transactions.
    EXPECT_EQ("2112a442", std::string(hex).substr(0, 8));
}

// One row of the role table: our role, which role attribute the peer sent with which tie-breaker,
// the outcome expected and our role afterwards.
struct RoleCase {
    const char *name;
    bool controlling;
    uint16_t roleAttribute;
    uint64_t peerTieBreaker;
    BindingResponseOutcome outcome;
    bool controllingAfter;
};

class BindingResponseRoleTest : public TransactionTest, public ::testing::WithParamInterface<RoleCase> {};

// Our tie-breaker is 1000 in every case.
TEST_P(BindingResponseRoleTest, ResolvesConflictsByTieBreaker)
{
    const RoleCase &k = GetParam();
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    uint8_t id[16];
    stunNewTransactionId(id);
    StunMessage request;
    request.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id);
    request.addString(STUN_ATTR_USERNAME, "LUFR:RUFR");
    // The peer's role attribute carries its tie-breaker as a 64-bit value.
    request.addUint64(k.roleAttribute, k.peerTieBreaker);
    request.addString(STUN_ATTR_SOFTWARE, "Wavequillon3");
    request.finish();
    StunMessage parsed;
    ASSERT_TRUE(parsed.parse(request.getData(), request.getSize()));
    BindingResponseParams p{};
    p.controlling = k.controlling;
    p.tieBreaker = 1000;
    p.localPassword = "local-password";
    BindingResponseOutcome outcome;
    const IpAddress peer = makeAddress("10.0.0.2");
    // p is updated by the call, so a switched role shows up in p.controlling afterwards.
    Transaction *t = c.transactions.createBindingResponse(parsed, peer, 6000, peer, 6000, plain.address, plain.port,
                                                          p, &outcome);
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(k.outcome, outcome);
    EXPECT_EQ(k.controllingAfter, p.controlling);
    EXPECT_TRUE(t->isFinished());
    ASSERT_EQ(1u, c.sink.sent.size());
    StunMessage answer;
    ASSERT_TRUE(answer.parse(c.sink.sent[0].bytes.data(), static_cast<uint32_t>(c.sink.sent[0].bytes.size())));
    EXPECT_TRUE(answer.matchesTransaction(id));
    EXPECT_TRUE(answer.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>("local-password"), 14,
                                              STUN_INTEGRITY_RFC5389));
    EXPECT_TRUE(answer.has(STUN_ATTR_FINGERPRINT));
    // A conflict is answered with error 487 and our role is kept. Otherwise a success carries the
    // peer's mapped address with port 6000 and echoes the software value.
    if (outcome == BINDING_RESPONSE_ROLE_CONFLICT) {
        EXPECT_EQ(STUN_CLASS_ERROR, answer.getClass());
        uint32_t code = 0;
        ASSERT_TRUE(answer.getErrorCode(&code, nullptr, 0));
        EXPECT_EQ(487u, code);
    } else {
        EXPECT_EQ(STUN_CLASS_SUCCESS, answer.getClass());
        IpAddress mapped;
        uint16_t port = 0;
        ASSERT_TRUE(answer.getXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, &mapped, &port));
        EXPECT_EQ(6000, port);
        char software[16] = {};
        answer.getBytes(STUN_ATTR_SOFTWARE, reinterpret_cast<uint8_t *>(software), sizeof software - 1);
        EXPECT_STREQ("Wavequillon3", software);
    }
}

// When both sides are controlling, our 1000 yields to 2000, but against 10 or an equal 1000 we
// keep the role and answer 487. Differing roles raise no conflict, and when both are controlled we
// answer success and keep our role. The row name becomes the test name.
INSTANTIATE_TEST_SUITE_P(
    Table, BindingResponseRoleTest,
    ::testing::Values(
        RoleCase{"PeerLargerSwitchesToControlled", true, STUN_ATTR_ICE_CONTROLLING, 2000,
                 BINDING_RESPONSE_SWITCHED_ROLE, false},
        RoleCase{"PeerSmallerGets487", true, STUN_ATTR_ICE_CONTROLLING, 10, BINDING_RESPONSE_ROLE_CONFLICT, true},
        RoleCase{"EqualGets487", true, STUN_ATTR_ICE_CONTROLLING, 1000, BINDING_RESPONSE_ROLE_CONFLICT, true},
        RoleCase{"NoConflict", true, STUN_ATTR_ICE_CONTROLLED, 2000, BINDING_RESPONSE_SUCCESS, true},
        RoleCase{"ControlledLeavesConflictToPeer", false, STUN_ATTR_ICE_CONTROLLED, 2000, BINDING_RESPONSE_SUCCESS,
                 false}),
    [](const ::testing::TestParamInfo<RoleCase> &info) { return info.param.name; });

TEST_F(TransactionTest, BindingResponseEchoRulesAndForms)
{
    LocalBase plain = base;
    plain.turnServerPort = 0;
    c.addAllocation(plain);
    const IpAddress peer = makeAddress("10.0.0.2");
    // Answers one Binding request built by add and parses the first datagram sent for it into
    // answer. It returns false when the parse fails or createBindingResponse refuses.
    const auto answerTo = [&](const std::function<void(StunMessage &)> &add, BindingResponseParams p,
                              StunMessage *answer) {
        uint8_t id[16];
        stunNewTransactionId(id);
        StunMessage request;
        request.begin(STUN_CLASS_REQUEST, STUN_METHOD_BINDING, id);
        add(request);
        request.finish();
        StunMessage parsed;
        if (!parsed.parse(request.getData(), request.getSize()))
            return false;
        BindingResponseOutcome outcome;
        const size_t before = c.sink.sent.size();
        if (c.transactions.createBindingResponse(parsed, peer, 6000, peer, 6000, plain.address, plain.port, p,
                                                 &outcome) == nullptr)
            return false;
        const auto &bytes = c.sink.sent.at(before).bytes;
        // Copies the reply into storage that outlives the lambda, so answer is backed by valid
        // bytes after answerTo returns.
        static std::vector<uint8_t> keep;
        keep = bytes;
        return answer->parse(keep.data(), static_cast<uint32_t>(keep.size()));
    };
    BindingResponseParams p{};
    p.localPassword = "pw";
    StunMessage a;
    // Exactly the name, without a send count, is not echoed.
    ASSERT_TRUE(answerTo([](StunMessage &m) { m.addString(STUN_ATTR_SOFTWARE, "Wavequillon"); }, p, &a));
    EXPECT_FALSE(a.has(STUN_ATTR_SOFTWARE));
    // A software value that is not our own name plus count is not echoed either.
    ASSERT_TRUE(answerTo([](StunMessage &m) { m.addString(STUN_ATTR_SOFTWARE, "Other1234567"); }, p, &a));
    EXPECT_FALSE(a.has(STUN_ATTR_SOFTWARE));
    // google-ice: plain MAPPED-ADDRESS, USERNAME copied, keepalive reported.
    BindingResponseParams google = p;
    google.googleFormat = true;
    ASSERT_TRUE(answerTo([](StunMessage &m) { m.addString(STUN_ATTR_USERNAME, "abcdefgh"); }, google, &a));
    EXPECT_TRUE(a.has(STUN_ATTR_MAPPED_ADDRESS));
    EXPECT_TRUE(a.has(STUN_ATTR_USERNAME));
    EXPECT_EQ(1u, c.sink.keepalives);
    // Microsoft peer: padded USERNAME, IMPLEMENTATION-VERSION at most 2,
    // Microsoft integrity.
    ASSERT_TRUE(answerTo([](StunMessage &m) {
        m.addString(STUN_ATTR_USERNAME, "abcde");
        m.addUint32(STUN_ATTR_IMPLEMENTATION_VERSION, 3);
    }, p, &a));
    uint32_t version = 0;
    ASSERT_TRUE(a.getUint32(STUN_ATTR_IMPLEMENTATION_VERSION, &version));
    EXPECT_EQ(2u, version);
    EXPECT_TRUE(a.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>("pw"), 2, STUN_INTEGRITY_MICROSOFT));
    // Without the local credentials there is no answer.
    BindingResponseParams none{};
    EXPECT_FALSE(answerTo([](StunMessage &) {}, none, &a));
}

}  // namespace
