#pragma once

// The root of the data model of one signed-in user: the events mutex every
// model shares (UserModelsBase), the root lists, the registries of live
// models, the session's server state and its own queue of root events. It
// receives what the control-protocol client, the XMPP client and the media
// bridge report, and drives the connection sequence when its events are
// popped on the GUI thread.
//
// Threads and locks: handler entries run on the XMPP receive and timer
// threads, the timer system's thread and the media bridge's threads; they
// take m_eventsMutex first and then the initialising gate (m_gateMutex), and
// return at once while the root is destroying. The roster list's and the
// client state's own mutexes come before m_eventsMutex. Every registry and
// root field is read and written with m_eventsMutex held; requests to the
// server are never sent with it held. popEvent, the connection operations
// and the shell's operations run on the GUI thread.
//
// Lock order: the protocol objects' own locks (pubsub, XMPP, the roster
// list's and the client state's mutexes), then m_eventsMutex, then the
// gate; the receive thread holds the first while it calls the root. So a
// receiver's subscribe, suspend, request or close never runs with
// m_eventsMutex held: the root takes referenced copies under it and calls
// after unlocking, and models destroyed under it hand such calls over
// (runAfterUnlock).

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client_core/branding/config_records.h"
#include "client_core/models/base/model_events.h"
#include "client_core/models/base/model_wrapper_factory.h"
#include "client_core/models/base/user_models_base.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_root.h"
#include "client_core/models/local_video/root.h"
#include "client_core/wq_control/device_list/device_list.h"
#include "client_core/wq_control/device_list/resource_lookup.h"
#include "client_core/wq_control/discovery/pre_hello_sender.h"
#include "client_core/wq_control/hello/hello_sender.h"
#include "client_core/wq_control/keepalive/keepalive_sender.h"
#include "client_core/wq_control/lists/conference_list.h"
#include "client_core/wq_control/lists/contact_list.h"
#include "client_core/wq_control/lists/pairing_session.h"
#include "client_core/wq_control/lists/recent_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "client_core/wq_control/media_session/media_factory.h"
#include "client_core/wq_control/profile/user_profile_receiver.h"
#include "client_core/wq_control/server_status/server_status_monitor.h"
#include "client_core/wq_control/turn_request/turn_request.h"
#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"
#include "protocols/wq_management_client_messages/user_profile_messages.h"
#include "protocols/xmpp/event_handlers.h"
// Server lists into models: the model roots the root implements.
#include "client_core/models/activity/root.h"
#include "client_core/models/call/clock.h"
#include "client_core/models/galloons/galloon_map.h"
#include "client_core/models/galloons/records.h"
#include "client_core/models/galloons/root.h"
#include "client_core/models/generic_endpoint/root.h"
#include "client_core/models/local_video/root.h"
#include "client_core/models/pairing_session/pairing_map.h"
#include "client_core/models/pairing_session/root.h"
#include "client_core/models/recent_calls/root.h"
#include "client_core/models/sip_endpoint/root.h"
#include "client_core/models/call/requests.h"
#include "client_core/models/call/root.h"
#include "client_core/models/message_board/board_root.h"
#include "client_core/models/participants/root.h"
#include "client_core/models/roomlet/root.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/server_object/server_object.h"
// Creating and finding models for the shell: the scheduled-call and
// whiteboard roots and the records the shell creates from.
#include "client_core/models/roomlet/records.h"
#include "client_core/models/scheduled_call/records.h"
#include "client_core/models/scheduled_call/root.h"
#include "client_core/models/whiteboard/root.h"
// Last: these declare ClientCore::Xmpp, which hides ::Xmpp from the
// control-protocol headers above that name it without the leading colons.
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "client_core/models/user_models/live_connection_parts.h"
#include "client_core/wq_control/roster/roster_list.h"
#include "client_core/wq_control/client_state/client_state.h"
#include "client_core/models/user_models/config.h"

class WqTimerSystem;
class TextWriter;

namespace WqRoomletMessages {
class UriQueryResponseHandler;
}

