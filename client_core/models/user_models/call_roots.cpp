// What calls, server objects, participant lists, message boards and
// roomlets need of the root: the shell's factories, the registries, the
// own client state and the requests to the management server.

#include <cstring>

#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/media_requests/resource_requests.h"
#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "client_core/wq_control/operation_requests/roomlet_requests.h"
#include "client_core/wq_control/participants/participant_list.h"
// After the control-protocol headers: it declares ClientCore::Xmpp.
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/call/call.h"
#include "client_core/models/contacts/contact_method.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/media_stream/stream.h"
#include "client_core/models/message_board/board.h"
#include "client_core/models/participants/list.h"
#include "client_core/models/participants/participation.h"
#include "client_core/models/participants/receiver_adapter.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/user_models/participation_records.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

namespace {

// The participant list receiver seen as the model's subscription; it owns
// the receiver and the handler adapter the receiver reports through.
class ParticipantReceiverSubscription : public ParticipantListSubscription {
public:
    // m_receiver stays null until open succeeds; the adapter forwards the receiver's reports to
    // the handler.
    explicit ParticipantReceiverSubscription(ParticipantListEntryHandler *handler)
        : m_adapter(handler), m_receiver(nullptr)
    {
    }
    // Only an opened receiver is closed, so deleting a subscription whose open failed closes
    // nothing.
    ~ParticipantReceiverSubscription() override
    {
        if (m_receiver != nullptr)
            m_receiver->close();
    }
    // This returns false when the receiver could not be created; createParticipantListSubscription
    // then deletes the subscription and returns null.
    bool open(const WqGuid &instance, ::Xmpp::CommonInterface *xmpp, const char *server, bool suspended)
    {
        m_receiver = WqControl::ParticipantListInterface::create(&m_adapter, instance, xmpp, server, suspended);
        return m_receiver != nullptr;
    }
    // m_receiver is used without a null check. This is sound only because
    // createParticipantListSubscription hands out nothing but subscriptions whose open succeeded.
    void setSuspended(bool suspended) override { m_receiver->updateSubscription(suspended); }
    void setExtrasEnabled(bool enabled) override { m_receiver->setExtrasWanted(enabled); }

private:
    // m_adapter is declared before m_receiver, so it exists before the receiver is created with
    // its address and outlives the destructor body that closes the receiver.
    ReceiverHandlerAdapter m_adapter;
    WqControl::ParticipantListInterface *m_receiver;
};

} // namespace

// ---- Protocol calls outside the events mutex ----

void UserModels::outsideEventsLock(std::function<void()> work)
{
    // The work is handed to runAfterUnlock while the events mutex is held.
    // destroyConferenceInfoReceiver and removeParticipation use this for protocol calls that must
    // not be made under that mutex.
    lock();
    runAfterUnlock(std::move(work));
    unlock();
}

// ---- Call servers ----

::Xmpp::CommonInterface *UserModels::xmppClient() { return m_xmppClient; }

std::string UserModels::managementServer()
{
    // The name is copied under the lock and returned by value, so callers use it after unlocking.
    // An empty result makes the send methods below return false.
    lock();
    std::string server = m_managementServer;
    unlock();
    return server;
}

std::string UserModels::controlServer()
{
    // This is read in the same way for createMediaSession, which needs it before it takes the lock
    // for the protocol.
    lock();
    std::string server = m_controlServer;
    unlock();
    return server;
}

// ---- Server-object root ----

MediaStream *UserModels::newMediaStream(const MediaStreamCreation &creation, const ModelHolder &holder)
{
    assertEventsLocked();
    // The static_cast relies on the factory returning a MediaStream for MODEL_KIND_MEDIA_STREAM.
    // The other factory calls in this file use dynamic_cast and so yield null on a mismatch.
    return static_cast<MediaStream *>(m_config.wrapperFactory->newModel(MODEL_KIND_MEDIA_STREAM, this, holder,
                                                                             &creation));
}

uint32_t UserModels::mediaProtocol()
{
    assertEventsLocked();
    return m_protocol;
}

