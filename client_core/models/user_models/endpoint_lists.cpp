// The device list, the SIP endpoint list, the recent calls, the pairing
// sessions, the galloon list and the generic endpoint list into the
// root's models. The references the lists keep are the root's (holder:
// the root).

#include <cstring>
#include <string>
#include <vector>

#include "client_core/models/user_models/user_models.h"

#include "client_core/models/activity/list.h"
#include "client_core/models/call/call.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/galloons/list.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/user_models/participation_records.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// Collects the client state's participations of one device under the
// client state's own lock; the root queues them afterwards under the
// events mutex, so the two locks are only ever taken in one order.
class ParticipationCollector : public Xmpp::ParticipationEnumerator {
public:
    // Each record is copied into the vector, so the collected records stay usable after the
    // enumeration returns and the client state's lock is let go.
    void enumerate(const Xmpp::ParticipationRecord &record) override { records.push_back(record); }
    std::vector<Xmpp::ParticipationRecord> records;
};

// Two GUIDs match only when every byte of the two structs is equal.
bool sameGuid(const WqGuid &a, const WqGuid &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

} // namespace

// ---- Device list ----

void UserModels::deviceListServerChanged(const char *serverName)
{
    // The name is copied into the fixed-size m_controlServer and the discovery event queued under
    // one hold of the events mutex, so no other handler runs between the two.
    lock();
    wq_string_copy(m_controlServer, sizeof m_controlServer, serverName);
    queueRootEvent(new ControlServerDiscoveredEvent());
    unlock();
}

void UserModels::deviceAdded(WqControl::DeviceListEntryInterface *entry)
{
    // Kind and GUID are read before any lock is taken; getGuid's result is not checked, so guid
    // keeps its zeroed start if the entry gives none.
    const uint32_t kind = entry->getEntryKind();
    WqGuid guid = {};
    entry->getGuid(&guid);
    // The client state's questions and its participations come first,
    // under its own lock only.
    bool active = false;
    bool local = false;
    ParticipationCollector participations;
    // With no client state, active and local stay false and no participations are collected, so
    // the device is attached with no active-call or participation events.
    if (m_clientState != nullptr) {
        if (kind == WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION) {
            WqGuid activeCall = {};
            std::string setBy;
            // local is true only when a call is active and the name that set it is this client's
            // own full address, so an active call set by another client of the same user is not
            // local.
            active = m_clientState->getActiveCall(&activeCall, &setBy, &guid);
            local = active && isOwnFullJid(setBy);
            m_clientState->enumerateParticipations(&participations, guid);
        } else {
            active = m_clientState->getActiveEndpoint(&guid, nullptr, nullptr);
        }
    }
    // A refused enterHandler returns without leaveHandler, and the participations already
    // collected are dropped with the collector.
    if (!enterHandler(__FILE__, __LINE__))
        return;
    if (kind == WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION) {
        WqGuid instance = {};
        Call *call = nullptr;
        // The entry's instance GUID is tried first and the device GUID among the calls only when
        // that finds nothing.
        if (entry->getInstanceGuid(&instance))
            call = callByInstanceGuid(instance);
        if (call == nullptr)
            call = static_cast<Call *>(findActiveIn(m_calls, guid));
        if (call != nullptr) {
            // A known call is updated as an existing device and gets an extra root reference,
            // which deviceRemoved gives back with its release.
            call->updateDeviceList(entry, true);
            call->addRef(this, __FILE__, __LINE__);
        } else {
            // No call found: a new one is made from the device entry alone, updated as a first
            // device, put on the call list and its state change queued; no addRef is taken here.
            CallSources sources;
            sources.deviceEntry = entry;
            call = newCall(sources);
            if (call != nullptr) {
                call->updateDeviceList(entry, false);
                addToCallList(call);
                call->queueStateChanged();
            }
        }
        if (call != nullptr) {
            // For an active device the active-call event carries the local flag, and the call
            // queues a state change, a second one for a call made just above.
            if (active) {
                queueRootEvent(new ActiveCallChangedEvent(call, local));
                call->queueStateChanged();
            }
            // Participations collected before enterHandler become participation-added events on
            // the call, so even a call made in this handler starts with the ones the client state
            // knew.
            for (const Xmpp::ParticipationRecord &record : participations.records)
                call->queueEvent(new ServerObjectEventCallParticipationAdded(callParticipationOf(record)), __FILE__,
                                 __LINE__);
        }
    } else {
        // SIP entries are looked up among the SIP endpoints, every other kind among the resources;
        // an entry with no matching endpoint is ignored, since nothing is created here.
        ServerObject *endpoint = kind == WqControl::DEVICE_ENTRY_SIP ? findActiveIn(m_sipEndpoints, guid)
                                                                     : findActiveIn(m_resources, guid);
        if (endpoint != nullptr) {
            endpoint->updateDeviceList(entry, true);
            endpoint->addRef(this, __FILE__, __LINE__);
            // An endpoint that already is the root's active endpoint queues no active-endpoint
            // event.
            if (active && endpoint != m_activeEndpoint)
                queueRootEvent(new ActiveEndpointChangedEvent(endpoint, false, false));
        }
    }
    leaveHandler(__FILE__, __LINE__);
}

