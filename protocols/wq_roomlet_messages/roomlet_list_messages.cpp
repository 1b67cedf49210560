/*
 * Writes and reads the roomlet list and member list messages. A roomlet list is written as a
 * start, then one roomletListEntry per roomlet with a permissions child and an optional branding
 * child, then an end; a member list is written the same way with memberListEntry elements.
 * RoomletListEntryReader parses one entry and hands the permissions child to an embedded
 * RoomletMemberPermissionsReader, which writes straight into the entry's permissions record. The
 * readers count element depth across elementStart and elementEnd, and payloadComplete or
 * payloadAborted reset that count. Each getter copies the record and returns true when no error
 * was recorded.
 */
#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_roomlet_messages/family.h"

namespace WqRoomletMessages {

namespace {

const char ROOMLET_LIST_ENTRY[] = "roomletListEntry";
const char PERMISSIONS[] = "permissions";
const char BRANDING[] = "branding";
const char MEMBER_LIST_ENTRY[] = "memberListEntry";

// Pairs an attribute name with a pointer to the bool member it sets, so that one table drives both
// the writing and the reading of permissions.
struct PermissionField {
    const char *attribute;
    bool RoomletMemberPermissions::*field;
};

// In the order of the record, which is also the order written.
const PermissionField PERMISSION_FIELDS[] = {
    {"destroy", &RoomletMemberPermissions::destroy},
    {"change_name", &RoomletMemberPermissions::change_name},
    {"change_uri", &RoomletMemberPermissions::change_uri},
    {"change_dial_in_number", &RoomletMemberPermissions::change_dial_in_number},
    {"change_passcode", &RoomletMemberPermissions::change_passcode},
    {"add_remove_members", &RoomletMemberPermissions::add_remove_members},
    {"remove_self", &RoomletMemberPermissions::remove_self},
    {"post_messages", &RoomletMemberPermissions::post_messages},
    {"delete_all_messages", &RoomletMemberPermissions::delete_all_messages},
};

// The cleared entry: texts empty, GUIDs nil, flags false, but a roomlet has
// a message board unless its entry says otherwise.
void clearRoomletListEntry(RoomletListEntry &entry)
{
    // Assigning in place clears every field while the object keeps its address, which
    // m_permissionsReader's pointer depends on. messageBoardEnabled is then set true, because the
    // reader changes it only when a message_board_enabled attribute is present.
    entry = RoomletListEntry{};
    entry.messageBoardEnabled = true;
}

} // namespace

void writeRoomletListStart(TextWriter &writer, const char *serverName)
{
    wq_payload_write_list_start(writer, "roomletList", WQ_NAMESPACE_ROOMLET, serverName);
}

void writeRoomletListEntry(TextWriter &writer, const RoomletListEntry &entry)
{
    writer.writeString("<roomletListEntry");
    wq_payload_write_text_attribute(writer, "name", entry.name);
    writer.printf(" guid=\"%G\"", &entry.guid);
    // member and administrator are written only when true. message_board_enabled is always written
    // as a word: the reader defaults it to true, so leaving it out would not mean false.
    if (entry.member)
        writer.writeString(" member=\"true\"");
    if (entry.administrator)
        writer.writeString(" administrator=\"true\"");
    writer.printf(" message_board_enabled=\"%s\"", wq_payload_bool_word(entry.messageBoardEnabled));
    wq_payload_write_escaped_attribute(writer, "pubsub", entry.pubsub);
    // The permissions element is written for every entry and lists only the true flags. For
    // example, destroy and post_messages set to true give <permissions destroy="true"
    // post_messages="true"/>, and an entry with no true flags gives an empty permissions element.
    writer.writeString("><permissions");
    for (const PermissionField &p : PERMISSION_FIELDS) {
        if (entry.permissions.*p.field)
            writer.printf(" %s=\"true\"", p.attribute);
    }
    writer.writeString("/>");
    // The branding child appears only with hasBranding; the reader sets hasBranding from a
    // successful call_branding_id parse.
    if (entry.hasBranding)
        writer.printf("<branding call_branding_id=\"%G\"/>", &entry.callBrandingId);
    writer.writeString("</roomletListEntry>");
}

void writeRoomletListEnd(TextWriter &writer)
{
    writer.writeString("</roomletList>");
}

void writeRoomletMemberListStart(TextWriter &writer)
{
    // Unlike the roomlet list start, this writes no server name.
    writer.printf("<memberList xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_ROOMLET));
}

void writeRoomletMemberListEntry(TextWriter &writer, const RoomletMemberListEntry &entry)
{
    writer.writeString("<memberListEntry");
    wq_payload_write_text_attribute(writer, "name", entry.name);
    wq_payload_write_escaped_attribute(writer, "jid", entry.jid);
    if (entry.member)
        writer.writeString(" member=\"true\"");
    if (entry.administrator)
        writer.writeString(" administrator=\"true\"");
    writer.writeString("/>");
}

void writeRoomletMemberListEnd(TextWriter &writer)
{
    writer.writeString("</memberList>");
}

// m_target must outlive the reader. m_error starts true until a permissions element is seen.
RoomletMemberPermissionsReader::RoomletMemberPermissionsReader(RoomletMemberPermissions *target)
    : m_target(target), m_depth(0), m_error(true)
{
}

void RoomletMemberPermissionsReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                  uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                  uint32_t attributeCount)
{
    // depth is the value before the increment, so 0 means the permissions element itself. The log
    // prints the incremented m_depth.
    const uint32_t depth = m_depth++;
    if (depth > 0) {
        int length = static_cast<int>(nameLength);
        wq_printf("Ignoring unknown child element %*.*s when parsing permissions (depth = %u)\n", length, length,
                  name, m_depth);
        return;
    }
    if (!inRoomletNamespace(uri, uriLength, name, nameLength, PERMISSIONS)) {
        wq_payload_report_unexpected_element("permissions");
        m_error = true;
        return;
    }
    // Cleared only when the top element matches. Attributes not in the table are ignored, and
    // flags that are not named keep whatever m_target held, which is why RoomletListEntryReader
    // resets them before delegating.
    m_error = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        // Each attribute is compared with all nine table names; a repeated attribute takes its
        // last value.
        for (const PermissionField &p : PERMISSION_FIELDS) {
            if (wq_payload_attribute_is(attributes[i], p.attribute))
                m_target->*p.field = wq_payload_bool_nocase(attributes[i].value, attributes[i].valueLength);
        }
    }
}

void RoomletMemberPermissionsReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength)
{
    // An end with no open element is an error, and the depth stays at zero.
    if (m_depth == 0) {
        wq_printf("permissions parse error\n");
        m_error = true;
        return;
    }
    // Only the closing of the top element is checked against the permissions name; the ends of
    // ignored children just lower the depth.
    if (m_depth == 1 && !inRoomletNamespace(uri, uriLength, name, nameLength, PERMISSIONS)) {
        wq_printf("Unexpected element closure when parsing permissions\n");
        m_error = true;
    }
    --m_depth;
}

void RoomletMemberPermissionsReader::payloadComplete()
{
    m_depth = 0;
}

void RoomletMemberPermissionsReader::payloadAborted()
{
    m_depth = 0;
}

// m_permissionsReader points into m_entry.permissions. clearRoomletListEntry assigns m_entry in
// place, so that pointer stays valid from one entry to the next.
RoomletListEntryReader::RoomletListEntryReader()
    : m_entry{}, m_permissionsReader(&m_entry.permissions), m_subReader(nullptr), m_depth(0), m_error(true),
      m_refused(false)
{
    clearRoomletListEntry(m_entry);
}

bool RoomletListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return inRoomletNamespace(uri, uriLength, name, nameLength, ROOMLET_LIST_ENTRY);
}

void RoomletListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                          uint32_t attributeCount)
{
    const uint32_t depth = m_depth++;
    if (depth == 0) {
        // A non-matching top element sets m_refused, so its whole subtree is skipped until the
        // next top element or a payload reset. The entry keeps its previous contents, but m_error
        // makes the getter fail.
        m_refused = !matches(uri, uriLength, name, nameLength);
        if (m_refused) {
            wq_printf("Unexpected element when parsing RoomletListEntry\n");
            m_error = true;
            return;
        }
        clearRoomletListEntry(m_entry);
        m_subReader = nullptr;
        bool guidRead = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_attribute_is(a, "name")) {
                wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
            } else if (wq_payload_attribute_is(a, "pubsub")) {
                wq_payload_copy_text(m_entry.pubsub, sizeof(m_entry.pubsub), a.value, a.valueLength);
            } else if (wq_payload_attribute_is(a, "guid")) {
                guidRead = wq_payload_read_guid(&m_entry.guid, a.value, a.valueLength);
            } else if (wq_payload_attribute_is(a, "member")) {
                // member and administrator start false and are only ever set to true here.
                // message_board_enabled is assigned either way because its default is true.
                if (wq_payload_bool_nocase(a.value, a.valueLength))
                    m_entry.member = true;
            } else if (wq_payload_attribute_is(a, "administrator")) {
                if (wq_payload_bool_nocase(a.value, a.valueLength))
                    m_entry.administrator = true;
            } else if (wq_payload_attribute_is(a, "message_board_enabled")) {
                m_entry.messageBoardEnabled = wq_payload_bool_nocase(a.value, a.valueLength);
            } else {
                int length = static_cast<int>(a.nameLength);
                wq_printf("Ignoring unknown attribute %*.*s in roomlet list entry\n", length, length, a.name);
            }
        }
        // The guid decides the error here; after this, only a bad closing in elementEnd can set
        // it.
        m_error = !guidRead;
        return;
    }
    if (m_refused)
        return;
    // Trace: the entry start takes m_depth from 0 to 1. The permissions start sees depth 1, raises
    // m_depth to 2 and is delegated, taking the sub-reader's depth to 1. At its end, the
    // sub-reader is called first; then m_depth 2 with a sub-reader completes and drops it, and
    // m_depth returns to 1.
    if (depth == 1 && inRoomletNamespace(uri, uriLength, name, nameLength, PERMISSIONS)) {
        m_entry.hasPermissions = true;
        // Reset again so that a second permissions child in the same entry starts from all false
        // rather than merging with the first.
        m_entry.permissions = RoomletMemberPermissions{};
        m_subReader = &m_permissionsReader;
        m_subReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // hasBranding follows the parse result of the last call_branding_id attribute; a branding
    // element without that attribute leaves hasBranding as it was.
    if (depth == 1 && inRoomletNamespace(uri, uriLength, name, nameLength, BRANDING)) {
        for (uint32_t i = 0; i < attributeCount; ++i) {
            if (wq_payload_attribute_is(attributes[i], "call_branding_id"))
                m_entry.hasBranding =
                    wq_payload_read_guid(&m_entry.callBrandingId, attributes[i].value, attributes[i].valueLength);
        }
        return;
    }
    // Grandchildren under permissions go to the sub-reader, which only logs them. Any other
    // unknown element, at any depth, is logged and ignored here.
    if (m_subReader != nullptr) {
        m_subReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    int length = static_cast<int>(nameLength);
    wq_printf("Ignoring unknown child element %*.*s when parsing RoomletListEntry (depth = %u)\n", length, length,
              name, m_depth);
}

void RoomletListEntryReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Forwarded before the depth checks, so the sub-reader sees the closing of its own element
    // while it is still attached.
    if (m_subReader != nullptr)
        m_subReader->elementEnd(uri, uriLength, name, nameLength);
    if (m_depth == 0) {
        wq_printf("RoomletListEntryReader parse error\n");
        m_error = true;
        return;
    }
    if (m_depth == 1 && !m_refused && !matches(uri, uriLength, name, nameLength)) {
        wq_printf("Unexpected element closure when parsing RoomletListEntry\n");
        m_error = true;
    }
    // m_depth 2 with a sub-reader means the permissions element itself is closing. Its children
    // close at m_depth 3 or more, so they never detach the sub-reader.
    if (m_depth == 2 && m_subReader != nullptr) {
        m_subReader->payloadComplete();
        m_subReader = nullptr;
    }
    --m_depth;
}

