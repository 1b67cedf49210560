// Our agent against libnice on 127.0.0.1: ours controlled, ours
// controlling, and both controlling (the role conflict must leave exactly
// one controlling side). Each time a datagram crosses the selected pair in
// both directions.

#include <gtest/gtest.h>

#include <string>

#include "tests/protocols/ice/coturn_peer.h"
#include "tests/protocols/ice/nice/peer.h"

using namespace IceNiceKit;

namespace {

constexpr uint32_t kIceTimeoutMs = 10000;
constexpr uint8_t kPayload[] = {0x80, 0x60, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2, 0x5A, 0xA5};

struct Roles {
    const char *name;
    bool ours;
    bool theirs;
};

class NiceInterop : public ::testing::TestWithParam<Roles> {};

TEST_P(NiceInterop, NominatedPairCarriesMediaBothWays)
{
    OurPeer ours(GetParam().ours);
    NicePeer theirs(GetParam().theirs);
    ASSERT_TRUE(theirs.gather());

    std::string ufrag, pwd, niceUfrag, nicePwd;
    ours.credentials(&ufrag, &pwd);
    theirs.credentials(&niceUfrag, &nicePwd);
    const std::vector<IceCandidate> niceCandidates = theirs.localCandidates();
    ASSERT_FALSE(niceCandidates.empty());
    theirs.setRemote(ufrag, pwd, ours.localCandidates());
    ours.setRemote(niceUfrag, nicePwd, niceCandidates);

    Ice::SignalledCandidates record;
    ASSERT_TRUE(ours.waitComplete(kIceTimeoutMs, &record));
    ASSERT_TRUE(theirs.waitReady(kIceTimeoutMs));
    ASSERT_EQ(record.count, 1);
    EXPECT_EQ(record.entries[0].localPort, ours.port());
    EXPECT_EQ(theirs.selectedRemotePort(), ours.port());
    // The roles on the wire: libnice's checks claim the role opposite ours
    // (its controlling-mode property keeps the configured role).
    EXPECT_EQ(ours.peerClaimedRole(), ours.isControlling() ? 0 : 1);
    if (GetParam().ours != GetParam().theirs) {
        EXPECT_EQ(ours.isControlling(), GetParam().ours);
    }

    ASSERT_TRUE(ours.sendMedia(record, kPayload, sizeof kPayload));
    EXPECT_TRUE(theirs.waitMedia(1, kIceTimeoutMs));
    ASSERT_TRUE(theirs.send(kPayload, sizeof kPayload));
    EXPECT_TRUE(ours.waitMedia(1, kIceTimeoutMs));
}

INSTANTIATE_TEST_SUITE_P(Roles, NiceInterop,
                         ::testing::Values(Roles{"OursControlled", false, true}, Roles{"OursControlling", true, false},
                                           Roles{"BothControlling", true, true}),
                         [](const ::testing::TestParamInfo<Roles> &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Ours behind a firewall that passes only the TURN server: the only path is
// our relayed candidate on coturn, towards libnice's host candidate.
TEST(NiceInteropRelay, RelayOnlyPathThroughCoturn)
{
    IceTestKit::CoturnPeer coturn;
    ASSERT_TRUE(coturn.start()) << coturn.error();
    OurPeer ours(true, coturn.serverPort());
    NicePeer theirs(false);
    ASSERT_TRUE(theirs.gather());
    ASSERT_TRUE(ours.waitGathered(kIceTimeoutMs));

    std::vector<IceCandidate> relayed;
    for (const IceCandidate &c : ours.localCandidates())
        if (c.type == IceCandidate::ICE_CANDIDATE_TYPE_RELAY)
            relayed.push_back(c);
    ASSERT_EQ(relayed.size(), 1u);

    std::string ufrag, pwd, niceUfrag, nicePwd;
    ours.credentials(&ufrag, &pwd);
    theirs.credentials(&niceUfrag, &nicePwd);
    theirs.setRemote(ufrag, pwd, relayed);
    ours.setRemote(niceUfrag, nicePwd, theirs.localCandidates());

    Ice::SignalledCandidates record;
    ASSERT_TRUE(ours.waitComplete(kIceTimeoutMs, &record));
    ASSERT_TRUE(theirs.waitReady(kIceTimeoutMs));
    const Ice::SignalledCandidate &e = record.entries[0];
    EXPECT_EQ(e.isChannel, 1);
    EXPECT_EQ(e.remotePort, coturn.serverPort());
    EXPECT_EQ(e.localCandidate.type, IceCandidate::ICE_CANDIDATE_TYPE_RELAY);
    EXPECT_EQ(theirs.selectedRemotePort(), relayed[0].port);

    ASSERT_TRUE(ours.sendMedia(record, kPayload, sizeof kPayload));
    EXPECT_TRUE(theirs.waitMedia(1, kIceTimeoutMs));
    ASSERT_TRUE(theirs.send(kPayload, sizeof kPayload));
    EXPECT_TRUE(ours.waitMedia(1, kIceTimeoutMs));
}

}  // namespace