namespace ClientCore {
namespace WqControl {
class ConferenceUriLookup;
class ConferenceUriLookupResponseHandler;
class CorporateDirectoryLookup;
class CorporateDirectoryLookupResponseHandler;
} // namespace WqControl

namespace Models {

class Call;
class Contact;
class ScheduledCall;
struct CallSources;
class ContactList;
class ConnectionPartsInterface;
class LocalVideoSource;
class LocalVideoSourceList;
class MessageBoard;
class PairingSession;
class Roomlet;
class SipEndpoint;
class ActiveCallChangedEvent;
class ActiveEndpointChangedEvent;
class ActivePairingSessionChangedEvent;
class DiscoveryRun;
class KeepaliveControl;
class ServerStatusSubscription;
} // namespace Models
namespace WqControl {
class ControlTimer;
} // namespace WqControl
namespace Models {
// ---- Shell operations and the dump ----
class DiagnosticsExchange;
class Roomlet;

// Bytes of the server names the root keeps, terminator included.
constexpr uint32_t USER_MODELS_SERVER_NAME_SIZE = 256;
// Contacts that only a stranger's chat message or subscription request
// made (on no list, in no roster) are kept up to this many; further
// strangers are dropped with a log line, so nobody can grow the models
// without bound by writing to the user.
constexpr uint32_t USER_MODELS_MAX_STRANGER_CONTACTS = 256;
// Keepalive intervals: while running, and the one a hello announces while
// suspended (the keepalives themselves stop then).
constexpr uint32_t USER_MODELS_KEEPALIVE_S = 30;
constexpr uint32_t USER_MODELS_SUSPENDED_HELLO_KEEPALIVE_S = 600;
// Rediscoveries after refused or lost keepalives: the first at once, each
// further one waits twice as long as the one before, from
// USER_MODELS_REDISCOVERY_FIRST_WAIT_MS up to ..._LONGEST_WAIT_MS; a
// failure more than ..._CALM_MS after the last rediscovery starts over.
constexpr uint64_t USER_MODELS_REDISCOVERY_FIRST_WAIT_MS = 1000;
constexpr uint64_t USER_MODELS_REDISCOVERY_LONGEST_WAIT_MS = 120000;
constexpr uint64_t USER_MODELS_REDISCOVERY_CALM_MS = 900000;
// Longest last-login system message and its time text.
constexpr uint32_t USER_MODELS_LAST_LOGIN_TEXT_SIZE = 1024;
constexpr uint32_t USER_MODELS_LAST_LOGIN_TIME_SIZE = 128;

// Creation records the root hands its wrapper factory (ModelWrapperFactory).
struct ContactCreationRecord {
    ContactRootInterface *root;
    ContactCreation creation;
};
struct ContactListCreationRecord {
    ContactRootInterface *root;
    const char *name; // "Contact list" or "Recent contacts list"
};
// The other root lists get a record with the root and the list's name;
// the server-object lists and the roomlet list also get the root
// interface their model class takes (null for the other lists).
struct RootListCreationRecord {
    UserModelsBase *root;
    const char *name;
    ServerObjectRootInterface *serverObjects = nullptr;
    RoomletListRootInterface *roomlets = nullptr;
    ActivityRootInterface *activity = nullptr;
};
// The local video source list's record; its sources get the
// LocalVideoSourceCreation itself.
struct LocalVideoSourceListCreationRecord {
    LocalVideoRootInterface *root;
    const char *name;
};

class UserModels : public UserModelsBase,
                   public WqControl::ConferenceListEventHandler,
                   public WqControl::RoomletListEventHandler,
                   public WqControl::DeviceListEventHandler,
                   public WqControl::RecentListEventHandler,
                   public WqControl::SipEndpointListEventHandler,
                   public WqControl::UserProfileEventHandler,
                   public WqControl::PairingSessionEventHandler,
                   public ::Xmpp::PresenceEventHandler,
                   public ::Xmpp::MessageEventHandler,
                   public Xmpp::RosterListEventHandler,
                   public Media::AudioEventHandler,
                   public Media::VideoEventHandler,
                   public Xmpp::ClientStateEventHandler,
                   public WqControl::ServerStatusEventHandler,
                   public ContactRootInterface,
                   // Server lists into models.
                   public CallRootInterface,
                   public ParticipantsRootInterface,
                   public MessageBoardRootInterface,
                   public RoomletRootInterface,
                   public RoomletListRootInterface,
                   public SipEndpointRootInterface,
                   public GenericEndpointRootInterface,
                   public GalloonRootInterface,
                   public PairingRootInterface,
                   public LocalVideoRootInterface,
                   public RecentCallRootInterface,
                   public ActivityRootInterface,
                   // Creating and finding models for the shell.
                   public ScheduledCallRootInterface,
                   public WhiteboardRootInterface,
                   private CallServersInterface {
public:
    // Allocates and constructs the root (see the constructor's order in
    // lifecycle.cpp); null when config is unusable (no event handler or no
    // wrapper factory). GUI thread.
    static UserModels *create(const UserModelsConfig *config);

    // ---- Root queue (GUI thread) ----
    // The next root event after applying it, or null when none is left;
    // events applied and dropped are never returned. The caller owns the
    // event. A DestroyedEvent has deleted the root before it is returned.
    ModelEvent *popEvent();
    // The shell's own lock of the events mutex (wrapper deletion runs under it).
    void lock() { lockEvents(__FILE__, __LINE__); }
    void unlock() { unlockEvents(__FILE__, __LINE__); }
    // Forwards to the shell's handler.
    void reportError(const char *file, uint32_t line, const char *text);
    // Starts the teardown: releases the root lists and the special contacts;
    // DestroyedEvent follows once the shell's wrappers are gone.
    void releaseRootModels();

    // ---- Connection (GUI thread) ----
    // The XMPP session came up; the shell has drained the root's events.
    void connect();
    // The XMPP session went down; reason 0 is the user's own sign-out.
    void disconnect(uint32_t reason);
    void setSuspended(bool suspended);
    void setFetchTurnServers(bool fetch);
    // The TURN servers of the last answer; false when there are none.
    bool getTurnServers(WqManagementClientMessages::TurnServerResponse *out);
    void getUserProfile(WqManagementClientMessages::UserProfile *out);
    bool sendKeepalive(uint32_t seconds);
    bool isGuest();
    bool isDisconnecting();
    bool allModelsDestroyed();
    uint32_t getLastLoginTime();
    uint32_t getProtocol();
    // Bounded copies, always terminated.
    void getManagementServer(char *buffer, uint32_t size);
    void getControlServer(char *buffer, uint32_t size);

    // ---- Accessors (no lock: the pointers never change after construction) ----
    ContactList *getContactList() { return m_contactList; }
    ContactList *getRecentContactsList() { return m_recentContactsList; }
    Contact *getLocalContact() { return m_localContact; }
    Contact *getServerContact() { return m_serverContact; }
    Model *getCallList() { return m_callList; }
    Model *getResourceList() { return m_resourceList; }
    Model *getSipEndpointList() { return m_sipEndpointList; }
    Model *getEndpointList() { return m_useEndpointList.load() ? m_endpointList : m_sipEndpointList; }
    Model *getRoomletList() { return m_roomletList; }
    Model *getActivityList() { return m_activityList; }
    Model *getGalloonList() { return m_galloonList; }
    Model *getLocalVideoSourceList() { return m_localVideoSourceList; }
    void getBrandingData(Branding::BrandingData *out);
    // Before any contact is made (start-up).
    void setBrandingData(const Branding::BrandingData &data);
    // The media sessions' source of resource information: the device list.
    // Null without a device list.
    WqControl::DeviceResourceLookup *deviceResourceLookup() { return m_resourceLookup.get(); }
    Xmpp::ClientStateInterface *clientState() { return m_clientState; }
    Xmpp::RosterListInterface *rosterList() { return m_rosterList; }
    bool isPhone() const { return m_config.isPhone; }

    // ---- Contacts (events mutex held unless said) ----
    // type: a ContactMethodType; length 0: address is terminated. The local
    // contact for the own bare XMPP address, else the first registered
    // contact with a matching method; null when none.
    Contact *findContact(uint32_t type, const char *address, uint32_t length, ContactMethod **matching = nullptr);
    // The contact found, or a new one with one method {type, flags,
    // address}; referenced once for holder. Null for an invalid XMPP
    // address, and for a new stranger's contact past
    // USER_MODELS_MAX_STRANGER_CONTACTS when strangerBound.
    Contact *findOrCreateContact(const void *holder, uint32_t type, const char *address, uint32_t length,
                                 uint32_t flags, ContactMethod **matching = nullptr, const char *display = nullptr,
                                 bool strangerBound = false);
    // The live contact holding guid as a favourite (*onList true), else the
    // one whose own GUID it is (*onList false); null when none.
    Contact *findContactForEntry(const WqGuid &guid, bool *onList);
    // An empty contact for holder (GUI thread; takes the mutex).
    Contact *createContact(const void *holder);
    size_t contactCount();
    // Contacts on no list and in no roster (the strangers).
    size_t strangerContactCount();
    void setRosterEnabled(bool enabled);

    // ---- ContactRootInterface ----
    UserModelsBase *modelsBase() override { return this; }
    const Branding::BrandingData &brandingData() override { return m_brandingData; }
    bool chatAllowed() override;
    int64_t currentTime() override;
    uint32_t ownJid(char *buffer, uint32_t size) override;
    ContactList *contactList() override { return m_contactList; }
    ContactList *recentContactsList() override { return m_recentContactsList; }
    void contactCreated(Contact *contact) override;
    void contactDestroyed(Contact *contact) override;
    void activityContactChanged(Contact *contact) override;
    void activityContactTouched(Contact *contact) override;
    void activityConversationCleared(Contact *contact) override;
    bool sendChatMessage(const char *to, const char *body, const char *thread) override;
    bool answerSubscription(const char *jid, const char *id, bool accept) override;
    void rosterAdd(const char *jid, const char *name) override;
    void rosterRemove(const char *jid) override;
    bool addFavourite(const FavouriteRecord &record, ContactCreator *creator) override;
    void modifyFavourite(const FavouriteRecord &record) override;
    void removeFavourite(const WqGuid &guid) override;

    // ---- List handlers ----
    void conferenceListServerChanged(const char *serverName) override;
    void conferenceAdded(WqControl::ConferenceListEntryInterface *entry) override;
    void conferenceRemoved(WqControl::ConferenceListEntryInterface *entry) override;
    void conferenceModified(WqControl::ConferenceListEntryInterface *entry) override;
    void roomletListServerChanged(const char *serverName) override;
    void roomletAdded(WqControl::RoomletListEntryInterface *entry) override;
    void roomletRemoved(WqControl::RoomletListEntryInterface *entry) override;
    void roomletModified(WqControl::RoomletListEntryInterface *entry) override;
    void deviceListServerChanged(const char *serverName) override;
    void deviceAdded(WqControl::DeviceListEntryInterface *entry) override;
    void deviceRemoved(WqControl::DeviceListEntryInterface *entry) override;
    void deviceModified(WqControl::DeviceListEntryInterface *entry) override;
    void sipEndpointListServerChanged(const char *serverName) override;
    void sipEndpointAdded(WqControl::SipEndpointListEntryInterface *entry) override;
    void sipEndpointRemoved(WqControl::SipEndpointListEntryInterface *entry) override;
    void sipEndpointModified(WqControl::SipEndpointListEntryInterface *entry) override;
    void recentCallReceived(const char *itemId,
                            const WqManagementClientMessages::RecentInvitationListEntry &record) override;
    void pairingSessionStarted(const WqGalloonMessages::PairingSession &session) override;
    void pairingSessionEnded(const WqGuid &pairing) override;

    // ---- Session handlers ----
    void profileReceived(const WqManagementClientMessages::UserProfile &profile) override;
    void serverUp() override;
    void serverDown(uint32_t reason) override;

    // ---- Roster, presence, messages ----
    void rosterEntryAdded(Xmpp::RosterListEntryInterface *entry) override;
    void rosterEntryRemoved(Xmpp::RosterListEntryInterface *entry) override;
    void rosterEntryOnline(Xmpp::RosterListEntryInterface *entry) override;
    void rosterEntryOffline(Xmpp::RosterListEntryInterface *entry) override;
    void rosterEntryChanged(Xmpp::RosterListEntryInterface *entry) override;
    void rosterReceived() override;
    void subscriptionRequest(const char *from, uint32_t fromLength, const char *id, uint32_t idLength) override;
    void presence(const char *bareJid, uint32_t bareLength, const char *resource, uint32_t resourceLength,
                  const ::Xmpp::PresenceInfo &info, const ::Xmpp::CapsInfo &caps) override;
    void message(const char *from, uint32_t fromLength, const char *to, uint32_t toLength, const char *id,
                 uint32_t idLength, bool chat, char *body, uint32_t bodyLength, char *subject, uint32_t subjectLength,
                 const char *thread, uint32_t threadLength, int64_t timeStamp) override;
    void chatState(const char *from, uint32_t fromLength, uint32_t state) override;

    // ---- Media bridge ----
    void audioMuteChanged(bool muted) override;
    void audioVolumeChanged(uint8_t level) override;
    void audioEchoChanged(bool echo) override;
    void videoMuteChanged(bool muted) override;

    // ---- Own client state ----
    void activeEndpointChanged(const Xmpp::ActiveEndpointRecord &record) override;
    void activeCallCleared(const WqGuid &call, const std::string &setBy) override;
    void activeCallSet(const WqGuid &call, const std::string &setBy) override;
    void activeCallRepeated(const WqGuid &call, const std::string &setBy) override;
    void participationRemoved(const Xmpp::ParticipationRecord &record) override;
    void participationAdded(const Xmpp::ParticipationRecord &record) override;
    void participationModified(const Xmpp::ParticipationRecord &record) override;
    void roomletHistoryReceived(const WqGuid &roomlet, uint64_t timestamp) override;
    void conferenceHistoryReceived(const WqGuid &conference, uint64_t timestamp) override;

    // ---- Active call, active endpoint, pairing session and local media ----
    // (GUI thread unless said; the switches themselves happen when their
    // root events are popped, see active_state.cpp.)
    // Publishes the call (null: none) as the user's active call through the
    // client state; a call without an active GUID is marked to become
    // active once it has one. True.
    bool setActiveCall(Call *call);
    // Publishes the endpoint (null: none) as the active endpoint; one
    // without an active GUID is activated first. True.
    bool setActiveEndpoint(SipEndpoint *endpoint);
    // local (may be null): whether this client made the choice.
    Call *getActiveCall(bool *local = nullptr);
    SipEndpoint *getActiveEndpoint(bool *local = nullptr);
    PairingSession *getActivePairingSession();
    // The source the active call presents, else the active endpoint's.
    LocalVideoSource *getPresentedSource();
    void presentSource(LocalVideoSource *source);
    // Forwarded to the active call; false without one.
    bool participateWithMedia(bool sendVideo, bool sendAudio, void *mediaContext, bool *created, bool screenShare);
    // Forwarded to the active call when there is an active endpoint too;
    // false otherwise.
    bool setContributingLayout(bool mainVideo, uint32_t layout, bool presentation);
    // Forwarded to the media bridge.
    void setMicrophoneMuted(bool muted);
    void setCameraMuted(bool muted);
    void setPlaybackMuted(bool muted);
    // The active call presents the whiteboard; false without an active call
    // or when the call cannot ask.
    bool presentWhiteboard(const WqGuid &whiteboardGuid);
    // The current session leaves, the given one (null: none) joins; the
    // active session changes when the server reports it. True.
    bool setActivePairingSession(PairingSession *session);
    // Events mutex. A call or endpoint being deleted stops being active.
    void activeCallGone(Call *call);
    void activeEndpointGone(SipEndpoint *endpoint);

    // ---- Shell operations: joins by link and outgoing calls ----
    // Joins the configured conference by link data: the call that already
    // has that configured GUID (or is joining it) is returned as it is, with
    // no second join; else a new call joins by uri (or numericId) with the
    // passcode (may be null). The new call holds no reference of the root's:
    // its join keeps it while it runs. Null without a GUID or while
    // destroying.
    Call *joinConference(const WqGuid &conference, const char *uri, const char *passcode);
    Call *joinConferenceByNumericId(const WqGuid &conference, const char *numericId, const char *passcode);
    // A call for an outgoing conversation, optionally in roomlet, referenced
    // for holder; null while destroying or when the shell makes none.
    Call *createCall(const void *holder, Roomlet *roomlet);

    // ==== Server lists into models: registries and model roots ====
    // ---- Server-object root (events mutex unless said) ----
    MediaStream *newMediaStream(const MediaStreamCreation &creation, const ModelHolder &holder) override;
    Media::MediaFactoryInterface *mediaFactory() override { return m_mediaFactory; }
    uint32_t mediaProtocol() override;
    const char *clientType() override { return m_config.clientType; }
    const char *clientVersion() override { return m_config.version; }
    void queueRootEvent(ModelEventBase *event, const char *file, uint32_t line) override;
    void enumerateQueuedConnections(QueuedConnectionVisitor *visitor) override;
    ServerObject *findServerObject(const WqGuid &guid) override;
    void clearActiveEndpoint(ServerObject *object) override;
    void enumerateServerObjectLists(ServerObjectListEnumerator *visitor) override;
    bool sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &create) override;
    bool sendConnectionDestroy(const WqGuid &connection) override;

