/*
 * Holds one resource of the device list and answers the entry interface from its resource record,
 * its stored resource info and a map of connections keyed by connection GUID. Text getters copy
 * through copyCut, which is bounded by both the source field and the caller's buffer.
 * Kind-specific getters check the record type first, then leave the output alone or return false
 * for other kinds. During a connections publication the list marks connections seen with
 * updateConnection and then sweeps with removeConnections, so the two must run in that order for
 * each publication.
 */
#include "client_core/wq_control/device_list/device_list_entry.h"

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace WqControl {

namespace {

using WqControlMessages::RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
using WqControlMessages::RESOURCE_TYPE_RDP;
using WqControlMessages::RESOURCE_TYPE_SIP;

// Copies at most size-1 bytes and terminates the result; strnlen with the field's capacity keeps a
// field without a terminator from being read past its end. For example, size 8 and a 10-character
// name keep 7 bytes plus the terminator.
void copyCut(char *buffer, int size, const char *text, size_t capacity)
{
    if (buffer == nullptr || size <= 0)
        return;
    size_t length = strnlen(text, capacity);
    size_t kept = length < static_cast<size_t>(size) - 1 ? length : static_cast<size_t>(size) - 1;
    std::memcpy(buffer, text, kept);
    buffer[kept] = '\0';
}

} // namespace

DeviceListEntry::DeviceListEntry(const DeviceResourceRecord &record, bool fromList,
                                 const std::string *fallbackPubSubServer)
    : fromDeviceList(fromList), m_record(record), m_fallbackPubSubServer(fallbackPubSubServer)
{
}

bool DeviceListEntry::hasGuid(const WqGuid *guid) const
{
    // Compares the raw bytes of the GUID; a null pointer never matches.
    return guid != nullptr && std::memcmp(guid, &m_record.guid, sizeof(WqGuid)) == 0;
}

void DeviceListEntry::getName(char *buffer, int size) const
{
    copyCut(buffer, size, m_record.name, sizeof m_record.name);
}

void DeviceListEntry::getPubSubServer(char *buffer, int size) const
{
    if (m_record.type != RESOURCE_TYPE_CONFERENCE_PARTICIPATION)
        return;
    const char *server = m_record.parameters.conference.pubSubServer;
    // An empty host in the record falls back to the list's option. That option is read through the
    // pointer at call time, so later changes to it are seen.
    if (strnlen(server, sizeof m_record.parameters.conference.pubSubServer) != 0) {
        copyCut(buffer, size, server, sizeof m_record.parameters.conference.pubSubServer);
        return;
    }
    // Without a fallback pointer the copy is empty, so the buffer receives just a terminator.
    const std::string fallback = m_fallbackPubSubServer != nullptr ? *m_fallbackPubSubServer : std::string();
    wq_printf("Unknown pubsub server; falling back to %s\n", fallback.c_str());
    copyCut(buffer, size, fallback.c_str(), fallback.size());
}

std::string DeviceListEntry::getDescription() const
{
    std::string text;
    switch (m_record.type) {
    case RESOURCE_TYPE_SIP:
        text = "SIP";
        break;
    case RESOURCE_TYPE_RDP:
        text = "RDP";
        break;
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        text = "Conference participation";
        break;
    default:
        text = "Unknown type";
        break;
    }
    // For example, a SIP resource named Desk with main audio and video gives "SIP Desk av"; with
    // no name it gives "SIP av".
    size_t nameLength = strnlen(m_record.name, sizeof m_record.name);
    if (nameLength != 0)
        text.append(" ").append(m_record.name, nameLength);
    text.append(" ");
    if (!wq_guid_null(&m_info.mainAudio.guid))
        text.append("a");
    if (!wq_guid_null(&m_info.mainVideo.guid))
        text.append("v");
    if (!wq_guid_null(&m_info.extendedVideo.guid))
        text.append("e");
    return text;
}

uint32_t DeviceListEntry::getEntryKind() const
{
    switch (m_record.type) {
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        return DEVICE_ENTRY_CONFERENCE_PARTICIPATION;
    case RESOURCE_TYPE_SIP:
        return DEVICE_ENTRY_SIP;
    case RESOURCE_TYPE_RDP:
        return DEVICE_ENTRY_RDP;
    default:
        return DEVICE_ENTRY_OTHER;
    }
}

bool DeviceListEntry::isConnected() const
{
    switch (m_record.type) {
    case RESOURCE_TYPE_SIP:
        return m_record.parameters.sip.connected;
    case RESOURCE_TYPE_RDP:
        return m_record.parameters.rdp.connected;
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        return true;
    default:
        return false;
    }
}

bool DeviceListEntry::getInstanceGuid(WqGuid *guid) const
{
    if (m_record.type != RESOURCE_TYPE_CONFERENCE_PARTICIPATION)
        return false;
    *guid = m_record.parameters.conference.conferenceGuid;
    return true;
}

void DeviceListEntry::getRoomletGuid(WqGuid *guid) const
{
    if (m_record.type == RESOURCE_TYPE_CONFERENCE_PARTICIPATION)
        *guid = m_record.parameters.conference.roomletGuid;
    else
        *guid = WqGuid{};
}

uint32_t DeviceListEntry::enumerateMedia(DeviceMediaEnumerator *enumerator) const
{
    // The order is fixed; isAudio is decided by pointer identity with the main audio slot, not by
    // the entry's contents.
    const WqMediaMessages::MediaEntry *media[] = {&m_info.mainAudio, &m_info.mainVideo, &m_info.extendedVideo};
    uint32_t calls = 0;
    for (const WqMediaMessages::MediaEntry *entry : media) {
        if (wq_guid_null(&entry->guid))
            continue;
        enumerator->media(entry, entry == &m_info.mainAudio);
        ++calls;
    }
    return calls;
}

uint32_t DeviceListEntry::enumerateConnections(DeviceConnectionEnumerator *enumerator) const
{
    for (const auto &connection : m_connections)
        enumerator->connection(&connection.second.record);
    return 0;
}

bool DeviceListEntry::getConferenceParticipation(WqControlMessages::ConferenceParticipationParameters *out) const
{
    if (m_record.type != RESOURCE_TYPE_CONFERENCE_PARTICIPATION)
        return false;
    *out = m_record.parameters.conference;
    return true;
}

bool DeviceListEntry::getResourceInfo(WqControlMessages::ResourceInfo *info) const
{
    *info = m_info;
    // Answered means a non-nil version GUID; *info is overwritten either way.
    return !wq_guid_null(&m_info.version);
}

bool DeviceListEntry::updateConnection(const DeviceConnectionRecord &record)
{
    auto known = m_connections.find(record.guid);
    if (known == m_connections.end()) {
        // The cap applies only to new connection GUIDs; a known one is still refreshed when the
        // map is full.
        if (m_connections.size() >= DEVICE_ENTRY_MAX_CONNECTIONS)
            return false;
        // A new connection is inserted unseen, then marked and copied below, the same path a known
        // connection takes.
        known = m_connections.emplace(record.guid, Connection{false, record}).first;
    }
    known->second.seen = true;
    known->second.record = record;
    return true;
}

bool DeviceListEntry::removeConnections(bool everything)
{
    bool removed = false;
    for (auto connection = m_connections.begin(); connection != m_connections.end();) {
        // Mark and sweep: a connection seen in this publication survives with its mark cleared for
        // the next one. For example, with A and B stored and a publication naming only A, B is
        // erased, A's mark is reset and true is returned.
        if (!everything && connection->second.seen) {
            connection->second.seen = false;
            ++connection;
            continue;
        }
        connection = m_connections.erase(connection);
        removed = true;
    }
    return removed;
}

} // namespace WqControl
} // namespace ClientCore