void UserModels::queueRootEvent(ModelEventBase *event, const char *, uint32_t)
{
    assertEventsLocked();
    // Every event of the root's queue is a root event (ModelEvent).
    queueRootEvent(static_cast<ModelEvent *>(event));
}

void UserModels::enumerateQueuedConnections(QueuedConnectionVisitor *visitor)
{
    assertEventsLocked();
    // Only connection-created events still waiting in the queue are visited, in queue order; every
    // other event type is skipped.
    for (ModelEvent *event : m_events) {
        if (event->type == ModelEvent::EVENT_TYPE_CONNECTION_CREATED)
            visitor->created(*static_cast<ConnectionCreatedEvent *>(event));
    }
}

ServerObject *UserModels::findServerObject(const WqGuid &guid)
{
    assertEventsLocked();
    // The search runs through calls, then resources, then SIP endpoints, and the first match wins.
    // Null is returned when none of them has the GUID.
    if (ServerObject *call = findActiveIn(m_calls, guid))
        return call;
    if (ServerObject *resource = findActiveIn(m_resources, guid))
        return resource;
    return findActiveIn(m_sipEndpoints, guid);
}

void UserModels::clearActiveEndpoint(ServerObject *object)
{
    // This is a locked wrapper for callers without the events mutex. It only forgets the local
    // pointer, whereas clearRootActiveEndpoint publishes the choice.
    lock();
    forgetActiveEndpoint(object);
    unlock();
}

void UserModels::forgetActiveEndpoint(ServerObject *object)
{
    assertEventsLocked();
    // A null object never clears anything, and a different object leaves the current endpoint in
    // place.
    if (object != nullptr && m_activeEndpoint == object)
        m_activeEndpoint = nullptr;
}

// This returns null both for a null slot and for a root model that is not a server-object list.
ServerObjectList *UserModels::serverObjectList(Model *list) const { return dynamic_cast<ServerObjectList *>(list); }

void UserModels::forgetRootList(Model *model)
{
    assertEventsLocked();
    // Each slot is checked on its own, so every slot that points at the model is cleared, not only
    // the first one.
    for (Model **list : {&m_callList, &m_resourceList, &m_sipEndpointList, &m_endpointList, &m_roomletList,
                         &m_activityList, &m_galloonList, &m_localVideoSourceList}) {
        if (*list == model)
            *list = nullptr;
    }
}

void UserModels::enumerateServerObjectLists(ServerObjectListEnumerator *visitor)
{
    // The lists are visited as resources, calls, SIP endpoints, then endpoints, and missing or
    // non-list slots are skipped. There is no lock assertion here.
    for (Model *model : {m_resourceList, m_callList, m_sipEndpointList, m_endpointList}) {
        if (ServerObjectList *list = serverObjectList(model))
            list->enumerate(visitor);
    }
}