    // ---- Call root ----
    ParticipantList *newParticipantList(CallInterface *call, const ModelHolder &holder) override;
    MessageBoard *newMessageBoard(const MessageBoardCreation &creation, const ModelHolder &holder) override;
    void callCreated(Call *call) override;
    void callDestroyed(Call *call) override;
    bool isActiveCall(const Call *call) override;
    void clearActiveCall(Call *call) override;
    void addToCallList(Call *call) override;
    void removeFromCallList(Call *call) override;
    Roomlet *findRoomlet(const WqGuid &guid) override;
    Contact *findXmppContact(const char *jid) override;
    Contact *localContact() override { return m_localContact; }
    bool isSuspended() override { return m_suspended; }
    void activityCallActive(CallInterface *call) override;
    void activityCallInactive(CallInterface *call) override;
    void queueLocalSourcePresented(LocalVideoSource *source) override;
    CallRequestsInterface *callRequests() override { return &m_callRequests; }
    const CallClockInterface *callClock() override { return m_callClock; }
    bool hasManagementServer() override;
    bool isPhone() override { return m_config.isPhone; }
    std::string ownFullJid() override;
    bool isOwnResourceOnline(const char *resource) override;
    void setClientStateActiveCall(const WqGuid *active) override;
    bool hasActiveEndpoint() override;
    void clearRootActiveEndpoint() override;
    WqControl::ConferenceInfoReceiverInterface *
    createConferenceInfoReceiver(WqControl::ConferenceInfoEventHandler *handler, bool configured, const WqGuid &guid,
                                 const char *pubSubServer, bool startSuspended) override;
    void destroyConferenceInfoReceiver(WqControl::ConferenceInfoReceiverInterface *receiver) override;
    void setBoardWall(MessageBoard *board, CALL_WALL wall, const WqGuid &guid, const char *pubSubServer) override;
    std::string addParticipation(const CallParticipationRecord &record) override;
    void updateParticipation(const std::string &itemId, const CallParticipationRecord &record) override;
    void removeParticipation(const std::string &itemId) override;
    WqControl::MediaSessionInterface *createMediaSession(const WqControl::MediaSessionSettings &settings,
                                                         const WqGuid &active,
                                                         WqControl::MediaSessionEventHandler *handler,
                                                         void *mediaContext) override;
    void setScreenShareOptions(LocalVideoSource *source) override;
    int32_t presentationHandling(ServerObject *peer) override;

