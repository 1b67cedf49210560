// The server lists as the root receives them. The server names they
// announce are kept here; turning list entries into calls, roomlets, SIP
// endpoints, recent calls and pairing sessions needs those models'
// registries and lands with them (TODO(#32)): until then each entry is
// received and left alone. The own client state is in own_state.cpp.

#include <cstring>

#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Models {

void UserModels::conferenceListServerChanged(const char *serverName)
{
    lock();
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("Conference list from %s; management server at %s\n", serverName, m_managementServer);
    m_conferenceListReceived = true;
    unlock();
}

void UserModels::roomletListServerChanged(const char *serverName)
{
    lock();
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("roomlet list from %s; management server at %s\n", serverName, m_managementServer);
    wq_string_copy(m_roomletListServer, sizeof m_roomletListServer, serverName);
    m_roomletListReceived = true;
    queueRootEvent(new RoomletServerChangedEvent());
    unlock();
}

void UserModels::deviceListServerChanged(const char *serverName)
{
    lock();
    wq_string_copy(m_controlServer, sizeof m_controlServer, serverName);
    queueRootEvent(new ControlServerDiscoveredEvent());
    unlock();
}

void UserModels::sipEndpointListServerChanged(const char *serverName)
{
    lock();
    if (std::strcmp(serverName, m_managementServer) != 0)
        wq_printf("SipEndpoint list from %s; management server at %s\n", serverName, m_managementServer);
    unlock();
}

// Waits for the call model: a conference entry finds or makes its call.
void UserModels::conferenceAdded(WqControl::ConferenceListEntryInterface *) {}
void UserModels::conferenceRemoved(WqControl::ConferenceListEntryInterface *) {}
void UserModels::conferenceModified(WqControl::ConferenceListEntryInterface *) {}
// Waits for the roomlet registry: an entry finds or makes its roomlet.
void UserModels::roomletAdded(WqControl::RoomletListEntryInterface *) {}
void UserModels::roomletRemoved(WqControl::RoomletListEntryInterface *) {}
void UserModels::roomletModified(WqControl::RoomletListEntryInterface *) {}
// Waits for the server objects: an entry updates or makes its call or endpoint.
void UserModels::deviceAdded(WqControl::DeviceListEntryInterface *) {}
void UserModels::deviceRemoved(WqControl::DeviceListEntryInterface *) {}
void UserModels::deviceModified(WqControl::DeviceListEntryInterface *) {}
// Waits for the SIP endpoint model.
void UserModels::sipEndpointAdded(WqControl::SipEndpointListEntryInterface *) {}
void UserModels::sipEndpointRemoved(WqControl::SipEndpointListEntryInterface *) {}
void UserModels::sipEndpointModified(WqControl::SipEndpointListEntryInterface *) {}
// Waits for the recent-call registry of the activity list.
void UserModels::recentCallReceived(const char *, const WqManagementClientMessages::RecentInvitationListEntry &) {}
// Waits for the pairing-session model.
void UserModels::pairingSessionStarted(const WqGalloonMessages::PairingSession &) {}
void UserModels::pairingSessionEnded(const WqGuid &) {}

} // namespace Models
} // namespace ClientCore
