/*
 * Tests a call's media session and its contribution to an endpoint through the CallTest fixture.
 * Media commands the call issues are logged as strings in root.media, published media in
 * root.published and client notes in root.notes, so each step is checked by comparing those logs.
 * inCall() makes the call the root's active call and brings it into the in-call state before any
 * media is used; changing root.activeCall and calling queueState then moves the call out of that
 * state and back in. Endpoint is a minimal server object of the endpoint type used as the
 * contribution target.
 */
#include <gtest/gtest.h>

#include "tests/client_core/models/call/call_fixture.h"

using namespace CallFake;

namespace {

using E = ServerObjectEvent;

// An endpoint a call can send its video to.
class Endpoint : public ServerObject {
public:
    // Every hook is inert; it reports OBJECT_TYPE_ENDPOINT, allows its session to be retried and
    // accepts no contribution itself.
    explicit Endpoint(ServerObjectRootInterface *root) : ServerObject(root) {}
    const std::string &getModelName() const override
    {
        static const std::string name = "Endpoint";
        return name;
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    void getDisplayName(char *buffer, unsigned length) override { wq_string_copy(buffer, length, "Room"); }
    bool okToRetryMediaSession() override { return true; }
    bool canContribute(ServerObject *) override { return false; }
    bool unknownEvent(ServerObjectEvent *) override { return false; }
    void getContributingOptions(WqManagementClientMessages::ConnectionParameters *, ServerObject *) override {}
    uint32_t getObjectType() override { return OBJECT_TYPE_ENDPOINT; }
    void sessionConnected() override {}
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &) override {}
    bool serverRequestedStreams(bool, bool, bool, int, int) override { return false; }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &, bool,
                                           bool) override
    {
    }
    void sessionFailed(int) override {}
    void mediaFailed(int) override {}
};

class MediaTest : public CallTest {
protected:
    // The active call, in the in-call state.
    TestCall *inCall()
    {
        // Device GUID 100 is the one that session creation names, and the media log is cleared so
        // each test sees only its own commands.
        DeviceEntry entry;
        entry.guid = guidOf(100);
        entry.instance = guidOf(101);
        TestCall *call = makeInvited(entry);
        root.activeCall = call;
        // With root.activeCall set to this call, queueState moves it into the in-call state.
        queueState(call);
        pop(call);
        EXPECT_EQ(CALL_STATE_IN_CALL, call->getState());
        root.media.clear();
        return call;
    }
};

TEST_F(MediaTest, ParticipationPublishesOnceTheSessionConnects)
{
    TestCall *call = inCall();
    bool created = false;
    // The first participation creates the session, advertises audio and video, logs select 0 and
    // type 0, but publishes nothing yet.
    EXPECT_TRUE(call->participateWithMedia(true, true, nullptr, &created, false));
    EXPECT_TRUE(created);
    EXPECT_EQ((std::vector<std::string>{"create " + guidText(guidOf(100)), "advertise audio video", "select 0",
                                        "type 0"}),
              root.media);
    EXPECT_TRUE(root.published.empty()) << "nothing before the session connects";

    // Connecting publishes the local participant with audio and video.
    call->sessionConnected();
    EXPECT_EQ(std::vector<Popped>{event(E::EVENT_TYPE_SESSION_CONNECTED)}, pop(call));
    EXPECT_TRUE(call->hasActiveMediaSession());
    EXPECT_EQ(std::vector<std::string>{"add me@example.net/desk audio video layout 0"}, root.published);

    root.media.clear();
    // With true as the last argument on an existing session, type 1 is sent and nothing is
    // created; the media are unchanged, so nothing new is published.
    EXPECT_TRUE(call->participateWithMedia(true, true, nullptr, &created, true));
    EXPECT_FALSE(created);
    EXPECT_EQ((std::vector<std::string>{"advertise audio video", "select 0", "type 1"}), root.media);
    EXPECT_EQ(1u, root.published.size()) << "the same media publish nothing new";
    // With the first flag false, the published item1 is updated to audio only.
    call->participateWithMedia(false, true, nullptr, nullptr, false);
    EXPECT_EQ("update item1 audio", root.published.back());

    call->sendDtmf("5");
    EXPECT_EQ("dtmf 5", root.media.back());
    root.media.clear();
    // Leaving sends an empty advertisement, destroys the session and removes the published item.
    call->leave(true);
    EXPECT_EQ((std::vector<std::string>{"advertise", "select 0", "destroy closing"}), root.media);
    EXPECT_EQ("remove item1", root.published.back());
    EXPECT_FALSE(call->hasActiveMediaSession());
}

