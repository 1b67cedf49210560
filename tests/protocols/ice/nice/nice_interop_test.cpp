// Our agent against libnice on 127.0.0.1: ours controlled, ours
// controlling, and both controlling (the role conflict must leave exactly
// one controlling side). Each time a datagram crosses the selected pair in
// both directions.

#include <gtest/gtest.h>

#include <string>

#include "tests/protocols/ice/nice/nice_peer.h"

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
