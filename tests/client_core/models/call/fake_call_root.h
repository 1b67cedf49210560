/*
 * Wraps each model the root creates in Wrapped, so that a release of a destroyed model queues it
 * in a Graveyard. FakeCallRoot implements the call, participants and message-board root interfaces
 * on top of a FakeContactRoot. It routes requests to FakeRequests or an override, media sessions
 * to FakeMediaSession and time to a FakeClock. Tests read the recorded string vectors and call
 * reap() after releases. reap() deletes queued models under the root lock, taking every other
 * model before a ParticipantList.
 */
#pragma once

// A models root for call tests: real contacts, participant lists,
// participations and boards; the call's requests, media sessions,
// published participations, subscriptions and root notifications
// recorded; the shell's delete-on-last-release done by reap(). Header
// only; include it by path.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/models/call/call.h"
#include "client_core/models/call/requests.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "tests/client_core/models/call/fake_clock.h"
#include "tests/client_core/models/contacts/fake_contact_root.h"

namespace CallFake {

using namespace ClientCore::Models;
using namespace ContactsFake;
namespace WqControl = ClientCore::WqControl;
using ClientCore::CallParticipationRecord;

// Formats a GUID with the %G conversion into a 64-byte buffer; every GUID in the recorded lines
// passes through here.
inline std::string guidText(const WqGuid &guid)
{
    char text[64];
    wq_snprintf(text, sizeof text, "%G", &guid);
    return text;
}

// Models whose last reference went, for reap() to delete.
struct Graveyard {
    // Guards dying, since both released() and next() take it before touching the set.
    std::mutex lock;
    // A set, so a model reported more than once while destroyed is queued only once.
    std::set<Model *> dying;
    void released(Model *model)
    {
        // Only a model whose isDestroyed() is true is queued; any other release adds nothing.
        if (model->isDestroyed()) {
            std::lock_guard<std::mutex> hold(lock);
            dying.insert(model);
        }
    }
    Model *next()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (dying.empty())
            return nullptr;
        // A participant list goes last: its participations must be gone.
        auto it = dying.begin();
        // Takes the first entry, in pointer order, that is not a ParticipantList; if every entry
        // is a list, begin() is kept.
        for (auto i = dying.begin(); i != dying.end(); ++i) {
            if (dynamic_cast<ParticipantList *>(*i) == nullptr) {
                it = i;
                break;
            }
        }
        Model *model = *it;
        // Removed before returning, so the next call cannot hand out the same model again.
        dying.erase(it);
        return model;
    }
};

// Passes the remaining constructor arguments to Base, ignores event and reference notices, and
// reports each release to the graveyard.
template <typename Base> class Wrapped : public Base {
public:
    template <typename... Args>
    Wrapped(Graveyard *graveyard, Args &&...args) : Base(std::forward<Args>(args)...), m_graveyard(graveyard)
    {
    }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    // Every release is reported; the graveyard decides by isDestroyed() whether to queue the
    // model.
    void released(const ModelHolder &) override { m_graveyard->released(this); }

private:
    Graveyard *const m_graveyard;
};

using TestCall = Wrapped<Call>;
using TestList = Wrapped<ParticipantList>;
using TestParticipationModel = Wrapped<CallParticipation>;
using TestBoard = Wrapped<MessageBoard>;

