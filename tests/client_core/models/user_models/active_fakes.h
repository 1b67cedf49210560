/*
 * Two test bridges let real Call and SipEndpoint models run against a live UserModels root. The
 * ServerObjectBridge template answers the services common to both roots by returning nothing or
 * recording text lines. CallBridge also serves the participant lists, message boards and
 * participations it creates, and holds them in a graveyard until reap deletes them under the
 * root's lock. SipBridge keeps every media session it makes. Both bridges write to one Recorder,
 * which tests read by prefix, and both must be built after the root and destroyed before it, since
 * they keep only its pointer.
 */
#pragma once

// Calls and SIP endpoints that live on a real models root (UserModels):
// they share its events mutex and enter its registries, so the root's own
// client state handlers and pop-time switches find and switch them; what they ask of their root beyond that (requests, media sessions,
// connection requests, published participations) is recorded here. The
// root's answers about the active call and endpoint come from the root
// itself. Header only; include it by path.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client_core/models/call/call.h"
#include "client_core/models/sip_endpoint/model.h"
#include "tests/client_core/models/call/fake_call_root.h"
#include "tests/client_core/models/sip_endpoint/fake_root.h"
#include "client_core/models/user_models/user_models.h"

namespace ActiveFake {

using namespace ClientCore::Models;
namespace WqControl = ClientCore::WqControl;
using CallFake::Graveyard;
using CallFake::guidText;

// What both bridges record of the server-object services.
struct Recorder {
    // One string per recorded request, kept in arrival order so tests can clear it between phases.
    std::vector<std::string> lines;
    void note(const std::string &line) { lines.push_back(line); }
    // Counts lines that start with prefix, so count("activate") does not match "deactivate
    // <guid>", while count("call") matches both "call connectionCreate" and "call presented
    // source"; an empty prefix counts every line.
    size_t count(const std::string &prefix) const
    {
        return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string &l) {
            return l.compare(0, prefix.size(), prefix) == 0;
        }));
    }
};

// What both bridges answer of the server-object root: the root's mutex,
// no streams or connections of their own, the root events recorded.
template <typename Root> class ServerObjectBridge : public Root {
public:
    // Neither the root nor the recorder is owned; who prefixes the connection create and destroy
    // lines, for example "call connectionCreate".
    ServerObjectBridge(UserModels *root, Recorder *recorder, const char *who)
        : m_root(root), m_recorder(recorder), m_who(who)
    {
    }

    UserModelsBase *modelsBase() override { return m_root; }
    MediaStream *newMediaStream(const MediaStreamCreation &, const ModelHolder &) override { return nullptr; }
    ClientCore::Media::MediaFactoryInterface *mediaFactory() override { return nullptr; }
    uint32_t mediaProtocol() override { return 2; }
    const char *clientType() override { return "test client"; }
    const char *clientVersion() override { return "0"; }
    // The event never reaches the root's queue: its type is written down and the bridge frees it,
    // so callers must not touch it after this call.
    void queueRootEvent(ModelEventBase *event, const char *, uint32_t) override
    {
        m_recorder->note("root event " + std::to_string(event->type));
        delete event;
    }
    void enumerateQueuedConnections(QueuedConnectionVisitor *) override {}
    // No server object is ever found through the bridge, so lookups by GUID must go through the
    // root's own registries.
    ServerObject *findServerObject(const WqGuid &) override { return nullptr; }
    void clearActiveEndpoint(ServerObject *) override {}
    void enumerateServerObjectLists(ServerObjectListEnumerator *) override {}
    // Reports success without sending anything, so the model goes on as if the request went out;
    // tests see only the recorded line.
    bool sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &) override
    {
        m_recorder->note(std::string(m_who) + " connectionCreate");
        return true;
    }
    bool sendConnectionDestroy(const WqGuid &) override
    {
        m_recorder->note(std::string(m_who) + " connectionDestroy");
        return true;
    }

protected:
    UserModels *const m_root;
    Recorder *const m_recorder;
    const char *const m_who;
};

