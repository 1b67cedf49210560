/*
 * Checks how a SipEndpoint drives media through FakeSipRoot: requesting and withdrawing streams,
 * presenting a local video source, sending mute changes to its connections, linking the active
 * endpoint to the active call when it connects, and ending the session when it is destroyed. Most
 * tests make an endpoint active with activeEndpoint, call it, then read the FakeSession and the
 * root's record vectors. Calls that change model state directly are made with root.lock held, the
 * endpoint's media calls without it, and popAll is what makes the endpoint handle its queued
 * events.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "client_core/models/local_video/source.h"
#include "tests/client_core/models/sip_endpoint/fake_root.h"

namespace {

using namespace SipFake;

// A LocalVideoSource with empty shell hooks, so a test can make one without a shell.
class TestSource : public LocalVideoSource {
public:
    TestSource(UserModelsBase *user, const LocalVideoSourceCreation &creation) : LocalVideoSource(user, creation) {}
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    void titleChanged() override {}
};

// An endpoint whose device list confirms one active GUID.
TestSipEndpoint *activeEndpoint(FakeSipRoot &root, Entry &entry)
{
    // Sets the same GUID on both sides, the entry's active list and the endpoint's device list;
    // the media session is later expected to carry guidOf(20).
    entry.active = {guidOf(20)};
    TestSipEndpoint *endpoint = root.make(&entry);
    root.lock();
    endpoint->addDeviceListGuid(guidOf(20));
    root.unlock();
    return endpoint;
}

TEST(SipEndpointMediaTest, RequestingMediaMakesOneSessionAndAsksForAtMostEightStreams)
{
    FakeSipRoot root;
    Entry inactiveEntry;
    TestSipEndpoint *inactive = root.make(&inactiveEntry);
    // An endpoint whose entry has no active GUID makes no session at all.
    inactive->requestMedia(nullptr, 0, false);
    EXPECT_TRUE(root.sessions.empty());

    Entry entry;
    TestSipEndpoint *endpoint = activeEndpoint(root, entry);
    std::vector<MediaStream *> streams;
    // Ten streams, more than MEDIA_REQUEST_STREAMS_MAX; the checks below show the first eight are
    // taken in order, the eighth being guidOf(8).
    for (uint8_t n = 1; n <= 10; ++n)
        streams.push_back(root.stream(n));
    endpoint->requestMedia(streams.data(), static_cast<uint32_t>(streams.size()), true);
    ASSERT_EQ(1u, root.sessions.size());
    FakeSession *session = root.sessions[0].get();
    EXPECT_TRUE(sameGuid(guidOf(20), session->guid));
    EXPECT_TRUE(session->flag);
    EXPECT_EQ(static_cast<ClientCore::WqControl::MediaSessionEventHandler *>(endpoint), session->handler);
    ASSERT_EQ(1u, session->selections.size());
    ASSERT_EQ(SipEndpoint::MEDIA_REQUEST_STREAMS_MAX, session->selections[0].size());
    EXPECT_TRUE(sameGuid(guidOf(8), session->selections[0][7]));
    // Requesting media advertises nothing of the endpoint's own: one call with all three kinds
    // off.
    EXPECT_EQ((std::vector<std::string>{"---"}), session->advertised);
    // Each requested stream is given its session handle; the rest none.
    EXPECT_EQ(100u, streams[0]->m_sessionHandle);
    EXPECT_EQ(107u, streams[7]->m_sessionHandle);
    EXPECT_EQ(0u, streams[8]->m_sessionHandle);
    // The state change it queues finds the session: Viewing.
    root.popAll(endpoint);
    EXPECT_EQ(SipEndpoint::STATE_VIEWING, endpoint->getState());

    // A second request only logs.
    endpoint->requestMedia(streams.data(), 1, false);
    EXPECT_EQ(1u, root.sessions.size());
    EXPECT_EQ(1u, session->selections.size());

    // The session connects; then media is withdrawn.
    session->handler->sessionConnected();
    root.popAll(endpoint);
    EXPECT_TRUE(endpoint->hasActiveMediaSession());
    endpoint->derequestMedia();
    // Withdrawing first selects an empty stream list, then destroys the session with a closing
    // offer.
    ASSERT_EQ(2u, session->selections.size());
    EXPECT_TRUE(session->selections[1].empty());
    EXPECT_TRUE(session->destroyed);
    EXPECT_TRUE(session->closingOffer);
    EXPECT_FALSE(endpoint->hasActiveMediaSession());
    root.popAll(endpoint);
    EXPECT_EQ(SipEndpoint::STATE_ACTIVE, endpoint->getState());
    endpoint->derequestMedia(); // nothing to withdraw: only logs
    // The destroyed session stays in root.sessions, so a size of one shows no new session was
    // made.
    EXPECT_EQ(1u, root.sessions.size());
}

TEST(SipEndpointMediaTest, PresentingASourceSendsVideoOnlyAndNullEndsIt)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = activeEndpoint(root, entry);
    root.lock();
    // The third field reaches setScreenShareOptions as the window, with 0 as the monitor.
    LocalVideoSourceCreation window = {LOCAL_VIDEO_SOURCE_WINDOW, "Slides", 0x4200001, 0, 0, 0, 0, 0};
    auto *slides = new TestSource(&root, window);
    root.unlock();

    endpoint->presentSource(slides);
    ASSERT_EQ(1u, root.sessions.size());
    FakeSession *session = root.sessions[0].get();
    EXPECT_EQ((std::vector<std::string>{"-v-"}), session->advertised);
    ASSERT_EQ(1u, root.screenShares.size());
    EXPECT_EQ(0x4200001u, root.screenShares[0].first);
    EXPECT_EQ(0u, root.screenShares[0].second);
    EXPECT_EQ(slides, endpoint->getPresentedSource());

    endpoint->presentSource(slides); // the same source: nothing
    EXPECT_EQ(1u, root.sessions.size());
    EXPECT_EQ(1u, session->advertised.size());

    endpoint->presentSource(nullptr);
    // Presenting null advertises nothing and ends the session.
    EXPECT_EQ((std::vector<std::string>{"-v-", "---"}), session->advertised);
    EXPECT_TRUE(session->destroyed);
    EXPECT_EQ(nullptr, endpoint->getPresentedSource());

    // An endpoint that is not active has nothing to present to.
    Entry inactiveEntry;
    TestSipEndpoint *inactive = root.make(&inactiveEntry);
    inactive->presentSource(slides);
    EXPECT_EQ(1u, root.sessions.size());
    EXPECT_EQ(nullptr, inactive->getPresentedSource());

    // The test made this source itself, so it releases and deletes it under the lock.
    root.lock();
    slides->release(&root, __FILE__, __LINE__);
    delete slides;
    root.unlock();
}

TEST(SipEndpointMediaTest, MutesGoToEveryConnectionAndContributionFollowsTheScreens)
{
    FakeSipRoot root;
    Entry entry;
    entry.screens = 2;
    TestSipEndpoint *endpoint = activeEndpoint(root, entry);
    Entry peerEntry;
    peerEntry.configured = guidOf(3);
    TestSipEndpoint *peer = root.make(&peerEntry);
    root.lock();
    WqManagementClientMessages::ConnectionParameters parameters{};
    // Two connections to one peer; each mute change sends one ConnectionConfigure per connection,
    // in the order they were added, so guidOf(60) comes first.
    endpoint->addConnection(guidOf(60), peer, parameters);
    endpoint->addConnection(guidOf(61), peer, parameters);
    root.unlock();

    endpoint->setAudioMuted(true);
    ASSERT_EQ(2u, root.configures.size());
    for (const ConnectionConfigure &configure : root.configures) {
        EXPECT_EQ(0u, configure.parameters.layout);
        EXPECT_TRUE(configure.parameters.videoMain);
        EXPECT_FALSE(configure.parameters.videoPresentation);
        EXPECT_TRUE(configure.parameters.audioMute);
        EXPECT_FALSE(configure.parameters.videoMute);
        EXPECT_FALSE(configure.parameters.alwaysCombineStreams);
    }
    EXPECT_TRUE(sameGuid(guidOf(60), root.configures[0].connectionGuid));
    endpoint->setVideoMuted(true);
    ASSERT_EQ(4u, root.configures.size());
    // The fourth configure is the second connection's after video mute, and audio mute stays set
    // with it.
    EXPECT_TRUE(root.configures[3].parameters.videoMute);
    EXPECT_TRUE(endpoint->isAudioMuted());
    EXPECT_TRUE(endpoint->isVideoMuted());

    EXPECT_TRUE(endpoint->canContribute(peer));
    WqManagementClientMessages::ConnectionParameters options{};
    options.audioMute = true;
    // With two screens both video kinds are offered, and audioMute is cleared even though the
    // caller set it.
    endpoint->getContributingOptions(&options, peer);
    EXPECT_TRUE(options.videoMain);
    EXPECT_TRUE(options.videoPresentation);
    EXPECT_FALSE(options.audioMute);
    Entry blind;
    blind.configured = guidOf(4);
    blind.screens = 0;
    TestSipEndpoint *noScreens = root.make(&blind);
    // With zero screens neither video kind is offered.
    noScreens->getContributingOptions(&options, peer);
    EXPECT_FALSE(options.videoMain);
    EXPECT_FALSE(options.videoPresentation);

    root.lock();
    // Connections are removed before the root's destructor releases the endpoints.
    endpoint->removeConnection(guidOf(60), peer);
    endpoint->removeConnection(guidOf(61), peer);
    root.unlock();
}

TEST(SipEndpointMediaTest, TheActiveEndpointLinksToTheActiveCallWhenItConnects)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = activeEndpoint(root, entry);
    Entry callEntry;
    callEntry.configured = guidOf(5);
    TestSipEndpoint *call = activeEndpoint(root, callEntry); // any server object stands for the call
    root.lock();
    root.activeEndpointModel = endpoint;
    root.call = call;
    // Queued under the lock and handled only by the popAll below.
    endpoint->queueEvent(new ServerObjectEventResourceConnectionStatus(true), __FILE__, __LINE__);
    root.unlock();
    root.popAll(endpoint);
    EXPECT_TRUE(endpoint->isConnected());
    // Both directions asked for, or waited for until both ends are ready.
    EXPECT_TRUE(root.connectionCreates > 0 || !endpoint->awaitingConnectionTo().empty());
    // Connecting asks the root for exactly one mute update.
    EXPECT_EQ(1, root.muteUpdates);
    root.lock();
    // Cleared before the two are disconnected from each other.
    root.activeEndpointModel = nullptr;
    root.call = nullptr;
    root.unlock();
    endpoint->disconnectFrom(call);
    call->disconnectFrom(endpoint);
}

TEST(SipEndpointMediaTest, DestructionEndsTheMediaSession)
{
    FakeSipRoot root;
    Entry entry;
    TestSipEndpoint *endpoint = activeEndpoint(root, entry);
    endpoint->requestMedia(nullptr, 0, false);
    ASSERT_EQ(1u, root.sessions.size());
    root.popAll(endpoint);
    root.lock();
    // Taken out of made so the root's destructor does not release this endpoint a second time.
    root.made.erase(std::find(root.made.begin(), root.made.end(), endpoint));
    endpoint->release(&root, __FILE__, __LINE__);
    delete endpoint;
    root.unlock();
    // The session object outlives the endpoint because root.sessions owns it.
    EXPECT_TRUE(root.sessions[0]->destroyed);
    EXPECT_TRUE(root.set.empty() || root.set.count(endpoint) == 0);
}

} // namespace
