/*
 * Builds a generic endpoint around a galloon or a SIP endpoint made by the root's factories, joins
 * it to the root's set, and answers server-object queries with traces and neutral values. m_kind
 * is set at construction and decides which pointer getEndpoint hands out. removeFromList and
 * removeOtherEndpoint each take the events mutex and undo set membership or the held reference
 * once, so the destructor skips whatever was already undone.
 */
#include "client_core/models/generic_endpoint/model.h"

#include <vector>

#include "client_core/models/galloons/galloon.h"
#include "client_core/models/pairing_session/session.h"
#include "client_core/models/sip_endpoint/model.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

void trace(const char *operation)
{
    wq_printf("$YELLOW$ClientCore::Models::GenericEndpoint::%s\n", operation);
}

} // namespace

uint32_t GenericEndpoint::kindForScreens(uint32_t screens)
{
    // Example: 1 screen gives ENDPOINT_KIND_SIP_ONE_SCREEN, while 3 or more screens fall to
    // ENDPOINT_KIND_UNSET, so getEndpoint then returns null for that SIP endpoint.
    switch (screens) {
    case 0:
        return ENDPOINT_KIND_SIP_NO_SCREENS;
    case 1:
        return ENDPOINT_KIND_SIP_ONE_SCREEN;
    case 2:
        return ENDPOINT_KIND_SIP_TWO_SCREENS;
    default:
        return ENDPOINT_KIND_UNSET;
    }
}

GenericEndpoint::GenericEndpoint(ServerObjectRootInterface *serverRoot, GenericEndpointRootInterface *root,
                                 const GenericEndpointCreation &creation)
    : ServerObject(serverRoot), m_root(root), m_kind(ENDPOINT_KIND_UNSET), m_state(0), m_galloon(nullptr),
      m_sipEndpoint(nullptr), m_sipGuid{}, m_inSet(false)
{
    // A galloon entry wins when both entries are set, and the SIP entry is then ignored.
    if (creation.galloonEntry) {
        m_galloon = m_root->newGalloon(creation.galloonEntry, this);
        m_name = creation.galloonEntry->getName();
        m_kind = ENDPOINT_KIND_GALLOON;
    } else if (creation.sipEntry) {
        m_sipEndpoint = m_root->newSipEndpoint(creation.sipEntry, this);
        // An entry without a configured GUID gets m_sipGuid cleared explicitly.
        if (!creation.sipEntry->getConfiguredGuid(&m_sipGuid))
            wq_guid_clear(&m_sipGuid);
        WqManagementClientMessages::SipParameters sip{};
        // Without SIP parameters the default screen count is used, and it goes through
        // kindForScreens like any other count.
        uint32_t screens = creation.sipEntry->getSipParameters(&sip) ? sip.numScreens
                                                                     : WqManagementClientMessages::SIP_DEFAULT_SCREENS;
        m_kind = kindForScreens(screens);
    }
    // Only an object the factory actually made joins the set. If the factory returned null, the
    // state stays 0 and m_inSet stays false, so the destructor reports no leaving.
    if (m_galloon || m_sipEndpoint) {
        m_state = 3;
        m_root->genericEndpointJoined(this);
        m_inSet = true;
    }
}

GenericEndpoint::~GenericEndpoint()
{
    assertEventsLocked();
    // m_inSet prevents a second genericEndpointLeft after removeFromList has already reported it.
    if (m_inSet)
        m_root->genericEndpointLeft(this);
    // Normally given back by removeOtherEndpoint already.
    if (m_galloon)
        m_galloon->release(this, __FILE__, __LINE__);
    if (m_sipEndpoint)
        m_sipEndpoint->release(this, __FILE__, __LINE__);
}

const std::string &GenericEndpoint::getModelName() const
{
    static const std::string name = "GenericEndpoint";
    trace("getModelName");
    return name;
}

void GenericEndpoint::writeDebug(TextWriter &) {}

void GenericEndpoint::getDisplayName(char *buffer, unsigned length)
{
    trace("getDisplayName");
    // Writes an empty string only when buffer is non-null and has room; the std::string overload
    // instead returns the wrapped object's name.
    if (buffer && length > 0)
        buffer[0] = '\0';
}

bool GenericEndpoint::okToRetryMediaSession()
{
    trace("okToRetryMediaSession");
    return false;
}

bool GenericEndpoint::canContribute(ServerObject *)
{
    trace("canContribute");
    return false;
}

bool GenericEndpoint::unknownEvent(ServerObjectEvent *)
{
    trace("unknownEvent");
    return false;
}

void GenericEndpoint::getContributingOptions(WqManagementClientMessages::ConnectionParameters *, ServerObject *)
{
    trace("getContributingOptions");
}

uint32_t GenericEndpoint::getObjectType()
{
    trace("getObjectType");
    return OBJECT_TYPE_ENDPOINT;
}