// Removal takes the events mutex with lock() rather than enterHandler, and every path below ends
// in unlock(), the early return included.
void UserModels::deviceRemoved(WqControl::DeviceListEntryInterface *entry)
{
    const uint32_t kind = entry->getEntryKind();
    WqGuid guid = {};
    entry->getGuid(&guid);
    lock();
    if (kind == WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION) {
        auto *call = static_cast<Call *>(findActiveIn(m_calls, guid));
        if (call == nullptr) {
            // A conference device without its call is only expected while the root is being
            // destroyed; otherwise the assertion fires, and the mutex is released before returning
            // either way.
            WQ_ASSERT_TEXT(m_destroying, "device removed without its call");
            unlock();
            return;
        }
        // Hold maintenance stops first; an active call is cleared with an active-call change to no
        // call, then the device list is dropped and the root's reference given back.
        call->setMaintainingOnHold(false);
        if (call == m_activeCall)
            queueRootEvent(new ActiveCallChangedEvent(nullptr, false));
        call->removeDeviceList(entry);
        call->release(this, __FILE__, __LINE__);
    } else {
        ServerObject *endpoint = kind == WqControl::DEVICE_ENTRY_SIP ? findActiveIn(m_sipEndpoints, guid)
                                                                     : findActiveIn(m_resources, guid);
        if (endpoint != nullptr) {
            // A SIP endpoint clears its connected flag through the
            // connection-status event this queues.
            endpoint->removeDeviceList(entry);
            WqGuid still = {};
            // An endpoint left with a null configured GUID and no active GUID is taken off the SIP
            // endpoint list; still only receives findActiveGuid's answer.
            if (wq_guid_null(&endpoint->getConfiguredGuid()) && !endpoint->findActiveGuid(&still, false)) {
                if (ServerObjectList *list = serverObjectList(m_sipEndpointList))
                    list->remove(endpoint);
            }
            // The state change is queued while the root still holds its reference, before the
            // release.
            endpoint->queueStateChanged();
            endpoint->release(this, __FILE__, __LINE__);
        }
    }
    unlock();
}

void UserModels::deviceModified(WqControl::DeviceListEntryInterface *entry)
{
    const uint32_t kind = entry->getEntryKind();
    WqGuid guid = {};
    entry->getGuid(&guid);
    lock();
    // Modification never creates or removes anything: the kind picks the registry and only a known
    // object is updated as an existing device.
    ServerObject *object = kind == WqControl::DEVICE_ENTRY_CONFERENCE_PARTICIPATION ? findActiveIn(m_calls, guid)
                           : kind == WqControl::DEVICE_ENTRY_SIP                    ? findActiveIn(m_sipEndpoints, guid)
                                                                                    : findActiveIn(m_resources, guid);
    if (object != nullptr)
        object->updateDeviceList(entry, true);
    unlock();
}

// ---- SIP endpoint list ----

