// The models the shell creates and finds through the root: roomlets, SIP
// endpoints, scheduled calls, whiteboards, pairing sessions and generic
// endpoints made for a caller; SIP endpoints and galloons found again;
// server objects by active GUID; the generic endpoint list switch; and
// what the scheduled calls and whiteboards need of the root.

#include <cstring>

#include "client_core/models/user_models/user_models.h"
#include "client_core/models/galloons/galloon.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/scheduled_call/model.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/whiteboard/board.h"

namespace ClientCore {
namespace Models {

bool UserModels::creationAllowed()
{
    assertEventsLocked();
    std::lock_guard<std::mutex> gate(m_gateMutex);
    return !m_destroying;
}

// ---- Creating models for a caller ----

Roomlet *UserModels::createRoomlet(const void *holder, const RoomletDetails &details)
{
    lock();
    Roomlet *roomlet = nullptr;
    if (creationAllowed()) {
        RoomletCreationRecord record{this, RoomletCreation{}};
        roomlet = dynamic_cast<Roomlet *>(m_config.wrapperFactory->newModel(
            MODEL_KIND_ROOMLET, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
    }
    unlock();
    // The creation request goes out without the events mutex; the caller's
    // reference keeps the roomlet while it is sent.
    if (roomlet != nullptr)
        roomlet->create(details);
    return roomlet;
}

SipEndpoint *UserModels::createSipEndpoint(const void *holder, const WqControl::SipEndpointListEntryInterface &record)
{
    lock();
    // Made from the record at once: the endpoint then has its URI and
    // state, and is in the registry where findOrCreateSipEndpoint and the
    // device list look for it, before anybody else can see it.
    SipEndpoint *endpoint = creationAllowed() ? newSipEndpoint(&record, holder) : nullptr;
    unlock();
    return endpoint;
}

ScheduledCall *UserModels::createScheduledCall(const void *holder, const ScheduleRequest &request)
{
    lock();
    ScheduledCall *call = nullptr;
    if (creationAllowed()) {
        ScheduledCallCreationRecord record{this, &request};
        call = dynamic_cast<ScheduledCall *>(m_config.wrapperFactory->newModel(
            MODEL_KIND_SCHEDULED_CALL, this, ModelHolder{holder, __FILE__, __LINE__}, &record));
    }
    unlock();
    // The schedule request's answer handler holds its own reference.
    if (call != nullptr)
        call->schedule();
    return call;
}

Whiteboard *UserModels::createWhiteboard(const void *holder)
{
    lock();
    Whiteboard *whiteboard = nullptr;
    if (creationAllowed())
        whiteboard = newWhiteboard(WhiteboardCreation{}, ModelHolder{holder, __FILE__, __LINE__});
    unlock();
    return whiteboard;
}

PairingSession *UserModels::createPairingSession(const void *holder, const char *text)
{
    lock();
    PairingSession *session = creationAllowed() ? newPairingSession(nullptr, holder) : nullptr;
    unlock();
    // The pairing request's answer adapter holds its own reference.
    if (session != nullptr)
        session->createPairing(text != nullptr ? text : "", WqGuid{});
    return session;
}

Model *UserModels::createGenericEndpoint(const void *holder)
{
    lock();
    Model *endpoint = nullptr;
    if (creationAllowed()) {
        GenericEndpointCreationRecord record{static_cast<CallRootInterface *>(this), this, GenericEndpointCreation{}};
        endpoint = m_config.wrapperFactory->newModel(MODEL_KIND_GENERIC_ENDPOINT, this,
                                                     ModelHolder{holder, __FILE__, __LINE__}, &record);
    }
    unlock();
    return endpoint;
}

// ---- Finding models ----

SipEndpoint *UserModels::findOrCreateSipEndpoint(const void *holder,
                                                 const WqControl::SipEndpointListEntryInterface &record)
{
    WqGuid configured = {};
    const bool hasGuid = record.getConfiguredGuid(&configured) && !wq_guid_null(&configured);
    WqManagementClientMessages::SipParameters sip{};
    const bool hasSip = !hasGuid && record.getSipParameters(&sip);
    sip.uri[sizeof sip.uri - 1] = '\0';
    if (hasSip && sip.uri[0] != '\0') {
        // The registry changes on the XMPP receive thread: it is searched,
        // and the match referenced, under the events mutex.
        lock();
        for (SipEndpoint *endpoint : m_sipEndpoints) {
            if (endpoint->usageCount() != 0 && endpoint->getUri() == sip.uri) {
                // The caller releases what it was given: it gets a
                // reference of its own, like a created endpoint's.
                endpoint->addRef(holder, __FILE__, __LINE__);
                unlock();
                return endpoint;
            }
        }
        unlock();
    }
    return createSipEndpoint(holder, record);
}

Galloon *UserModels::findOrCreateGalloonById(const void *holder, uint32_t uid)
{
    assertEventsLocked();
    // 0 is the identifier of a galloon not yet looked up: it names none.
    if (uid != 0) {
        for (Model *model : m_models) {
            auto *galloon = dynamic_cast<Galloon *>(model);
            if (galloon != nullptr && galloon->usageCount() != 0 && galloon->getUid() == uid) {
                galloon->addRef(holder, __FILE__, __LINE__);
                return galloon;
            }
        }
    }
    Galloon *galloon = newGalloon(nullptr, holder);
    if (galloon == nullptr)
        return nullptr;
    GalloonAddress address;
    address.kind = GalloonAddress::KIND_UID;
    address.uid = uid;
    galloon->lookup(&address);
    return galloon;
}

ServerObject *UserModels::findServerObjectByActiveGuid(const WqGuid &guid)
{
    if (wq_guid_null(&guid))
        return nullptr;
    lock();
    ServerObject *object = findActiveIn(m_calls, guid);
    if (object == nullptr)
        object = findActiveIn(m_sipEndpoints, guid);
    if (object == nullptr)
        object = findActiveIn(m_resources, guid);
    unlock();
    return object;
}

// ---- The root lists ----

void UserModels::setUseEndpointList(bool use)
{
    lock();
    m_useEndpointList.store(use);
    unlock();
}

void UserModels::addToSipEndpointList(SipEndpoint *endpoint)
{
    assertEventsLocked();
    if (ServerObjectList *list = serverObjectList(m_sipEndpointList))
        list->add(endpoint);
}

void UserModels::addToEndpointList(GenericEndpoint *endpoint)
{
    assertEventsLocked();
    if (!m_useEndpointList.load())
        return;
    if (ServerObjectList *list = serverObjectList(m_endpointList))
        list->add(endpoint);
}

// ---- Whiteboard root ----

Whiteboard *UserModels::newWhiteboard(const WhiteboardCreation &creation, const ModelHolder &holder)
{
    assertEventsLocked();
    WhiteboardCreationRecord record{this, creation};
    return dynamic_cast<Whiteboard *>(m_config.wrapperFactory->newModel(MODEL_KIND_WHITEBOARD, this, holder, &record));
}

std::string UserModels::translate(const char *key)
{
    if (key == nullptr)
        return std::string();
    if (m_config.textTranslator == nullptr)
        return key;
    char text[USER_MODELS_CONFIG_TEXT_SIZE * 4] = {};
    m_config.textTranslator->translate(text, sizeof text, key);
    text[sizeof text - 1] = '\0';
    return text;
}

} // namespace Models
} // namespace ClientCore