// Every request of a call as a line; handlers kept for the test to answer.
class FakeRequests : public CallRequestsInterface {
public:
    bool conferenceCreate(const WqManagementClientMessages::ConferenceParameters &c,
                          WqControl::CreateConferenceResponseHandler *handler) override
    {
        // Options appear as suffixes, with " roomlet" added only when the roomlet GUID is not
        // null.
        return sent("conferenceCreate " + std::string(c.name) + (c.pointToPoint ? " p2p" : "") +
                        (c.uriRequired ? " uri" : "") + (wq_guid_null(&c.roomletGuid) ? "" : " roomlet"),
                    [&] { creators.push_back(handler); });
    }
    bool callConference(const WqGuid &configured, const char *uri, const char *passcode,
                        WqControl::JoinConferenceResponseHandler *handler) override
    {
        return sent("callConference " + guidText(configured) + texts("uri", uri) + texts("passcode", passcode),
                    [&] { joiners.push_back(handler); });
    }
    bool callConferenceByNumericId(const WqGuid &configured, const char *numericId, const char *passcode,
                                   WqControl::JoinConferenceResponseHandler *handler) override
    {
        // The numeric-id join is recorded under the same "callConference" prefix, told apart by
        // its numericId= field; its handler also goes to joiners.
        return sent("callConference " + guidText(configured) + texts("numericId", numericId) +
                        texts("passcode", passcode),
                    [&] { joiners.push_back(handler); });
    }
    bool addConferenceParticipant(const WqGuid &instance, uint32_t type, const char *uri,
                                  WqControl::ParticipantInviteResponseHandler *handler) override
    {
        return sent("addConferenceParticipant " + guidText(instance) + " " + std::to_string(type) + " " + uri,
                    [&] { invitors.push_back(handler); });
    }
    bool conferenceInvite(const WqGuid &configured, const char *language,
                          WqControl::ConferenceInviteRequestResponseHandler *handler) override
    {
        return sent("conferenceInvite " + guidText(configured) + texts("language", language),
                    [&] { retrievers.push_back(handler); });
    }
    bool removeConferenceParticipant(const WqGuid &p) override { return sent("removeConferenceParticipant " + guidText(p)); }
    bool deinstantiate(const WqGuid &g) override { return sent("deinstantiate " + guidText(g)); }
    bool conferenceDestroy(const WqGuid &g) override { return sent("conferenceDestroy " + guidText(g)); }
    bool resourceSetFocus(const WqGuid &active, const WqGuid *participant) override
    {
        // A null participant is written as " none", so clearing the focus reads "resourceSetFocus
        // <guid> none".
        return sent("resourceSetFocus " + guidText(active) + (participant ? " " + guidText(*participant) : " none"));
    }
    bool blockAllExceptSelf(const WqGuid &g, bool video, bool block) override
    {
        return sent("blockAll " + guidText(g) + form(video, block));
    }
    bool blockOther(const WqGuid &g, const WqGuid &p, bool video, bool block) override
    {
        return sent("blockOther " + guidText(g) + " " + guidText(p) + form(video, block));
    }
    bool blockSelf(const WqGuid &g, bool video, bool block) override
    {
        return sent("blockSelf " + guidText(g) + form(video, block));
    }
    bool presentWhiteboard(const WqGuid &g, const WqGuid &w) override
    {
        return sent("presentWhiteboard " + guidText(g) + " " + guidText(w));
    }
    bool connectionConfigure(const WqGuid &c, const WqManagementClientMessages::ConnectionParameters &p) override
    {
        return sent("connectionConfigure " + guidText(c) + " layout " + std::to_string(p.layout) +
                    (p.videoMain ? " main" : "") + (p.videoPresentation ? " presentation" : ""));
    }
    bool resourceCancel(const WqGuid &g) override { return sent("resourceCancel " + guidText(g)); }
    bool resourceIgnore(const WqGuid &g) override { return sent("resourceIgnore " + guidText(g)); }
    bool resourceRinging(const WqGuid &g) override { return sent("resourceRinging " + guidText(g)); }

    static std::string texts(const char *name, const char *value)
    {
        // Omits a null or empty value entirely, so a join with an empty passcode has no
        // "passcode=" field.
        return value != nullptr && value[0] != '\0' ? std::string(" ") + name + "=" + value : std::string();
    }
    static std::string form(bool video, bool block)
    {
        // For example, video true and block false gives " video unmute".
        return std::string(video ? " video" : " audio") + (block ? " mute" : " unmute");
    }
    // Records the line even when works is false, so a failed attempt still shows. Only a
    // successful send runs keep, so a failed send leaves no handler to answer. With works false,
    // conferenceInvite appends its line, returns false and leaves retrievers unchanged.
    template <typename Keep = void (*)()> bool sent(const std::string &line, Keep keep = [] {})
    {
        lines.push_back(line);
        if (!works)
            return false;
        keep();
        return true;
    }
    // Swaps the lines out, so each check sees only the requests made since the last take().
    std::vector<std::string> take()
    {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    // Set false to make every request fail.
    bool works = true;
    std::vector<std::string> lines;
    // Handlers are kept in the order sent, so a test can answer them by index.
    std::vector<WqControl::CreateConferenceResponseHandler *> creators;
    std::vector<WqControl::JoinConferenceResponseHandler *> joiners;
    std::vector<WqControl::ParticipantInviteResponseHandler *> invitors;
    std::vector<WqControl::ConferenceInviteRequestResponseHandler *> retrievers;
};

// A media session that records what the call asks of it.
class FakeMediaSession : public WqControl::MediaSessionInterface {
public:
    // Logs into a vector the root supplies, which is the root's media list for sessions it
    // creates.
    FakeMediaSession(std::vector<std::string> *log, const WqGuid &guid) : log(log), guid(guid) {}
    void getGuid(WqGuid *out) override { *out = guid; }
    void restart() override { log->push_back("restart"); }
    void updateSettings(const WqControl::MediaSessionSettings &) override {}
    void setSessionType(unsigned type) override { log->push_back("type " + std::to_string(type)); }
    void renewPresentationStream() override { log->push_back("renew"); }
    void getTransmitState(bool *, bool *, bool *, bool *) override {}
    // Always reports success after logging the requested streams.
    bool advertiseStreams(bool audio, bool video, bool presentation) override
    {
        log->push_back(std::string("advertise") + (audio ? " audio" : "") + (video ? " video" : "") +
                       (presentation ? " presentation" : ""));
        return true;
    }
    bool isStreamSelected(const WqGuid &) override { return false; }
    bool advertiseBackChannel(const WqControl::BackChannelRequest &) override { return true; }
    // Reports nothing advertised, whatever advertiseStreams was given.
    void getAdvertisedMedia(bool out[3]) override { out[0] = out[1] = out[2] = false; }
    bool selectStreams(const WqControl::StreamRequest *, ClientCore::Media::SessionHandle *, unsigned count) override
    {
        log->push_back("select " + std::to_string(count));
        return true;
    }
    bool configureStreams(const WqControl::StreamRequest *, unsigned) override { return true; }
    void clearStreams() override {}
    void sendDtmf(const char *digits) override { log->push_back(std::string("dtmf ") + digits); }
    bool isIdle() override { return true; }
    // Logs, then deletes itself; the pointer must not be used after this call.
    void destroy(bool closing) override
    {
        log->push_back(closing ? "destroy closing" : "destroy");
        delete this;
    }
    void writeDebug(TextWriter &) override {}
    bool getStatistics(WqControl::StatisticsRequest &) override { return false; }

