/*
 * Keeps one roomlet's member list, read from its members node on the roomlet's own pubsub server.
 * Each accepted item is parsed as a memberList, and its memberListEntry elements are streamed into
 * an entry reader. Each finished entry is merged into a map keyed by the lowercased JID and
 * reported as added or modified. When a whole item ends cleanly, entries it did not name are
 * removed and reported, so every item counts as the full list. A registration exists only while
 * not suspended and only when a server and node name are known.
 */
#include "client_core/wq_control/lists/roomlet_member_list.h"

#include <cctype>
#include <cstring>

#include "client_core/wq_control/lists/publisher_check.h"
#include "client_core/wq_control/requests/text_field.h"
#include "client_core/wq_control/server_requests/message_handlers.h"

namespace ClientCore {
namespace WqControl {

namespace {

const char ROOMLET_NODE_PATH[] = "/roomlet";
const char MEMBERS[] = "members";
const char MEMBER_LIST[] = "memberList";
const char MEMBER_LIST_ENTRY[] = "memberListEntry";

// Compares the local name exactly, byte for byte; the namespace is not looked at.
bool is(const char *name, uint32_t length, const char *expected)
{
    return name != nullptr && length == std::strlen(expected) && std::memcmp(name, expected, length) == 0;
}

std::string lowerCase(const char *text)
{
    std::string key(text);
    // tolower takes each byte as unsigned char, because negative char values other than EOF are
    // undefined for it.
    for (char &c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

} // namespace

RoomletMemberListInterface *RoomletMemberListInterface::create(RoomletMemberListEventHandler *handler,
                                                               const WqGuid &roomlet, Xmpp::ClientInterface *xmpp,
                                                               const char *pubsubServer, bool suspended)
{
    return new RoomletMemberList(handler, roomlet, xmpp, pubsubServer, suspended);
}

RoomletMemberListEntry::RoomletMemberListEntry(const WqRoomletMessages::RoomletMemberListEntry &record)
    : m_member(false), m_administrator(false)
{
    // The JID is copied only here. update leaves it alone, so it stays the entry's key for life.
    copyTextField(m_jid, record.jid);
    update(record);
}

void RoomletMemberListEntry::update(const WqRoomletMessages::RoomletMemberListEntry &record)
{
    copyTextField(m_name, record.name);
    m_member = record.member;
    m_administrator = record.administrator;
}

uint32_t RoomletMemberListEntry::getName(char *buffer, uint32_t size) const
{
    return copyTextField(buffer, size, m_name);
}

bool RoomletMemberListEntry::getJid(char *buffer, uint32_t size) const
{
    copyTextField(buffer, size, m_jid);
    return true;
}

RoomletMemberList::RoomletMemberList(RoomletMemberListEventHandler *handler, const WqGuid &roomlet,
                                     Xmpp::ClientInterface *xmpp, const char *pubsubServer, bool suspended)
    : m_xmpp(xmpp), m_handler(handler), m_roomlet(roomlet), m_registration(nullptr), m_state(RECEIVER_STATE_IDLE),
      m_depth(0), m_dropped(0)
{
    copyTextField(m_server, pubsubServer);
    // A node name that does not fit leaves m_node empty, and the list never registers.
    if (wq_object_node_name(m_node, sizeof(m_node), ROOMLET_NODE_PATH, &m_roomlet, MEMBERS) >= sizeof(m_node))
        m_node[0] = 0;
    if (!suspended)
        suspend(false);
}

RoomletMemberList::~RoomletMemberList()
{
    suspend(true);
}

void RoomletMemberList::suspend(bool suspended)
{
    if (m_xmpp == nullptr)
        return;
    // Suspending twice, or resuming while registered, does nothing, because the registration
    // pointer is the only state checked.
    if (suspended) {
        if (m_registration != nullptr)
            m_xmpp->releasePubSubReceiverRegistration(m_registration, true);
        m_registration = nullptr;
        return;
    }
    // Without a server there is nobody to subscribe at: the list stays
    // empty rather than asking the own account for another server's node.
    if (m_registration != nullptr || m_server[0] == 0 || m_node[0] == 0)
        return;
    m_registration = m_xmpp->createPubSubReceiverRegistration(this, m_node, m_server, 0, __FILE__, __LINE__);
}

void RoomletMemberList::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                  uint32_t publisherLength, const char *, uint32_t)
{
    m_depth = 0;
    // Items from anywhere but the roomlet's server leave the state idle. Their elements are then
    // ignored, and their payloadComplete prunes nothing.
    if (publishedByService(m_server, publisher, publisherLength)) {
        m_state = RECEIVER_STATE_IN_ITEM;
        // m_dropped counts per item, so the overflow log appears at most once in each item.
        m_dropped = 0;
        return;
    }
    // The node lives on the roomlet's server: nobody else publishes it.
    wq_printf("Received %*.*s's roomlet member list; expected %s, dropped\n", publisherLength, publisherLength,
              publisher != nullptr ? publisher : "", m_server);
    m_state = RECEIVER_STATE_IDLE;
}

void RoomletMemberList::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Only a memberList directly in the item, and a memberListEntry directly in the list, change
    // state. Other elements pass unnoticed unless they are inside an entry.
    if (m_state == RECEIVER_STATE_IN_ITEM && is(name, nameLength, MEMBER_LIST)) {
        m_state = RECEIVER_STATE_IN_LIST;
    } else if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, MEMBER_LIST_ENTRY)) {
        m_state = RECEIVER_STATE_IN_ENTRY;
        m_depth = 0;
        // Each entry gets a fresh reader, so nothing from the previous entry carries over.
        m_reader = WqRoomletMessages::RoomletMemberListEntryReader();
    }
    if (m_state == RECEIVER_STATE_IN_ENTRY) {
        ++m_depth;
        m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
}

void RoomletMemberList::characters(const char *data, uint32_t length)
{
    if (m_state == RECEIVER_STATE_IN_ENTRY)
        m_reader.characters(data, length);
}

void RoomletMemberList::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_state == RECEIVER_STATE_IN_ENTRY) {
        m_reader.elementEnd(uri, uriLength, name, nameLength);
        // The entry element itself counted as depth one, so zero means it has closed.
        if (--m_depth == 0) {
            m_reader.payloadComplete();
            m_state = RECEIVER_STATE_IN_LIST;
            entryComplete();
        }
    } else if (m_state == RECEIVER_STATE_IN_LIST && is(name, nameLength, MEMBER_LIST)) {
        m_state = RECEIVER_STATE_IN_ITEM;
    }
}