TEST_F(MediaTest, RacesOfTheShellAreRefused)
{
    TestCall *call = inCall();
    // A call that is not the root's active call is refused.
    root.activeCall = nullptr;
    EXPECT_FALSE(call->participateWithMedia(true, true, nullptr, nullptr, false));
    root.activeCall = call;
    queueState(call);
    pop(call); // 5 again
    // An outgoing call still being created is refused too; neither attempt issues a media command.
    TestCall *invited = makeOutgoing("Other");
    EXPECT_FALSE(invited->participateWithMedia(true, true, nullptr, nullptr, false));
    EXPECT_TRUE(root.media.empty());
}

TEST_F(MediaTest, HoldKeepsTheSessionWhenTheCallLeavesTheCallState)
{
    TestCall *call = inCall();
    call->participateWithMedia(true, true, nullptr, nullptr, false);
    call->sessionConnected();
    pop(call);
    root.media.clear();
    // Stopping media puts the call on hold: an empty advertisement, a note of the active state
    // with no media, and the published media left as they were.
    call->stopMedia();
    EXPECT_TRUE(call->isMaintainingOnHold());
    EXPECT_EQ((std::vector<std::string>{"advertise", "select 0"}), root.media);
    EXPECT_EQ("client state active none", root.notes.back());
    EXPECT_EQ(1u, root.published.size()) << "on hold the published media stay as they were";
    // Leaving the active call raises a state change, yet the held session survives.
    root.activeCall = nullptr;
    queueState(call);
    EXPECT_EQ(std::vector<Popped>{state(CALL_STATE_INVITED, CALL_STATE_IN_CALL)}, pop(call));
    EXPECT_TRUE(call->hasActiveMediaSession()) << "kept on hold";

    // Without hold the session goes with the call state.
    root.activeCall = call;
    queueState(call);
    pop(call);
    // Participating with the second flag false ends the hold, so leaving the call state now
    // destroys the session.
    EXPECT_TRUE(call->participateWithMedia(true, false, nullptr, nullptr, false));
    EXPECT_FALSE(call->isMaintainingOnHold());
    root.media.clear();
    root.activeCall = nullptr;
    queueState(call);
    pop(call);
    EXPECT_EQ((std::vector<std::string>{"advertise", "select 0", "destroy closing"}), root.media);
    EXPECT_FALSE(call->hasActiveMediaSession());
}

TEST_F(MediaTest, AFailedSessionStaysUntilItMayBeRetried)
{
    TestCall *call = inCall();
    call->participateWithMedia(true, true, nullptr, nullptr, false);
    call->sessionConnected();
    pop(call);
    // A session failure removes the published item at once.
    call->sessionFailed(Xmpp::STANZA_ERROR_NO_RESPONSE);
    pop(call);
    EXPECT_EQ("remove item1", root.published.back());
    root.media.clear();
    // Leaving does not destroy the failed session; okToRetryMediaSession answers true and only
    // then destroys it.
    call->leave(true);
    EXPECT_EQ((std::vector<std::string>{"advertise", "select 0"}), root.media) << "a failed session is not destroyed";
    EXPECT_TRUE(call->okToRetryMediaSession());
    EXPECT_EQ("destroy closing", root.media.back());

    // An unexpected-request failure restarts the session instead.
    call->participateWithMedia(true, true, nullptr, nullptr, false);
    // create sits fourth from the end, followed by advertise, select and type.
    EXPECT_EQ("create " + guidText(guidOf(100)), root.media.at(root.media.size() - 4));
    // This failure restarts the session rather than waiting for a retry.
    call->sessionFailed(Xmpp::STANZA_ERROR_UNEXPECTED_REQUEST);
    pop(call);
    EXPECT_EQ("restart", root.media.back());
    // A media failure whose low byte is 0 keeps the session connected.
    call->sessionConnected();
    pop(call);
    call->mediaFailed(0x100);
    pop(call);
    EXPECT_TRUE(call->hasActiveMediaSession());
    // A nonzero low byte ends the session.
    call->mediaFailed(1);
    pop(call);
    EXPECT_FALSE(call->hasActiveMediaSession());
    // Destroys the failed session so the test ends with none open.
    call->okToRetryMediaSession();
}