void UserModels::sipEndpointListServerChanged(const char *serverName)
{
    lock();
    // The name is only compared with the management server and logged on a mismatch; nothing is
    // stored.
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("SipEndpoint list from %s; management server at %s\n", serverName, m_managementServer);
    unlock();
}

void UserModels::sipEndpointAdded(WqControl::SipEndpointListEntryInterface *entry)
{
    WqGuid configured = {};
    // hasGuid is false when the entry gives no configured GUID or a null one; such an entry makes
    // a new SIP endpoint below.
    const bool hasGuid = entry->getConfiguredGuid(&configured) && !wq_guid_null(&configured);
    if (!enterHandler(__FILE__, __LINE__))
        return;
    // With the generic endpoint list in use, the entry goes to genericEndpointChanged as kind 2,
    // operation 0, and no SipEndpoint is made here.
    if (m_useEndpointList) {
        genericEndpointChanged(2, 0, nullptr, entry);
        leaveHandler(__FILE__, __LINE__);
        return;
    }
    SipEndpoint *endpoint = hasGuid ? sipEndpointByConfiguredGuid(configured) : nullptr;
    bool activateAgain = false;
    if (endpoint != nullptr) {
        endpoint->addRef(this, __FILE__, __LINE__);
        endpoint->updateFromListEntry(entry);
        // A known endpoint takes a new reference and the entry's data; it is activated again only
        // when it is inactive and still the root's active endpoint.
        activateAgain = endpoint->getState() == SipEndpoint::STATE_INACTIVE && endpoint == m_activeEndpoint;
    } else {
        endpoint = newSipEndpoint(entry, this);
    }
    if (endpoint != nullptr)
        addToEndpointList(endpoint);
    // This extra reference keeps the endpoint alive from leaving the handler until activate
    // returns; it is given back under lock() afterwards.
    if (activateAgain)
        endpoint->addRef(this, __FILE__, __LINE__);
    leaveHandler(__FILE__, __LINE__);
    // The activation request goes out without the events mutex.
    if (activateAgain) {
        endpoint->activate();
        lock();
        endpoint->release(this, __FILE__, __LINE__);
        unlock();
    }
}

void UserModels::sipEndpointRemoved(WqControl::SipEndpointListEntryInterface *entry)
{
    WqGuid configured = {};
    const bool hasGuid = entry->getConfiguredGuid(&configured) && !wq_guid_null(&configured);
    lock();
    if (m_useEndpointList) {
        genericEndpointChanged(2, 1, nullptr, entry);
        unlock();
        return;
    }
    SipEndpoint *endpoint = hasGuid ? sipEndpointByConfiguredGuid(configured) : nullptr;
    if (endpoint != nullptr) {
        // wasConnected is taken before the GUIDs are cleared. Example: the active endpoint was
        // connected and is not after clearing, so the active endpoint changes to none; an endpoint
        // never connected queues nothing.
        const bool wasConnected = endpoint->isConnected();
        endpoint->setConfiguredGuid(nullptr);
        endpoint->setResourceListGuids(std::vector<WqGuid>());
        WqGuid still = {};
        if (!endpoint->findActiveGuid(&still, false)) {
            if (ServerObjectList *list = serverObjectList(m_sipEndpointList))
                list->remove(endpoint);
        }
        endpoint->queueStateChanged();
        if (endpoint == m_activeEndpoint && wasConnected && !endpoint->isConnected())
            queueRootEvent(new ActiveEndpointChangedEvent(nullptr, true, false));
        endpoint->release(this, __FILE__, __LINE__);
    }
    unlock();
}

void UserModels::sipEndpointModified(WqControl::SipEndpointListEntryInterface *entry)
{
    WqGuid configured = {};
    const bool hasGuid = entry->getConfiguredGuid(&configured) && !wq_guid_null(&configured);
    lock();
    if (m_useEndpointList) {
        genericEndpointChanged(2, 3, nullptr, entry);
        unlock();
        return;
    }
    SipEndpoint *endpoint = hasGuid ? sipEndpointByConfiguredGuid(configured) : nullptr;
    if (endpoint != nullptr) {
        const bool wasConnected = endpoint->isConnected();
        // The entry's data replaces the endpoint's; the same connected-to-unconnected check as on
        // removal decides whether the active endpoint is cleared.
        endpoint->updateFromListEntry(entry);
        if (endpoint == m_activeEndpoint && wasConnected && !endpoint->isConnected())
            queueRootEvent(new ActiveEndpointChangedEvent(nullptr, true, false));
    }
    unlock();
}

