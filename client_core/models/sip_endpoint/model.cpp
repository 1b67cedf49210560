/*
 * Keeps a SIP endpoint model in step with the service. It takes its identity, SIP parameters and
 * activity from SIP endpoint list entries and device-list entries, queueing events for the GUI.
 * Creation, modification, destruction, activation and deactivation requests go through its root.
 * Media session callbacks become queued events. Shared values are read or changed under the user's
 * events lock, and requests go out after that lock is released. m_inSet records whether the
 * endpoint joined the root's set, on construction from an entry or on creation, so the destructor
 * leaves the set only then.
 */
#include "client_core/models/sip_endpoint/model.h"

#include <vector>

#include "client_core/models/sip_endpoint/creator.h"
#include "client_core/wq_control/device_list/device_list_entry.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

SipEndpoint::SipEndpoint(SipEndpointRootInterface *root, const WqControl::SipEndpointListEntryInterface *entry)
    : ServerObject(root), m_root(root), m_sip{}, m_state(STATE_NONEXISTENT), m_audioMuted(false),
      m_videoMuted(false), m_connected(false), m_lastUsed(0), m_becomingActive(false), m_presentedSource(nullptr),
      m_creating(false), m_inSet(false)
{
    // This default screen count holds when there is no entry, or when the entry carries no SIP
    // parameters.
    m_sip.numScreens = WqManagementClientMessages::SIP_DEFAULT_SCREENS;
    if (!entry)
        return;
    bool hasSip = false;
    WqManagementClientMessages::SipParameters sip{};
    takeEntry(entry, &hasSip, &sip);
    if (hasSip)
        m_sip = sip;
    std::vector<WqGuid> active;
    entry->getActiveGuids(active);
    // No active GUID in the entry gives STATE_INACTIVE; one or more give STATE_ACTIVE.
    m_state = active.empty() ? STATE_INACTIVE : STATE_ACTIVE;
    // Only an endpoint built from an entry joins the root's set here. One built without an entry
    // joins in createResource.
    m_root->sipEndpointJoined(this);
    m_inSet = true;
}

SipEndpoint::~SipEndpoint()
{
    // Runs with the events mutex held, and never for the root's active endpoint. A session that is
    // still open is destroyed directly here.
    assertEventsLocked();
    WQ_ASSERT_TEXT(m_root->activeEndpoint() != this, "m_user->m_activeEndpoint != this");
    if (m_mediaSession) {
        m_mediaSession->destroy(true);
        m_mediaSession = nullptr;
    }
    if (m_inSet)
        m_root->sipEndpointLeft(this);
}

const std::string &SipEndpoint::getModelName() const
{
    static const std::string name = "SipEndpoint";
    return name;
}

void SipEndpoint::takeEntry(const WqControl::SipEndpointListEntryInterface *entry, bool *hasSip,
                            WqManagementClientMessages::SipParameters *sip)
{
    assertEventsLocked();
    WqGuid configured;
    // An entry without a configured GUID clears it, rather than leaving an older one in place.
    if (entry->getConfiguredGuid(&configured))
        setConfiguredGuid(&configured);
    else
        setConfiguredGuid(nullptr);
    std::vector<WqGuid> active;
    entry->getActiveGuids(active);
    setResourceListGuids(active);
    m_lastUsed = entry->getLastUsed();
    *hasSip = entry->getSipParameters(sip);
    // The list's texts are bounded, but a record is only as good as its
    // terminator.
    sip->uri[sizeof sip->uri - 1] = '\0';
}

void SipEndpoint::updateFromListEntry(const WqControl::SipEndpointListEntryInterface *entry)
{
    bool hasSip = false;
    WqManagementClientMessages::SipParameters sip{};
    takeEntry(entry, &hasSip, &sip);
    std::vector<WqGuid> active;
    entry->getActiveGuids(active);
    // A connection-lost event is queued only when m_connected is set and the list now shows no
    // active GUID.
    if (active.empty() && m_connected)
        queueEvent(new ServerObjectEventResourceConnectionStatus(false), __FILE__, __LINE__);
    queueStateChanged();
    // Without a SIP record, the event is built from a null pointer, so endpointInfoValid stays
    // unset and it carries no device information.
    queueEvent(new SipEndpointEventInfoChanged(hasSip ? &sip : nullptr), __FILE__, __LINE__);
}

void SipEndpoint::updateDeviceList(const WqControl::DeviceListEntryInterface *entry, bool queueEvents)
{
    ServerObject::updateDeviceList(entry, queueEvents);
    bool connected = entry->isConnected();
    // Only a difference from m_connected queues an event. For example, an entry that is connected
    // while m_connected is already true queues nothing.
    if (connected != m_connected)
        queueEvent(new ServerObjectEventResourceConnectionStatus(connected), __FILE__, __LINE__);
}