// One object is the root of the calls, of their participant lists and of their message boards, so
// everything a call creates shares this graveyard and this recorder.
class CallBridge : public ServerObjectBridge<CallRootInterface>,
                   public ParticipantsRootInterface,
                   public MessageBoardRootInterface {
public:
    CallBridge(UserModels *root, Recorder *recorder) : ServerObjectBridge(root, recorder, "call") {}

    // The participants' and boards' roots share the root's mutex too.
    UserModelsBase *modelsBase() override { return m_root; }


    ParticipantList *newParticipantList(CallInterface *call, const ModelHolder &) override
    {
        // The static_cast picks the ParticipantsRootInterface base, because the bridge's pointer
        // differs for each of its interfaces.
        return new CallFake::TestList(&graveyard, static_cast<ParticipantsRootInterface *>(this), call);
    }
    MessageBoard *newMessageBoard(const MessageBoardCreation &creation, const ModelHolder &) override
    {
        return new CallFake::TestBoard(&graveyard, static_cast<MessageBoardRootInterface *>(this), creation);
    }
    // The calls enter the root's registry too, as the root's own do: its
    // client state handlers look them up there.
    void callCreated(Call *call) override
    {
        // The bridge's own set lets a test wait until a released call has really been deleted;
        // forwarding to the root keeps the root's lookups working.
        calls.insert(call);
        m_root->callCreated(call);
    }
    void callDestroyed(Call *call) override
    {
        calls.erase(call);
        m_root->callDestroyed(call);
    }
    // The active call is read from the root, so the call model sees whatever the root's pops last
    // decided.
    bool isActiveCall(const Call *call) override { return m_root->getActiveCall() == call; }
    void clearActiveCall(Call *call) override { m_root->activeCallGone(call); }
    void addToCallList(Call *) override {}
    void removeFromCallList(Call *) override {}
    Roomlet *findRoomlet(const WqGuid &) override { return nullptr; }
    Contact *findXmppContact(const char *) override { return nullptr; }
    Contact *localContact() override { return m_root->getLocalContact(); }
    bool isSuspended() override { return false; }
    void activityCallActive(CallInterface *) override {}
    void activityCallInactive(CallInterface *) override {}
    void queueLocalSourcePresented(LocalVideoSource *source) override
    {
        m_recorder->note(source != nullptr ? "call presented source" : "call presented none");
    }
    CallRequestsInterface *callRequests() override { return &requests; }
    const CallClockInterface *callClock() override { return &clock; }
    bool hasManagementServer() override { return true; }
    bool isPhone() override { return false; }
    // In the tests, reports whose setBy is this JID come back with the local flag set.
    std::string ownFullJid() override { return "alice@example.net/desk"; }
    bool isOwnResourceOnline(const char *) override { return true; }
    void setClientStateActiveCall(const WqGuid *active) override
    {
        m_recorder->note(active != nullptr ? "publish call " + guidText(*active) : "publish call none");
    }
    bool hasActiveEndpoint() override { return m_root->getActiveEndpoint() != nullptr; }
    // Only recorded: the root's active endpoint stays as it is, so tests check the line, not the
    // root.
    void clearRootActiveEndpoint() override { m_recorder->note("clear endpoint"); }
    void updateMuteStates(bool) override {}
    WqControl::ConferenceInfoReceiverInterface *createConferenceInfoReceiver(WqControl::ConferenceInfoEventHandler *,
                                                                           bool, const WqGuid &, const char *,
                                                                           bool) override
    {
        return nullptr;
    }
    void destroyConferenceInfoReceiver(WqControl::ConferenceInfoReceiverInterface *receiver) override
    {
        // createConferenceInfoReceiver returns null, so this deletes null and has no effect.
        delete receiver;
    }
    void setBoardWall(MessageBoard *, CALL_WALL, const WqGuid &, const char *) override {}
    std::string addParticipation(const ClientCore::CallParticipationRecord &) override { return "item"; }
    void updateParticipation(const std::string &, const ClientCore::CallParticipationRecord &) override {}
    void removeParticipation(const std::string &) override {}
    WqControl::MediaSessionInterface *createMediaSession(const WqControl::MediaSessionSettings &, const WqGuid &active,
                                                         WqControl::MediaSessionEventHandler *, void *) override
    {
        // The "create <guid>" line goes first, and the session gets the same log vector, so tests
        // can look for its later lines in order.
        media.push_back("create " + guidText(active));
        return new CallFake::FakeMediaSession(&media, active);
    }
    void setScreenShareOptions(LocalVideoSource *) override {}
    int32_t presentationHandling(ServerObject *) override { return -1; }

    CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                            ContactMethod *method, const WqGuid *guid) override
    {
        return new CallFake::TestParticipationModel(&graveyard, static_cast<ParticipantsRootInterface *>(this), call,
                                                    list, contact, method, guid);
    }
    Contact *findOrCreateContact(uint32_t, const char *, uint32_t, const char *, ContactMethod **) override
    {
        return nullptr;
    }
    ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *, const WqGuid &,
                                                                   const char *, bool) override
    {
        return nullptr;
    }
    bool sendDisconnectInfo(const WqGuid &, WqControl::DisconnectInfoResponseHandler *) override { return false; }
    void activityCallStarted(CallInterface *) override {}
    void activityCallEnded(CallInterface *) override {}
    void activityCallParticipantsChanged(CallInterface *) override {}

    int64_t currentTime() override { return 0; }
    Contact *findOrCreateContact(uint32_t, const char *, uint32_t, const char *) override { return nullptr; }
    Contact *findParticipantContact(Model *, const WqGuid &) override { return nullptr; }
    void roomletActivity(Model *) override {}
    void callMessage(Model *) override {}
    void publishMessageBoardHistory() override {}

    // Deletes the boards, lists and participations whose last reference
    // went, as the shell does.
    void reap()
    {
        // next() yields each model whose last reference went, then null. Each delete holds the
        // root's lock, as the model's destructor would take it in the shell; the lock is released
        // between models so deleting one can queue another.
        while (Model *model = graveyard.next()) {
            m_root->lock();
            delete model;
            m_root->unlock();
        }
    }

    // Holds the lists, boards and participations whose last reference went, until reap deletes
    // them.
    Graveyard graveyard;
    CallFake::FakeClock clock;
    CallFake::FakeRequests requests;
    // The calls between callCreated and callDestroyed; a call still listed here has not been
    // deleted yet.
    std::set<Call *> calls;
    // Log shared with every fake media session this bridge creates.
    std::vector<std::string> media;
};