bool UserModels::sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &create)
{
    // managementServer takes the lock itself, so this must not be called with the events mutex
    // held unless that mutex allows it. The method returns false without sending when there is no
    // client or no server, and sends with no response handler.
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::ConnectRequester::send(create, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendConnectionDestroy(const WqGuid &connection)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::DisconnectRequester::send(connection, nullptr, m_xmppClient, server.c_str());
}

// ---- Call root ----

ParticipantList *UserModels::newParticipantList(CallInterface *call, const ModelHolder &holder)
{
    assertEventsLocked();
    // The record carries the root and the call to the factory; dynamic_cast gives null if the
    // factory returns another kind of model.
    ParticipantListCreationRecord record{this, call};
    return dynamic_cast<ParticipantList *>(
        m_config.wrapperFactory->newModel(MODEL_KIND_PARTICIPANT_LIST, this, holder, &record));
}

MessageBoard *UserModels::newMessageBoard(const MessageBoardCreation &creation, const ModelHolder &holder)
{
    assertEventsLocked();
    MessageBoardCreationRecord record{this, creation};
    return dynamic_cast<MessageBoard *>(
        m_config.wrapperFactory->newModel(MODEL_KIND_MESSAGE_BOARD, this, holder, &record));
}

void UserModels::callCreated(Call *call)
{
    assertEventsLocked();
    // m_calls is the registry that findServerObject, findParticipantContact and
    // enumerateRoomletCalls search.
    m_calls.insert(call);
}

void UserModels::callDestroyed(Call *call)
{
    assertEventsLocked();
    m_calls.erase(call);
    // Dropping the active call here keeps m_activeCall from pointing at a destroyed call.
    if (m_activeCall == call)
        m_activeCall = nullptr;
}

// A null call is never active. Unlike the methods around it, this one asserts no lock.
bool UserModels::isActiveCall(const Call *call) { return call != nullptr && m_activeCall == call; }

void UserModels::clearActiveCall(Call *call)
{
    assertEventsLocked();
    if (m_activeCall == call)
        m_activeCall = nullptr;
}

void UserModels::addToCallList(Call *call)
{
    assertEventsLocked();
    // This does nothing when the root has no call list or its slot holds another kind of model.
    if (ServerObjectList *list = serverObjectList(m_callList))
        list->add(call);
}

void UserModels::removeFromCallList(Call *call)
{
    assertEventsLocked();
    if (ServerObjectList *list = serverObjectList(m_callList))
        list->remove(call);
}

Roomlet *UserModels::findRoomlet(const WqGuid &guid)
{
    assertEventsLocked();
    auto it = m_roomlets.find(guid);
    return it != m_roomlets.end() ? it->second : nullptr;
}

Contact *UserModels::findXmppContact(const char *jid)
{
    assertEventsLocked();
    // A null jid returns null without any search; otherwise the lookup is by the XMPP method type.
    return jid != nullptr ? findContact(CONTACT_METHOD_TYPE_XMPP, jid, 0) : nullptr;
}


void UserModels::queueLocalSourcePresented(LocalVideoSource *source)
{
    assertEventsLocked();
    queueRootEvent(new LocalSourcePresentedEvent(source));
}

bool UserModels::hasManagementServer()
{
    lock();
    // An empty name means no management server is known yet.
    const bool known = m_managementServer[0] != '\0';
    unlock();
    return known;
}

std::string UserModels::ownFullJid()
{
    if (m_xmppClient == nullptr)
        return std::string();
    char own[512];
    // When the reported length does not fit below the 512-byte buffer, an empty string is returned
    // rather than a cut one. For example, a length of 20 gives 20 characters, and a length of 512
    // or more gives "".
    const uint32_t length = m_xmppClient->getFullJid(own, sizeof own);
    return std::string(own, length < sizeof own ? length : 0);
}

bool UserModels::isOwnResourceOnline(const char *resource)
{
    if (m_rosterList == nullptr || resource == nullptr)
        return false;
    // The length is passed explicitly, taken with strlen.
    return m_rosterList->isOwnResourceOnline(resource, static_cast<uint32_t>(std::strlen(resource)));
}

void UserModels::setClientStateActiveCall(const WqGuid *active)
{
    // Without a client state the active call is simply not published.
    if (m_clientState != nullptr)
        m_clientState->setActiveCall(active);
}

bool UserModels::hasActiveEndpoint()
{
    lock();
    const bool has = m_activeEndpoint != nullptr;
    unlock();
    return has;
}

void UserModels::clearRootActiveEndpoint()
{
    // The user's choice of none is published; the root's endpoint changes
    // when the client state reports it back.
    if (hasActiveEndpoint())
        setActiveEndpoint(nullptr);
}

WqControl::ConferenceInfoReceiverInterface *
UserModels::createConferenceInfoReceiver(WqControl::ConferenceInfoEventHandler *handler, bool configured,
                                         const WqGuid &guid, const char *pubSubServer, bool startSuspended)
{
    if (m_xmppClient == nullptr)
        return nullptr;
    // Null is returned when there is no XMPP client, and callers must accept it.
    return WqControl::ConferenceInfoReceiverInterface::create(handler, configured, guid, m_xmppClient, pubSubServer,
                                                              startSuspended);
}

void UserModels::destroyConferenceInfoReceiver(WqControl::ConferenceInfoReceiverInterface *receiver)
{
    // The call's destructor hands it over with the events mutex held.
    if (receiver != nullptr)
        outsideEventsLock([receiver] { WqControl::ConferenceInfoReceiverInterface::destroy(receiver); });
}

std::string UserModels::addParticipation(const CallParticipationRecord &record)
{
    // Without a client state the item id is empty. updateParticipation and removeParticipation
    // ignore empty ids, so a record that was never added is never touched.
    if (m_clientState == nullptr)
        return std::string();
    return m_clientState->addParticipation(stateParticipationOf(record));
}

void UserModels::updateParticipation(const std::string &itemId, const CallParticipationRecord &record)
{
    if (m_clientState != nullptr && !itemId.empty())
        m_clientState->updateParticipation(itemId, stateParticipationOf(record));
}

void UserModels::removeParticipation(const std::string &itemId)
{
    // The client state's mutex comes before the events mutex, which the
    // call's destructor holds.
    if (m_clientState != nullptr && !itemId.empty()) {
        // The state pointer and a copy of the item id go into the lambda, so the deferred work
        // does not depend on the caller's string.
        Xmpp::ClientStateInterface *state = m_clientState;
        outsideEventsLock([state, itemId] { state->removeParticipation(itemId); });
    }
}

WqControl::MediaSessionInterface *UserModels::createMediaSession(const WqControl::MediaSessionSettings &settings,
                                                                 const WqGuid &active,
                                                                 WqControl::MediaSessionEventHandler *handler,
                                                                 void *mediaContext)
{
    // Both the XMPP client and the media factory are needed; without either, no session is made.
    if (m_xmppClient == nullptr || m_mediaFactory == nullptr)
        return nullptr;
    const std::string server = controlServer();
    lock();
    // The control server is fetched before this lock because controlServer locks by itself; the
    // protocol is copied under the lock.
    const uint32_t protocol = m_protocol;
    unlock();
    // The media context pointer reaches the session as an int through intptr_t.
    return WqControl::MediaSession::findOrCreate(settings, active, m_xmppClient, server.c_str(), m_resourceLookup.get(), handler,
                                       m_mediaFactory, static_cast<int>(reinterpret_cast<intptr_t>(mediaContext)),
                                       protocol);
}

// ---- Participants root ----

CallParticipation *UserModels::newCallParticipation(CallInterface *call, ParticipantList *list, Contact *contact,
                                                    ContactMethod *method, const WqGuid *guid)
{
    assertEventsLocked();
    CallParticipationCreationRecord record{this, call, list, contact, method, guid};
    // A participation is held by its participant list, not by the root.
    return dynamic_cast<CallParticipation *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_CALL_PARTICIPATION, this, ModelHolder{list, __FILE__, __LINE__}, &record));
}

