// SRTCP between two sessions: protect and unprotect in both suites, the
// 80-bit tag, failure counters, re-keying rules and the oversize check.

#include <cstdarg>
#include <cstdio>

#include <gtest/gtest.h>

#include "common/logging_hub/logging_interface.h"

#include "tests/protocols/rtcp/session_fixture.h"

using namespace Rtcp;
using namespace RtcpTest;

namespace {

constexpr uint32_t LOCAL_SSRC = 0x0A0A0A0A;
constexpr uint32_t PEER_SSRC = 0x0C0C0C0C;
// The word after the compound that holds the E flag and the SRTCP index.
constexpr uint32_t SRTCP_INDEX_BYTES = 4;
// The tag length these tests expect after every protected compound, whichever suite is set.
constexpr uint32_t SRTCP_TAG_80_BYTES = 10;

// Byte i of key and salt is seed + i. Seed 1 gives 1, 2, 3... and seed 2 gives 2, 3, 4..., a key
// that differs in every byte.
SrtpCryptoParams paramsFor(SrtpCryptoParams::Suite suite, uint8_t seed = 1)
{
    SrtpCryptoParams p;
    SrtpCryptoParams::init(&p);
    p.tag = 1;
    p.suite = suite;
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        p.keySalt[i] = static_cast<uint8_t>(seed + i);
    return p;
}

class SrtcpTest : public ::testing::TestWithParam<SrtpCryptoParams::Suite> {
protected:
    // The receiver owns a send stream with PEER_SSRC and &owner, so a PLI naming PEER_SSRC is
    // dispatched with that owner. The sender needs only its SSRC.
    void SetUp() override
    {
        ManualClock::install(100000);
        peerAddress = loopback();
        // The receiver has a send stream that feedback can name.
        receiver.setSsrc(0, PEER_SSRC);
        receiver.addTxStream(&owner, 0);
        receiver.setRemoteAddress(&peerAddress, REMOTE_PORT);
        senderSession.setSsrc(0, LOCAL_SSRC);
    }
    void TearDown() override
    {
        senderSession.clear();
        receiver.clear();
        ManualClock::uninstall();
    }

    // Every delivery claims to come from the address and port set as the receiver's remote.
    void deliver(const Bytes &packet)
    {
        receiver.receive(packet.data(), static_cast<uint32_t>(packet.size()), 0, &peerAddress, REMOTE_PORT);
    }