void RoomletListEntryReader::payloadComplete()
{
    m_depth = 0;
    m_refused = false;
    // A payload that ends inside permissions still resets the sub-reader's depth.
    if (m_subReader != nullptr) {
        m_subReader->payloadComplete();
        m_subReader = nullptr;
    }
}

void RoomletListEntryReader::payloadAborted()
{
    m_depth = 0;
    m_refused = false;
    if (m_subReader != nullptr) {
        m_subReader->payloadAborted();
        m_subReader = nullptr;
    }
}

bool RoomletListEntryReader::getRoomletListEntry(RoomletListEntry *entry) const
{
    *entry = m_entry;
    return !m_error;
}

// m_error starts true, so the getter fails until a memberListEntry with a jid has been read.
RoomletMemberListEntryReader::RoomletMemberListEntryReader() : m_entry{}, m_depth(0), m_error(true) {}

bool RoomletMemberListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength)
{
    return inRoomletNamespace(uri, uriLength, name, nameLength, MEMBER_LIST_ENTRY);
}

void RoomletMemberListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                uint32_t attributeCount)
{
    // Only the outermost element is read; nested ones only move the depth.
    if (m_depth++ != 0)
        return;
    // Reset before the name check, so a rejected element leaves an empty entry.
    m_entry = RoomletMemberListEntry{};
    if (!matches(uri, uriLength, name, nameLength)) {
        int length = static_cast<int>(nameLength);
        wq_printf("Unexpected element %*.*s when parsing RoomletMemberListEntry\n", length, length, name);
        m_error = true;
        return;
    }
    bool hasJid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_attribute_is(a, "name")) {
            wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "jid")) {
            hasJid = true;
            wq_payload_copy_text(m_entry.jid, sizeof(m_entry.jid), a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "member")) {
            // Here member and administrator take the parsed value either way, whereas the list
            // entry reader only turns them on. A repeated attribute takes its last value.
            m_entry.member = wq_payload_bool_exact(a.value, a.valueLength);
        } else if (wq_payload_attribute_is(a, "administrator")) {
            m_entry.administrator = wq_payload_bool_exact(a.value, a.valueLength);
        } else {
            wq_payload_report_unknown_attribute(a, "roomlet member list entry");
        }
    }
    // The presence of the jid attribute decides the error, even with an empty value; name is
    // optional.
    m_error = !hasJid;
}

void RoomletMemberListEntryReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    if (m_depth > 0)
        --m_depth;
}

void RoomletMemberListEntryReader::payloadComplete()
{
    m_depth = 0;
}

void RoomletMemberListEntryReader::payloadAborted()
{
    m_depth = 0;
}

bool RoomletMemberListEntryReader::getRoomletMemberListEntry(RoomletMemberListEntry *entry) const
{
    *entry = m_entry;
    return !m_error;
}

} // namespace WqRoomletMessages