    // ---- Participants root ----
    CallParticipation *newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                            ContactMethod *method, const WqGuid *guid) override;
    Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                 const char *displayName, ContactMethod **method) override;
    ParticipantListSubscription *createParticipantListSubscription(ParticipantListEntryHandler *handler,
                                                                   const WqGuid &instance, const char *serverName,
                                                                   bool suspended) override;
    bool sendDisconnectInfo(const WqGuid &participation, WqControl::DisconnectInfoResponseHandler *handler) override;
    void activityCallStarted(CallInterface *call) override;
    void activityCallEnded(CallInterface *call) override;
    void activityCallParticipantsChanged(CallInterface *call) override;

    // ---- Message-board root ----
    Contact *findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                 const char *displayName) override;
    Contact *findParticipantContact(Model *call, const WqGuid &participation) override;
    void roomletActivity(Model *roomlet) override;
    void callMessage(Model *call) override;
    void publishMessageBoardHistory() override;

    // ---- Roomlet and roomlet-list roots ----
    MessageBoard *newMessageBoard(Roomlet *roomlet) override;
    RoomletParticipant *newRoomletMember(Roomlet *roomlet, Contact *contact) override;
    void registerRoomlet(const WqGuid &guid, Roomlet *roomlet) override;
    void unregisterRoomlet(const WqGuid &guid, Roomlet *roomlet) override;
    WqControl::RoomletMemberListInterface *createMemberList(WqControl::RoomletMemberListEventHandler *handler,
                                                            const WqGuid &roomlet, const char *pubsubServer,
                                                            bool suspended) override;
    void attachBoardWall(MessageBoard *board, const WqGuid *guid, const char *server) override;
    void suspendBoard(MessageBoard *board, bool suspended) override;
    uint32_t enumerateRoomletCalls(const Roomlet *roomlet, RoomletCallEnumerator *enumerator) override;
    void queueRoomletCallAdded(Roomlet *roomlet, Model *call) override;
    bool sendCreate(const WqRoomletMessages::RoomletCreate &create,
                    WqControl::CreateRoomletResponseHandler *handler) override;
    bool sendEdit(const WqRoomletMessages::RoomletEdit &edit) override;
    bool sendDestroy(const WqGuid &roomlet) override;
    bool sendAddMember(const WqGuid &roomlet, const char *jid,
                       WqControl::RoomletMemberAddResponseHandler *handler) override;
    bool sendRemoveMember(const WqGuid &roomlet, const char *jid) override;
    bool lookupBranding(const WqGuid &archive, WqControl::BrandingUriRequestResponseHandler *handler) override;
    void queueRoomletActivity(RoomletListMember *roomlet) override;
    void queueRoomletRemoved(RoomletListMember *roomlet) override;

    // ---- SIP endpoint root ----
    void sipEndpointJoined(SipEndpoint *endpoint) override;
    void sipEndpointLeft(SipEndpoint *endpoint) override;
    ServerObject *activeEndpoint() override;
    bool activeEndpointLocal() override { return m_activeEndpointLocal; }
    ServerObject *activeCall() override;
    void addToEndpointList(SipEndpoint *endpoint) override;
    void publishActiveEndpoint(const WqGuid *activeGuid) override;
    void updateMuteStates() override { updateMuteStates(true); }
    bool sendResourceCreate(const WqManagementClientMessages::ResourceCreate &create,
                            WqControl::SipEndpointCreateResponseHandler *handler) override;
    bool sendResourceModify(const WqManagementClientMessages::ResourceModify &modify) override;
    bool sendResourceDestroy(const WqGuid &configuredGuid) override;
    bool sendActivate(const WqGuid &configuredGuid) override;
    bool sendDeactivate(const WqGuid &activeGuid) override;
    bool sendConnectionConfigure(const WqManagementClientMessages::ConnectionConfigure &configure) override;
    WqControl::MediaSessionInterface *findOrCreateMediaSession(const WqControl::MediaSessionSettings &settings,
                                                               const WqGuid &activeGuid,
                                                               WqControl::MediaSessionEventHandler *handler,
                                                               bool flag) override;
    void setScreenShareOptions(uint64_t window, uint64_t monitor) override;

    // ---- Generic endpoint root ----
    Galloon *newGalloon(const GalloonListEntryInterface *entry, const void *holder) override;
    SipEndpoint *newSipEndpoint(const WqControl::SipEndpointListEntryInterface *entry, const void *holder) override;
    void genericEndpointJoined(GenericEndpoint *endpoint) override;
    void genericEndpointLeft(GenericEndpoint *endpoint) override;
    void createPairingSession(const std::string &galloonJid, const WqGuid &roomlet) override;

    // ---- Galloon root ----
    void registerGalloon(const std::string &jid, Galloon *galloon) override;
    void unregisterGalloon(Galloon *galloon) override;
    bool sendGalloonLookup(const WqGalloonMessages::GalloonLookupRequest &request,
                           WqControl::GalloonLookupResponseHandler *handler) override;
    bool lookupPairingSession(const std::string &jid, PairingSessionLookupCallback *callback) override;

    // ---- Pairing root ----
    bool keepsGalloonsAsGenericEndpoints() override { return m_useEndpointList; }
    Model *findOrCreateRoomlet(const WqGuid &guid, const void *holder) override;
    Galloon *findOrCreateGalloon(const std::string &jid, const void *holder) override;
    Model *findGenericEndpoint(const std::string &jid) override;
    void registerPairingSession(const WqGuid &guid, PairingSession *session) override;
    void unregisterPairingSession(const WqGuid &guid, PairingSession *session) override;
    PairingSession *findPairingSession(const WqGuid &guid) override;
    PairingSession *newPairingSession(const WqGalloonMessages::PairingSession *item, const void *holder) override;
    WqControl::PairingParticipantListInterface *
    createPairingParticipantList(WqControl::PairingParticipantListEventHandler *handler, const WqGuid &guid,
                                 const char *serviceAddress, bool suspended) override;
    bool sendCreatePairing(const WqGalloonMessages::CreatePairingSessionRequest &request,
                           WqControl::CreatePairingSessionResponseHandler *handler) override;
    bool sendJoinPairing(const WqGuid &pairing, WqControl::JoinPairingSessionResponseHandler *handler) override;
    bool sendLeavePairing(const WqGuid &pairing, WqControl::LeavePairingSessionResponseHandler *handler) override;
    bool sendDestroyPairing(const WqGuid &pairing) override;
    bool sendGetPairing(const std::string &galloonJid, WqControl::GetPairingSessionResponseHandler *handler) override;

    // ---- Local video root ----
    LocalVideoSource *newLocalVideoSource(const LocalVideoSourceCreation &creation) override;
    LocalVideoSource *presentedSource() override;
    void stopPresenting(LocalVideoSource *source) override;
    void localVideoSourceListGone(LocalVideoSourceList *list) override;

    // ---- Recent call and activity roots ----
    CallInterface *findCallByConfiguredGuid(const WqGuid &guid) override;
    void updateRecentCallItems(RecentCall *call) override;
    void recentCallDestroyed(RecentCall *call) override;
    ActivityListItem *newActivityListItem(ActivityList *list) override;

    // ==== Shell operations: creating and finding models (shell_creates.cpp) ====
    // GUI thread unless said. Each create takes the events mutex, makes the
    // model through the shell's factory for holder and returns it with one
    // reference, holder's (its only one); the request a model sends goes
    // out after the mutex is released. Null while destroying or when the
    // shell makes none.
    // A roomlet without a GUID that sends its creation request from details.
    Roomlet *createRoomlet(const void *holder, const RoomletDetails &details);
    // A SIP endpoint made from record (its configured GUID, active GUIDs,
    // last use and SIP information).
    SipEndpoint *createSipEndpoint(const void *holder, const WqControl::SipEndpointListEntryInterface &record);
    // A scheduled call that sends its schedule request.
    ScheduledCall *createScheduledCall(const void *holder, const ScheduleRequest &request);
    // A whiteboard with a nil GUID and a nil remote version, of no
    // co-application.
    Whiteboard *createWhiteboard(const void *holder);
    // A pairing session that asks to pair with the galloon named text.
    PairingSession *createPairingSession(const void *holder, const char *text);
    // Whatever the shell's generic endpoint factory makes of nothing (the
    // desktop shell makes none).
    Model *createGenericEndpoint(const void *holder);
    // A record without a configured GUID finds the SIP endpoint with the
    // same URI, referenced once more for holder; otherwise, or when none
    // has it, createSipEndpoint.
    SipEndpoint *findOrCreateSipEndpoint(const void *holder, const WqControl::SipEndpointListEntryInterface &record);
    // Events mutex held. The galloon whose numeric identifier is uid,
    // referenced for holder; else a new one that looks itself up by uid.
    Galloon *findOrCreateGalloonById(const void *holder, uint32_t uid);
    // Takes the events mutex. The call, else the SIP endpoint, else the
    // resource active under guid; no reference. Null for the nil GUID.
    ServerObject *findServerObjectByActiveGuid(const WqGuid &guid);
    // Takes the events mutex. True: galloon and SIP endpoint list changes
    // go to the generic endpoint list, which only a root made with
    // useEndpointList has.
    void setUseEndpointList(bool use);
    bool usesEndpointList() const { return m_useEndpointList.load(); }
    // Events mutex held. The SIP endpoint list, and the generic endpoint
    // list (only while useEndpointList). The SIP endpoint root's
    // addToEndpointList(SipEndpoint *) is the first of these.
    void addToSipEndpointList(SipEndpoint *endpoint);
    void addToEndpointList(GenericEndpoint *endpoint);

    // ---- Scheduled-call and whiteboard roots ----
    // Events mutex held. The shell's whiteboard, with holder's reference.
    Whiteboard *newWhiteboard(const WhiteboardCreation &creation, const ModelHolder &holder) override;
    // No drawing model is part of this system yet: always null, and the
    // whiteboard then draws nothing.
    WhiteboardDrawing *newDrawing() override { return nullptr; }
    // Through the configuration's translator; key itself without one.
    std::string translate(const char *key) override;

    // ---- Galloon list (no receiver in this system; a shell's own one
    // reports here) ----
    void galloonListServerChanged(const char *serverName);
    void galloonAdded(const GalloonListEntryInterface *entry);
    void galloonRemoved(const GalloonListEntryInterface *entry);
    void galloonModified(const GalloonListEntryInterface *entry);

    // ---- Registries (events mutex; tests and the debug dump) ----
    size_t callCount() const { return m_calls.size(); }
    size_t roomletCount() const { return m_roomlets.size(); }
    size_t sipEndpointCount() const { return m_sipEndpoints.size(); }
    size_t resourceCount() const { return m_resources.size(); }
    size_t recentCallCount() const { return m_recentCalls.size(); }
    size_t galloonCount() const { return m_galloons.size(); }
    size_t pairingSessionCount() const { return m_pairingSessions.size(); }
    size_t genericEndpointCount() const { return m_genericEndpoints.size(); }
    SipEndpoint *sipEndpointByConfiguredGuid(const WqGuid &guid);
    RecentCall *recentCall(const std::string &itemId);
    Galloon *findGalloon(const std::string &jid) { return m_galloons.find(jid); }
    // The call whose configured GUID, or (object type call) instance GUID,
    // is guid; no reference.
    Call *callByConfiguredGuid(const WqGuid &guid);
    Call *callByInstanceGuid(const WqGuid &guid);
    // ---- Board walls, presenting options and board history ----
    // The wall a board follows now: its kind, GUID and pubsub server, the
    // JID its posts and history requests go to, whether it is suspended
    // and whether a wall object exists for it (false when the wall could
    // not be made). False when the board follows no wall. Takes the
    // events mutex.
    struct BoardWall {
        CALL_WALL wall = CALL_WALL_NONE;
        WqGuid guid = {};
        std::string server;
        std::string target;
        bool suspended = false;
        bool open = false;
    };
    bool boardWall(MessageBoard *board, BoardWall *out);
    // Events mutex (the board's destructor): its wall goes.
    void boardDestroyed(MessageBoard *board) override;
    // GUI thread: every board of a call outside a roomlet and of every
    // roomlet is read up to now; the times are then published.
    void markAllMessageBoardsRead();
    // ---- Shell operations: lookups, queries, diagnostics, finding, the dump ----
    // GUI thread. Each request goes to the management server of the last
    // hello; none is sent before there is one.
    // A conference URI lookup (type: UriLookupType); the handle for
    // WqControl::ConferenceUriLookup::cancel, or null when nothing was sent.
    WqControl::ConferenceUriLookup *lookupConferenceUri(const char *uri, uint32_t type,
                                                        WqControl::ConferenceUriLookupResponseHandler *handler);
    // A directory search for text after the brand's partial reverse rules
    // (the form the directory holds); null when nothing was sent.
    WqControl::CorporateDirectoryLookup *searchDirectory(const char *text, uint32_t callerValue,
                                                         WqControl::CorporateDirectoryLookupResponseHandler *handler);
    // Asks whether uri (at most 255 characters) is free for roomlet (null: a
    // new roomlet), as the roomlet's own URI or as a hint. The XMPP client's
    // send result; on false the handler is never called.
    bool queryRoomletUri(const char *uri, Roomlet *roomlet, WqRoomletMessages::UriQueryResponseHandler *handler);
    bool queryRoomletUriHint(const char *uri, Roomlet *roomlet, WqRoomletMessages::UriQueryResponseHandler *handler);
    // Opens a diagnostics request with handler as its answer's handler; the
    // caller writes the text into the exchange (a TextWriter), which masks
    // every secret before it leaves, then closes it with finishDiagnostics.
    // Null when nothing could be sent (the handler is then never called).
    DiagnosticsExchange *startDiagnostics(::Xmpp::IqResponseHandler *handler);
    // Sends the request and frees the exchange; false when the XMPP client
    // refused part of it.
    bool finishDiagnostics(DiagnosticsExchange *exchange);

    // Takes the events mutex. No reference is added.
    Contact *findContactByJid(const char *jid);
    // type 0 takes it from the URI's scheme, which is then stripped ("sip:"
    // 2, "xmpp:" 1, "phone:" 3, "mailto:" 4; any other keeps 0); *method
    // (may be null) gets the matching method. The contact found or made for
    // the URI, without a reference of the caller's: the caller references
    // it before it pops the next event. Null for an invalid XMPP address.
    Contact *findContactByUri(const void *holder, const char *uri, ContactMethod **method, uint32_t type);
    // A new contact filled from a directory search result, referenced for
    // holder; kept out of the contact registry (it is a search result until
    // the user keeps it). Null while destroying.
    Contact *createContactFromDirectoryEntry(const void *holder, const WqManagementClientMessages::DirectoryRecord &entry);
    // The live contact with the entry's directory key, else with its XMPP
    // address, refreshed from the entry and saved; null when none.
    Contact *findContactByDirectoryEntry(const WqManagementClientMessages::DirectoryRecord &entry);

    // The debug dump of this root; takes no lock of its own (the crash log
    // writes it whatever is held). Secrets are masked.
    void writeDebug(TextWriter &writer);
    // The dump of every live root of the process.
    static void writeDebugAll(TextWriter &writer);

    // The mute states (MUTE_STATE).
    int32_t getAudioMuteState();
    int32_t getVideoMuteState();
    // Pending root events (tests and the debug dump).
    size_t pendingEventCount();
    // m_awaitingHelloResponse (tests).
    int32_t exchangesInFlight();

    // The favourites list's handler (a member, pointing back at the root).
    class FavouriteListEventHandler : public WqControl::ContactListEventHandler {
    public:
        explicit FavouriteListEventHandler(UserModels *root) : m_root(root) {}
        void contactAdded(const WqManagementClientMessages::ContactEntry &contact) override;
        void contactRemoved(const WqGuid &guid) override;

    private:
        UserModels *m_root;
    };
    FavouriteListEventHandler *favouriteListEventHandler() { return &m_favouriteHandler; }

