/*
 * Drives the TURN Allocation state machine through a FakeComponent, with the test acting as the
 * server by hand. Each step reads the last request the component sent and builds an answer from
 * those bytes with TurnAnswers, so transaction ids match. The answer goes back through receive,
 * whose result says whether it was accepted. The usual order is start, an unsigned 401 carrying
 * realm and nonce, then a signed success that moves the allocation to refresh pending and sends a
 * first Refresh at once. Tables cover error answers, refresh timing from LIFETIME and stale-nonce
 * bounds. Further cases cover forged answers, release, reservation tokens, TCP and the legacy edge
 * form.
 */
#include "protocols/ice/turn/allocation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocols/ice/turn/transaction.h"
#include "tests/protocols/ice/kit/fake_component.h"
#include "tests/protocols/ice/kit/test_address.h"
#include "tests/protocols/ice/turn_answers.h"

using namespace Ice;
using IceTestKit::FakeComponent;
using IceTestKit::makeAddress;
using IceTestKit::sameAddress;

namespace {

// The server that the base in SetUp points at. Answers from any other address or port are refused,
// as ForgedAnswersAreDropped checks.
const IpAddress kServer = makeAddress("10.0.0.9");
constexpr uint16_t kServerPort = 3478;

std::function<void(StunMessage &)> allocateSuccess(int32_t lifetime, bool relayed = true)
{
    return [lifetime, relayed](StunMessage &m) {
        if (relayed)
            m.addXorAddress(STUN_ATTR_XOR_RELAYED_ADDRESS, makeAddress("10.0.0.9"), 50000);
        m.addXorAddress(STUN_ATTR_XOR_MAPPED_ADDRESS, makeAddress("192.0.2.5"), 40000);
        if (lifetime >= 0)
            m.addUint32(STUN_ATTR_LIFETIME, static_cast<uint32_t>(lifetime));
    };
}

class AllocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        base = FakeComponent::makeBase("10.0.0.1", 5000, "10.0.0.9", kServerPort, TurnAnswers::kUser,
                                       TurnAnswers::kPassword);
    }

    // Parses the newest datagram the component sent. A parse failure is recorded as a test
    // failure, but the message is still returned.
    StunMessage lastRequest(FakeComponent &component)
    {
        StunMessage m;
        const auto &b = component.sink.sent.back().bytes;
        EXPECT_TRUE(m.parse(b.data(), static_cast<uint32_t>(b.size())));
        return m;
    }

    // The server answers the last datagram the component sent.
    bool reply(FakeComponent &component, uint32_t cls, const std::function<void(StunMessage &)> &add, bool sign,
               const IpAddress &from = kServer, uint16_t fromPort = kServerPort)
    {
        // Returns the component's receive result; false means the answer was refused. sign asks
        // TurnAnswers to add integrity, and from and fromPort let a test pose as another sender.
        const auto bytes = TurnAnswers::answer(component.sink.sent.back().bytes, cls, add, sign);
        return component.receive(bytes.data(), static_cast<uint32_t>(bytes.size()), from, fromPort);
    }

    // Brings a new allocation to refresh pending with the given LIFETIME. The Refresh sent on
    // entering that state is left unanswered, so the next reply in a test answers it.
    Allocation *allocated(int32_t lifetime)
    {
        Allocation *a = c.addAllocation(base);
        a->start();
        reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false);
        reply(c, STUN_CLASS_SUCCESS, allocateSuccess(lifetime), true);
        return a;
    }

    // Runs the clock 3 s past now so the first refresh's retransmissions are spent. It then
    // returns the next armed time minus the starting time.
    uint64_t refreshDueIn(Allocation *a)
    {
        (void)a;
        // The refresh timer is the only allocation timer armed after the
        // first refresh went out; retransmissions are armed too, so look
        // for the latest armed time.
        const uint64_t now = c.clock.nowMs();
        uint64_t latest = 0;
        c.runUntil(now + 3000);  // let the first refresh's retransmissions finish
        uint64_t due = 0;
        if (c.clock.nextDue(&due))
            latest = due;
        return latest - now;
    }

    FakeComponent c;
    LocalBase base;
};