    std::vector<std::string> *log;
    WqGuid guid;
};

class FakeCallRoot : public FakeContactRoot,
                     public CallRootInterface,
                     public ParticipantsRootInterface,
                     public MessageBoardRootInterface {
public:
    // trackMutexes: false for tests that run a live XMPP session.
    explicit FakeCallRoot(bool trackMutexes = true) : FakeContactRoot(trackMutexes)
    {
        // The local contact's XMPP address is the bare part of ownFullJid, whose resource "desk"
        // is in online.
        local = make(ContactCreation{"Me", false});
        local->beginEdit();
        local->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "me@example.net", 0);
    }
    ~FakeCallRoot() override
    {
        // Reaps first, so queued models are deleted before the people and the local contact are
        // destroyed.
        reap();
        for (TestContact *c : people)
            destroy(c);
        destroy(local);
    }

    // Deletes every model whose last reference went, as the shell does.
    void reap()
    {
        // Asks the graveyard again after each deletion, so models queued while one is being
        // deleted are reaped in the same call. Each delete is done under the root lock.
        while (Model *model = graveyard.next()) {
            lock();
            delete model;
            unlock();
        }
    }

    // Each pair is a method type and address, all from the roster. The contact joins people so
    // that findXmppContact can find it and the destructor destroys it.
    TestContact *person(const char *name, std::initializer_list<std::pair<uint32_t, const char *>> methods)
    {
        TestContact *c = make();
        c->beginEdit();
        c->setNames("", "", name);
        for (const auto &m : methods)
            c->addMethod("Zelto", m.first, CONTACT_SOURCE_ROSTER, m.second, 0);
        people.push_back(c);
        return c;
    }

    // ---- UserModelsBase for every root interface ----
    UserModelsBase *modelsBase() override { return this; }