void SipEndpoint::removeDeviceList(const WqControl::DeviceListEntryInterface *entry)
{
    ServerObject::removeDeviceList(entry);
    if (m_connected)
        queueEvent(new ServerObjectEventResourceConnectionStatus(false), __FILE__, __LINE__);
}

void SipEndpoint::resourceGuidsWithdrawn()
{
    assertEventsLocked();
    // When the SIP endpoint list withdraws every GUID, the GUI is told that activation failed.
    queueEvent(new ServerObjectEventActivateFailed(), __FILE__, __LINE__);
}

void SipEndpoint::createResource(const WqManagementClientMessages::ResourceCreate &create)
{
    m_user->lockEvents(__FILE__, __LINE__);
    // The endpoint is marked creating and joined to the set under the lock before the request goes
    // out, so the answer finds it in place.
    m_creating = true;
    m_state = STATE_CREATING;
    m_sip = create.parameters.sip;
    // The URI is forced to end in a terminator, as in takeEntry.
    m_sip.uri[sizeof m_sip.uri - 1] = '\0';
    if (!m_inSet) {
        m_root->sipEndpointJoined(this);
        m_inSet = true;
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    // The creator's reference keeps the endpoint alive until an answer is handled.
    auto *creator = new SipEndpointCreator(this);
    if (!m_root->sendResourceCreate(create, creator)) {
        // Never answered: fail it now, which also gives its reference back.
        creator->failed(1);
    }
}

void SipEndpoint::modifyResource(const char *uri, uint32_t screens)
{
    WqManagementClientMessages::ResourceModify modify{};
    m_user->lockEvents(__FILE__, __LINE__);
    // The modification is addressed by the configured GUID, read under the lock.
    modify.guid = m_configuredGuid;
    m_user->unlockEvents(__FILE__, __LINE__);
    modify.type = WqManagementClientMessages::RESOURCE_TYPE_SIP;
    // A null uri is sent as an empty string; the copy is bounded by the field's size.
    wq_string_copy(modify.parameters.sip.uri, sizeof modify.parameters.sip.uri, uri ? uri : "");
    modify.parameters.sip.numScreens = screens;
    m_root->sendResourceModify(modify);
}

void SipEndpoint::destroyResource()
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid configured = m_configuredGuid;
    m_user->unlockEvents(__FILE__, __LINE__);
    // Without a configured GUID there is nothing on the service to destroy, so no request is sent.
    if (wq_guid_null(&configured))
        return;
    m_root->sendResourceDestroy(configured);
}

bool SipEndpoint::activate()
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid configured = m_configuredGuid;
    // Only whether some active GUID is found matters here, not its value.
    bool active = findActiveGuid(nullptr, false);
    m_user->unlockEvents(__FILE__, __LINE__);
    // False only for a nil configured GUID. An endpoint that is already active returns true
    // without sending anything.
    if (wq_guid_null(&configured))
        return false;
    if (active) {
        wq_printf("Trying to activate an already activated resource\n");
        return true;
    }
    m_root->sendActivate(configured);
    return true;
}

void SipEndpoint::deactivate()
{
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid active;
    bool found = findActiveGuid(&active, false);
    m_user->unlockEvents(__FILE__, __LINE__);
    if (!found) {
        wq_printf("Trying to deactivate an inactive resource\n");
        return;
    }
    // Deactivation is addressed by an active GUID, whereas activation uses the configured one.
    m_root->sendDeactivate(active);
}

void SipEndpoint::addToEndpointList()
{
    assertEventsLocked();
    m_root->addToEndpointList(this);
}

void SipEndpoint::removeFromFavourites()
{
    wq_printf("todo: SipEndpoint::removeFromFavourites()\n");
}

void SipEndpoint::sessionConnected()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // Each media callback only queues an event under the lock. The GUI thread applies it later
    // through popEvent.
    queueEvent(new ServerObjectEventSessionConnected(), __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
}

void SipEndpoint::serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &farEnd)
{
    m_user->lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventMediaStreamsChanged(farEnd), __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
}

void SipEndpoint::serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &stream,
                                                    bool annotation, bool control)
{
    m_user->lockEvents(__FILE__, __LINE__);
    queueEvent(new ServerObjectEventBackchannelRequest(stream.referred, annotation, control), __FILE__, __LINE__);
    m_user->unlockEvents(__FILE__, __LINE__);
}

void SipEndpoint::sessionFailed(int)
{
    wq_printf("Todo: sessionFailed for SipEndpoints\n");
}

void SipEndpoint::mediaFailed(int)
{
    wq_printf("Todo: mediaFailed for SipEndpoints\n");
}

} // namespace Models
} // namespace ClientCore
