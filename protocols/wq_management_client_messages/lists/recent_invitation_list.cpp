/*
 * Serializes one recent invitation or call as a recent element and parses such elements back into
 * a fixed-size RecentInvitationListEntry. writeRecent emits the root attributes, an inviter child
 * for incoming entries, and at most RECENT_PARTICIPANTS_MAX participant children. The XML parser
 * drives the reader: elementStart and elementEnd keep a depth count and a two-state machine,
 * payloadComplete or payloadAborted closes each item, and getRecentInvitationListEntry then copies
 * the result. One reader object is reused for every item, so each accepted root clears the entry,
 * the error flag and the overflow flag before reading.
 */
#include "protocols/wq_management_client_messages/lists/recent_invitation_list.h"

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char RECENT[] = "recent";

// IDLE until a matching root opens at depth zero; IN_RECENT until that root closes again.
enum ParseState : uint32_t { PARSE_STATE_IDLE = 0, PARSE_STATE_IN_RECENT = 1 };

// The index is the RecentDirection value, so DIRECTION_WORDS[RECENT_DIRECTION_OUTGOING] is
// "outgoing"; DIRECTION_COUNT must match the array length.
const char *const DIRECTION_WORDS[] = {"incoming", "outgoing", "self"};
constexpr uint32_t DIRECTION_COUNT = 3;

// The index is the stored uriType, and both parseUriType and uriTypeWord rely on this order.
const char *const URI_TYPE_WORDS[] = {"unknown", "xmpp", "sip", "phone", "email"};
constexpr uint32_t URI_TYPE_COUNT = 5;

// The five words exactly; false for anything else.
bool parseUriType(uint32_t *type, const char *value, uint32_t length)
{
    // A linear scan: "sip" stops at t = 2 and stores 2, while no match leaves *type untouched.
    for (uint32_t t = 0; t < URI_TYPE_COUNT; ++t) {
        if (wq_payload_name_is(value, length, URI_TYPE_WORDS[t])) {
            *type = t;
            return true;
        }
    }
    return false;
}

// The uriType, uri and name attributes an inviter and a participant both
// carry; false for any other. An unknown URI type is an error, logged with
// whose it is.
bool readPersonAttribute(const Xml::XmlAttribute &a, const char *whose, uint32_t *uriType,
                         char (&uri)[RECENT_TEXT_SIZE], char (&name)[RECENT_TEXT_SIZE], bool *error)
{
    // Returning false only for a name outside these three lets the caller test that attribute for
    // its own names; error is set here, never cleared.
    if (wq_payload_name_is(a.name, a.nameLength, "uriType")) {
        if (!parseUriType(uriType, a.value, a.valueLength)) {
            *error = true;
            // The value is not terminated, so its length, passed as an int precision, bounds what
            // is printed.
            int length = static_cast<int>(a.valueLength);
            wq_printf("Unknown value '%*.*s' in recent %s info for invitation type\n", length, length, a.value,
                      whose);
        }
    } else if (wq_payload_name_is(a.name, a.nameLength, "uri")) {
        wq_payload_copy_text(uri, sizeof(uri), a.value, a.valueLength);
    } else if (wq_payload_name_is(a.name, a.nameLength, "name")) {
        wq_payload_copy_text(name, sizeof(name), a.value, a.valueLength);
    } else {
        return false;
    }
    return true;
}

const char *uriTypeWord(uint32_t type)
{
    // Out-of-range types write an empty uriType attribute instead of indexing past the table.
    return type < URI_TYPE_COUNT ? URI_TYPE_WORDS[type] : "";
}

} // namespace

void writeRecent(TextWriter &writer, const RecentInvitationListEntry &entry)
{
    // A direction beyond the table writes direction="".
    writer.printf("<recent xmlns=\"%s\" accepted=\"%s\" direction=\"%s\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  wq_payload_bool_word(entry.accepted),
                  entry.direction < DIRECTION_COUNT ? DIRECTION_WORDS[entry.direction] : "");
    writeDateTimeAttribute(writer, "inviteTime", entry.inviteTime);
    // acceptTime is written only for an accepted invitation; inviteTime and leaveTime are written
    // for every entry.
    if (entry.accepted)
        writeDateTimeAttribute(writer, "acceptTime", entry.acceptTime);
    writeDateTimeAttribute(writer, "leaveTime", entry.leaveTime);
    writer.printf(" numParticipants=\"%u\"", entry.numParticipants);
    // Nil GUIDs are left out entirely, so a reader keeps its zeroed default for them.
    if (!wq_guid_null(&entry.instanceGuid))
        writer.printf(" instanceGuid=\"%G\"", &entry.instanceGuid);
    if (!wq_guid_null(&entry.configuredGuid))
        writer.printf(" configuredGuid=\"%G\"", &entry.configuredGuid);
    wq_payload_write_text_attribute(writer, "conferenceUri", entry.conferenceUri);
    wq_payload_write_escaped_attribute(writer, "name", entry.name);
    writer.writeChar('>');
    // Only incoming entries carry an inviter; for outgoing or self entries the inviter fields are
    // not written.
    if (entry.direction == RECENT_DIRECTION_INCOMING) {
        writer.printf("<inviter uriType=\"%s\"", uriTypeWord(entry.inviterUriType));
        wq_payload_write_escaped_attribute(writer, "uri", entry.inviterUri);
        wq_payload_write_escaped_attribute(writer, "name", entry.inviterName);
        writer.writeString("/>");
    }
    // Clamped so the count cannot read past the array: a participantCount of 12 writes only the
    // first 10.
    uint32_t count = entry.participantCount < RECENT_PARTICIPANTS_MAX ? entry.participantCount
                                                                      : RECENT_PARTICIPANTS_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const RecentInvitationParticipant &p = entry.participants[i];
        writer.printf("<participant uriType=\"%s\"", uriTypeWord(p.uriType));
        wq_payload_write_escaped_attribute(writer, "uri", p.uri);
        wq_payload_write_escaped_attribute(writer, "name", p.name);
        writer.printf(" everConnected=\"%s\"/>", wq_payload_bool_word(p.everConnected));
    }
    writer.writeString("</recent>");
}