TEST_F(AllocationTest, UnauthorizedThenSuccessBecomesReady)
{
    Allocation *a = c.addAllocation(base);
    ASSERT_TRUE(a->start());
    EXPECT_EQ(ALLOCATION_INITIAL_PENDING, a->state());
    StunMessage initial = lastRequest(c);
    // The first Allocate is unsigned and asks for an address family, because no realm or nonce is
    // known before the 401.
    EXPECT_FALSE(initial.has(STUN_ATTR_MESSAGE_INTEGRITY));
    EXPECT_TRUE(initial.has(STUN_ATTR_REQUESTED_ADDRESS_FAMILY));

    ASSERT_TRUE(reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false));
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
    StunMessage credential = lastRequest(c);
    uint8_t key[STUN_LONG_TERM_KEY_BYTES];
    TurnAnswers::longTermKey(key);
    // The retry is signed with the long-term key built from the TurnAnswers credentials in the
    // standard integrity form. It carries no remote-trust attribute here.
    EXPECT_TRUE(credential.verifyMessageIntegrity(key, sizeof key, STUN_INTEGRITY_RFC5389));
    EXPECT_FALSE(credential.has(STUN_ATTR_ZELTO_REMOTE_TRUST));

    ASSERT_TRUE(reply(c, STUN_CLASS_SUCCESS, allocateSuccess(600), true));
    EXPECT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    // A ready allocation reports gathering once and starts keepalives once.
    EXPECT_EQ(1u, c.gathered);
    EXPECT_EQ(1u, c.keepaliveStarts);
    AllocationInformation info;
    a->getInformation(&info);
    ASSERT_TRUE(info.hasRelayed);
    EXPECT_EQ(50000, info.relayedPort);
    ASSERT_TRUE(info.hasMapped);
    EXPECT_TRUE(sameAddress(makeAddress("192.0.2.5"), info.mappedAddress));
    // Entering state 5 sends a refresh at once.
    EXPECT_EQ(STUN_METHOD_REFRESH, lastRequest(c).getMethod());
}

struct SequenceCase {
    const char *name;
    std::vector<uint32_t> errorCodes;  // answers to the credential Allocate, in order
    // state is the state expected after all answers; failures lists every failure the component
    // was told of, in order.
    uint32_t state;
    std::vector<uint32_t> failures;
};

class AllocationSequenceTest : public AllocationTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(AllocationSequenceTest, CredentialAnswers)
{
    const SequenceCase &s = GetParam();
    Allocation *a = c.addAllocation(base);
    a->start();
    ASSERT_TRUE(reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false));
    int n = 0;
    for (uint32_t code : s.errorCodes) {
        // Each error answer carries a new nonce (nonce1, nonce2 and so on), so a stale-nonce retry
        // always has a fresh value to use.
        const std::string nonce = "nonce" + std::to_string(++n);
        reply(c, STUN_CLASS_ERROR, TurnAnswers::error(code, nonce.c_str()), false);
    }
    EXPECT_EQ(s.state, a->state()) << allocationStateName(a->state());
    EXPECT_EQ(s.failures, c.failures);
}

// How the table reads: a 401 to the signed Allocate ends the allocation with an unauthorized
// failure. One or two 438s are retried and four end it without a failure. 486 leaves it pending
// silently, 431 and 436 leave it pending but report a failure, and 440 ends it silently.
INSTANTIATE_TEST_SUITE_P(
    Table, AllocationSequenceTest,
    ::testing::Values(
        SequenceCase{"WrongPassword", {401}, ALLOCATION_DESTROYED, {TURN_FAILURE_UNAUTHORIZED}},
        SequenceCase{"StaleNonceRetried", {438}, ALLOCATION_CREDENTIAL_PENDING, {}},
        // Every stale nonce is retried, up to the bound.
        SequenceCase{"SecondStaleNonceRetried", {438, 438}, ALLOCATION_CREDENTIAL_PENDING, {}},
        SequenceCase{"StaleNonceBound", {438, 438, 438, 438}, ALLOCATION_DESTROYED, {}},
        SequenceCase{"QuotaReached", {486}, ALLOCATION_CREDENTIAL_PENDING, {}},
        SequenceCase{"Error431", {431}, ALLOCATION_CREDENTIAL_PENDING, {TURN_FAILURE_431}},
        SequenceCase{"Error436", {436}, ALLOCATION_CREDENTIAL_PENDING, {TURN_FAILURE_436}},
        SequenceCase{"FamilyNotSupported", {440}, ALLOCATION_DESTROYED, {}}),
    [](const ::testing::TestParamInfo<SequenceCase> &info) { return info.param.name; });