// ---- Recent calls ----

void UserModels::recentCallReceived(const char *itemId,
                                    const WqManagementClientMessages::RecentInvitationListEntry &record)
{
    // A null item id or a refused enterHandler ends here; leaveHandler is only called once
    // enterHandler succeeded.
    if (itemId == nullptr || !enterHandler(__FILE__, __LINE__))
        return;
    // After a disconnect the recent calls are on their way out.
    if (m_awaitingNoMoreModels || m_recentCalls.count(itemId) != 0) {
        // An item id already registered keeps its first call; the newer record is not applied.
        leaveHandler(__FILE__, __LINE__);
        return;
    }
    RecentCallCreationRecord creation{this, itemId, &record};
    // A factory result that is not a RecentCall casts to null and nothing is registered.
    auto *call = dynamic_cast<RecentCall *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_RECENT_CALL, this, ModelHolder{this, __FILE__, __LINE__}, &creation));
    if (call != nullptr) {
        m_recentCalls[itemId] = call;
        if (auto *list = dynamic_cast<ActivityList *>(m_activityList))
            list->recentCallAdded(call);
    }
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::conferenceRecentCallsChanged(const WqGuid &configured)
{
    // Every registered recent call whose conference GUID equals the configured GUID queues an info
    // change.
    assertEventsLocked();
    for (auto &entry : m_recentCalls) {
        if (sameGuid(entry.second->getConferenceGuid(), configured))
            entry.second->queueInfoChanged();
    }
}

void UserModels::releaseRecentCalls()
{
    assertEventsLocked();
    // The registry empties as each call is destroyed: work on a copy.
    std::map<std::string, RecentCall *> calls;
    // The swap empties m_recentCalls before any release, so recentCallDestroyed finds no entry to
    // erase while this loop walks the local map.
    calls.swap(m_recentCalls);
    auto *list = dynamic_cast<ActivityList *>(m_activityList);
    for (auto &entry : calls) {
        // The activity list drops the call before the root's reference is released.
        if (list != nullptr)
            list->recentCallRemoved(entry.second);
        entry.second->release(this, __FILE__, __LINE__);
    }
}

// ---- Pairing sessions ----

