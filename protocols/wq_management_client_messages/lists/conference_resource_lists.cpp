/*
 * Writes and reads the conferenceList and resourceList items of the management client namespace.
 * Writers emit a list start tag, any number of entries and an end tag. Each entry reader handles
 * the events of one entry element and its children: it rebuilds its record when the entry start
 * tag arrives and marks it erroneous when a required attribute or child is bad. Resource entries
 * hand their sip or rdp child to sub-readers given by the caller, chosen by the type already read
 * from the entry's start tag.
 */
#include "protocols/wq_management_client_messages/lists/conference_resource_lists.h"

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char CONFERENCE_LIST_ENTRY[] = "conferenceListEntry";
const char RESOURCE_LIST_ENTRY[] = "resourceListEntry";

// Indexed by the conference type number; slot 0 is null so type 0 means none, e.g. type 3 writes
// and reads as scheduled. CONFERENCE_TYPE_COUNT must stay equal to the number of slots.
const char *const CONFERENCE_TYPE_WORDS[] = {nullptr, "meetme", "groupMeetme", "scheduled", "configured", "adHoc"};
constexpr uint32_t CONFERENCE_TYPE_COUNT = 6;

} // namespace

void writeConferenceListStart(TextWriter &writer, const char *serverName)
{
    wq_payload_write_list_start(writer, "conferenceList", WQ_NAMESPACE_MANAGEMENT_CLIENT, serverName);
}

void writeConferenceListEnd(TextWriter &writer)
{
    writer.writeString("</conferenceList>");
}

void writeResourceListStart(TextWriter &writer, const char *serverName)
{
    wq_payload_write_list_start(writer, "resourceList", WQ_NAMESPACE_MANAGEMENT_CLIENT, serverName);
}

void writeResourceListEnd(TextWriter &writer)
{
    writer.writeString("</resourceList>");
}

void writeConferenceListEntry(TextWriter &writer, const ConferenceListEntry &entry)
{
    writer.writeString("<conferenceListEntry");
    wq_payload_write_text_attribute(writer, "name", entry.name);
    writer.printf(" configuredGuid=\"%G\"", &entry.configuredGuid);
    // A nil instanceGuid is left out; the reader treats the attribute as optional.
    if (!wq_guid_null(&entry.instanceGuid))
        writer.printf(" instanceGuid=\"%G\"", &entry.instanceGuid);
    // Type 0 and any number at or past CONFERENCE_TYPE_COUNT write an empty word, which the reader
    // matches to no type, so such an entry reads back with an error.
    const char *type = entry.type > 0 && entry.type < CONFERENCE_TYPE_COUNT ? CONFERENCE_TYPE_WORDS[entry.type] : "";
    writer.printf(" type=\"%s\"", type);
    // Flags are written only when true; the reader, having reset the entry, leaves an absent flag
    // false.
    if (entry.canAddRemove)
        writer.writeString(" canAddRemove=\"true\"");
    if (entry.canStartEnd)
        writer.writeString(" canStartEnd=\"true\"");
    if (entry.canDestroy)
        writer.writeString(" canDestroy=\"true\"");
    writer.writeString(" pubsub=\"");
    writer.writeXmlEscapedString(entry.pubsub);
    writer.writeChar('"');
    // Without a roomlet the entry is self-closing; with one it gets a roomlet child, which the
    // reader matches by local name alone.
    if (wq_guid_null(&entry.roomlet)) {
        writer.writeString("/>");
        return;
    }
    writer.printf("><roomlet guid=\"%G\" /></conferenceListEntry>", &entry.roomlet);
}

void writeResourceListEntry(TextWriter &writer, const ResourceListEntry &entry)
{
    writer.writeString("<resourceListEntry");
    wq_payload_write_text_attribute(writer, "name", entry.name);
    // Types other than SIP and RDP write an empty word, which the reader does not accept.
    const char *type = entry.type == RESOURCE_TYPE_SIP ? "sip" : entry.type == RESOURCE_TYPE_RDP ? "rdp" : "";
    writer.printf(" configuredGuid=\"%G\" type=\"%s\" lastUsed=\"%L64i\">", &entry.configuredGuid, type,
                  entry.lastUsed);
    // At most RESOURCE_ACTIVE_MAX slots are written even if activeCount is larger, and nil slots
    // are skipped; e.g. activeCount 3 with slot 1 nil writes two active children.
    uint32_t count = entry.activeCount < RESOURCE_ACTIVE_MAX ? entry.activeCount : RESOURCE_ACTIVE_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        if (!wq_guid_null(&entry.active[i]))
            writer.printf("<active guid=\"%G\"/>", &entry.active[i]);
    }
    // The parameters union is read by type, so only the member matching entry.type is written.
    if (entry.type == RESOURCE_TYPE_SIP)
        writeSipParameters(writer, entry.parameters.sip);
    else if (entry.type == RESOURCE_TYPE_RDP)
        writeRdpParameters(writer, entry.parameters.rdp, true);
    writer.writeString("</resourceListEntry>");
}

// m_error starts true, so getConferenceListEntry reports failure until an entry start tag has been
// read.
ConferenceListEntryReader::ConferenceListEntryReader() : m_entry{}, m_error(true) {}

bool ConferenceListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 CONFERENCE_LIST_ENTRY);
}

void ConferenceListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    if (matches(uri, uriLength, name, nameLength)) {
        // Each entry start tag discards the previous entry, so a roomlet child must follow its own
        // entry.
        m_entry = ConferenceListEntry{};
        bool guidGood = false;
        bool typeGood = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "name")) {
                wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "pubsub")) {
                wq_payload_copy_text(m_entry.pubsub, sizeof(m_entry.pubsub), a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "canAddRemove")) {
                m_entry.canAddRemove = wq_payload_bool_nocase(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "canStartEnd")) {
                m_entry.canStartEnd = wq_payload_bool_nocase(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "canDestroy")) {
                m_entry.canDestroy = wq_payload_bool_nocase(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "configuredGuid")) {
                // Only configuredGuid decides guidGood, and when it repeats the last one decides;
                // a bad instanceGuid is not an error.
                guidGood = wq_payload_read_guid(&m_entry.configuredGuid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "instanceGuid")) {
                wq_payload_read_guid(&m_entry.instanceGuid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
                // The scan starts at 1 to skip the null slot; a word matching none leaves typeGood
                // false and the entry in error.
                for (uint32_t t = 1; t < CONFERENCE_TYPE_COUNT; ++t) {
                    if (wq_payload_name_is(a.value, a.valueLength, CONFERENCE_TYPE_WORDS[t])) {
                        m_entry.type = t;
                        typeGood = true;
                    }
                }
            } else {
                // Unknown attributes are reported but do not make the entry erroneous.
                wq_payload_report_unknown_attribute(a, "conference list entry");
            }
        }
        // Both a parsed configuredGuid and a known type are needed; this overwrites any error left
        // by an earlier entry.
        m_error = !(guidGood && typeGood);
        return;
    }
    // The roomlet child is matched by name in any namespace and needs at least one parsable guid
    // attribute; a good one never clears an error the entry already has.
    if (wq_payload_name_is(name, nameLength, "roomlet")) {
        bool good = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "guid") &&
                wq_payload_read_guid(&m_entry.roomlet, a.value, a.valueLength))
                good = true;
        }
        if (!good)
            m_error = true;
        return;
    }
    // Any other child element makes the entry erroneous until the next entry start tag.
    m_error = true;
    wq_payload_report_unexpected_element("ConferenceListEntry");
}

void ConferenceListEntryReader::payloadComplete() {}

void ConferenceListEntryReader::payloadAborted() {}

// The entry is copied out even when the return value is false.
bool ConferenceListEntryReader::getConferenceListEntry(ConferenceListEntry *entry) const
{
    *entry = m_entry;
    return !m_error;
}

ResourceListEntryReader::ResourceListEntryReader(SipConnectionParametersReader *sipReader,
                                                 RdpConnectParametersReader *rdpReader)
    : m_sipReader(sipReader), m_rdpReader(rdpReader), m_entry{}, m_error(true), m_overflowReported(false)
{
}

bool ResourceListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 RESOURCE_LIST_ENTRY);
}

void ResourceListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    if (matches(uri, uriLength, name, nameLength)) {
        m_entry = ResourceListEntry{};
        // The overflow notice is per entry, so it is re-armed with each entry start tag.
        m_overflowReported = false;
        bool guidGood = false;
        bool typeGood = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "name")) {
                wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "configuredGuid")) {
                guidGood = wq_payload_read_guid(&m_entry.configuredGuid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
                if (wq_payload_name_is(a.value, a.valueLength, "sip")) {
                    m_entry.type = RESOURCE_TYPE_SIP;
                    typeGood = true;
                } else if (wq_payload_name_is(a.value, a.valueLength, "rdp")) {
                    m_entry.type = RESOURCE_TYPE_RDP;
                    typeGood = true;
                }
            } else if (wq_payload_name_is(a.name, a.nameLength, "lastUsed")) {
                // A lastUsed that parseInt64 rejects stays zero; unlike the conference list,
                // unknown attributes are skipped without a report.
                int64_t value = 0;
                if (parseInt64(&value, a.value, a.valueLength))
                    m_entry.lastUsed = value;
            }
        }
        m_error = !(guidGood && typeGood);
        return;
    }
    // Each parsable guid attribute of an active child is appended, so one child with two guid
    // attributes adds two; past RESOURCE_ACTIVE_MAX the rest are dropped and the notice prints
    // once per entry.
    if (wq_payload_name_is(name, nameLength, "active")) {
        bool good = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (!wq_payload_name_is(a.name, a.nameLength, "guid"))
                continue;
            WqGuid guid;
            if (!wq_payload_read_guid(&guid, a.value, a.valueLength))
                continue;
            good = true;
            if (m_entry.activeCount < RESOURCE_ACTIVE_MAX) {
                m_entry.active[m_entry.activeCount++] = guid;
            } else if (!m_overflowReported) {
                m_overflowReported = true;
                wq_printf("resource list entry: more than %u active instances, the rest dropped\n",
                          RESOURCE_ACTIVE_MAX);
            }
        }
        // An active child without a parsable guid marks the entry erroneous.
        if (!good)
            m_error = true;
        return;
    }
    // The sip child is taken only when the start tag already said sip; it goes to the SIP reader
    // and its parameters are copied into the entry right after that start tag, so a sip child
    // under an rdp entry falls through to the error below.
    if (m_entry.type == RESOURCE_TYPE_SIP && wq_payload_name_is(name, nameLength, "sip")) {
        m_sipReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        m_sipReader->getSipParameters(&m_entry.parameters.sip);
        return;
    }
    if (m_entry.type == RESOURCE_TYPE_RDP && wq_payload_name_is(name, nameLength, "rdp")) {
        m_rdpReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        m_rdpReader->getRdpParameters(&m_entry.parameters.rdp);
        return;
    }
    m_error = true;
    wq_payload_report_unexpected_element("ResourceListEntry");
}

void ResourceListEntryReader::payloadComplete() {}

void ResourceListEntryReader::payloadAborted() {}

// The entry is copied out even when the result is false.
bool ResourceListEntryReader::getResourceListEntry(ResourceListEntry *entry) const
{
    *entry = m_entry;
    return !m_error;
}

} // namespace WqManagementClientMessages