    // ---- ServerObjectRootInterface ----
    MediaStream *newMediaStream(const MediaStreamCreation &, const ModelHolder &) override { return nullptr; }
    ClientCore::Media::MediaFactoryInterface *mediaFactory() override { return nullptr; }
    uint32_t mediaProtocol() override { return 2; }
    const char *clientType() override { return "test client"; }
    const char *clientVersion() override { return "0"; }
    // Takes ownership of the event: only its type is kept and the event is deleted at once.
    void queueRootEvent(ModelEventBase *event, const char *, uint32_t) override
    {
        rootEvents.push_back(event->type);
        delete event;
    }
    void enumerateQueuedConnections(QueuedConnectionVisitor *) override {}
    ServerObject *findServerObject(const WqGuid &guid) override
    {
        // Returns the first call, in pointer order, whose isActiveUnder matches; calls is kept by
        // callCreated and callDestroyed.
        for (Call *call : calls) {
            if (call->isActiveUnder(guid))
                return call;
        }
        return nullptr;
    }
    void clearActiveEndpoint(ServerObject *) override {}
    void enumerateServerObjectLists(ServerObjectListEnumerator *) override {}
    bool sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &) override
    {
        notes.push_back("connectionCreate");
        return true;
    }
    bool sendConnectionDestroy(const WqGuid &) override { return true; }

    // ---- CallRootInterface ----
    ParticipantList *newParticipantList(CallInterface *call, const ModelHolder &) override
    {
        // The static_cast picks the participants interface from the root's several bases.
        return new TestList(&graveyard, static_cast<ParticipantsRootInterface *>(this), call);
    }
    MessageBoard *newMessageBoard(const MessageBoardCreation &creation, const ModelHolder &) override
    {
        return new TestBoard(&graveyard, static_cast<MessageBoardRootInterface *>(this), creation);
    }
    void callCreated(Call *call) override { calls.insert(call); }
    void callDestroyed(Call *call) override { calls.erase(call); }
    bool isActiveCall(const Call *call) override { return call == activeCall; }
    void clearActiveCall(Call *call) override
    {
        if (activeCall == call)
            activeCall = nullptr;
    }
    void addToCallList(Call *) override { callList.push_back("add"); }
    void removeFromCallList(Call *) override { callList.push_back("remove"); }
    Roomlet *findRoomlet(const WqGuid &) override { return nullptr; }
    // Searches only people, not the local contact, and matches XMPP methods only.
    Contact *findXmppContact(const char *jid) override
    {
        for (TestContact *c : people) {
            if (c->findMethod(CONTACT_METHOD_TYPE_XMPP, jid) != nullptr)
                return c;
        }
        return nullptr;
    }
    Contact *localContact() override { return local; }
    bool isSuspended() override { return false; }
    void queueLocalSourcePresented(LocalVideoSource *source) override
    {
        notes.push_back(source != nullptr ? "presented source" : "presented none");
    }
    CallRequestsInterface *callRequests() override
    {
        // A peer test sets requestsOverride to send through real requests; otherwise the recording
        // fake is used.
        return requestsOverride != nullptr ? requestsOverride : &requests;
    }
    const CallClockInterface *callClock() override { return &clock; }
    bool hasManagementServer() override { return managementServer; }
    bool isPhone() override { return false; }
    std::string ownFullJid() override { return "me@example.net/desk"; }
    // True only for resources listed in online, which starts with "desk".
    bool isOwnResourceOnline(const char *resource) override { return online.count(resource) != 0; }
    void setClientStateActiveCall(const WqGuid *active) override
    {
        notes.push_back(active != nullptr ? "client state active " + guidText(*active) : "client state active none");
    }
    bool hasActiveEndpoint() override { return activeEndpoint; }
    void clearRootActiveEndpoint() override
    {
        activeEndpoint = false;
        notes.push_back("endpoint cleared");
    }
    void updateMuteStates(bool) override { ++muteUpdates; }
    void activityCallActive(CallInterface *) override
    {
        // Checks with assertEventsLocked before recording, so a call made without the lock that
        // check expects fails the test.
        assertEventsLocked();
        activity.push_back("active");
    }
    void activityCallInactive(CallInterface *) override
    {
        assertEventsLocked();
        activity.push_back("inactive");
    }
    WqControl::ConferenceInfoReceiverInterface *createConferenceInfoReceiver(WqControl::ConferenceInfoEventHandler *,
                                                                           bool configured, const WqGuid &guid,
                                                                           const char *, bool) override
    {
        // Records which kind of conference the receiver is for. The receiver returned logs
        // "receiver gone" into the same vector when destroyConferenceInfoReceiver deletes it.
        infoReceivers.push_back((configured ? "configured " : "instance ") + guidText(guid));
        return new InfoReceiver(&infoReceivers);
    }
    void destroyConferenceInfoReceiver(WqControl::ConferenceInfoReceiverInterface *receiver) override
    {
        delete receiver;
    }
    void setBoardWall(MessageBoard *, CALL_WALL wall, const WqGuid &guid, const char *) override
    {
        // CALL_WALL_NONE gives "none", a roomlet wall gives "roomlet <guid>" and any other wall
        // gives "conference <guid>".
        walls.push_back(wall == CALL_WALL_NONE ? "none" : (wall == CALL_WALL_ROOMLET ? "roomlet " : "conference ") +
                                                             guidText(guid));
    }
    std::string addParticipation(const CallParticipationRecord &record) override
    {
        published.push_back("add " + record.jid + describe(record));
        // Ids count up from 1 per root, so the first add returns "item1", which the later update
        // and remove lines then use.
        return "item" + std::to_string(++items);
    }
    void updateParticipation(const std::string &id, const CallParticipationRecord &record) override
    {
        published.push_back("update " + id + describe(record));
    }
    void removeParticipation(const std::string &id) override { published.push_back("remove " + id); }
    WqControl::MediaSessionInterface *createMediaSession(const WqControl::MediaSessionSettings &, const WqGuid &active,
                                                         WqControl::MediaSessionEventHandler *, void *) override
    {
        media.push_back("create " + guidText(active));
        // The new session logs into media and deletes itself in destroy().
        return new FakeMediaSession(&media, active);
    }
    void setScreenShareOptions(LocalVideoSource *) override { media.push_back("share options"); }
    // Returns peerPresentationHandling, -1 unless a test sets it.
    int32_t presentationHandling(ServerObject *) override { return peerPresentationHandling; }

    // ---- ParticipantsRootInterface ----
    CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                            ContactMethod *method, const WqGuid *guid) override
    {
        return new TestParticipationModel(&graveyard, static_cast<ParticipantsRootInterface *>(this), call, list,
                                          contact, method, guid);
    }
    // Known people only, with one reference for the caller.
    Contact *findOrCreateContact(uint32_t, const char *address, uint32_t, const char *, ContactMethod **method) override
    {
        // Never creates a contact: only a known person is returned, with one added reference. The
        // method output is that person's matching XMPP method, or null when the address is
        // unknown.
        Contact *contact = findXmppContact(address);
        if (contact != nullptr)
            contact->addRef(this, __FILE__, __LINE__);
        if (method != nullptr)
            *method = contact != nullptr ? contact->findMethod(CONTACT_METHOD_TYPE_XMPP, address) : nullptr;
        return contact;
    }
    ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *, const WqGuid &guid,
                                                                   const char *, bool) override
    {
        // Records the list's GUID and returns null, so no subscription object exists.
        subscriptions.push_back(guidText(guid));
        return nullptr;
    }
    bool sendDisconnectInfo(const WqGuid &, WqControl::DisconnectInfoResponseHandler *) override { return false; }
    void activityCallStarted(CallInterface *) override {}
    void activityCallEnded(CallInterface *) override {}
    void activityCallParticipantsChanged(CallInterface *) override {}

    // ---- MessageBoardRootInterface ----
    int64_t currentTime() override { return now; }
    // The message-board lookup always returns null.
    Contact *findOrCreateContact(uint32_t, const char *, uint32_t, const char *) override { return nullptr; }
    Contact *findParticipantContact(Model *, const WqGuid &) override { return nullptr; }
    void roomletActivity(Model *) override {}
    void callMessage(Model *) override {}
    void publishMessageBoardHistory() override {}

    static std::string describe(const CallParticipationRecord &r)
    {
        // The layout is written only with main video. Audio, video, layout 2 and presenting give "
        // audio video layout 2 presenting".
        return std::string(r.mainAudio ? " audio" : "") + (r.mainVideo ? " video" : "") +
               (r.mainVideo ? " layout " + std::to_string(r.layout) : "") + (r.presenting ? " presenting" : "") +
               (r.viewingPresentation ? " viewing" : "");
    }

    class InfoReceiver : public WqControl::ConferenceInfoReceiverInterface {
    public:
        explicit InfoReceiver(std::vector<std::string> *log) : log(log) {}
        // The log line shows when the call has given its receiver back.
        ~InfoReceiver() override { log->push_back("receiver gone"); }
        void suspend(bool) override {}
        std::vector<std::string> *log;
    };

    Graveyard graveyard;
    FakeClock clock;
    FakeRequests requests;
    CallRequestsInterface *requestsOverride = nullptr; // the real requests of a peer test
    TestContact *local = nullptr;
    std::vector<TestContact *> people;
    std::set<Call *> calls;
    Call *activeCall = nullptr;
    bool activeEndpoint = false;
    bool managementServer = true;
    int32_t peerPresentationHandling = -1;
    std::set<std::string> online{"desk"};
    int muteUpdates = 0;
    int items = 0;
    // Only the event types are kept, since queueRootEvent deletes each event.
    std::vector<int32_t> rootEvents;
    std::vector<std::string> notes;
    std::vector<std::string> callList;
    std::vector<std::string> activity;
    std::vector<std::string> infoReceivers;
    std::vector<std::string> walls;
    std::vector<std::string> published;
    std::vector<std::string> media;
    std::vector<std::string> subscriptions;
};

} // namespace CallFake
