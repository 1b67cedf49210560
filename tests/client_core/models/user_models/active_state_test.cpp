// The models' root and the user's own client state: what the client
// state's reports queue, how the active call and endpoint switch when
// their events are popped, the microphone and camera mute rule with an
// endpoint, presenting a source, the TURN servers handed to the media
// bridge and the local video source list. Calls and SIP endpoints are the
// real models, living on the root (active_fakes.h).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/client_core/models/user_models/active_fakes.h"
#include "tests/client_core/models/call/call_fixture.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/message_board/board.h"
#include "common/wq_random/wq_random.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tools/models_driver/plain_models.h"

using namespace ClientCore::Models;
using ActiveFake::CallBridge;
using ActiveFake::Recorder;
using ActiveFake::SipBridge;
using SipFake::guidOf;

namespace {

const char OWN_FULL_JID[] = "alice@example.net/desk";
const char OTHER_CLIENT[] = "alice@example.net/phone";

// The media bridge's TURN hand-over, recorded.
class TurnRecordingBridge : public FakeMedia::Factory {
public:
    void configureTurnServers(const ClientCore::Media::TurnServerList *servers) override
    {
        configured.push_back(servers->servers);
    }
    void deconfigureTurnServers() override { ++deconfigured; }
    void setMicrophoneListener(ClientCore::Media::AudioEventHandler *listener) override { microphone = listener; }
    void setCameraListener(ClientCore::Media::VideoEventHandler *listener) override { camera = listener; }
    void setAudioMuted(bool muted) override { asked.push_back(muted ? "mute microphone" : "unmute microphone"); }
    void setVideoMuted(bool muted) override { asked.push_back(muted ? "mute camera" : "unmute camera"); }
    void setPlaybackMuted(bool muted) override { asked.push_back(muted ? "mute playback" : "unmute playback"); }
    std::vector<WqManagementClientMessages::TurnServerResponse> configured;
    int deconfigured = 0;
    ClientCore::Media::AudioEventHandler *microphone = nullptr;
    ClientCore::Media::VideoEventHandler *camera = nullptr;
    std::vector<std::string> asked;
};

// A popped root event as the test reads it.
struct Popped {
    int32_t type;
    Model *model;  // the model a pointer event names (null for none)
    int32_t value; // local flag, mute state
};

class ActiveStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.connectionParts = &parts;
        config.mediaFactory = &bridge;
        config.dummySource = true;
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
        calls.reset(new CallBridge(root, &recorder));
        sips.reset(new SipBridge(root, &recorder));
        drain();
        // The shell pops the source list's events: the dummy source joins it.
        factory.collect(root);
    }
    void TearDown() override
    {
        if (root == nullptr)
            return;
        drain();
        for (CallFake::TestCall *call : std::vector<CallFake::TestCall *>(made))
            retire(call);
        for (SipFake::TestSipEndpoint *endpoint : endpoints) {
            root->lock();
            root->activeEndpointGone(endpoint);
            endpoint->release(this, __FILE__, __LINE__);
            ASSERT_TRUE(endpoint->isDestroyed());
            delete endpoint;
            root->unlock();
        }
        drain();
        root->disconnect(0);
        drain();
        ASSERT_TRUE(root->allModelsDestroyed());
        root->releaseRootModels();
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            drain();
        }
        EXPECT_EQ(nullptr, root) << "no Destroyed event";
    }

    std::vector<Popped> drain()
    {
        std::vector<Popped> out;
        while (root != nullptr) {
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            Popped p{event->type, nullptr, -1};
            switch (event->type) {
            case ModelEvent::EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED:
                p.model = static_cast<ActiveEndpointChangedEvent *>(event)->endpoint();
                p.value = static_cast<ActiveEndpointChangedEvent *>(event)->local;
                break;
            case ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED:
                p.model = static_cast<ActiveCallChangedEvent *>(event)->call();
                p.value = static_cast<ActiveCallChangedEvent *>(event)->local;
                break;
            case ModelEvent::EVENT_TYPE_LOCAL_SOURCE_PRESENTED:
                p.model = static_cast<LocalSourcePresentedEvent *>(event)->source();
                break;
            case ModelEvent::EVENT_TYPE_AUDIO_MUTE_CHANGED:
                p.value = static_cast<AudioMuteChangedEvent *>(event)->muteState;
                break;
            case ModelEvent::EVENT_TYPE_VIDEO_MUTE_CHANGED:
                p.value = static_cast<VideoMuteChangedEvent *>(event)->muteState;
                break;
            default:
                break;
            }
            if (event->type == ModelEvent::EVENT_TYPE_DESTROYED)
                root = nullptr;
            out.push_back(p);
            delete event;
            if (root != nullptr)
                factory.collect(root);
        }
        return out;
    }
    static std::vector<int32_t> types(const std::vector<Popped> &popped)
    {
        std::vector<int32_t> out;
        for (const Popped &p : popped)
            out.push_back(p.type);
        return out;
    }

    // A call in the conference of guid (the device list names the user's
    // participation), living on the root.
    CallFake::TestCall *makeCall(const WqGuid &guid)
    {
        CallFake::DeviceEntry entry;
        entry.guid = guid;
        entry.instance = guidOf(static_cast<uint8_t>(guid.Data1 + 100));
        CallSources sources;
        sources.deviceEntry = &entry;
        root->lock();
        auto *call = new CallFake::TestCall(&calls->graveyard, calls.get(), sources);
        call->addDeviceListGuid(guid);
        root->unlock();
        made.push_back(call);
        popCall(call);
        return call;
    }
    std::vector<int32_t> popCall(Call *call)
    {
        std::vector<int32_t> out;
        while (ServerObjectEvent *event = call->popEvent()) {
            out.push_back(event->type);
            delete event;
        }
        return out;
    }
    void retire(CallFake::TestCall *call)
    {
        made.erase(std::find(made.begin(), made.end(), call));
        for (int round = 0; round < 4; ++round) {
            popCall(call);
            root->lock();
            call->getParticipantList()->markAllRemoved();
            root->unlock();
            while (ParticipantListEvent *e = call->getParticipantList()->popEvent())
                delete e;
        }
        root->lock();
        call->release(this, __FILE__, __LINE__);
        root->unlock();
        for (int round = 0; round < 8 && calls->calls.count(call) != 0; ++round)
            calls->reap();
        calls->reap();
    }
    // A SIP endpoint from the list: active under guid when given, else
    // inactive; its configured GUID is configured.
    SipFake::TestSipEndpoint *makeEndpoint(const WqGuid *guid, uint32_t screens = 1, uint8_t configured = 1)
    {
        SipFake::Entry entry;
        entry.configured = guidOf(configured);
        entry.screens = screens;
        if (guid != nullptr)
            entry.active = {*guid};
        root->lock();
        auto *endpoint = new SipFake::TestSipEndpoint(sips.get(), &entry);
        root->unlock();
        endpoints.push_back(endpoint);
        popEndpoint(endpoint);
        return endpoint;
    }
    void popEndpoint(SipEndpoint *endpoint)
    {
        while (ServerObjectEvent *event = endpoint->popEvent())
            delete event;
    }
    void setConnected(SipEndpoint *endpoint, bool connected)
    {
        root->lock();
        endpoint->queueEvent(new ServerObjectEventResourceConnectionStatus(connected), __FILE__, __LINE__);
        root->unlock();
        popEndpoint(endpoint);
    }
    // The client state's report of an active endpoint or call.
    void reportEndpoint(const WqGuid &guid, const char *setBy = OWN_FULL_JID)
    {
        ClientCore::Xmpp::ActiveEndpointRecord record;
        record.guid = guid;
        record.setBy = setBy;
        root->activeEndpointChanged(record);
    }
    LocalVideoSource *dummySource()
    {
        struct First : LocalVideoSourceListEnumerator {
            void source(LocalVideoSource *s) override
            {
                if (found == nullptr)
                    found = s;
            }
            LocalVideoSource *found = nullptr;
        } first;
        auto *list = dynamic_cast<LocalVideoSourceList *>(root->getLocalVideoSourceList());
        if (list == nullptr)
            return nullptr;
        list->enumerateSources(&first);
        return first.found;
    }

    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    XmppFake::RecordingConnection xmpp;
    UserModelsFake::Parts parts;
    TurnRecordingBridge bridge;
    Recorder recorder;
    UserModels *root = nullptr;
    std::unique_ptr<CallBridge> calls;
    std::unique_ptr<SipBridge> sips;
    std::vector<CallFake::TestCall *> made;
    std::vector<SipFake::TestSipEndpoint *> endpoints;
};