TEST_F(AllocationTest, StaleNonceRetryCarriesNewNonce)
{
    Allocation *a = c.addAllocation(base);
    a->start();
    reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false);
    reply(c, STUN_CLASS_ERROR, TurnAnswers::error(438, "fresh"), false);
    char nonce[16] = {};
    // At most 15 bytes are read into the zeroed 16-byte buffer, so the nonce stays terminated for
    // EXPECT_STREQ.
    lastRequest(c).getBytes(STUN_ATTR_NONCE, reinterpret_cast<uint8_t *>(nonce), sizeof nonce - 1);
    EXPECT_STREQ("fresh", nonce);
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
}

TEST_F(AllocationTest, SuccessWithoutRelayedAddressKeepsWaiting)
{
    Allocation *a = c.addAllocation(base);
    a->start();
    reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false);
    reply(c, STUN_CLASS_SUCCESS, allocateSuccess(600, false), true);
    // A success without a relayed address is logged once and otherwise ignored, so the allocation
    // keeps waiting for a usable credential answer.
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
    EXPECT_EQ(1u, c.logger.count("$RED$no relay address in allocate response"));
}

TEST_F(AllocationTest, ForgedAnswersAreDropped)
{
    struct Case {
        const char *name;
        bool sign;
        IpAddress from;
        uint16_t port;
    } cases[] = {
        {"unsigned success", false, kServer, kServerPort},
        {"other address", true, makeAddress("10.0.0.66"), kServerPort},
        {"other port", true, kServer, 3479},
    };
    // Each case gets its own FakeComponent so a refused answer in one case cannot affect the next.
    // reply returning false means the component refused the answer.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        FakeComponent f;
        Allocation *a = f.addAllocation(base);
        a->start();
        ASSERT_TRUE(reply(f, STUN_CLASS_ERROR, TurnAnswers::error(401), false));
        EXPECT_FALSE(reply(f, STUN_CLASS_SUCCESS, allocateSuccess(600), k.sign, k.from, k.port));
        EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
    }
    // A success signed with another key.
    FakeComponent f;
    Allocation *a = f.addAllocation(base);
    a->start();
    reply(f, STUN_CLASS_ERROR, TurnAnswers::error(401), false);
    // sign is false, so TurnAnswers adds no integrity of its own. The only MESSAGE-INTEGRITY is
    // the one built here from a key with the wrong password.
    const auto bytes = TurnAnswers::answer(f.sink.sent.back().bytes, STUN_CLASS_SUCCESS, [](StunMessage &m) {
        m.addXorAddress(STUN_ATTR_XOR_RELAYED_ADDRESS, makeAddress("10.0.0.9"), 50000);
        uint8_t key[STUN_LONG_TERM_KEY_BYTES];
        TurnAnswers::longTermKey(key, "guessed");
        m.addMessageIntegrity(key, sizeof key);
    }, false);
    EXPECT_FALSE(f.receive(bytes.data(), static_cast<uint32_t>(bytes.size()), kServer, kServerPort));
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
}

struct LifetimeCase {
    const char *name;
    int32_t lifetime;  // -1: LIFETIME absent
    // Expected delay between sending the first Refresh and the next refresh timer.
    uint64_t refreshAfterMs;
};

class AllocationLifetimeTest : public AllocationTest, public ::testing::WithParamInterface<LifetimeCase> {};

