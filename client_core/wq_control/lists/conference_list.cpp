/*
 * Implements the conference list entry and its debug dump. An entry copies a list record's GUIDs,
 * name and pubsub server; the configured GUID is fixed at construction, and update refreshes every
 * other field in place. The getters copy text into the caller's buffer and turn each GUID into a
 * presence flag, where nil means absent. writeDebug prints every entry of the list's map, but only
 * when control output is verbose.
 */
#include "client_core/wq_control/lists/conference_list.h"

#include "client_core/wq_control/requests/text_field.h"
#include "client_core/wq_control/server_requests/message_handlers.h"

namespace ClientCore {
namespace WqControl {

ConferenceListInterface *ConferenceListInterface::create(ConferenceListEventHandler *handler,
                                                         Xmpp::ClientInterface *xmpp)
{
    return new ConferenceList(handler, xmpp);
}

// The configured GUID is a const member, so it can only be set here in the initializer list; the
// remaining fields are filled by update, so construction and later updates copy exactly the same
// fields.
ConferenceListEntry::ConferenceListEntry(const WqManagementClientMessages::ConferenceListEntry &record)
    : m_configuredGuid(record.configuredGuid)
{
    update(record);
}

void ConferenceListEntry::update(const WqManagementClientMessages::ConferenceListEntry &record)
{
    m_instanceGuid = record.instanceGuid;
    m_roomletGuid = record.roomlet;
    copyTextField(m_name, record.name);
    copyTextField(m_pubsub, record.pubsub);
}

uint32_t ConferenceListEntry::getName(char *buffer, uint32_t size) const
{
    return copyTextField(buffer, size, m_name);
}

uint32_t ConferenceListEntry::getPubSubServer(char *buffer, uint32_t size) const
{
    return copyTextField(buffer, size, m_pubsub);
}

// The GUID is written to *guid even when it is nil, so the caller's variable is overwritten also
// when false is returned.
bool ConferenceListEntry::getConfiguredGuid(WqGuid *guid) const
{
    *guid = m_configuredGuid;
    return !wq_guid_null(guid);
}

bool ConferenceListEntry::getInstanceGuid(WqGuid *guid) const
{
    *guid = m_instanceGuid;
    return !wq_guid_null(guid);
}

bool ConferenceListEntry::getRoomletGuid(WqGuid *guid) const
{
    *guid = m_roomletGuid;
    return !wq_guid_null(guid);
}

// Walks the map in its own key order and prints each entry's name; a GUID line is printed only for
// a GUID that is not nil.
void ConferenceListTraits::writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries)
{
    if (!controlVerbose())
        return;
    wq_printf("=== Conference list ====================\n");
    for (const auto &entry : entries) {
        wq_printf("Conference '%s'\n", entry.second->name());
        if (!wq_guid_null(&entry.second->configuredGuid()))
            wq_printf("\tConfigured GUID %G\n", &entry.second->configuredGuid());
        if (!wq_guid_null(&entry.second->instanceGuid()))
            wq_printf("\tInstance GUID %G\n", &entry.second->instanceGuid());
    }
    wq_printf("========================================\n");
}

} // namespace WqControl
} // namespace ClientCore