// m_error starts true, so the getter reports failure before any item has been read.
RecentInvitationListEntryReader::RecentInvitationListEntryReader()
    : m_entry{}, m_state(PARSE_STATE_IDLE), m_depth(0), m_error(true), m_overflowReported(false)
{
}

bool RecentInvitationListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, RECENT);
}

void RecentInvitationListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    // Post-increment: depth is this element's own level, 0 for the root.
    const uint32_t depth = m_depth++;
    if (m_state == PARSE_STATE_IDLE) {
        // Children of a refused root are ignored while depth tracking carries on.
        if (depth != 0)
            return;
        if (!matches(uri, uriLength, name, nameLength)) {
            // Another root: refused, so the previous entry is not reported again.
            m_entry = RecentInvitationListEntry{};
            m_error = true;
            return;
        }
        // Clearing here keeps values from the previous item out of this one.
        m_entry = RecentInvitationListEntry{};
        m_error = false;
        m_overflowReported = false;
        m_state = PARSE_STATE_IN_RECENT;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "name")) {
                wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "conferenceUri")) {
                wq_payload_copy_text(m_entry.conferenceUri, sizeof(m_entry.conferenceUri), a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "accepted")) {
                m_entry.accepted = wq_payload_bool_exact(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "direction")) {
                uint32_t d = 0;
                // Finds the word's index: "outgoing" stops at d = 1, while "sideways" runs d up to
                // 3 and marks the item bad.
                while (d < DIRECTION_COUNT && !wq_payload_name_is(a.value, a.valueLength, DIRECTION_WORDS[d]))
                    ++d;
                if (d < DIRECTION_COUNT)
                    m_entry.direction = d;
                else
                    m_error = true;
            } else if (wq_payload_name_is(a.name, a.nameLength, "inviteTime")) {
                // The |= accumulates failures, so one bad attribute keeps m_error set for the rest
                // of the item.
                m_error |= !parseDateTime(&m_entry.inviteTime, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "acceptTime")) {
                m_error |= !parseDateTime(&m_entry.acceptTime, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "leaveTime")) {
                m_error |= !parseDateTime(&m_entry.leaveTime, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "instanceGuid")) {
                m_error |= !wq_payload_read_guid(&m_entry.instanceGuid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "configuredGuid")) {
                m_error |= !wq_payload_read_guid(&m_entry.configuredGuid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "numParticipants")) {
                m_error |= !parseUint32(&m_entry.numParticipants, a.value, a.valueLength, 10);
            }
        }
        return;
    }
    if (wq_payload_name_is(name, nameLength, "inviter") && attributeCount > 0) {
        for (uint32_t i = 0; i < attributeCount; ++i)
            readPersonAttribute(attributes[i], "inviter", &m_entry.inviterUriType, m_entry.inviterUri,
                                m_entry.inviterName, &m_error);
        return;
    }
    if (wq_payload_name_is(name, nameLength, "participant")) {
        // The eleventh and later participants are dropped; the log fires once per item because
        // m_overflowReported is cleared at each accepted root.
        if (m_entry.participantCount >= RECENT_PARTICIPANTS_MAX) {
            if (!m_overflowReported) {
                m_overflowReported = true;
                wq_printf("recent invitation: more than %u participants, the rest dropped\n",
                          RECENT_PARTICIPANTS_MAX);
            }
            return;
        }
        // The slot is claimed before its attributes are read, so a participant with no known
        // attributes still counts, keeping the zeroed fields from the root reset.
        RecentInvitationParticipant &p = m_entry.participants[m_entry.participantCount++];
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // Person attributes are tried first; only a name they reject is checked against
            // everConnected, and anything else is ignored.
            if (!readPersonAttribute(a, "participant", &p.uriType, p.uri, p.name, &m_error) &&
                wq_payload_name_is(a.name, a.nameLength, "everConnected"))
                p.everConnected = wq_payload_bool_exact(a.value, a.valueLength);
        }
    }
}

void RecentInvitationListEntryReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength)
{
    // An end tag with no open element means unbalanced input, so the item is marked bad.
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
    // Only the closing root returns to IDLE; nested ends just lower the depth.
    if (m_state == PARSE_STATE_IN_RECENT && m_depth == 0 && matches(uri, uriLength, name, nameLength))
        m_state = PARSE_STATE_IDLE;
}

void RecentInvitationListEntryReader::payloadComplete()
{
    // Still being inside the root when the payload ends means the item broke off, so it is marked
    // bad and the reader is reset for the next item.
    if (m_state != PARSE_STATE_IDLE || m_depth != 0) {
        m_error = true;
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
}

void RecentInvitationListEntryReader::payloadAborted()
{
    // Resets the position for reuse; m_error keeps its current value.
    m_state = PARSE_STATE_IDLE;
    m_depth = 0;
}

bool RecentInvitationListEntryReader::getRecentInvitationListEntry(RecentInvitationListEntry *entry) const
{
    *entry = m_entry;
    // The entry is copied even on failure, so callers must check the result before using it.
    return !m_error;
}

} // namespace WqManagementClientMessages