Contact *UserModels::findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName, ContactMethod **method)
{
    assertEventsLocked();
    // A null address returns null before the general lookup, which gets the root, no extra value
    // and true.
    if (address == nullptr)
        return nullptr;
    return findOrCreateContact(this, methodType, address, 0, sourceFlags, method, displayName, true);
}

Contact *UserModels::findOrCreateContact(uint32_t methodType, const char *address, uint32_t sourceFlags,
                                         const char *displayName)
{
    // This overload just passes no out-pointer for the contact method.
    return findOrCreateContact(methodType, address, sourceFlags, displayName, nullptr);
}

ParticipantListSubscription *UserModels::createParticipantListSubscription(ParticipantListEntryHandler *handler,
                                                                           const WqGuid &instance,
                                                                           const char *serverName, bool suspended)
{
    if (m_xmppClient == nullptr)
        return nullptr;
    // A failed open deletes the subscription, so callers get either a working subscription or
    // null, never a half-opened one.
    auto *subscription = new ParticipantReceiverSubscription(handler);
    if (!subscription->open(instance, m_xmppClient, serverName, suspended)) {
        delete subscription;
        return nullptr;
    }
    return subscription;
}

bool UserModels::sendDisconnectInfo(const WqGuid &participation, WqControl::DisconnectInfoResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::DisconnectInfoRequester::send(participation, handler, m_xmppClient, server.c_str());
}