// ---- What the client state's reports queue ----

TEST_F(ActiveStateTest, ActiveCallReportsQueueOnlyChangesOfTheActiveCall)
{
    CallFake::TestCall *call = makeCall(guidOf(7));
    struct Case {
        const char *what;
        int report; // 0 set, 1 repeated, 2 cleared
        WqGuid guid;
        const char *setBy;
        bool queued;
        int32_t local;
    } cases[] = {
        {"set, unknown GUID", 0, guidOf(8), OWN_FULL_JID, false, 0},
        {"cleared while nothing is active", 2, guidOf(7), OWN_FULL_JID, false, 0},
        {"set by another client", 0, guidOf(7), OTHER_CLIENT, true, 0},
        {"set again for the active call", 0, guidOf(7), OWN_FULL_JID, false, 0},
        {"repeated for the active call", 1, guidOf(7), OWN_FULL_JID, false, 0},
        {"cleared, unknown GUID", 2, guidOf(8), OWN_FULL_JID, false, 0},
        {"cleared by this client", 2, guidOf(7), OWN_FULL_JID, true, 1},
        {"repeated after the clear", 1, guidOf(7), OWN_FULL_JID, true, 1},
    };
    for (const Case &c : cases) {
        if (c.report == 0)
            root->activeCallSet(c.guid, c.setBy);
        else if (c.report == 1)
            root->activeCallRepeated(c.guid, c.setBy);
        else
            root->activeCallCleared(c.guid, c.setBy);
        std::vector<Popped> popped = drain();
        if (!c.queued) {
            EXPECT_TRUE(popped.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(1u, popped.size()) << c.what;
        EXPECT_EQ(ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED, popped[0].type) << c.what;
        EXPECT_EQ(c.report == 2 ? nullptr : static_cast<Model *>(call), popped[0].model) << c.what;
        EXPECT_EQ(c.local, popped[0].value) << c.what;
        EXPECT_EQ(c.report == 2 ? nullptr : call, root->getActiveCall()) << c.what;
    }
}

TEST_F(ActiveStateTest, ASecondActiveCallEventForTheCurrentCallIsDroppedAndOnlyItsStateIsSeen)
{
    CallFake::TestCall *call = makeCall(guidOf(7));
    root->activeCallSet(guidOf(7), OWN_FULL_JID);
    // A second report before the first is popped queues a second event.
    root->activeCallRepeated(guidOf(7), OWN_FULL_JID);
    EXPECT_EQ(0u, call->pendingEventCount());
    std::vector<Popped> popped = drain();
    EXPECT_EQ((std::vector<int32_t>{ModelEvent::EVENT_TYPE_ACTIVE_CALL_CHANGED}), types(popped));
    bool local = false;
    EXPECT_EQ(call, root->getActiveCall(&local));
    EXPECT_TRUE(local);
    // Becoming active and the dropped repeat each queued a state change.
    EXPECT_EQ(2u, call->pendingEventCount());
    std::vector<int32_t> events = popCall(call);
    EXPECT_EQ(1, std::count(events.begin(), events.end(), ServerObjectEvent::EVENT_TYPE_STATE_CHANGED));
    EXPECT_EQ(CALL_STATE_IN_CALL, call->getState());
}

TEST_F(ActiveStateTest, SwitchingCallsGivesUpTheFirstAndEndsItsMedia)
{
    CallFake::TestCall *first = makeCall(guidOf(7));
    CallFake::TestCall *second = makeCall(guidOf(9));
    root->activeCallSet(guidOf(7), OWN_FULL_JID);
    drain();
    popCall(first);
    ASSERT_EQ(CALL_STATE_IN_CALL, first->getState());
    bool created = false;
    ASSERT_TRUE(root->participateWithMedia(true, true, nullptr, &created, false));
    EXPECT_TRUE(created);
    EXPECT_EQ("create " + CallFake::guidText(guidOf(7)), calls->media.at(0));
    root->activeCallSet(guidOf(9), OWN_FULL_JID);
    drain();
    popCall(first);
    popCall(second);
    EXPECT_EQ(second, root->getActiveCall());
    EXPECT_EQ(CALL_STATE_IN_CALL, second->getState());
    // The first call's media session went with it.
    EXPECT_NE(calls->media.end(), std::find_if(calls->media.begin(), calls->media.end(), [](const std::string &l) {
                  return l.compare(0, 7, "destroy") == 0;
              }));
    EXPECT_EQ(CALL_STATE_INVITED, first->getState());
    // Without an active call, nothing is forwarded.
    root->activeCallCleared(guidOf(9), OWN_FULL_JID);
    drain();
    EXPECT_EQ(nullptr, root->getActiveCall());
    EXPECT_FALSE(root->participateWithMedia(true, true, nullptr, &created, false));
    EXPECT_FALSE(created);
    EXPECT_FALSE(root->presentWhiteboard(guidOf(3)));
    EXPECT_FALSE(root->setContributingLayout(true, 1, false));
}

TEST_F(ActiveStateTest, ANewControlServerRestartsTheActiveCallsMediaNegotiation)
{
    CallFake::TestCall *call = makeCall(guidOf(7));
    CallFake::TestCall *other = makeCall(guidOf(8));
    // Without an active call the event changes nothing.
    root->deviceListServerChanged("control.example.net");
    EXPECT_EQ((std::vector<int32_t>{ModelEvent::EVENT_TYPE_CONTROL_SERVER_DISCOVERED}), types(drain()));
    root->activeCallSet(guidOf(7), OWN_FULL_JID);
    drain();
    popCall(call);
    // An active call without a media session has nothing to restart.
    root->deviceListServerChanged("control.example.net");
    drain();
    EXPECT_TRUE(calls->media.empty());
    ASSERT_TRUE(root->participateWithMedia(false, true, nullptr, nullptr, false));
    root->deviceListServerChanged("control2.example.net");
    drain();
    EXPECT_EQ(1, std::count(calls->media.begin(), calls->media.end(), "restart"));
    EXPECT_EQ(0u, other->pendingEventCount());
    char control[64];
    root->getControlServer(control, sizeof control);
    EXPECT_STREQ("control2.example.net", control);
}

TEST_F(ActiveStateTest, AnActiveCallDeletedWhileActiveLeavesNoActiveCall)
{
    CallFake::TestCall *call = makeCall(guidOf(7));
    root->activeCallSet(guidOf(7), OWN_FULL_JID);
    drain();
    ASSERT_EQ(call, root->getActiveCall());
    retire(call);
    EXPECT_EQ(nullptr, root->getActiveCall());
}

TEST_F(ActiveStateTest, EndpointReportsTakeOnlyActivatedEndpoints)
{
    const WqGuid active = guidOf(20);
    SipFake::TestSipEndpoint *inactive = makeEndpoint(nullptr, 1, 2);
    SipFake::TestSipEndpoint *endpoint = makeEndpoint(&active, 1, 3);
    ASSERT_EQ(SipEndpoint::STATE_INACTIVE, inactive->getState());
    ASSERT_EQ(SipEndpoint::STATE_ACTIVE, endpoint->getState());
    struct Case {
        const char *what;
        WqGuid guid;
        const char *setBy;
        Model *named;    // the endpoint the event names
        Model *afterPop; // the active endpoint once popped
        int32_t local;
    } cases[] = {
        {"unknown GUID", guidOf(99), OWN_FULL_JID, nullptr, nullptr, 0},
        {"activated endpoint, this client", active, OWN_FULL_JID, endpoint, endpoint, 1},
        {"same endpoint again", active, OTHER_CLIENT, endpoint, endpoint, 1},
        {"nil GUID, another client", WqGuid{}, OTHER_CLIENT, nullptr, nullptr, 0},
    };
    for (const Case &c : cases) {
        reportEndpoint(c.guid, c.setBy);
        std::vector<Popped> popped = drain();
        ASSERT_FALSE(popped.empty()) << c.what;
        EXPECT_EQ(ModelEvent::EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED, popped[0].type) << c.what;
        EXPECT_EQ(c.named, popped[0].model) << c.what;
        bool local = false;
        EXPECT_EQ(c.afterPop, root->getActiveEndpoint(&local)) << c.what;
        EXPECT_EQ(c.local != 0, local) << c.what;
    }
    // Giving the endpoint up sent its deactivation.
    EXPECT_EQ(1u, recorder.count("deactivate"));

    // An endpoint the server has not activated (state inactive) is taken as
    // none, even when its event names it.
    root->lock();
    inactive->addDeviceListGuid(guidOf(21));
    root->unlock();
    ASSERT_EQ(SipEndpoint::STATE_INACTIVE, inactive->getState());
    reportEndpoint(guidOf(21));
    std::vector<Popped> popped = drain();
    ASSERT_FALSE(popped.empty());
    EXPECT_EQ(inactive, popped[0].model);
    EXPECT_EQ(nullptr, root->getActiveEndpoint());
}

TEST_F(ActiveStateTest, SetActiveEndpointActivatesAnEndpointWithoutActiveGuidFirst)
{
    SipFake::TestSipEndpoint *endpoint = makeEndpoint(nullptr, 1, 4);
    EXPECT_TRUE(root->setActiveEndpoint(endpoint));
    EXPECT_EQ(1u, recorder.count("activate"));
    EXPECT_TRUE(endpoint->isBecomingActive());
    EXPECT_EQ(nullptr, root->getActiveEndpoint());
    // Asking for the endpoint already active changes nothing.
    EXPECT_TRUE(root->setActiveEndpoint(nullptr));
    EXPECT_EQ(1u, recorder.count("activate"));
}

TEST_F(ActiveStateTest, SetActiveCallMarksACallWithoutActiveGuidToBecomeActive)
{
    CallParameters parameters;
    parameters.pointToPoint = true;
    CallSources sources;
    sources.parameters = &parameters;
    root->lock();
    auto *call = new CallFake::TestCall(&calls->graveyard, calls.get(), sources);
    root->unlock();
    made.push_back(call);
    popCall(call);
    EXPECT_TRUE(root->setActiveCall(call));
    EXPECT_TRUE(call->shouldBeActive());
    EXPECT_EQ(nullptr, root->getActiveCall());
}

// ---- Mute rule ----

TEST_F(ActiveStateTest, AConnectedActiveEndpointTakesOverTheMuteStates)
{
    const WqGuid active = guidOf(30);
    SipFake::TestSipEndpoint *withScreen = makeEndpoint(&active, 1, 5);
    const WqGuid activeNoScreen = guidOf(31);
    SipFake::TestSipEndpoint *noScreen = makeEndpoint(&activeNoScreen, 0, 6);
    struct Case {
        const char *what;
        bool micMuted;
        bool camMuted;
        SipFake::TestSipEndpoint *endpoint; // made active by this client
        bool connected;
        int32_t audio;
        int32_t video;
    } cases[] = {
        {"devices only", false, false, nullptr, false, MUTE_STATE_UNMUTED, MUTE_STATE_UNMUTED},
        {"devices muted", true, true, nullptr, false, MUTE_STATE_MUTED, MUTE_STATE_MUTED},
        {"endpoint not connected", true, false, withScreen, false, MUTE_STATE_MUTED, MUTE_STATE_UNMUTED},
        {"connected endpoint with a screen", true, false, withScreen, true, MUTE_STATE_CONTROLLED_BY_ENDPOINT,
         MUTE_STATE_CONTROLLED_BY_ENDPOINT},
        {"connected endpoint, device change", false, true, withScreen, true, MUTE_STATE_CONTROLLED_BY_ENDPOINT,
         MUTE_STATE_CONTROLLED_BY_ENDPOINT},
        {"connected endpoint without screens", false, true, noScreen, true, MUTE_STATE_CONTROLLED_BY_ENDPOINT,
         MUTE_STATE_MUTED},
        {"endpoint gone", true, false, nullptr, false, MUTE_STATE_MUTED, MUTE_STATE_UNMUTED},
    };
    for (const Case &c : cases) {
        bridge.audioMute = c.micMuted;
        bridge.videoMute = c.camMuted;
        if (c.endpoint != nullptr) {
            setConnected(c.endpoint, c.connected);
            reportEndpoint(c.endpoint == withScreen ? active : activeNoScreen);
        } else {
            reportEndpoint(WqGuid{});
        }
        drain();
        // The media bridge reports a device change to its listener.
        ASSERT_NE(nullptr, bridge.microphone);
        bridge.microphone->audioMuteChanged(c.micMuted);
        drain();
        EXPECT_EQ(c.audio, root->getAudioMuteState()) << c.what;
        EXPECT_EQ(c.video, root->getVideoMuteState()) << c.what;
    }
}

TEST_F(ActiveStateTest, AControlledStatePoppedAfterTheEndpointWentIsDroppedAndRecomputed)
{
    const WqGuid active = guidOf(40);
    SipFake::TestSipEndpoint *endpoint = makeEndpoint(&active, 1, 7);
    bridge.audioMute = true;
    bridge.videoMute = false;
    reportEndpoint(active);
    drain();
    ASSERT_EQ(endpoint, root->getActiveEndpoint());
    ASSERT_EQ(MUTE_STATE_MUTED, root->getAudioMuteState());
    // The endpoint connects; before the next pop the user drops it here and
    // a device report computes "controlled" while it is still active, so
    // those states queue behind the endpoint's event.
    setConnected(endpoint, true);
    reportEndpoint(WqGuid{});
    root->audioMuteChanged(true);
    EXPECT_EQ(3u, root->pendingEventCount());
    std::vector<Popped> popped = drain();
    EXPECT_EQ(nullptr, root->getActiveEndpoint());
    EXPECT_EQ(MUTE_STATE_MUTED, root->getAudioMuteState());
    EXPECT_EQ(MUTE_STATE_UNMUTED, root->getVideoMuteState());
    // Neither stale state reached the GUI.
    EXPECT_EQ((std::vector<int32_t>{ModelEvent::EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED}), types(popped));
}

TEST_F(ActiveStateTest, TheDeviceMutesGoToTheBridgeAndComeBackThroughItsListeners)
{
    ASSERT_EQ(static_cast<ClientCore::Media::AudioEventHandler *>(root), bridge.microphone);
    ASSERT_EQ(static_cast<ClientCore::Media::VideoEventHandler *>(root), bridge.camera);
    root->setMicrophoneMuted(true);
    root->setCameraMuted(false);
    root->setPlaybackMuted(true);
    EXPECT_EQ((std::vector<std::string>{"mute microphone", "unmute camera", "mute playback"}), bridge.asked);
    // The bridge's report of the camera: the new state, read from the
    // bridge; a report that changes nothing queues nothing.
    ASSERT_EQ(MUTE_STATE_MUTED, root->getVideoMuteState());
    bridge.camera->videoMuteChanged(true);
    EXPECT_TRUE(drain().empty());
    bridge.videoMute = false;
    bridge.camera->videoMuteChanged(false);
    std::vector<Popped> popped = drain();
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(ModelEvent::EVENT_TYPE_VIDEO_MUTE_CHANGED, popped[0].type);
    EXPECT_EQ(MUTE_STATE_UNMUTED, popped[0].value);
    EXPECT_EQ(MUTE_STATE_UNMUTED, root->getVideoMuteState());
}

// ---- Linking, presenting ----

TEST_F(ActiveStateTest, AnEndpointChosenHereConnectsToTheActiveCallAndOneChosenElsewhereDoesNot)
{
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "chosen by this client" : "chosen by another client");
        const uint8_t n = local ? 50 : 60;
        makeCall(guidOf(n));
        const WqGuid active = guidOf(static_cast<uint8_t>(n + 1));
        SipFake::TestSipEndpoint *endpoint = makeEndpoint(&active, 1, static_cast<uint8_t>(n + 2));
        setConnected(endpoint, true);
        root->activeCallSet(guidOf(n), OWN_FULL_JID);
        drain();
        recorder.lines.clear();
        reportEndpoint(active, local ? OWN_FULL_JID : OTHER_CLIENT);
        drain();
        ASSERT_EQ(endpoint, root->getActiveEndpoint());
        const size_t creates = recorder.count("call connectionCreate") + recorder.count("endpoint connectionCreate");
        if (local)
            EXPECT_GE(creates, 1u);
        else
            EXPECT_EQ(0u, creates);
        // Forwarded only with both a call and an endpoint.
        EXPECT_TRUE(root->setContributingLayout(true, 1, false));
        reportEndpoint(WqGuid{});
        root->activeCallCleared(guidOf(n), OWN_FULL_JID);
        drain();
        ASSERT_EQ(nullptr, root->getActiveCall());
    }
}