TEST_P(AllocationLifetimeTest, RefreshTimer)
{
    const LifetimeCase &k = GetParam();
    Allocation *a = allocated(k.lifetime);
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    // Delays are measured from when the first Refresh went out, not from when it was answered.
    const uint64_t refreshSent = c.sink.sent.back().timeMs;
    // Answer the first refresh so only the refresh timer stays armed.
    reply(c, STUN_CLASS_SUCCESS, [&](StunMessage &m) {
        // Answering the first Refresh leaves the refresh timer as the next armed timer. When the
        // table case has no LIFETIME, the answer sends 600, matching the default.
        m.addUint32(STUN_ATTR_LIFETIME, k.lifetime < 0 ? 600 : static_cast<uint32_t>(k.lifetime));
    }, true);
    uint64_t due = 0;
    ASSERT_TRUE(c.clock.nextDue(&due));
    EXPECT_EQ(k.refreshAfterMs, due - refreshSent);
    const size_t before = c.sink.sent.size();
    // Running the clock to exactly the due time must send one more datagram, and it must be a
    // Refresh.
    c.runUntil(due);
    ASSERT_EQ(before + 1, c.sink.sent.size());
    EXPECT_EQ(STUN_METHOD_REFRESH, lastRequest(c).getMethod());
}

// Worked values: 600 s gives 540000 ms, 60 s gives 30000 ms, and 1 s gives the 1000 ms floor. In
// the next test, a refresh answer of 120 s gives 60000 ms.
INSTANTIATE_TEST_SUITE_P(
    Table, AllocationLifetimeTest,
    ::testing::Values(LifetimeCase{"Lifetime600", 600, 540000}, LifetimeCase{"Lifetime60", 60, 30000},
                      // A one-second lifetime is still refreshed, after the 1 s floor.
                      LifetimeCase{"Lifetime1", 1, 1000},
                      // No LIFETIME: the RFC 8656 default of 600 s.
                      LifetimeCase{"LifetimeAbsent", -1, 540000}),
    [](const ::testing::TestParamInfo<LifetimeCase> &info) { return info.param.name; });

TEST_F(AllocationTest, RefreshAnswerUpdatesLifetime)
{
    Allocation *a = allocated(600);
    const uint64_t sent = c.sink.sent.back().timeMs;
    reply(c, STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 120); }, true);
    EXPECT_EQ(120u, a->lifetimeS());
    uint64_t due = 0;
    ASSERT_TRUE(c.clock.nextDue(&due));
    // The new 120 s lifetime reschedules the refresh 60000 ms after the answered Refresh was sent.
    EXPECT_EQ(60000u, due - sent);
}

TEST_F(AllocationTest, RefreshStaleNonceIsRetriedWithBound)
{
    Allocation *a = allocated(600);
    for (int i = 0; i < 5; ++i) {
        const size_t before = c.sink.sent.size();
        const std::string nonce = "r" + std::to_string(i);
        reply(c, STUN_CLASS_ERROR, TurnAnswers::error(438, nonce.c_str()), false);
        // Stale-nonce answers to a Refresh: the first three each cause one resend with the new
        // nonce, and the fourth causes none, where the loop stops. The allocation stays refresh
        // pending throughout.
        EXPECT_EQ(i < 3 ? before + 1 : before, c.sink.sent.size()) << i;
        if (i >= 3)
            break;
    }
    EXPECT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
}

TEST_F(AllocationTest, ReleaseSendsZeroLifetime)
{
    Allocation *a = allocated(600);
    // Answers the Refresh that allocated left open before releasing.
    reply(c, STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 600); }, true);
    // disconnect from refresh pending sends a request with LIFETIME 0 and waits in DESTROY_SENT.
    // Its answer moves the allocation to DESTROYED and gives the component one release check.
    ASSERT_TRUE(a->disconnect());
    EXPECT_EQ(ALLOCATION_DESTROY_SENT, a->state());
    StunMessage destroy = lastRequest(c);
    uint32_t lifetime = 99;
    ASSERT_TRUE(destroy.getUint32(STUN_ATTR_LIFETIME, &lifetime));
    EXPECT_EQ(0u, lifetime);
    reply(c, STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 0); }, true);
    EXPECT_EQ(ALLOCATION_DESTROYED, a->state());
    EXPECT_EQ(1u, c.releaseChecks);
}