// ---- Message-board root ----

Contact *UserModels::findParticipantContact(Model *call, const WqGuid &participation)
{
    assertEventsLocked();
    auto *known = dynamic_cast<Call *>(call);
    // The call must be a Call registered in m_calls and must have a participant list; otherwise
    // the result is null.
    if (known == nullptr || m_calls.count(known) == 0 || known->getParticipantList() == nullptr)
        return nullptr;
    CallParticipation *found = known->getParticipantList()->findParticipationByGuid(participation);
    return found != nullptr ? found->getContact() : nullptr;
}

// ---- Roomlet and roomlet-list roots ----

MessageBoard *UserModels::newMessageBoard(Roomlet *roomlet)
{
    assertEventsLocked();
    // A roomlet's board is made with only the roomlet set in its creation data and is held by that
    // roomlet.
    MessageBoardCreation creation;
    creation.roomlet = roomlet;
    return newMessageBoard(creation, ModelHolder{roomlet, __FILE__, __LINE__});
}

RoomletParticipant *UserModels::newRoomletMember(Roomlet *roomlet, Contact *contact)
{
    assertEventsLocked();
    RoomletMemberCreationRecord record{roomlet, contact};
    return dynamic_cast<RoomletParticipant *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_ROOMLET_MEMBER, this, ModelHolder{roomlet, __FILE__, __LINE__}, &record));
}

void UserModels::registerRoomlet(const WqGuid &guid, Roomlet *roomlet)
{
    assertEventsLocked();
    // A second registration under the same GUID replaces the earlier roomlet.
    m_roomlets[guid] = roomlet;
}

void UserModels::unregisterRoomlet(const WqGuid &guid, Roomlet *roomlet)
{
    assertEventsLocked();
    auto it = m_roomlets.find(guid);
    // The entry is erased only while it still maps to this roomlet, so an old roomlet cannot
    // remove a newer one registered under the same GUID.
    if (it != m_roomlets.end() && it->second == roomlet)
        m_roomlets.erase(it);
}

WqControl::RoomletMemberListInterface *UserModels::createMemberList(WqControl::RoomletMemberListEventHandler *handler,
                                                                    const WqGuid &roomlet, const char *pubsubServer,
                                                                    bool suspended)
{
    if (m_xmppClient == nullptr)
        return nullptr;
    return WqControl::RoomletMemberListInterface::create(handler, roomlet, m_xmppClient, pubsubServer, suspended);
}

uint32_t UserModels::enumerateRoomletCalls(const Roomlet *roomlet, RoomletCallEnumerator *enumerator)
{
    // Every registered call whose roomlet matches is counted. The enumerator may be null for a
    // count only: for example, two matching calls out of three return 2.
    uint32_t count = 0;
    for (Call *call : m_calls) {
        if (call->getRoomlet() != roomlet)
            continue;
        ++count;
        if (enumerator != nullptr)
            enumerator->call(call);
    }
    return count;
}


bool UserModels::sendCreate(const WqRoomletMessages::RoomletCreate &create,
                            WqControl::CreateRoomletResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::RoomletCreater::send(create, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendEdit(const WqRoomletMessages::RoomletEdit &edit)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::RoomletEditor::send(edit, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendDestroy(const WqGuid &roomlet)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::RoomletDestroyer::send(roomlet, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendAddMember(const WqGuid &roomlet, const char *jid,
                               WqControl::RoomletMemberAddResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::RoomletMemberAdder::send(roomlet, jid, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendRemoveMember(const WqGuid &roomlet, const char *jid)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::RoomletMemberRemover::send(roomlet, jid, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::lookupBranding(const WqGuid &archive, WqControl::BrandingUriRequestResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    // The lookup yields a pointer, and success means it is not null.
    return WqControl::BrandingUriLookup::send(archive, handler, m_xmppClient, server.c_str()) != nullptr;
}

} // namespace Models
} // namespace ClientCore