TEST_F(ActiveStateTest, PresentingToAnEndpointIsAnnouncedAtOnceAndToACallOnlyWhenStopped)
{
    LocalVideoSource *source = dummySource();
    ASSERT_NE(nullptr, source);
    // Neither a call nor an endpoint: nothing happens.
    root->presentSource(source);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(nullptr, root->getPresentedSource());

    const WqGuid active = guidOf(70);
    SipFake::TestSipEndpoint *endpoint = makeEndpoint(&active, 1, 8);
    reportEndpoint(active);
    drain();
    root->presentSource(source);
    std::vector<Popped> popped = drain();
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(ModelEvent::EVENT_TYPE_LOCAL_SOURCE_PRESENTED, popped[0].type);
    EXPECT_EQ(source, popped[0].model);
    EXPECT_EQ(source, root->getPresentedSource());
    EXPECT_EQ(source, endpoint->getPresentedSource());

    // A call that becomes active here takes the presentation away from the
    // endpoint.
    CallFake::TestCall *call = makeCall(guidOf(71));
    root->activeCallSet(guidOf(71), OWN_FULL_JID);
    popped = drain();
    ASSERT_FALSE(popped.empty());
    EXPECT_EQ(nullptr, endpoint->getPresentedSource());
    bool announcedNone = false;
    for (const Popped &p : popped)
        announcedNone |= p.type == ModelEvent::EVENT_TYPE_LOCAL_SOURCE_PRESENTED && p.model == nullptr;
    EXPECT_TRUE(announcedNone);

    // To the call: nothing until the server confirms; stopping is announced.
    root->presentSource(source);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(source, call->getPresentedSource());
    root->presentSource(nullptr);
    popped = drain();
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(nullptr, popped[0].model);
    reportEndpoint(WqGuid{});
    root->activeCallCleared(guidOf(71), OWN_FULL_JID);
    drain();
}

