// The models' root and the user's own client state: what the client
// state's reports queue, how the active call and endpoint switch when
// their events are popped, the microphone and camera mute rule with an
// endpoint, presenting a source, the TURN servers handed to the media
// bridge, the local video source list, the active pairing session with its
// galloon's lookup retried after a hello, and the read history handed to
// the boards. Calls and SIP endpoints are the real models, living on the
// root (active_fakes.h); roomlets, pairing sessions and galloons are the
// root's own, made by the headless factory.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/client_core/models/user_models/active_fakes.h"
#include "tests/client_core/models/call/call_fixture.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/roomlet/model.h"
#include "common/wq_random/wq_random.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "tests/client_core/models/user_models/list_entries.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/lists/item_feed.h"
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
const char MANAGEMENT[] = "management.example.net";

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
        signOutAndDestroy();
    }
    // The shell's sign-out and teardown: the models drain (NoMoreModels),
    // the root lists go and Destroyed comes once the last model went.
    void signOutAndDestroy()
    {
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
            case ModelEvent::EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED:
                p.model = static_cast<ActivePairingSessionChangedEvent *>(event)->pairingSession();
                p.value = static_cast<ActivePairingSessionChangedEvent *>(event)->active;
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
    // connect, the management server chosen and its hello answered; the
    // TURN requests every hello answer starts are answered too, so no
    // exchange is left open for the sign-out.
    void signIn()
    {
        root->connect();
        ASSERT_NE(nullptr, parts.current);
        parts.current->handler->serverChosen(MANAGEMENT);
        ASSERT_FALSE(parts.hellos.empty());
        parts.answerHello(MANAGEMENT);
        drain();
        answerTurns();
    }
    // The server-status node says the server is up again: a fresh hello to
    // the known server, answered and popped.
    void helloAgain()
    {
        ASSERT_NE(nullptr, parts.statusHandler);
        const size_t before = parts.hellos.size();
        parts.statusHandler->serverUp();
        drain();
        ASSERT_EQ(before + 1, parts.hellos.size());
        parts.answerHello(MANAGEMENT);
        drain();
        answerTurns();
    }
    void answerTurns()
    {
        while (!parts.turns.empty())
            parts.answerTurn(1);
        drain();
    }
    // The IQs sent from position from on whose payload is the element,
    // holding text when given; positions, not pointers, as later sends
    // move the records.
    std::vector<size_t> sentSince(size_t from, const char *element, const std::string &text = "")
    {
        std::vector<size_t> out;
        for (size_t i = from; i < xmpp.m_sent.size(); ++i) {
            const std::string &payload = xmpp.m_sent[i].payload;
            if (payload.find(std::string("<") + element) == std::string::npos)
                continue;
            if (text.empty() || payload.find(text) != std::string::npos)
                out.push_back(i);
        }
        return out;
    }
    // Answers the IQ sent at position index: "error" refuses it, "timeout"
    // leaves it unanswered, anything else is the result's payload. Each
    // requester frees itself once answered, so its handler is forgotten.
    void answerIq(size_t index, const std::string &answer)
    {
        ::Xmpp::IqResponseHandler *handler = xmpp.m_sent.at(index).handler;
        ASSERT_NE(nullptr, handler);
        xmpp.m_sent[index].handler = nullptr;
        if (answer == "error")
            ControlFake::error(handler, 8);
        else if (answer == "timeout")
            handler->noResponse(0);
        else
            ControlFake::result(handler, answer);
    }
    static std::string galloonFound(const std::string &jid)
    {
        return "<galloonLookupResponse xmlns=\"" + std::string(wq_namespace(WQ_NAMESPACE_GALLOON)) + "\" jid=\"" +
               jid + "\" name=\"Room\"/>";
    }
    // The server's item of a pairing session with the galloon jid in the
    // roomlet guidOf(n + 1).
    static WqGalloonMessages::PairingSession pairingItem(uint8_t n, const char *jid)
    {
        WqGalloonMessages::PairingSession item;
        item.pairing = guidOf(n);
        item.roomlet = guidOf(static_cast<uint8_t>(n + 1));
        item.jid = jid;
        item.name = "Lobby";
        return item;
    }
    // The pairing session events the shell was handed.
    static std::vector<Popped> pairingEvents(const std::vector<Popped> &popped)
    {
        std::vector<Popped> out;
        for (const Popped &p : popped) {
            if (p.type == ModelEvent::EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED)
                out.push_back(p);
        }
        return out;
    }
    // Collects until nothing more goes: deleting a model can give back the
    // last reference on another (a pairing session's roomlet and galloon).
    void collectAll()
    {
        while (factory.collect(root) != 0) {
        }
    }
    // Only the permanent models (root lists, special contacts, the dummy
    // source) are left.
    bool onlyPermanentModelsLeft()
    {
        collectAll();
        return locked<bool>([&] { return root->modelCount() == root->permanentModelCount(); });
    }
    template <typename T, typename F> T locked(F f)
    {
        root->lock();
        T value = f();
        root->unlock();
        return value;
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

// ---- Active pairing session ----

TEST_F(ActiveStateTest, APairingSessionBecomesActiveAndASwitchGivesTheRootsReferenceOnTheFirstBack)
{
    const auto lobby = pairingItem(0xb1, "lobby@galloons.example.net");
    const auto hall = pairingItem(0xc1, "hall@galloons.example.net");
    root->pairingSessionStarted(lobby);
    std::vector<Popped> popped = pairingEvents(drain());
    PairingSession *first = root->getActivePairingSession();
    ASSERT_NE(nullptr, first);
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(first, popped[0].model);
    EXPECT_EQ(1, popped[0].value);
    // The event's reference went with the event: the root's is the only one
    // left.
    EXPECT_EQ(1u, first->usageCount());
    // The test holds the first session too, to see what the switch leaves
    // on it.
    root->lock();
    first->addRef(this, __FILE__, __LINE__);
    root->unlock();

    root->pairingSessionStarted(hall);
    popped = pairingEvents(drain());
    PairingSession *second = root->getActivePairingSession();
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first, second);
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(second, popped[0].model);
    EXPECT_EQ(1, popped[0].value);
    EXPECT_EQ(1u, second->usageCount());
    EXPECT_EQ(1u, first->usageCount()) << "the root kept its reference on the session it switched from";

    // Reports that change nothing reach no screen: the active session
    // published again, and the end of a session that is not the active one.
    root->pairingSessionStarted(hall);
    root->pairingSessionEnded(lobby.pairing);
    EXPECT_TRUE(pairingEvents(drain()).empty());
    EXPECT_EQ(second, root->getActivePairingSession());
    EXPECT_EQ(1u, second->usageCount());
    EXPECT_EQ(1u, first->usageCount());

    // Once the test lets the first session go, it goes, map entry and all.
    root->lock();
    first->release(this, __FILE__, __LINE__);
    root->unlock();
    factory.collect(root);
    EXPECT_EQ(nullptr, locked<PairingSession *>([&] { return root->findPairingSession(lobby.pairing); }));
    EXPECT_EQ(1u, locked<size_t>([&] { return root->pairingSessionCount(); }));

    // The end of the active session clears it, and nothing holds it then.
    root->pairingSessionEnded(hall.pairing);
    popped = pairingEvents(drain());
    ASSERT_EQ(1u, popped.size());
    EXPECT_EQ(second, popped[0].model);
    EXPECT_EQ(0, popped[0].value);
    EXPECT_EQ(nullptr, root->getActivePairingSession());
    EXPECT_EQ(0u, locked<size_t>([&] { return root->pairingSessionCount(); }));
    EXPECT_TRUE(onlyPermanentModelsLeft());
}

TEST_F(ActiveStateTest, SetActivePairingSessionLeavesTheCurrentOneJoinsTheNextAndWaitsForTheServer)
{
    signIn();
    const auto lobby = pairingItem(0xb1, "lobby@galloons.example.net");
    const auto hall = pairingItem(0xc1, "hall@galloons.example.net");
    // Each session's galloon is looked up as it arrives; the lookup's answer
    // gives the galloon's reference back.
    const size_t lookupsFrom = xmpp.m_sent.size();
    root->pairingSessionStarted(lobby);
    drain();
    PairingSession *first = root->getActivePairingSession();
    ASSERT_NE(nullptr, first);
    // Kept alive by the test while the other session is the active one.
    root->lock();
    first->addRef(this, __FILE__, __LINE__);
    root->unlock();
    root->pairingSessionStarted(hall);
    drain();
    for (size_t i : sentSince(lookupsFrom, "galloonLookup"))
        answerIq(i, galloonFound(xmpp.m_sent[i].payload.find(lobby.jid) != std::string::npos ? lobby.jid : hall.jid));
    factory.collect(root);
    PairingSession *second = root->getActivePairingSession();
    ASSERT_NE(nullptr, second);
    ASSERT_NE(first, second);

    const auto pairing = [](const WqGalloonMessages::PairingSession &item) {
        return "pairing=\"" + CallFake::guidText(item.pairing) + "\"";
    };
    struct Case {
        const char *what;
        PairingSession *asked;
        const WqGalloonMessages::PairingSession *leaves; // the current one
        const WqGalloonMessages::PairingSession *joins;  // null: none
    } cases[] = {
        {"another session", first, &hall, &lobby},
        {"none", nullptr, &lobby, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PairingSession *active = root->getActivePairingSession();
        const size_t from = xmpp.m_sent.size();
        EXPECT_TRUE(root->setActivePairingSession(c.asked));
        const std::vector<size_t> leaves = sentSince(from, "leavePairingSession", pairing(*c.leaves));
        const std::vector<size_t> joins =
            c.joins != nullptr ? sentSince(from, "joinPairingSession", pairing(*c.joins)) : std::vector<size_t>();
        EXPECT_EQ(1u, leaves.size());
        EXPECT_EQ(c.joins != nullptr ? 1u : 0u, joins.size());
        EXPECT_EQ(leaves.size() + joins.size(), xmpp.m_sent.size() - from);
        // The active session changes only with the server's report.
        drain();
        EXPECT_EQ(active, root->getActivePairingSession());
        for (size_t i = from; i < xmpp.m_sent.size(); ++i)
            answerIq(i, "");
        if (c.joins != nullptr)
            root->pairingSessionStarted(*c.joins);
        else
            root->pairingSessionEnded(c.leaves->pairing);
        drain();
        EXPECT_EQ(c.asked, root->getActivePairingSession());
    }
    root->lock();
    first->release(this, __FILE__, __LINE__);
    root->unlock();
    EXPECT_TRUE(onlyPermanentModelsLeft());
    EXPECT_EQ(0u, locked<size_t>([&] { return root->pairingSessionCount(); }));
}

TEST_F(ActiveStateTest, SigningOutEndsTheActivePairingSessionSoTheModelsDrain)
{
    signIn();
    // The session as the server publishes it on the own account's node,
    // through the root's own receiver.
    const std::string node = std::string(wq_namespace_base()) + "/galloon/pairing_session";
    Xmpp::PubSubReceiverHandler *receiver = nullptr;
    for (const XmppFake::Registration &r : xmpp.m_registrations)
        if (r.node == node && !r.released)
            receiver = r.handler;
    ASSERT_NE(nullptr, receiver);
    const std::string item = std::string("<pairingSession xmlns='") + wq_namespace(WQ_NAMESPACE_GALLOON) +
                             "' pairing='" + ListTest::guidText(guidOf(0xe1)) + "' roomlet='" +
                             ListTest::guidText(guidOf(0xe2)) +
                             "' jid='foyer@galloons.example.net' name='Foyer'><permissions/></pairingSession>";
    ListTest::publish(receiver, item, "alice@example.net", ListTest::guidText(guidOf(0xe1)));
    drain();
    ASSERT_NE(nullptr, root->getActivePairingSession());

    // The user signs out: the client closes the stream, every request in
    // flight (the galloon's lookup among them) ends unanswered, every
    // receiver hears it, then the models are told.
    for (size_t i = 0; i < xmpp.m_sent.size(); ++i)
        if (xmpp.m_sent[i].handler != nullptr)
            answerIq(i, "timeout");
    std::set<Xmpp::PubSubReceiverHandler *> receivers;
    for (const XmppFake::Registration &r : xmpp.m_registrations)
        if (!r.released)
            receivers.insert(r.handler);
    for (Xmpp::PubSubReceiverHandler *r : receivers)
        r->xmppConnectionDown(Xmpp::DISCONNECT_REASON_REQUESTED);
    root->disconnect(0);
    drain();
    EXPECT_EQ(nullptr, root->getActivePairingSession());
    EXPECT_TRUE(onlyPermanentModelsLeft());
    drain();
    EXPECT_TRUE(root->allModelsDestroyed()) << "the sign-out drained the models (NoMoreModels)";
}

TEST_F(ActiveStateTest, TheRootGivesTheActivePairingSessionBackAtTeardown)
{
    root->pairingSessionStarted(pairingItem(0xd1, "atrium@galloons.example.net"));
    drain();
    PairingSession *session = root->getActivePairingSession();
    ASSERT_NE(nullptr, session);
    ASSERT_EQ(1u, session->usageCount());
    // The shell's teardown with the session still active (never signed in,
    // so the sign-out's wait for the models is no obstacle): the root holds
    // the session's only reference, and the session those on its roomlet
    // and galloon, so Destroyed, which waits for every model to go, comes
    // only if the root gives it back.
    signOutAndDestroy();
    EXPECT_EQ(0u, factory.live());
}

TEST_F(ActiveStateTest, AHelloLooksTheActiveSessionsGalloonUpAgainOnlyWhenItsLookupFailed)
{
    signIn();
    struct Case {
        const char *what;
        std::string answer; // to the galloon's first lookup (answerIq)
        int32_t state;      // the galloon's state after it
        size_t retries;     // lookups the next hello sends
    } cases[] = {
        {"lookup refused", "error", Galloon::STATE_FAILURE, 1},
        {"lookup unanswered", "timeout", Galloon::STATE_FAILURE, 1},
        {"lookup answered", "found", Galloon::STATE_CREATED, 0},
    };
    uint8_t n = 0xe0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        n = static_cast<uint8_t>(n + 2);
        const std::string jid = "room" + std::to_string(n) + "@galloons.example.net";
        const std::string byJid = "jid=\"" + jid + "\"";
        // The session's galloon, unknown so far, is looked up as the session
        // arrives; the session becoming active (the previous one goes) sends
        // nothing more.
        size_t from = xmpp.m_sent.size();
        root->pairingSessionStarted(pairingItem(n, jid.c_str()));
        drain();
        PairingSession *session = root->getActivePairingSession();
        ASSERT_NE(nullptr, session);
        Galloon *galloon = session->getGalloon();
        ASSERT_NE(nullptr, galloon);
        std::vector<size_t> lookups = sentSince(from, "galloonLookup");
        ASSERT_EQ(1u, lookups.size());
        EXPECT_EQ(MANAGEMENT, xmpp.m_sent[lookups[0]].to);
        EXPECT_EQ(1u, sentSince(from, "galloonLookup", byJid).size());
        answerIq(lookups[0], c.answer == "found" ? galloonFound(jid) : c.answer);
        factory.collect(root);
        ASSERT_EQ(c.state, galloon->getState());

        from = xmpp.m_sent.size();
        helloAgain();
        lookups = sentSince(from, "galloonLookup");
        ASSERT_EQ(c.retries, lookups.size());
        if (c.retries == 0)
            continue;
        EXPECT_EQ(1u, sentSince(from, "galloonLookup", byJid).size());
        EXPECT_EQ(MANAGEMENT, xmpp.m_sent[lookups[0]].to);
        // The retry finds the galloon: the next hello asks for it no more.
        answerIq(lookups[0], galloonFound(jid));
        factory.collect(root);
        EXPECT_EQ(Galloon::STATE_CREATED, galloon->getState());
        from = xmpp.m_sent.size();
        helloAgain();
        EXPECT_TRUE(sentSince(from, "galloonLookup").empty());
    }
    // The last session ends; with it go its roomlet and galloon, and the
    // galloons of the sessions before it went as those did.
    root->pairingSessionEnded(guidOf(n));
    drain();
    EXPECT_EQ(nullptr, root->getActivePairingSession());
    EXPECT_TRUE(onlyPermanentModelsLeft());
    EXPECT_EQ(0u, locked<size_t>([&] { return root->galloonCount(); }));
}

// ---- Read history ----

TEST_F(ActiveStateTest, ReadHistoryGivesTheNamedRoomletsOrCallsBoardItsLastReadTime)
{
    ListEntries::RoomletEntry entry;
    entry.guid = guidOf(0x90);
    root->roomletAdded(&entry);
    drain();
    Roomlet *roomlet = locked<Roomlet *>([&] { return root->findRoomlet(guidOf(0x90)); });
    ASSERT_NE(nullptr, roomlet);
    CallFake::TestCall *call = makeCall(guidOf(0x91));
    MessageBoard *roomletBoard = roomlet->getMessageBoard();
    MessageBoard *callBoard = call->getMessageBoard();
    ASSERT_NE(nullptr, roomletBoard);
    ASSERT_NE(nullptr, callBoard);
    const WqGuid instance = call->getInstanceGuid();
    ASSERT_FALSE(wq_guid_null(&instance));
    // The client state names a call by its instance GUID (the conference
    // it is in now), a roomlet by its own.
    struct Case {
        const char *what;
        bool conference; // conferenceHistoryReceived, else roomletHistoryReceived
        WqGuid guid;
        bool roomletTold;
        bool callTold;
    } cases[] = {
        {"the roomlet", false, guidOf(0x90), true, false},
        {"an unknown roomlet", false, guidOf(0x92), false, false},
        {"the nil roomlet GUID", false, WqGuid{}, false, false},
        {"the call's GUID as a roomlet", false, instance, false, false},
        {"the call by its instance GUID", true, instance, false, true},
        {"the call by its configured GUID", true, guidOf(0x91), false, false},
        {"an unknown call", true, guidOf(0x93), false, false},
        {"the roomlet's GUID as a call", true, guidOf(0x90), false, false},
        {"the nil call GUID", true, WqGuid{}, false, false},
    };
    auto popBoard = [](MessageBoard *board) {
        while (MessageBoardEvent *event = board->popEvent())
            delete event;
    };
    int64_t roomletRead = roomletBoard->getLastSeen();
    int64_t callRead = callBoard->getLastSeen();
    uint64_t time = 1700000000;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        time += 100;
        const size_t roomletPending = roomletBoard->pendingEventCount();
        const size_t callPending = callBoard->pendingEventCount();
        if (c.conference)
            root->conferenceHistoryReceived(c.guid, time);
        else
            root->roomletHistoryReceived(c.guid, time);
        EXPECT_EQ(roomletPending + (c.roomletTold ? 1 : 0), roomletBoard->pendingEventCount());
        EXPECT_EQ(callPending + (c.callTold ? 1 : 0), callBoard->pendingEventCount());
        EXPECT_EQ(0u, root->pendingEventCount());
        popBoard(roomletBoard);
        popBoard(callBoard);
        if (c.roomletTold)
            roomletRead = static_cast<int64_t>(time);
        if (c.callTold)
            callRead = static_cast<int64_t>(time);
        EXPECT_EQ(roomletRead, roomletBoard->getLastSeen());
        EXPECT_EQ(callRead, callBoard->getLastSeen());
    }
    root->roomletRemoved(&entry);
    drain();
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