protected:
    // The last model left (Model's destructor, events mutex held).
    void modelDestroyed(Model *model) override;

private:
    class PreHelloEvents;
    class HelloEvents;
    class KeepaliveEvents;
    class TurnServerGetter;
    friend class TurnServerGetter;

    explicit UserModels(const UserModelsConfig &config);
    ~UserModels() override;

    // The common entry of a handler: events mutex, then the gate (waiting
    // while initialising). False while destroying, and then both locks are
    // already released.
    bool enterHandler(const char *file, uint32_t line);
    void leaveHandler(const char *file, uint32_t line);
    // Events mutex held: appends event and tells the shell once.
    void queueRootEvent(ModelEvent *event);
    // Events mutex held: queues NoMoreModels or Destroyed when its time has come.
    void checkModelsDrained();
    Model *newRootModel(ModelKind kind, const void *creation, uint32_t line);

    // Connection steps (GUI thread unless said).
    void startDiscovery(bool restart);
    void endDiscovery();
    void startTurnServerRequest();
    bool sendHelloTo(const char *serverJid);
    void suspend(bool suspended);
    void changeExchanges(int32_t delta); // takes the events mutex
    void applyPoppedEvent(ModelEvent *event, bool *drop);
    void managementServerDiscovered(const ManagementServerDiscoveredEvent &event);
    void addLastLoginMessage(const ManagementServerDiscoveredEvent &event);
    // Connection handlers (XMPP and timer threads).
    void discoveryChose(const char *jid);
    void discoveryFailed(uint32_t reason);
    void helloAnswered(const char *jid, uint32_t length, const WqManagementClientMessages::ClientHelloResponse &answer);
    void helloFailed(uint32_t reason);
    void keepaliveFailed();
    void turnAnswered(const WqManagementClientMessages::TurnServerResponse *servers);
    // ---- Own client state and active state (own_state.cpp, active_state.cpp) ----
    // The mute rule: the devices' mutes, overridden while a connected
    // endpoint is active. With events, queues the changes (the stored
    // states change when they are popped); without, stores them.
    void updateMuteStates(bool withEvents) override;
    // Events mutex. The models that the client state's GUIDs name, found in
    // the registries; no reference.
    Call *callUnderActiveGuid(const WqGuid &guid);
    SipEndpoint *sipEndpointUnderActiveGuid(const WqGuid &guid);
    bool isLiveCall(Call *call);
    bool setByThisClient(const std::string &setBy);
    void queueParticipationEvent(const Xmpp::ParticipationRecord &record, int32_t type);
    // Pop-time switches (GUI thread, without the events mutex). False: the
    // event is dropped.
    bool applyActiveEndpointChanged(ActiveEndpointChangedEvent *event);
    bool applyActiveCallChanged(ActiveCallChangedEvent *event);
    bool applyActivePairingSessionChanged(ActivePairingSessionChangedEvent *event);
    bool applyMuteChanged(ModelEvent *event);
    void applyConnectionChanged(ModelEvent *event);
    void queueLocalSourcePresentedNone();
    // Events mutex. Gives back the root's reference on the active pairing
    // session (teardown).
    void dropActivePairingSession();
    // A new control server: the active call's media session negotiates
    // again. A new management server: the active pairing session's galloon
    // whose lookup failed is looked up again.
    void restartActiveCallMedia();
    void retryActivePairingGalloon();
    // ---- Rediscovery back-off (rediscovery.cpp) ----
    // GUI thread: a keepalive failure was popped; rediscovers now or once
    // the back-off has passed.
    void rediscoverAfterKeepaliveFailure();
    // GUI thread, without the events mutex: drops a waiting rediscovery.
    void cancelRediscoveryWait();
    static void rediscoveryWaitEnded(void *root);
    // The local video sources (local_video.cpp).
    void fillLocalVideoSources();
    bool isOwnFullJid(const std::string &jid);
    bool ownBareJidEquals(const char *address, uint32_t length);
    Contact *newContact(const void *holder, const ContactCreation &creation);
    // A message or subscription request that made no contact.
    void logDropped(const char *what, const char *from, uint32_t length);

    UserModelsConfig m_config;
    // Set at construction, changed by setUseEndpointList (GUI thread, with
    // the events mutex); read by the list handlers and the accessors.
    std::atomic<bool> m_useEndpointList;

    // The gate: guards m_initialising, m_destroying (of the base) and
    // m_signalledDestroyed; taken after m_eventsMutex.
    std::mutex m_gateMutex;
    std::condition_variable m_gateChanged;
    bool m_signalledDestroyed;

    // Session flags (events mutex).
    bool m_awaitingNoMoreModels;
    bool m_allModelsDestroyed;
    bool m_disconnecting;
    int32_t m_awaitingHelloResponse;
    uint32_t m_lastLoginTime;
    bool m_conferenceListReceived;
    bool m_roomletListReceived;
    bool m_rosterReceived;
    bool m_suspended;
    bool m_suspendRequested;
    bool m_guest;
    uint32_t m_protocol;
    Branding::BrandingData m_brandingData;

    std::deque<ModelEvent *> m_events;

    WqTimerSystem *m_timerSystem;
    bool m_ownsTimerSystem;
    ConnectionPartsInterface *m_parts;
    bool m_ownsParts;
    DiscoveryRun *m_preHelloSender;
    KeepaliveControl *m_keepaliveSender;
    ServerStatusSubscription *m_serverStatusMonitor;
    std::unique_ptr<PreHelloEvents> m_preHelloEvents;
    std::unique_ptr<HelloEvents> m_helloEvents;
    std::unique_ptr<KeepaliveEvents> m_keepaliveEvents;
    // Hello runs that have not ended yet; the destructor waits for them.
    std::atomic<uint32_t> m_helloRuns;
    std::atomic<uint32_t> m_droppedFromStrangers;
    ModelEventHandler *m_eventHandler;
    ::Xmpp::ClientInterface *m_xmppClient;
    Media::MediaFactoryInterface *m_mediaFactory;

    char m_managementServer[USER_MODELS_SERVER_NAME_SIZE];
    char m_controlServer[USER_MODELS_SERVER_NAME_SIZE];
    char m_roomletListServer[USER_MODELS_SERVER_NAME_SIZE];
    char m_serverStatusPubsubServer[USER_MODELS_SERVER_NAME_SIZE];
    char m_serverStatusNode[USER_MODELS_SERVER_NAME_SIZE];
    bool m_turnServersReceived;
    WqManagementClientMessages::TurnServerResponse m_turnServers;

    // Root lists and special contacts (made while initialising: permanent).
    Model *m_callList;
    ContactList *m_contactList;
    ContactList *m_recentContactsList;
    Model *m_resourceList;
    Model *m_sipEndpointList;
    Model *m_endpointList;
    Model *m_roomletList;
    Model *m_activityList;
    Model *m_galloonList;
    Model *m_localVideoSourceList;
    Contact *m_localContact;
    Contact *m_serverContact;

    // Protocol objects, owned.
    WqControl::MessageHandlers *m_messageHandlers;
    WqControl::DeviceListInterface *m_deviceList;
    std::unique_ptr<WqControl::DeviceListResourceLookup> m_resourceLookup;
    WqControl::ConferenceListInterface *m_conferenceList;
    WqControl::SipEndpointListInterface *m_sipEndpointListReceiver;
    WqControl::RoomletListInterface *m_roomletListReceiver;
    WqControl::RecentListInterface *m_recentListReceiver;
    WqControl::ContactListInterface *m_favouriteList;
    FavouriteListEventHandler m_favouriteHandler;
    WqControl::PairingSessionInterface *m_pairingSessionReceiver;
    WqControl::UserProfileInterface *m_userProfileReceiver;
    Xmpp::RosterListInterface *m_rosterList;
    Xmpp::ClientStateInterface *m_clientState;

    // Registries (events mutex).
    std::set<Contact *> m_contacts;

    // Active objects (events mutex for writes and for reads off the GUI
    // thread). The call and endpoint hold no reference: their lists and
    // wrappers keep them alive, and each clears its field as it goes; the
    // pairing session holds one (holder: the root).
    Call *m_activeCall;
    bool m_activeCallLocal;
    SipEndpoint *m_activeEndpoint;
    bool m_activeEndpointLocal;
    PairingSession *m_activePairingSession;

    int32_t m_audioMuteState;
    int32_t m_videoMuteState;
    WqManagementClientMessages::UserProfile m_userProfile;

    // Rediscovery back-off. The timer is made, armed and destroyed on the
    // GUI thread without the events mutex (its callback takes the mutex);
    // the rest is read and written with the events mutex.
    WqControl::ControlTimer *m_rediscoveryTimer;
    bool m_rediscoveryWaiting; // armed and not fired
    bool m_rediscoveryDue;     // fired; the next pop rediscovers
    uint32_t m_rediscoveries;    // keepalive-driven rediscoveries in a row
    uint64_t m_lastRediscoveryMs; // when the last of them started

    // ==== Lock order: protocol calls outside the events mutex ====
    // Runs work once this thread holds the events mutex no more: at once
    // when it holds it only here.
    void outsideEventsLock(std::function<void()> work);

    // ==== Server lists into models ====
    // CallServersInterface: what the call requests are sent through.
    ::Xmpp::CommonInterface *xmppClient() override;
    std::string managementServer() override;
    std::string controlServer() override;
    // The object of set whose active GUIDs hold guid with a source flag.
    // Shell operations: the two link joins.
    Call *joinByLink(const WqGuid &conference, const char *uri, const char *numericId, const char *passcode);
    template <typename Set> static ServerObject *findActiveIn(const Set &set, const WqGuid &guid)
    {
        for (auto *object : set) {
            if (object->isActiveUnder(guid))
                return object;
        }
        return nullptr;
    }
    // A call made through the shell's factory (creation count 1, the
    // list's reference) and registered; null when the shell made none.
    Call *newCall(const CallSources &sources);
    // The generic endpoint list: kind 1 a galloon, 2 a SIP endpoint;
    // operation 0 added, 1 removed, any other a lookup changing nothing.
    void genericEndpointChanged(uint32_t kind, uint32_t operation, const GalloonListEntryInterface *galloon,
                                const WqControl::SipEndpointListEntryInterface *sip);
    // Releases the recent calls of the registry (sign-out, teardown).
    void releaseRecentCalls();
    // The calls' participant lists and boards and the roomlets follow the
    // suspended flag (without the events mutex: the lists' receivers are
    // told of it).
    void suspendListModels(bool suspended);
    // What the root last handed each roomlet from its list entry: a
    // modification that changes none of it queues nothing.
    struct RoomletEntryInfo {
        std::string name;
        std::string server;
        WqGuid branding;
        bool boardEnabled;
        WqControl::RoomletPermissions permissions;
        bool operator==(const RoomletEntryInfo &other) const;
    };
    static RoomletEntryInfo entryInfo(const WqControl::RoomletListEntryInterface *entry);
    std::map<WqGuid, RoomletEntryInfo, GuidStorageLess> m_roomletInfo;
    // Pop time: the roomlets' boards follow the roomlet list's server.
    void roomletServerChanged();
    // Active-state bookkeeping the lists need: the smallest sound forms.
    void forgetActiveEndpoint(ServerObject *object);
    ServerObjectList *serverObjectList(Model *list) const;
    // The recent calls of a conference learn that it changed.
    void conferenceRecentCallsChanged(const WqGuid &configured);
    // A root list was destroyed (teardown): its pointer is cleared.
    void forgetRootList(Model *model);

    // Registries (events mutex). None holds a reference: each model
    // enters at construction and leaves in its destructor, or the list's
    // reference keeps it while it is entered.
    std::set<Call *> m_calls;
    std::set<ServerObject *> m_resources;
    std::set<SipEndpoint *> m_sipEndpoints;
    std::set<GenericEndpoint *> m_genericEndpoints;
    // The recent calls by item id; each holds the root's creation
    // reference until the user signs out or the root goes.
    std::map<std::string, RecentCall *> m_recentCalls;
    // JID to galloon and GUID to pairing session (no references).
    GalloonMap m_galloons;
    PairingMap m_pairingSessions;
    std::map<WqGuid, Roomlet *, GuidStorageLess> m_roomlets;
    XmppCallRequests m_callRequests{this};
    const CallClockInterface *m_callClock = systemCallClock();
    // ==== Creating and finding models for the shell ====
    // Events mutex held: false once the root has begun destroying (no
    // model may be made then).
    bool creationAllowed();

    // ==== Board walls and board history (board_walls.cpp, board_history.cpp) ====
    // The boards' owners say which wall each board follows, with or
    // without the events mutex held; the root records it and queues one
    // BoardWallsChangedEvent, and the pop makes, switches, suspends and
    // closes the wall objects (protocol calls, never made with the events
    // mutex held). m_boardWallOpsMutex serialises those calls: it is taken
    // before the events mutex and never while it is held.
    class BoardWallLink;
    struct BoardWallState {
        BoardWall wanted;
        BoardWall current; // what link follows
        BoardWallLink *link = nullptr;
        bool dirty = false;
    };
    BoardWallState &boardWallState(MessageBoard *board);
    void boardWallChanged(BoardWallState &state);
    void applyBoardWalls();
    void closeBoardWall(BoardWallLink *link);
    // Teardown: every wall goes, and the root waits for the roomlet walls
    // still finishing a history request.
    void closeBoardWalls();
    void markBoardsRead();
    std::mutex m_boardWallOpsMutex;
    std::map<MessageBoard *, BoardWallState> m_boardWalls; // events mutex
    std::vector<BoardWallLink *> m_wallsToClose;          // events mutex
    bool m_boardWallsQueued = false;                       // events mutex
    std::atomic<uint32_t> m_wallsFreeing{0};
    // Set while markBoardsRead runs: the boards' own publications wait for
    // one at its end.
    std::atomic<bool> m_markingBoardsRead{false};
};

} // namespace Models
} // namespace ClientCore