// ---- Participations and read history ----

TEST_F(ActiveStateTest, ParticipationsAndHistoryGoToTheCallTheyName)
{
    CallFake::TestCall *call = makeCall(guidOf(80));
    ClientCore::Xmpp::ParticipationRecord record;
    record.jid = OTHER_CLIENT;
    record.conference = guidOf(80);
    record.mainAudio = true;
    ClientCore::Xmpp::ParticipationRecord stranger = record;
    stranger.conference = guidOf(81);

    root->participationAdded(stranger);
    root->participationModified(stranger);
    root->participationRemoved(stranger);
    EXPECT_EQ(0u, call->pendingEventCount());
    root->participationAdded(record);
    root->participationModified(record);
    root->participationRemoved(record);
    EXPECT_EQ(3u, call->pendingEventCount());
    popCall(call);

    MessageBoard *board = call->getMessageBoard();
    ASSERT_NE(nullptr, board);
    const size_t before = board->pendingEventCount();
    root->conferenceHistoryReceived(guidOf(81 + 100), 1700000000u);
    EXPECT_EQ(before, board->pendingEventCount());
    root->conferenceHistoryReceived(call->getInstanceGuid(), 1700000000u);
    EXPECT_EQ(before + 1, board->pendingEventCount());
    while (MessageBoardEvent *event = board->popEvent())
        delete event;
    // An unknown roomlet has no board to tell.
    root->roomletHistoryReceived(guidOf(82), 1700000000u);
    EXPECT_TRUE(drain().empty());
}