TEST_F(AllocationTest, DisconnectBeforeCredentialsSendsNothing)
{
    Allocation *a = c.addAllocation(base);
    a->start();
    const size_t before = c.sink.sent.size();
    // Before the 401 is answered there are no credentials, and nothing is sent on disconnect, yet
    // the component still gets its release check.
    EXPECT_TRUE(a->disconnect());
    EXPECT_EQ(before, c.sink.sent.size());
    EXPECT_EQ(1u, c.releaseChecks);
}

TEST_F(AllocationTest, ReservationTokenGoesToSecondComponent)
{
    // A second component, id 2, is linked both ways with the fixture's component so their
    // allocations can pass the token across.
    FakeComponent second(2);
    c.other = &second;
    second.other = &c;
    for (FakeComponent *f : {&c, &second}) {
        f->settings.reservePortPair = true;
        f->settings.componentCount = 2;
    }
    // Only c asks for the port pair. The second allocation waits for c's token instead of sending.
    c.settings.isPortPairRequester = true;
    LocalBase rtcp = base;
    rtcp.port = 5001;
    Allocation *a1 = c.addAllocation(base);
    Allocation *a2 = second.addAllocation(rtcp);
    a1->start();
    a2->start();
    EXPECT_EQ(ALLOCATION_WAITING_FOR_RESERVATION_TOKEN, a2->state());
    EXPECT_TRUE(second.sink.sent.empty());
    reply(c, STUN_CLASS_ERROR, TurnAnswers::error(401), false);
    // The signed retry on the requesting side asks for an even port.
    EXPECT_TRUE(lastRequest(c).has(STUN_ATTR_EVEN_PORT));
    const uint8_t token[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    reply(c, STUN_CLASS_SUCCESS, [&](StunMessage &m) {
        allocateSuccess(600)(m);
        m.addBytes(STUN_ATTR_RESERVATION_TOKEN, token, 8);
    }, true);
    // The token in c's success releases the second allocation. It goes straight to credential
    // pending and sends one request that carries the same 8 token bytes but no address family or
    // even-port attribute.
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a2->state());
    ASSERT_EQ(1u, second.sink.sent.size());
    StunMessage request = lastRequest(second);
    uint8_t sent[8] = {};
    EXPECT_EQ(8u, request.getBytes(STUN_ATTR_RESERVATION_TOKEN, sent, 8));
    EXPECT_EQ(0, std::memcmp(token, sent, 8));
    EXPECT_FALSE(request.has(STUN_ATTR_REQUESTED_ADDRESS_FAMILY));
    EXPECT_FALSE(request.has(STUN_ATTR_EVEN_PORT));
    // The links are cleared before second goes out of scope, since c is a fixture member and
    // outlives this test body.
    c.other = nullptr;
    second.other = nullptr;
}

TEST_F(AllocationTest, RemoteTrustOnlyWhenConfigured)
{
    // The check itself: a credential Allocate built with and without the setting.
    for (bool configured : {false, true}) {
        FakeComponent f;
        f.settings.remoteTrust = configured;
        // The second argument, true, makes this allocation use TCP. The component is asked to open
        // a connection, and requests are then read from tcpSent rather than sent.
        Allocation *a = f.addAllocation(base, true);
        a->start();
        f.process();
        // Processing, firing the first due timer and processing again leads to the TCP open
        // request, which the test then reports as successful.
        f.clock.fireNext(f.clock.nowMs());
        f.process();
        ASSERT_FALSE(f.sink.tcpOpened.empty());
        a->tcpConnectionResult(f.sink.tcpOpened[0].connectionId, true);
        f.runUntil(f.clock.nowMs() + 100);
        ASSERT_FALSE(f.sink.tcpSent.empty());
        const auto reply401 = TurnAnswers::answer(f.sink.tcpSent.back().second, STUN_CLASS_ERROR,
                                                  TurnAnswers::error(401), false);
        // The 401 comes from kServer, and the signed retry that follows is the request checked
        // below.
        ASSERT_TRUE(f.receive(reply401.data(), static_cast<uint32_t>(reply401.size()), kServer, kServerPort));
        f.runUntil(f.clock.nowMs() + 100);
        StunMessage m;
        const auto &bytes = f.sink.tcpSent.back().second;
        ASSERT_TRUE(m.parse(bytes.data(), static_cast<uint32_t>(bytes.size())));
        EXPECT_TRUE(m.has(STUN_ATTR_MESSAGE_INTEGRITY));
        EXPECT_EQ(configured, m.has(STUN_ATTR_ZELTO_REMOTE_TRUST));
    }
}

