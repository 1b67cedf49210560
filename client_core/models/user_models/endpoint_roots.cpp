// What SIP endpoints, generic endpoints, galloons, pairing sessions, the
// local video sources, recent calls and the activity list need of the
// root: the shell's factories, the registries and maps, and the requests.

#include <cstring>

#include "client_core/wq_control/media_requests/resource_requests.h"
#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/operation_requests/conference_requests.h"
#include "client_core/wq_control/operation_requests/pairing_requests.h"
#include "client_core/wq_control/pairing/participant_list.h"
// After the control-protocol headers: it declares ClientCore::Xmpp.
#include "client_core/models/user_models/user_models.h"
#include "client_core/models/activity/item.h"
#include "client_core/models/activity/list.h"
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/galloons/list.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/pairing_session/lookup.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/model_records.h"
#include "common/wq_environment/wq_assert.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

// ---- SIP endpoint root ----

void UserModels::sipEndpointJoined(SipEndpoint *endpoint)
{
    // The registry only changes under the events mutex; no reference is taken for the stored
    // pointer.
    assertEventsLocked();
    m_sipEndpoints.insert(endpoint);
}

void UserModels::sipEndpointLeft(SipEndpoint *endpoint)
{
    // Leaving also goes through forgetActiveEndpoint, so the root's active-endpoint state is
    // checked against the departing endpoint.
    assertEventsLocked();
    m_sipEndpoints.erase(endpoint);
    forgetActiveEndpoint(endpoint);
}

ServerObject *UserModels::activeEndpoint()
{
    // The pointer is returned without an addRef, so the caller holds no reference of its own.
    assertEventsLocked();
    return m_activeEndpoint;
}

ServerObject *UserModels::activeCall()
{
    // As with activeEndpoint, no reference is taken for the caller.
    assertEventsLocked();
    return m_activeCall;
}

// The SIP endpoint root's form adds to the SIP endpoint list.
void UserModels::addToEndpointList(SipEndpoint *endpoint) { addToSipEndpointList(endpoint); }

void UserModels::publishActiveEndpoint(const WqGuid *activeGuid)
{
    // Without a client state nothing is published; otherwise the GUID goes out with both mute
    // flags false.
    if (m_clientState == nullptr)
        return;
    // The endpoint's mutes travel with it; the media bridge's are this
    // client's own, not the endpoint's, so none are claimed here.
    m_clientState->setActiveEndpoint(activeGuid, false, false);
}