void GenericEndpoint::updateDeviceList(const WqControl::DeviceListEntryInterface *, bool)
{
    trace("updateDeviceList");
}

void GenericEndpoint::removeDeviceList(const WqControl::DeviceListEntryInterface *)
{
    trace("removeDeviceList");
}

Endpoint *GenericEndpoint::getEndpoint()
{
    // The kind, not whether a pointer is set, picks the result: after removeOtherEndpoint the
    // pointer is null, so this case returns null while the kind stays unchanged.
    switch (m_kind) {
    case ENDPOINT_KIND_GALLOON:
        return m_galloon;
    case ENDPOINT_KIND_SIP_NO_SCREENS:
    case ENDPOINT_KIND_SIP_ONE_SCREEN:
    case ENDPOINT_KIND_SIP_TWO_SCREENS:
        return m_sipEndpoint;
    case ENDPOINT_KIND_UNSET:
        wq_printf("Generic endpoint %p: Unset endpoint type\n", static_cast<void *>(this));
        return nullptr;
    default:
        return nullptr;
    }
}

int32_t GenericEndpoint::getState()
{
    wq_printf("$YELLOW$Todo: getState for GenericEndpoints\n");
    return m_state;
}

bool GenericEndpoint::getEndpointSettings(EndpointSettings *settings)
{
    if (m_sipEndpoint) {
        // Example: a 200-character URI is cut to its first 127 characters, which become both the
        // name and the address.
        std::string uri = m_sipEndpoint->getUri().substr(0, ENDPOINT_SETTINGS_TEXT_MAX);
        settings->name = uri;
        settings->address = uri;
        settings->kind = kindForScreens(m_sipEndpoint->getScreens());
        return true;
    }
    if (m_galloon) {
        wq_printf("$YELLOW$TODO: %s get galloon settings\n", "ClientCore::Models::GenericEndpoint::getEndpointSettings");
        settings->name = m_name;
        settings->address = m_name;
        settings->kind = ENDPOINT_KIND_GALLOON;
        return true;
    }
    return false;
}

void GenericEndpoint::setEndpointSettings(const EndpointSettings &)
{
    wq_printf("$YELLOW$TODO: %s\n", "ClientCore::Models::GenericEndpoint::setEndpointSettings");
}

bool GenericEndpoint::canEdit()
{
    trace("canEdit");
    // A galloon is never editable here; a SIP endpoint answers for itself.
    return !m_galloon && m_sipEndpoint && m_sipEndpoint->canEdit();
}

void GenericEndpoint::pair(const PairingAttributes *attributes)
{
    trace("pair");
    WQ_ASSERT_TEXT(attributes != nullptr, "pairing_attributes != nullptr");
    if (m_galloon) {
        // Only the first set field is acted on, and a galloon with none of the three set does
        // nothing.
        if (attributes->callback) {
            m_galloon->lookupPairingSession(attributes->callback);
        } else if (attributes->session) {
            setPairingSession(attributes->session);
        } else if (attributes->parameters) {
            createPairingSession(*attributes->parameters);
        }
    } else if (m_sipEndpoint) {
        m_sipEndpoint->activate();
    }
}

void GenericEndpoint::unpair()
{
    trace("unpair");
    if (m_galloon) {
        m_user->lockEvents(__FILE__, __LINE__);
        m_galloon->addPairingSession(nullptr);
        m_user->unlockEvents(__FILE__, __LINE__);
    } else if (m_sipEndpoint) {
        m_sipEndpoint->deactivate();
    }
}

void GenericEndpoint::removeFromList()
{
    trace("removeFromList");
    m_user->lockEvents(__FILE__, __LINE__);
    // Leaving is reported once; a second call finds m_inSet false and does nothing.
    if (m_inSet) {
        m_root->genericEndpointLeft(this);
        m_inSet = false;
    }
    m_user->unlockEvents(__FILE__, __LINE__);
}

void GenericEndpoint::removeOtherEndpoint()
{
    m_user->lockEvents(__FILE__, __LINE__);
    // At most one reference is released per call, and nulling the pointer keeps the destructor
    // from releasing it again.
    if (m_galloon) {
        m_galloon->release(this, __FILE__, __LINE__);
        m_galloon = nullptr;
    } else if (m_sipEndpoint) {
        m_sipEndpoint->release(this, __FILE__, __LINE__);
        m_sipEndpoint = nullptr;
    } else {
        wq_printf("$CYAN$remove other endpoint?\n");
    }
    m_user->unlockEvents(__FILE__, __LINE__);
}

void GenericEndpoint::createPairingSession(const PairingParameters &parameters)
{
    if (!m_galloon)
        return;
    // Called without the events mutex; the root receives the galloon's JID and the roomlet from
    // parameters.
    m_root->createPairingSession(m_galloon->getJid(), parameters.roomlet);
}

} // namespace Models
} // namespace ClientCore