    // Each wire and handler is declared before the session given its address, so it is built
    // first. senderSession's output collects in wire, and deliver feeds it to the receiver.
    RecordingSender wire;
    RecordingHandler senderEvents;
    Session senderSession{&wire, &senderEvents};
    RecordingSender receiverWire;
    RecordingHandler events;
    Session receiver{&receiverWire, &events};
    IpAddress peerAddress;
    int owner = 0;
};

TEST_P(SrtcpTest, ProtectedPliReachesThePeer)
{
    SrtpCryptoParams params = paramsFor(GetParam());
    senderSession.setTxSrtcpPolicy(&params);
    receiver.setRxSrtcpPolicy(&params);
    ASSERT_TRUE(senderSession.sendPli(PEER_SSRC, 0));
    ASSERT_EQ(wire.sent.size(), 1u);
    // RR 8 + SDES 24 + PLI 12, then the E flag and index and an 80-bit
    // tag in both suites.
    EXPECT_EQ(wire.sent[0].size(), 44u + SRTCP_INDEX_BYTES + SRTCP_TAG_80_BYTES);
    // Byte 44 is the first byte after the 44-byte compound. It is the top of the index word, where
    // the E flag sits.
    EXPECT_EQ(wire.sent[0][44] & 0x80, 0x80); // encrypted
    deliver(wire.sent[0]);
    EXPECT_EQ(events.names(), "pli");
    ASSERT_NE(events.first("pli"), nullptr);
    EXPECT_EQ(events.first("pli")->owner, &owner);
    // Starting at 9 shows that the getter overwrote all three counters.
    uint32_t auth = 9, replay = 9, other = 9;
    receiver.getUnprotectFailureCounts(&auth, &replay, &other);
    EXPECT_EQ(auth + replay + other, 0u);
}

TEST_P(SrtcpTest, TamperedReplayedAndPlainPacketsAreCounted)
{
    SrtpCryptoParams params = paramsFor(GetParam());
    senderSession.setTxSrtcpPolicy(&params);
    receiver.setRxSrtcpPolicy(&params);
    senderSession.sendPli(PEER_SSRC, 0);
    senderSession.sendPli(PEER_SSRC, 0);
    // Flipping a bit of byte 20 breaks the tag of the first PLI, so it counts as an authentication
    // failure. sent[1] is accepted once and counted as a replay the second time, which leaves a
    // single pli event.
    Bytes tampered = wire.sent[0];
    tampered[20] ^= 0x01;
    deliver(tampered);
    deliver(wire.sent[1]);
    deliver(wire.sent[1]); // replay
    // The plain PLI is zero-padded to 24 bytes so it is long enough to be tried, unlike the
    // 11-byte slice below.
    Bytes plain(12);
    writePli(plain.data(), 12, LOCAL_SSRC, PEER_SSRC);
    plain.resize(24, 0);
    // Plain RTCP once keyed: without the encrypted flag libsrtp cannot
    // check it, which counts as another failure.
    deliver(plain);
    uint32_t auth, replay, other;
    receiver.getUnprotectFailureCounts(&auth, &replay, &other);
    EXPECT_EQ(auth, 1u);
    EXPECT_EQ(replay, 1u);
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(events.names(), "pli");
    // Too short to unprotect: dropped without counting.
    deliver(Bytes(plain.begin(), plain.begin() + 11));
    receiver.getUnprotectFailureCounts(&auth, &replay, &other);
    // The total stays at 3 after the short packet.
    EXPECT_EQ(auth + replay + other, 3u);
}

TEST_P(SrtcpTest, WrongKeyFailsAuthentication)
{
    SrtpCryptoParams params = paramsFor(GetParam());
    SrtpCryptoParams other = paramsFor(GetParam(), 2);
    senderSession.setTxSrtcpPolicy(&params);
    // The receiver's key from seed 2 differs in every byte, so the tag check fails and nothing is
    // dispatched.
    receiver.setRxSrtcpPolicy(&other);
    senderSession.sendPli(PEER_SSRC, 0);
    deliver(wire.sent[0]);
    uint32_t auth;
    // Null pointers are passed for the counters this test does not read.
    receiver.getUnprotectFailureCounts(&auth, nullptr, nullptr);
    EXPECT_EQ(auth, 1u);
    EXPECT_EQ(events.names(), "");
}

TEST_P(SrtcpTest, UnencryptedSrtcpKeepsTheTag)
{
    SrtpCryptoParams params = paramsFor(GetParam());
    params.unencryptedSrtcp = 1;
    senderSession.setTxSrtcpPolicy(&params);
    receiver.setRxSrtcpPolicy(&params);
    // Reduced size leaves the PLI alone in the compound, so there are 12 bytes before the index
    // word and tag.
    senderSession.setReducedSize(true);
    senderSession.sendPli(PEER_SSRC, 0);
    const Bytes &p = wire.sent[0];
    ASSERT_EQ(p.size(), 12u + SRTCP_INDEX_BYTES + SRTCP_TAG_80_BYTES);
    EXPECT_EQ(p[1], 206); // readable as it is
    // With unencryptedSrtcp the E flag stays clear, yet the tag is still appended and checked on
    // receipt.
    EXPECT_EQ(p[12] & 0x80, 0);
    deliver(p);
    EXPECT_EQ(events.names(), "pli");
}

INSTANTIATE_TEST_SUITE_P(BothSuites, SrtcpTest,
                         ::testing::Values(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80,
                                           SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_32));

// generation counts key changes. Identical params leave it at 1 and a new key makes it 2. An F8
// suite leaves the context unkeyed, setting b again keys it, and nullptr unkeys it.
TEST(SrtcpPolicyTest, RekeyingRules)
{
    SrtcpContext context(SrtcpContext::SEND);
    SrtpCryptoParams a = paramsFor(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80);
    context.setPolicy(&a);
    ASSERT_TRUE(context.isKeyed());
    EXPECT_EQ(context.generation(), 1u);
    SrtpCryptoParams same = a;
    context.setPolicy(&same);
    EXPECT_EQ(context.generation(), 1u); // untouched
    SrtpCryptoParams b = paramsFor(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80, 7);
    context.setPolicy(&b);
    EXPECT_EQ(context.generation(), 2u);
    SrtpCryptoParams f8 = paramsFor(SrtpCryptoParams::SRTP_SUITE_F8_128_HMAC_SHA1_80);
    context.setPolicy(&f8);
    EXPECT_FALSE(context.isKeyed());
    context.setPolicy(&b);
    EXPECT_TRUE(context.isKeyed());
    context.setPolicy(nullptr);
    EXPECT_FALSE(context.isKeyed());
}

// An unkeyed session accepts 1601 bytes. Once an rx policy is set it refuses them but accepts
// 1600, which makes 1600 the largest length it takes.
TEST(SrtcpPolicyTest, OversizePacketIsRefusedOnceKeyed)
{
    ManualClock::install(1000);
    RecordingSender wire;
    RecordingHandler events;
    Session session(&wire, &events);
    SrtpCryptoParams a = paramsFor(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80);
    Bytes big(1601, 0x80);
    IpAddress remote = loopback();
    EXPECT_TRUE(session.receive(big.data(), 1601, 0, &remote, REMOTE_PORT));
    session.setRxSrtcpPolicy(&a);
    EXPECT_FALSE(session.receive(big.data(), 1601, 0, &remote, REMOTE_PORT));
    EXPECT_TRUE(session.receive(big.data(), 1600, 0, &remote, REMOTE_PORT));
    session.clear();
    ManualClock::uninstall();
}

} // namespace