bool UserModels::sendResourceCreate(const WqManagementClientMessages::ResourceCreate &create,
                                    WqControl::SipEndpointCreateResponseHandler *handler)
{
    // Each request sender below has this form: the management server name is copied first, and
    // without an XMPP client or with an empty name nothing is sent and false comes back; otherwise
    // the send's own result is returned.
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::CreateRequester::send(create, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendResourceModify(const WqManagementClientMessages::ResourceModify &modify)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    // Modify, destroy, activate, deactivate and configure pass no response handler, so their
    // answers reach no handler here.
    return WqControl::ModifyRequester::send(modify, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendResourceDestroy(const WqGuid &configuredGuid)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::DestroyRequester::send(configuredGuid, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendActivate(const WqGuid &configuredGuid)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    // Activation takes the configured GUID, deactivation the active GUID.
    return WqControl::SipEndpointActivater::send(configuredGuid, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendDeactivate(const WqGuid &activeGuid)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::SipEndpointDeactivater::send(activeGuid, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendConnectionConfigure(const WqManagementClientMessages::ConnectionConfigure &configure)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::ConfigureRequester::send(configure, nullptr, m_xmppClient, server.c_str());
}

WqControl::MediaSessionInterface *UserModels::findOrCreateMediaSession(const WqControl::MediaSessionSettings &settings,
                                                                       const WqGuid &activeGuid,
                                                                       WqControl::MediaSessionEventHandler *handler,
                                                                       bool flag)
{
    // The flag picks the media context the bridge gives the session.
    return createMediaSession(settings, activeGuid, handler, reinterpret_cast<void *>(static_cast<intptr_t>(flag)));
}

// ---- Generic endpoint root ----

Galloon *UserModels::newGalloon(const GalloonListEntryInterface *entry, const void *holder)
{
    // The creation record lives on this stack frame during newModel; the holder and this call site
    // go to the factory, and a result of any other kind casts to null.
    assertEventsLocked();
    GalloonCreationRecord record{this, GalloonCreation{entry}};
    return dynamic_cast<Galloon *>(
        m_config.wrapperFactory->newModel(MODEL_KIND_GALLOON, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
}

SipEndpoint *UserModels::newSipEndpoint(const WqControl::SipEndpointListEntryInterface *entry, const void *holder)
{
    assertEventsLocked();
    // Same pattern as newGalloon, with the SIP list entry as the creation source.
    SipEndpointCreationRecord record{this, entry};
    return dynamic_cast<SipEndpoint *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_SIP_ENDPOINT, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
}

void UserModels::genericEndpointJoined(GenericEndpoint *endpoint)
{
    assertEventsLocked();
    m_genericEndpoints.insert(endpoint);
}

void UserModels::genericEndpointLeft(GenericEndpoint *endpoint)
{
    assertEventsLocked();
    // Generic endpoints leave through forgetActiveEndpoint too, as SIP endpoints do.
    m_genericEndpoints.erase(endpoint);
    forgetActiveEndpoint(endpoint);
}

void UserModels::createPairingSession(const std::string &galloonJid, const WqGuid &roomlet)
{
    // The events mutex is held only while the session is made, since newPairingSession asserts it;
    // createPairing runs without it, and the creating reference keeps the session alive until the
    // release under lock() below.
    lock();
    PairingSession *session = newPairingSession(nullptr, this);
    unlock();
    if (session == nullptr)
        return;
    // The request's answer adapter holds its own reference.
    session->createPairing(galloonJid, roomlet);
    lock();
    session->release(this, __FILE__, __LINE__);
    unlock();
}

// ---- Galloon root ----

void UserModels::registerGalloon(const std::string &jid, Galloon *galloon)
{
    assertEventsLocked();
    // The galloon is keyed by jid; unregisterGalloon removes it by pointer instead.
    m_galloons.enter(jid, galloon);
}

void UserModels::unregisterGalloon(Galloon *galloon)
{
    assertEventsLocked();
    m_galloons.leave(galloon);
}

bool UserModels::sendGalloonLookup(const WqGalloonMessages::GalloonLookupRequest &request,
                                   WqControl::GalloonLookupResponseHandler *handler)
{
    // Called with the events mutex held or not: the mutex is recursive.
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::GalloonLookup::send(request, handler, m_xmppClient, server.c_str());
}

bool UserModels::lookupPairingSession(const std::string &jid, PairingSessionLookupCallback *callback)
{
    // The lookup is handed to PairingSessionLookup with the root; the result is whether it
    // started.
    return PairingSessionLookup::start(this, jid, callback);
}

// ---- Pairing root ----

Model *UserModels::findOrCreateRoomlet(const WqGuid &guid, const void *holder)
{
    assertEventsLocked();
    // A null GUID returns null with nothing created; a found roomlet takes an addRef for the
    // holder, and a new one is made with the holder named in the factory call.
    if (wq_guid_null(&guid))
        return nullptr;
    if (Roomlet *roomlet = findRoomlet(guid)) {
        roomlet->addRef(holder, __FILE__, __LINE__);
        return roomlet;
    }
    // A roomlet made here has no source object, only its GUID.
    RoomletCreationRecord record{this, RoomletCreation{nullptr, guid}};
    return m_config.wrapperFactory->newModel(MODEL_KIND_ROOMLET, this, ModelHolder{holder, __FILE__, __LINE__},
                                             &record);
}

Galloon *UserModels::findOrCreateGalloon(const std::string &jid, const void *holder)
{
    assertEventsLocked();
    // A known galloon takes an addRef for the holder; otherwise a new galloon with no list entry
    // is made and asked to look itself up by the jid.
    if (Galloon *galloon = m_galloons.find(jid)) {
        galloon->addRef(holder, __FILE__, __LINE__);
        return galloon;
    }
    Galloon *galloon = newGalloon(nullptr, holder);
    if (galloon == nullptr)
        return nullptr;
    GalloonAddress address;
    address.jid = jid;
    galloon->lookup(&address);
    return galloon;
}

Model *UserModels::findGenericEndpoint(const std::string &jid)
{
    assertEventsLocked();
    // The first generic endpoint whose galloon has this jid is returned, with no reference taken;
    // endpoints without a galloon are skipped.
    for (GenericEndpoint *endpoint : m_genericEndpoints) {
        Galloon *galloon = endpoint->getGalloon();
        if (galloon != nullptr && galloon->getJid() == jid)
            return endpoint;
    }
    return nullptr;
}

void UserModels::registerPairingSession(const WqGuid &guid, PairingSession *session)
{
    assertEventsLocked();
    // Pairing sessions are keyed by GUID; leaving passes the session as well as the GUID.
    m_pairingSessions.enter(guid, session);
}

void UserModels::unregisterPairingSession(const WqGuid &guid, PairingSession *session)
{
    assertEventsLocked();
    m_pairingSessions.leave(guid, session);
}

PairingSession *UserModels::findPairingSession(const WqGuid &guid)
{
    assertEventsLocked();
    return m_pairingSessions.find(guid);
}

PairingSession *UserModels::newPairingSession(const WqGalloonMessages::PairingSession *item, const void *holder)
{
    assertEventsLocked();
    // The pairing item may be null: createPairingSession passes none.
    PairingSessionCreationRecord record{this, item};
    return dynamic_cast<PairingSession *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_PAIRING_SESSION, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
}

WqControl::PairingParticipantListInterface *
UserModels::createPairingParticipantList(WqControl::PairingParticipantListEventHandler *handler, const WqGuid &guid,
                                         const char *serviceAddress, bool suspended)
{
    // Without an XMPP client no participant list is made and null comes back.
    if (m_xmppClient == nullptr)
        return nullptr;
    return WqControl::PairingParticipantListInterface::create(handler, guid, m_xmppClient, serviceAddress, suspended);
}

bool UserModels::sendCreatePairing(const WqGalloonMessages::CreatePairingSessionRequest &request,
                                   WqControl::CreatePairingSessionResponseHandler *handler)
{
    // Create, join, leave and get hand the caller's handler on, so the answer goes to it.
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::CreatePairing::send(request, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendJoinPairing(const WqGuid &pairing, WqControl::JoinPairingSessionResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::JoinPairing::send(pairing, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendLeavePairing(const WqGuid &pairing, WqControl::LeavePairingSessionResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::LeavePairing::send(pairing, handler, m_xmppClient, server.c_str());
}

bool UserModels::sendDestroyPairing(const WqGuid &pairing)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    // Destroying a pairing passes no response handler.
    return WqControl::DestroyPairing::send(pairing, nullptr, m_xmppClient, server.c_str());
}

bool UserModels::sendGetPairing(const std::string &galloonJid, WqControl::GetPairingSessionResponseHandler *handler)
{
    const std::string server = managementServer();
    if (m_xmppClient == nullptr || server.empty())
        return false;
    return WqControl::GetPairing::send(galloonJid.c_str(), handler, m_xmppClient, server.c_str());
}

// ---- Recent call and activity roots ----

CallInterface *UserModels::findCallByConfiguredGuid(const WqGuid &guid) { return callByConfiguredGuid(guid); }

void UserModels::updateRecentCallItems(RecentCall *call)
{
    assertEventsLocked();
    // Without an activity list the update is dropped.
    if (auto *list = dynamic_cast<ActivityList *>(m_activityList))
        list->updateRecentCallItems(call);
}

void UserModels::recentCallDestroyed(RecentCall *call)
{
    assertEventsLocked();
    auto it = m_recentCalls.find(call->getItemId());
    // Only an entry that still points to this very call is erased. Example: after
    // releaseRecentCalls emptied the registry, a new call took the same item id; the old call's
    // destruction leaves the new entry in place.
    if (it != m_recentCalls.end() && it->second == call)
        m_recentCalls.erase(it);
}

ActivityListItem *UserModels::newActivityListItem(ActivityList *list)
{
    assertEventsLocked();
    // The item's holder is the activity list, not the root.
    ActivityItemCreationRecord record{list};
    return dynamic_cast<ActivityListItem *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_ACTIVITY_ITEM, this, ModelHolder{list, __FILE__, __LINE__}, &record));
}

SipEndpoint *UserModels::sipEndpointByConfiguredGuid(const WqGuid &guid)
{
    assertEventsLocked();
    // A null GUID returns null at once, so it never matches an endpoint; otherwise the first
    // endpoint whose configured GUID is byte-equal wins.
    if (wq_guid_null(&guid))
        return nullptr;
    for (SipEndpoint *endpoint : m_sipEndpoints) {
        if (std::memcmp(&endpoint->getConfiguredGuid(), &guid, sizeof guid) == 0)
            return endpoint;
    }
    return nullptr;
}

RecentCall *UserModels::recentCall(const std::string &itemId)
{
    assertEventsLocked();
    // An unknown item id gives null; the returned call carries no new reference.
    auto it = m_recentCalls.find(itemId);
    return it != m_recentCalls.end() ? it->second : nullptr;
}

} // namespace Models
} // namespace ClientCore