TEST_F(AllocationTest, ChannelsAreReboundAfterHundredSeconds)
{
    Allocation *a = allocated(600);
    // Answers the first Refresh. The next refresh timer lies far beyond the 100 s checked here.
    reply(c, STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 600); }, true);
    Allocation::Channel *ch = a->createChannel(makeAddress("10.0.0.77"), 7000);
    ASSERT_TRUE(a->bindChannel(ch));
    StunMessage bind = lastRequest(c);
    EXPECT_EQ(STUN_METHOD_CHANNEL_BIND, bind.getMethod());
    uint32_t number = 0;
    // CHANNEL-NUMBER is read as a 32-bit word, so the channel number 0x4000 shows in its upper 16
    // bits.
    ASSERT_TRUE(bind.getUint32(STUN_ATTR_CHANNEL_NUMBER, &number));
    EXPECT_EQ(0x40000000u, number);
    ASSERT_TRUE(reply(c, STUN_CLASS_SUCCESS, nullptr, true));
    const uint64_t boundAt = c.clock.nowMs();
    EXPECT_TRUE(ch->isBound());
    EXPECT_EQ(1u, c.sink.channelsBound);
    // Counts the ChannelBind requests among every datagram sent so far, retransmissions included.
    const auto countBinds = [&] {
        size_t n = 0;
        for (const auto &d : c.sink.sent) {
            StunMessage m;
            n += m.parse(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) &&
                 m.getMethod() == STUN_METHOD_CHANNEL_BIND;
        }
        return n;
    };
    // One millisecond short of 100 s after the answer, nothing is resent. At exactly 100 s, a
    // second ChannelBind goes out and the channel is pending again.
    c.runUntil(boundAt + 99999);
    EXPECT_EQ(1u, countBinds());
    c.runUntil(boundAt + 100000);
    EXPECT_EQ(2u, countBinds());
    EXPECT_TRUE(ch->pending);
}

// Over TCP, binding needs no request: the channel is bound at once, without start and with no
// transaction.
TEST_F(AllocationTest, TcpChannelsAreBoundWithoutChannelBind)
{
    Allocation *a = c.addAllocation(base, true);
    Allocation::Channel *ch = a->createChannel(makeAddress("10.0.0.77"), 7000);
    ASSERT_TRUE(a->bindChannel(ch));
    EXPECT_TRUE(ch->isBound());
    EXPECT_TRUE(c.sink.sent.empty());
    EXPECT_EQ(0u, c.transactions.count());
}

TEST_F(AllocationTest, MicrosoftEdgeAllocateUsesLegacyForm)
{
    // With the edge flag set, the first Allocate uses the legacy form: the alternate magic cookie,
    // no attribute padding and a version attribute.
    base.microsoftEdge = 1;
    Allocation *a = c.addAllocation(base);
    a->start();
    StunMessage m = lastRequest(c);
    EXPECT_TRUE(m.hasMsMagicCookie());
    EXPECT_FALSE(m.isPaddingMode());
    EXPECT_TRUE(m.has(STUN_ATTR_MS_VERSION));
    // 401 with a quoted nonce: the key uses the nonce without quotes.
    reply(c, STUN_CLASS_ERROR, [](StunMessage &r) {
        r.addErrorCode(401);
        r.addString(STUN_ATTR_REALM, "edge");
        r.addString(STUN_ATTR_NONCE, "\"abc\"");
    }, false);
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
    StunMessage credential = lastRequest(c);
    uint8_t key[STUN_LONG_TERM_KEY_BYTES];
    // The key takes the nonce as the three bytes abc, with the quotes stripped, and the check uses
    // the legacy integrity form.
    stunLongTermKey(reinterpret_cast<const uint8_t *>("alice"), 5, reinterpret_cast<const uint8_t *>("abc"), 3,
                    reinterpret_cast<const uint8_t *>("secret"), 6, key);
    EXPECT_TRUE(credential.verifyMessageIntegrity(key, sizeof key, STUN_INTEGRITY_MICROSOFT));
}