namespace {

// Keeps each formatted line as its level, a space and the text, cut to 599 characters by
// vsnprintf. The second argument is ignored.
class RecordingLogger : public LoggingInterface {
public:
    void log(int32_t level, int32_t, const char *format, va_list args) override
    {
        char line[600];
        vsnprintf(line, sizeof line, format, args);
        lines.push_back(std::to_string(level) + " " + line);
    }
    // Substring search over every recorded line.
    bool has(const std::string &text) const
    {
        for (const std::string &l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> lines;
};

} // namespace

// Both sessions share one wire and handler, so wire.sent[0] is the PLI from a.
TEST(SrtcpLoggingTest, PacketsAndFailuresAreLoggedButNeverTheKey)
{
    ManualClock::install(1000);
    RecordingLogger logger;
    Rtcp::setLogger(&logger);
    RecordingSender wire;
    RecordingHandler events;
    {
        Session a(&wire, &events), b(&wire, &events);
        SrtpCryptoParams params = paramsFor(SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80, 0xA0);
        a.setTxSrtcpPolicy(&params);
        b.setRxSrtcpPolicy(&params);
        a.setSsrc(0, LOCAL_SSRC);
        a.setReducedSize(true);
        // setLogging(true, false) logs only what a sends. b below uses (false, true) to log only
        // what it receives.
        a.setLogging(true, false);
        a.sendPli(PEER_SSRC, 0);
        EXPECT_TRUE(logger.has("3 Sending RTCP message (length 12):"));
        // The 12 bytes of the reduced-size PLI in uppercase spaced hex: a header with payload type
        // 0xCE (206) and length 2, then LOCAL_SSRC and PEER_SSRC.
        EXPECT_TRUE(logger.has("81 CE 00 02 0A 0A 0A 0A 0C 0C 0C 0C"));

        b.setLogging(false, true);
        Bytes tampered = wire.sent[0];
        // Changing byte 4, inside the first SSRC, makes the tag check fail.
        tampered[4] ^= 1;
        b.receive(tampered.data(), static_cast<uint32_t>(tampered.size()), 0, nullptr, 0);
        EXPECT_TRUE(logger.has("3 Received RTCP message - attempting decrypt:"));
        EXPECT_TRUE(logger.has("2 RTCP unprotect authentication failure"));
        logger.lines.clear();
        // Only lines containing "unprotect" are checked for absence, so the decrypt-attempt line
        // may still be logged.
        b.setLogUnprotectFailures(false);
        b.receive(tampered.data(), static_cast<uint32_t>(tampered.size()), 0, nullptr, 0);
        EXPECT_FALSE(logger.has("unprotect"));

        // b is keyed, so the 1601 bytes are refused and the refusal is logged at level 1.
        Bytes big(1601);
        EXPECT_FALSE(b.receive(big.data(), 1601, 0, nullptr, 0));
        EXPECT_TRUE(logger.has("1 Oversize RTCP message received; can't fit in decryption buffer"));
        // The key bytes (A0 A1 A2 ...) never appear in a line.
        for (const std::string &line : logger.lines)
            EXPECT_EQ(line.find("A0 A1 A2"), std::string::npos) << line;
    }
    // The logger is global, so it is cleared before the local RecordingLogger goes out of scope.
    Rtcp::setLogger(nullptr);
    ManualClock::uninstall();
}
