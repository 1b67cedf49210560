/*
 * Supplies the roomlet entries and the traits that WholeList uses for the roomlet list node, plus
 * a process-wide fallback pubsub server. Each entry keeps the guid it was created with as its key
 * and replaces the rest of its record on update. Its getters copy fields out and derive defaults
 * for branding and permissions.
 */
#include "client_core/wq_control/lists/roomlet_list.h"

#include <atomic>
#include <string>

#include "client_core/wq_control/requests/text_field.h"
#include "client_core/wq_control/server_requests/message_handlers.h"

namespace ClientCore {
namespace WqControl {

namespace {

std::string &fallbackHost()
{
    // A function-local static, built on first use. Setting it replaces the string, so pointers
    // from roomletPubSubFallback stay valid only until the next set.
    static std::string host = "pubsub.localhost";
    return host;
}

} // namespace

void setRoomletPubSubFallback(const char *host)
{
    // A null host stores an empty string.
    fallbackHost() = host != nullptr ? host : "";
}

const char *roomletPubSubFallback()
{
    return fallbackHost().c_str();
}

RoomletListInterface *RoomletListInterface::create(RoomletListEventHandler *handler, Xmpp::ClientInterface *xmpp)
{
    return new RoomletList(handler, xmpp);
}

RoomletListEntry::RoomletListEntry(const WqRoomletMessages::RoomletListEntry &record)
    : m_guid(record.guid), m_record(record)
{
}

void RoomletListEntry::update(const WqRoomletMessages::RoomletListEntry &record)
{
    // Everything but the key, which the entry keeps for its life.
    m_record = record;
    // Without branding, the stored id is cleared.
    if (!record.hasBranding)
        m_record.callBrandingId = WqGuid{};
}

uint32_t RoomletListEntry::getName(char *buffer, uint32_t size) const
{
    return copyTextField(buffer, size, m_record.name);
}

uint32_t RoomletListEntry::getPubSubServer(char *buffer, uint32_t size) const
{
    if (m_record.pubsub[0] != 0)
        return copyTextField(buffer, size, m_record.pubsub);
    // This is logged on every call that falls back.
    wq_printf("Unknown pubsub server; falling back to %s\n", roomletPubSubFallback());
    return copyTextField(buffer, size, roomletPubSubFallback());
}

bool RoomletListEntry::getGuid(WqGuid *guid) const
{
    *guid = m_guid;
    // The guid is written even when nil; the result tells a nil guid apart.
    return !wq_guid_null(&m_guid);
}

bool RoomletListEntry::getCallBrandingId(WqGuid *guid) const
{
    *guid = m_record.hasBranding ? m_record.callBrandingId : WqGuid{};
    return !wq_guid_null(guid);
}

void RoomletListEntry::getPermissions(RoomletPermissions *permissions) const
{
    const WqRoomletMessages::RoomletMemberPermissions &p = m_record.permissions;
    // With a permissions element, the nine flags are taken as received, in the struct's member
    // order.
    if (m_record.hasPermissions) {
        *permissions = RoomletPermissions{p.destroy,          p.change_name,        p.change_uri,
                                          p.change_dial_in_number, p.change_passcode, p.add_remove_members,
                                          p.remove_self,      p.post_messages,      p.delete_all_messages};
        return;
    }
    // Otherwise the rights follow the administrator flag, and delete_all_messages is not written
    // here.
    const bool administrator = m_record.administrator;
    permissions->destroy = administrator;
    permissions->change_name = administrator;
    permissions->change_uri = administrator;
    permissions->change_dial_in_number = administrator;
    permissions->change_passcode = administrator;
    permissions->add_remove_members = administrator;
    permissions->remove_self = true;
    permissions->post_messages = true;
}

bool RoomletListEntry::isMessageBoardEnabled() const
{
    return m_record.messageBoardEnabled;
}

void RoomletListTraits::clear(Record &record)
{
    record = Record{};
    // A cleared record has the message board enabled, while every other field is zero.
    record.messageBoardEnabled = true;
}

void RoomletListTraits::writeDebug(const std::map<WqGuid, Entry *, GuidBytesLess> &entries)
{
    // Nothing is printed unless control logging is verbose.
    if (!controlVerbose())
        return;
    wq_printf("=== Roomlet list ====================\n");
    for (const auto &entry : entries) {
        wq_printf("Roomlet '%s'\n", entry.second->name());
        wq_printf("\tGUID %G\n", &entry.second->guid());
    }
    wq_printf("========================================\n");
}

} // namespace WqControl
} // namespace ClientCore