TEST_F(MediaTest, PresentingASourceRenewsThePresentationStream)
{
    TestCall *call = inCall();
    // Any non-null pointer serves as a source here, since the test never reads through it.
    auto *source = reinterpret_cast<LocalVideoSource *>(0x1000);
    call->presentSource(source);
    EXPECT_TRUE(root.media.empty()) << "no session yet: only remembered";
    // Presenting is cleared before a session with the first flag false starts, so presenting again
    // below counts as a change.
    call->presentSource(nullptr);
    call->participateWithMedia(false, true, nullptr, nullptr, false);
    root.media.clear();
    // With a session, a new source renews the presentation stream and adds presentation to the
    // advertisement.
    call->presentSource(source);
    EXPECT_EQ((std::vector<std::string>{"share options", "renew", "advertise audio presentation"}), root.media);
    root.media.clear();
    call->presentSource(source);
    EXPECT_TRUE(root.media.empty()) << "the same source does nothing";

    // The server asks for the extended video, then stops asking.
    EXPECT_TRUE(call->serverRequestedStreams(true, true, true, 0, 0));
    EXPECT_TRUE(call->isPresentationRequested());
    // With the third flag false the request ends: the presented source is cleared, and the notes
    // record it presented then none.
    EXPECT_TRUE(call->serverRequestedStreams(true, true, false, 0, 0));
    EXPECT_EQ(nullptr, call->getPresentedSource());
    EXPECT_EQ((std::vector<std::string>{"presented source", "presented none"}), root.notes);
    // Ending media also clears the presentation request.
    call->endMedia();
    EXPECT_FALSE(call->isPresentationRequested());
}

TEST_F(MediaTest, ContributionGoesOnlyToEndpoints)
{
    TestCall *call = inCall();
    TestCall *other = makeOutgoing("Other");
    // Contributing to another call is refused.
    EXPECT_FALSE(call->contribute(other, false, 1, false));

    root.lock();
    auto *endpoint = new Endpoint(&root);
    root.unlock();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(call->contribute(endpoint, false, 1, true));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("Todo: ClientCore::Models::Call::contribute @ "));
    EXPECT_EQ(1u, call->awaitingConnectionTo().count(endpoint));
    EXPECT_EQ(1u, endpoint->awaitingConnectionFrom().count(call));
    // Without a video stream only the overlaid main video can be sent.
    EXPECT_TRUE(call->contributingOptions().videoMain);
    // The options also carry layout 3 and the presentation video.
    EXPECT_EQ(3u, call->contributingOptions().layout);
    EXPECT_TRUE(call->contributingOptions().videoPresentation);

    WqManagementClientMessages::ConnectionParameters options{};
    // A handling of 0 turns off both videos in the endpoint's options, 1 makes it always combine
    // streams, and -1 resets the setting for the rest of the test.
    root.peerPresentationHandling = 0;
    call->getContributingOptions(&options, endpoint);
    EXPECT_FALSE(options.videoMain);
    EXPECT_FALSE(options.videoPresentation);
    root.peerPresentationHandling = 1;
    call->getContributingOptions(&options, endpoint);
    EXPECT_TRUE(options.alwaysCombineStreams);
    root.peerPresentationHandling = -1;

    // A layout change is sent once per connection; no change sends nothing.
    WqManagementClientMessages::ConnectionParameters parameters{};
    root.lock();
    call->addConnection(guidOf(110), endpoint, parameters);
    call->addConnection(guidOf(111), endpoint, parameters);
    root.unlock();
    // Discards the requests that adding the connections sent.
    root.requests.take();
    // Repeating the current layout sends nothing, while changing the last flag sends one request
    // per connection, 2 here.
    call->setContributingLayout(true, 3, true);
    EXPECT_TRUE(root.requests.take().empty());
    call->setContributingLayout(true, 3, false);
    EXPECT_EQ(2u, root.requests.take().size());

    root.lock();
    // Cleanup runs under the lock in reverse: connections, then the pending connection, then the
    // endpoint's release and deletion.
    call->removeConnection(guidOf(110), endpoint);
    call->removeConnection(guidOf(111), endpoint);
    call->removeAwaitingConnectionFrom(endpoint);
    endpoint->release(this, __FILE__, __LINE__);
    delete endpoint;
    root.unlock();
}

} // namespace