// ---- TURN servers and local video ----

TEST_F(ActiveStateTest, TurnServersReachTheMediaBridgeAndAFailureClearsThem)
{
    root->connect();
    ASSERT_NE(nullptr, parts.current);
    parts.current->handler->serverChosen("management.example.net");
    parts.answerHello("management.example.net", "pubsub.example.net", "status", 0, "", 2);
    drain();
    ASSERT_EQ(1u, parts.turns.size());
    parts.answerTurn(2);
    ASSERT_EQ(1u, bridge.configured.size());
    EXPECT_EQ(2u, bridge.configured[0].serverCount);
    EXPECT_STREQ("127.0.0.1", bridge.configured[0].servers[0].ip);
    EXPECT_EQ(3478, bridge.configured[0].servers[0].port);
    EXPECT_EQ(0, bridge.deconfigured);
    root->setFetchTurnServers(true);
    ASSERT_EQ(1u, parts.turns.size());
    parts.answerTurn(0);
    EXPECT_EQ(1u, bridge.configured.size());
    EXPECT_EQ(1, bridge.deconfigured);
    drain();
    root->disconnect(0);
    drain();
    if (parts.current != nullptr) {
        parts.current->handler->failed(1);
        drain();
    }
}

TEST_F(ActiveStateTest, TheDummySourceIsTheOnlyLocalVideoSource)
{
    struct Count : LocalVideoSourceListEnumerator {
        void source(LocalVideoSource *s) override { titles.push_back(s->title()); }
        std::vector<std::string> titles;
    } count;
    auto *list = dynamic_cast<LocalVideoSourceList *>(root->getLocalVideoSourceList());
    ASSERT_NE(nullptr, list);
    list->enumerateSources(&count);
    EXPECT_EQ((std::vector<std::string>{"dummySource"}), count.titles);
    // It was made while the root was initialising: a permanent model.
    EXPECT_EQ(root->modelCount(), root->permanentModelCount());
}

} // namespace
