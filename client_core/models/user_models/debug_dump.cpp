// The root's debug dump for the diagnostics window and the crash log: the
// queue, the registries against the root lists, the session's servers, the
// user's clients that are signed in, and every live model with its own
// dump. It takes no lock (the crash log writes it whatever is held), and
// everything passes the secret mask on its way out.

#include <algorithm>
#include <cstring>
#include <string>

#include "client_core/models/call/call.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/generic_endpoint/model.h"
#include "client_core/models/recent_calls/call.h"
#include "client_core/models/roomlet/model.h"
#include "client_core/models/roomlet_list/roomlet_list.h"
#include "client_core/models/server_object/list.h"
#include "client_core/models/sip_endpoint/model.h"
#include "client_core/models/user_models/secret_filter.h"
#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace Models {

namespace {

// Bytes of the own full address read for the "(this)" mark; the resource
// compared is at most 64 characters.
constexpr uint32_t OWN_FULL_JID_SIZE = 3 * 1024 + 2;
constexpr size_t OWN_RESOURCE_MAX = 64;

const char *muteText(int32_t state)
{
    switch (state) {
    case MUTE_STATE_CONTROLLED_BY_ENDPOINT:
        return "disabled for endpoint\n";
    case MUTE_STATE_MUTED:
        return "muted\n";
    default:
        return "unmuted\n";
    }
}

// The live models of one kind, and how many of them a root list holds.
struct KindCount {
    uint32_t live = 0;
    uint32_t listed = 0;
};

template <typename Kind> bool inList(Model *list, Kind *model);
template <> bool inList<ServerObject>(Model *list, ServerObject *model)
{
    auto *serverObjects = dynamic_cast<ServerObjectList *>(list);
    return serverObjects != nullptr && serverObjects->contains(model);
}
template <> bool inList<Roomlet>(Model *list, Roomlet *model)
{
    auto *roomlets = dynamic_cast<RoomletList *>(list);
    return roomlets != nullptr && roomlets->contains(model);
}

class OurClientEnumerator : public Xmpp::RosterListEntryEnumerator {
public:
    OurClientEnumerator(TextWriter &writer, std::string own) : m_writer(writer), m_own(std::move(own)) {}
    void enumerate(Xmpp::RosterListResourceInterface *resource) override
    {
        const std::string name = resource->getName();
        m_writer.printf("  %s%s : presence %u services %x\n", name.c_str(), name == m_own ? " (this)" : "",
                        resource->getPresenceState(), static_cast<uint32_t>(resource->getServices()));
    }

private:
    TextWriter &m_writer;
    std::string m_own;
};

} // namespace

void UserModels::writeDebug(TextWriter &out)
{
    SecretFilterWriter writer(out);
    KindCount calls, roomlets, sipEndpoints, endpoints, recentCalls;
    for (Model *model : m_models) {
        if (auto *call = dynamic_cast<Call *>(model)) {
            ++calls.live;
            calls.listed += inList<ServerObject>(m_callList, call) ? 1 : 0;
        } else if (auto *roomlet = dynamic_cast<Roomlet *>(model)) {
            // A roomlet enters the roomlet registry once it has a GUID.
            WqGuid guid;
            if (roomlet->roomletGuid(&guid) && !wq_guid_null(&guid))
                ++roomlets.live;
            roomlets.listed += inList<Roomlet>(m_roomletList, roomlet) ? 1 : 0;
        } else if (auto *sip = dynamic_cast<SipEndpoint *>(model)) {
            ++sipEndpoints.live;
            sipEndpoints.listed += inList<ServerObject>(m_sipEndpointList, sip) ? 1 : 0;
        } else if (auto *endpoint = dynamic_cast<GenericEndpoint *>(model)) {
            ++endpoints.live;
            endpoints.listed += inList<ServerObject>(m_endpointList, endpoint) ? 1 : 0;
        } else if (dynamic_cast<RecentCall *>(model) != nullptr) {
            ++recentCalls.live;
        }
    }
    // No model of this system is a resource: the resource list stays empty.
    writer.printf("Unprocessed events %u\n", static_cast<uint32_t>(m_events.size()));
    writer.printf("Num contacts: %u\n", static_cast<uint32_t>(m_contacts.size()));
    writer.printf("Num calls: %u; in call list %u\n", calls.live, calls.listed);
    writer.printf("Num roomlets: %u; in roomlet list %u\n", roomlets.live, roomlets.listed);
    writer.printf("Num endpoints: %u; in sip endpoint list %u\n", sipEndpoints.live, sipEndpoints.listed);
    if (m_useEndpointList)
        writer.printf("Num endpoints: %u; in endpoint list %u\n", endpoints.live, endpoints.listed);
    writer.printf("Num resources: %u; in resource list %u\n", 0u, 0u);
    writer.printf("Num recent calls: %u\n", recentCalls.live);
    writer.printf("Canary: 0x%08x\n", m_canary);
    writer.writeString("Audio mute status: ");
    writer.writeString(muteText(m_audioMuteState));
    writer.writeString("Video mute status: ");
    writer.writeString(muteText(m_videoMuteState));
    writer.printf("Management server: %s\n", m_managementServer);
    writer.printf("Control server: %s\n", m_controlServer);
    writer.printf("Server status %s@%s\n", m_serverStatusNode, m_serverStatusPubsubServer);

    writer.writeString("Currently logged in clients:\n");
    std::string own;
    if (m_xmppClient != nullptr) {
        char full[OWN_FULL_JID_SIZE];
        if (m_xmppClient->getFullJid(full, sizeof full) != 0) {
            if (const char *slash = std::strchr(full, '/'))
                own.assign(slash + 1, std::min(std::strlen(slash + 1), OWN_RESOURCE_MAX));
        }
    }
    if (m_rosterList != nullptr) {
        OurClientEnumerator clients(writer, own);
        m_rosterList->enumerateOwnResources(&clients);
    }
    writer.writeString("\n");

    for (Model *model : m_models) {
        writer.printf("Model %p: %s%s\n", static_cast<void *>(model), model->getModelName().c_str(),
                      model->usageCount() == 0 ? " destroyed" : "");
        model->writeDebug(writer);
    }
}

} // namespace Models
} // namespace ClientCore