// Edge answers are built here rather than by TurnAnswers. They use legacy mode and carry the
// alternate magic cookie as an attribute. They are signed with legacy integrity using key, unless
// signKey is given.
class MicrosoftEdgeTest : public AllocationTest {
protected:
    void SetUp() override
    {
        AllocationTest::SetUp();
        base.microsoftEdge = 1;
        stunLongTermKey(reinterpret_cast<const uint8_t *>("alice"), 5, reinterpret_cast<const uint8_t *>("abc"), 3,
                        reinterpret_cast<const uint8_t *>("secret"), 6, key);
    }

    // The edge server's answer in its own form, signed the Microsoft way.
    bool edgeReply(FakeComponent &f, uint32_t cls, const std::function<void(StunMessage &)> &add, bool sign,
                   const uint8_t *signKey = nullptr)
    {
        StunMessage r;
        const auto &request = f.sink.sent.back().bytes;
        r.parse(request.data(), static_cast<uint32_t>(request.size()));
        StunMessage m;
        // Reuses the method and transaction id of the last request so the allocation matches the
        // answer to it.
        m.begin(cls, r.getMethod(), r.getTransactionIdBytes());
        m.setLegacyMode();
        m.addUint32(STUN_ATTR_MAGIC_COOKIE, STUN_MS_MAGIC_COOKIE);
        add(m);
        if (sign)
            m.addLegacyMessageIntegrity(signKey != nullptr ? signKey : key, STUN_LONG_TERM_KEY_BYTES);
        m.finish();
        return f.receive(m.getData(), m.getSize(), kServer, kServerPort);
    }

    static void unauthorized(StunMessage &m)
    {
        m.addErrorCode(401);
        m.addString(STUN_ATTR_REALM, "edge");
        m.addString(STUN_ATTR_NONCE, "\"abc\"");
    }

    static void success(StunMessage &m)
    {
        uint8_t sequence[STUN_MS_CONNECTION_ID_BYTES] = {9, 9, 9};
        m.addAddress(STUN_ATTR_MAPPED_ADDRESS, makeAddress("10.0.0.9"), 50002);
        m.addXorAddress(STUN_ATTR_MS_XOR_MAPPED_ADDRESS, makeAddress("192.0.2.5"), 40000);
        m.addMsSequenceNumber(sequence, 1);
        m.addUint32(STUN_ATTR_LIFETIME, 600);
        m.addUint32(STUN_ATTR_BANDWIDTH, 750);
    }

    // Long-term key matching the edge answers, computed once in SetUp.
    uint8_t key[STUN_LONG_TERM_KEY_BYTES];
};