void RoomletMemberList::payloadComplete()
{
    // Only a whole item of the roomlet's server names every member; an
    // item that broke off or came from elsewhere prunes nothing.
    if (m_state != RECEIVER_STATE_IN_ITEM) {
        m_state = RECEIVER_STATE_IDLE;
        return;
    }
    m_state = RECEIVER_STATE_IDLE;
    pruneUnseen();
    writeDebug();
}

void RoomletMemberList::payloadAborted()
{
    if (m_state == RECEIVER_STATE_IN_ENTRY)
        m_reader.payloadAborted();
    m_state = RECEIVER_STATE_IDLE;
}

void RoomletMemberList::entryComplete()
{
    WqRoomletMessages::RoomletMemberListEntry record{};
    // Unreadable entries and entries without a JID are skipped. A known member named only by such
    // an entry is therefore pruned at the item's end.
    if (!m_reader.getRoomletMemberListEntry(&record) || record.jid[0] == 0)
        return;
    const std::string key = lowerCase(record.jid);
    auto known = m_entries.find(key);
    // A known JID, in any letter case, is updated and reported as modified each time it appears,
    // whether or not anything changed.
    if (known != m_entries.end()) {
        known->second->seen = true;
        known->second->update(record);
        m_handler->memberModified(known->second.get());
        return;
    }
    // Example: with the map full, the first extra entry of an item finds m_dropped at 0 and logs.
    // The rest in that item are dropped without a log.
    if (m_entries.size() >= WHOLE_LIST_MAX_ENTRIES) {
        if (m_dropped++ == 0)
            wq_printf("roomlet member list: more than %u entries, the rest dropped\n", WHOLE_LIST_MAX_ENTRIES);
        return;
    }
    RoomletMemberListEntry *entry = new RoomletMemberListEntry(record);
    m_entries[key].reset(entry);
    writeDebug();
    m_handler->memberAdded(entry);
    // Marked seen after the handler returns, so the prune at the item's end keeps it.
    entry->seen = true;
}

void RoomletMemberList::pruneUnseen()
{
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        if (entry->second->seen) {
            entry->second->seen = false;
            ++entry;
            continue;
        }
        // Ownership moves out before the erase. The handler gets a live entry, which is freed when
        // gone leaves scope after the handler returns.
        std::unique_ptr<RoomletMemberListEntry> gone = std::move(entry->second);
        entry = m_entries.erase(entry);
        m_handler->memberRemoved(gone.get());
    }
}

void RoomletMemberList::writeDebug() const
{
    // Prints only when control logging is verbose; the flags m and a mark member and
    // administrator.
    if (!controlVerbose())
        return;
    wq_printf("=== Roomlet member list for %G ===============\n", &m_roomlet);
    for (const auto &entry : m_entries) {
        const RoomletMemberListEntry &member = *entry.second;
        wq_printf("%s (%s)%s%s\n", member.name(), member.jid(), member.isMember() ? " m" : "",
                  member.isAdministrator() ? " a" : "");
    }
    wq_printf("==============================================\n");
}

} // namespace WqControl
} // namespace ClientCore