void UserModels::pairingSessionStarted(const WqGalloonMessages::PairingSession &session)
{
    if (!enterHandler(__FILE__, __LINE__))
        return;
    // A session published again (the server republishes, or the node is
    // read again after a reconnect) is the model it already has, not a
    // second one.
    PairingSession *model = m_pairingSessions.find(session.pairing);
    // Found or made, the root holds one reference here: an addRef for a known session, the
    // creating reference for a new one.
    if (model != nullptr) {
        model->addRef(this, __FILE__, __LINE__);
    } else {
        model = newPairingSession(&session, this);
    }
    if (model != nullptr) {
        queueRootEvent(new ActivePairingSessionChangedEvent(model, true));
        // The event holds its own reference now.
        model->release(this, __FILE__, __LINE__);
    }
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::pairingSessionEnded(const WqGuid &pairing)
{
    lock();
    // Only a registered session gets the ended event; an unknown pairing GUID is ignored.
    if (PairingSession *model = m_pairingSessions.find(pairing))
        queueRootEvent(new ActivePairingSessionChangedEvent(model, false));
    unlock();
}

// ---- Galloon list ----

void UserModels::galloonListServerChanged(const char *serverName)
{
    // Only a notice is printed; the server name is not stored.
    wq_printf("$YELLOW$Todo: galloonListServerChanged %s (%s:%d)\n", serverName, __FILE__, __LINE__);
}

void UserModels::galloonAdded(const GalloonListEntryInterface *entry)
{
    if (!enterHandler(__FILE__, __LINE__))
        return;
    // With the generic endpoint list in use, the galloon goes to genericEndpointChanged as kind 1,
    // operation 0, and no Galloon is registered here.
    if (m_useEndpointList) {
        genericEndpointChanged(1, 0, entry, nullptr);
        leaveHandler(__FILE__, __LINE__);
        return;
    }
    Galloon *galloon = newGalloon(entry, this);
    if (galloon != nullptr) {
        // The galloon is registered under the entry's name, the key galloonRemoved finds it by,
        // and the galloon list is told.
        m_galloons.enter(entry->getName(), galloon);
        if (auto *list = dynamic_cast<GalloonList *>(m_galloonList))
            list->galloonAdded(galloon);
    }
    leaveHandler(__FILE__, __LINE__);
}

void UserModels::galloonRemoved(const GalloonListEntryInterface *entry)
{
    lock();
    if (m_useEndpointList) {
        genericEndpointChanged(1, 1, entry, nullptr);
        unlock();
        return;
    }
    // Unknown names are ignored; a known galloon leaves the list, then the name map, and only then
    // is the root's reference released.
    Galloon *galloon = m_galloons.find(entry->getName());
    if (galloon != nullptr) {
        if (auto *list = dynamic_cast<GalloonList *>(m_galloonList))
            list->galloonRemoved(galloon);
        m_galloons.erase(entry->getName());
        galloon->release(this, __FILE__, __LINE__);
    }
    unlock();
}

void UserModels::galloonModified(const GalloonListEntryInterface *entry)
{
    // Only a notice is printed; the galloon is not updated.
    wq_printf("$YELLOW$Todo: galloonModified %s (%s:%d)\n", entry->getName().c_str(), __FILE__, __LINE__);
}

// ---- Generic endpoint list ----

void UserModels::genericEndpointChanged(uint32_t kind, uint32_t operation, const GalloonListEntryInterface *galloon,
                                        const WqControl::SipEndpointListEntryInterface *sip)
{
    // kind 1 works with the galloon entry and kind 2 with the SIP entry; operation 0 adds and 1
    // removes, as the branches below show.
    assertEventsLocked();
    GenericEndpoint *found = nullptr;
    WqGuid configured = {};
    const bool hasGuid = sip != nullptr && sip->getConfiguredGuid(&configured) && !wq_guid_null(&configured);
    // The first match wins: for kind 1, a galloon whose display name equals the entry's name; for
    // kind 2, a SIP endpoint whose configured GUID equals the entry's non-null one.
    for (GenericEndpoint *endpoint : m_genericEndpoints) {
        if (kind == 1 && galloon != nullptr && endpoint->getGalloon() != nullptr &&
            endpoint->getGalloon()->getDisplayName() == galloon->getName()) {
            found = endpoint;
            break;
        }
        if (kind == 2 && hasGuid && endpoint->getSipEndpoint() != nullptr &&
            sameGuid(endpoint->getSipEndpoint()->getConfiguredGuid(), configured)) {
            found = endpoint;
            break;
        }
    }
    ServerObjectList *list = serverObjectList(m_endpointList);
    // Add: a match takes a new root reference; otherwise one is made from only the source for its
    // kind, the other left null, and it joins the endpoint list when both exist.
    if (operation == 0) {
        if (found != nullptr) {
            found->addRef(this, __FILE__, __LINE__);
        } else {
            GenericEndpointCreationRecord record{static_cast<CallRootInterface *>(this), this,
                                                 GenericEndpointCreation{kind == 1 ? galloon : nullptr,
                                                                         kind == 2 ? sip : nullptr}};
            found = dynamic_cast<GenericEndpoint *>(m_config.wrapperFactory->newModel(
                MODEL_KIND_GENERIC_ENDPOINT, this, ModelHolder{this, __FILE__, __LINE__}, &record));
        }
        if (found != nullptr && list != nullptr)
            list->add(found);
    } else if (operation == 1 && found != nullptr) {
        // Remove touches only a matched endpoint. Example: galloonRemoved for a name with no match
        // changes nothing.
        found->removeOtherEndpoint();
        if (list != nullptr)
            list->remove(found);
        found->release(this, __FILE__, __LINE__);
    }
}

} // namespace Models
} // namespace ClientCore