TEST_F(MicrosoftEdgeTest, AllocateRefreshAndSendRequestsCarrySequenceNumbers)
{
    Allocation *a = c.addAllocation(base);
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(edgeReply(c, STUN_CLASS_ERROR, unauthorized, false));
    // A success signed with the wrong key is dropped; the right one is taken.
    uint8_t wrong[STUN_LONG_TERM_KEY_BYTES] = {1};
    // A key of 1 followed by zeros fails the legacy integrity check, so receive returns false and
    // the state holds.
    EXPECT_FALSE(edgeReply(c, STUN_CLASS_SUCCESS, success, true, wrong));
    EXPECT_EQ(ALLOCATION_CREDENTIAL_PENDING, a->state());
    ASSERT_TRUE(edgeReply(c, STUN_CLASS_SUCCESS, success, true));
    ASSERT_EQ(ALLOCATION_REFRESH_PENDING, a->state());
    AllocationInformation info;
    a->getInformation(&info);
    EXPECT_EQ(50002, info.relayedPort);
    EXPECT_EQ(40000, info.mappedPort);

    // The refresh is an Allocate in the Microsoft form with sequence 1.
    StunMessage refresh = lastRequest(c);
    EXPECT_EQ(STUN_METHOD_ALLOCATE, refresh.getMethod());
    EXPECT_TRUE(refresh.verifyMessageIntegrity(key, sizeof key, STUN_INTEGRITY_MICROSOFT));
    uint8_t sequence[STUN_MS_SEQUENCE_NUMBER_BYTES];
    // The sequence attribute is 24 bytes long. The connection id comes first, with byte 0 being
    // the 9 from the success answer, and the sequence number is in the last byte, here 1.
    ASSERT_EQ(24u, refresh.getBytes(STUN_ATTR_MS_SEQUENCE_NUMBER, sequence, sizeof sequence));
    EXPECT_EQ(9, sequence[0]);
    EXPECT_EQ(1, sequence[23]);
    ASSERT_TRUE(edgeReply(c, STUN_CLASS_SUCCESS, [](StunMessage &m) { m.addUint32(STUN_ATTR_LIFETIME, 600); }, true));

    // A channel towards the edge is an empty Send request and counts as
    // bound at once; the next message carries sequence 2.
    Allocation::Channel *channel = a->createChannel(makeAddress("198.51.100.7"), 7000);
    // Binding towards the edge sends a Send request instead of ChannelBind and marks the channel
    // bound without waiting. The sequence number in it has moved to 2.
    ASSERT_TRUE(a->bindChannel(channel));
    EXPECT_TRUE(channel->isBound());
    StunMessage send = lastRequest(c);
    EXPECT_EQ(STUN_METHOD_REFRESH, send.getMethod());
    EXPECT_STREQ("SendData", send.methodName());
    IpAddress destination;
    uint16_t port = 0;
    ASSERT_TRUE(send.getAddress(STUN_ATTR_DESTINATION_ADDRESS, &destination, &port));
    EXPECT_EQ(7000, port);
    ASSERT_EQ(24u, send.getBytes(STUN_ATTR_MS_SEQUENCE_NUMBER, sequence, sizeof sequence));
    EXPECT_EQ(2, sequence[23]);

    // Set Active Destination: success tells the owner once.
    Transaction *t = c.transactions.createSetActiveDestination(a, makeAddress("198.51.100.7"), 7000);
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("SetActiveDest", lastRequest(c).methodName());
    // The success to the set-active-destination request is counted once by the component and marks
    // the destination as confirmed.
    ASSERT_TRUE(edgeReply(c, STUN_CLASS_SUCCESS, [](StunMessage &) {}, true));
    EXPECT_EQ(1u, c.sink.activeDestinations);
    EXPECT_TRUE(a->hasActiveDestinationConfirmed());
}

TEST_F(MicrosoftEdgeTest, LeaderFollowsAlternateServerAndTellsTheOtherComponent)
{
    FakeComponent second(2);
    c.other = &second;
    second.other = &c;
    LocalBase rtcp = base;
    rtcp.port = 5001;
    Allocation *a1 = c.addAllocation(base);
    Allocation *a2 = second.addAllocation(rtcp);
    ASSERT_TRUE(a2->start());
    EXPECT_EQ(ALLOCATION_WAITING_FOR_ALTERNATE_SERVER, a2->state());
    ASSERT_TRUE(a1->start());
    ASSERT_TRUE(edgeReply(c, STUN_CLASS_ERROR, [](StunMessage &m) {
        unauthorized(m);
        m.addAddress(STUN_ATTR_ALTERNATE_SERVER, makeAddress("10.0.0.10"), 443);
    }, false));
    // Both start again, without credentials, towards the alternate server.
    EXPECT_EQ(ALLOCATION_INITIAL_PENDING, a1->state());
    EXPECT_EQ(ALLOCATION_INITIAL_PENDING, a2->state());
    EXPECT_TRUE(sameAddress(makeAddress("10.0.0.10"), c.sink.sent.back().to));
    EXPECT_EQ(443, c.sink.sent.back().toPort);
    EXPECT_EQ(443, second.sink.sent.back().toPort);
    EXPECT_EQ(1u, c.logger.count("component %u, allocation base %#I switching to alternate TURN address %#I:%u"));
    // The links are cleared before second is destroyed, as in the reservation-token test.
    c.other = nullptr;
    second.other = nullptr;
}

}  // namespace