class SipBridge : public ServerObjectBridge<SipEndpointRootInterface> {
public:
    SipBridge(UserModels *root, Recorder *recorder) : ServerObjectBridge(root, recorder, "endpoint") {}


    void sipEndpointJoined(SipEndpoint *endpoint) override { m_root->sipEndpointJoined(endpoint); }
    void sipEndpointLeft(SipEndpoint *endpoint) override { m_root->sipEndpointLeft(endpoint); }
    ServerObject *activeEndpoint() override { return m_root->getActiveEndpoint(); }
    // The return value is discarded; only the local flag that getActiveEndpoint fills in is
    // wanted, and it stays false when the root gives nothing.
    bool activeEndpointLocal() override
    {
        bool local = false;
        m_root->getActiveEndpoint(&local);
        return local;
    }
    ServerObject *activeCall() override { return m_root->getActiveCall(); }
    void addToEndpointList(SipEndpoint *) override {}
    void publishActiveEndpoint(const WqGuid *active) override
    {
        m_recorder->note(active != nullptr ? "publish endpoint " + guidText(*active) : "publish endpoint none");
    }
    void updateMuteStates() override {}
    bool sendResourceCreate(const WqManagementClientMessages::ResourceCreate &,
                            WqControl::SipEndpointCreateResponseHandler *) override
    {
        // Refused, so no endpoint is ever created on the server through this bridge; test
        // endpoints come from list entries instead.
        return false;
    }
    bool sendResourceModify(const WqManagementClientMessages::ResourceModify &) override { return true; }
    bool sendResourceDestroy(const WqGuid &) override { return true; }
    // Recorded with the configured GUID, for example "activate <guid of 4>"; the Recorder's prefix
    // match keeps it apart from deactivations.
    bool sendActivate(const WqGuid &configured) override
    {
        m_recorder->note("activate " + guidText(configured));
        return true;
    }
    bool sendDeactivate(const WqGuid &active) override
    {
        m_recorder->note("deactivate " + guidText(active));
        return true;
    }
    bool sendConnectionConfigure(const WqManagementClientMessages::ConnectionConfigure &) override { return true; }
    WqControl::MediaSessionInterface *findOrCreateMediaSession(const WqControl::MediaSessionSettings &,
                                                               const WqGuid &active,
                                                               WqControl::MediaSessionEventHandler *handler,
                                                               bool flag) override
    {
        // A new session is made on every call, never reused. The unique_ptr objects stay at fixed
        // heap addresses when the vector grows, so pointers already handed to endpoints stay valid
        // until the bridge is destroyed.
        sessions.emplace_back(new SipFake::FakeSession(active, handler, flag));
        return sessions.back().get();
    }
    void setScreenShareOptions(uint64_t, uint64_t) override { m_recorder->note("share options"); }

    std::vector<std::unique_ptr<SipFake::FakeSession>> sessions;
};

} // namespace ActiveFake
