/*
 * Writes the pairingSession and memberList elements in the galloon namespace, and reads
 * pairingSession and memberListEntry back from parser callbacks. A member list is written by
 * calling writeMemberListStart, then writeMemberListEntry for each entry, then writeMemberListEnd.
 * PairingSessionReader counts element depth and tracks whether it is inside the session, its
 * permissions or its capabilities. It accepts a session only when both GUIDs convert, the jid is
 * non-empty and a name attribute is present. PairingParticipantListEntryReader reads a single
 * memberListEntry and needs only a jid. Both readers start in error, so a getter called before any
 * payload returns false.
 */
#include "protocols/wq_galloon_messages/galloon_pairing_session.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqGalloonMessages {

namespace {

const char PAIRING_SESSION[] = "pairingSession";
const char MEMBER_LIST_ENTRY[] = "memberListEntry";

// Position below pairingSession; permissions and capabilities are tracked only so they are left
// correctly, and their contents are never read.
enum ParseState : uint32_t {
    PARSE_STATE_IDLE = 0,
    PARSE_STATE_IN_SESSION = 1,
    PARSE_STATE_IN_PERMISSIONS = 2,
    PARSE_STATE_IN_CAPABILITIES = 3,
};

} // namespace

void writePairingSession(TextWriter &writer, const PairingSession &session)
{
    writer.printf("<pairingSession xmlns=\"%s\" pairing=\"%G\" roomlet=\"%G\"", wq_namespace(WQ_NAMESPACE_GALLOON),
                  &session.pairing, &session.roomlet);
    // name is always written, even when empty, which keeps the reader's need for a name attribute
    // met on a round trip.
    wq_payload_write_escaped_attribute(writer, "jid", session.jid);
    wq_payload_write_escaped_attribute(writer, "name", session.name);
    // permissions and capabilities are always written empty.
    writer.writeString("><permissions></permissions><capabilities></capabilities></pairingSession>");
}

void writeMemberListStart(TextWriter &writer)
{
    writer.printf("<memberList xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_GALLOON));
}

void writeMemberListEntry(TextWriter &writer, const PairingParticipantListEntry &entry)
{
    writer.writeString("<memberListEntry");
    // An empty name is left out, while jid is always written because the entry reader fails
    // without one.
    if (!entry.name.empty())
        wq_payload_write_escaped_attribute(writer, "name", entry.name);
    wq_payload_write_escaped_attribute(writer, "jid", entry.jid);
    writer.writeString("/>");
}

void writeMemberListEnd(TextWriter &writer)
{
    writer.writeString("</memberList>");
}

PairingSessionReader::PairingSessionReader() : m_depth(0), m_parseState(PARSE_STATE_IDLE), m_error(true) {}

bool PairingSessionReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength, PAIRING_SESSION);
}

void PairingSessionReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                        const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The session element is recognised only at the root (idle state, depth 0). It replaces the
    // previous record, and a repeated attribute keeps its last value.
    if (m_parseState == PARSE_STATE_IDLE && m_depth == 0) {
        if (matches(uri, uriLength, name, nameLength)) {
            m_parseState = PARSE_STATE_IN_SESSION;
            m_session = PairingSession();
            bool pairingGood = false;
            bool roomletGood = false;
            bool hasName = false;
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "pairing")) {
                    pairingGood = wq_payload_read_guid(&m_session.pairing, a.value, a.valueLength);
                } else if (wq_payload_name_is(a.name, a.nameLength, "roomlet")) {
                    roomletGood = wq_payload_read_guid(&m_session.roomlet, a.value, a.valueLength);
                } else if (wq_payload_name_is(a.name, a.nameLength, "jid")) {
                    m_session.jid.assign(a.value, a.valueLength);
                } else if (wq_payload_name_is(a.name, a.nameLength, "name")) {
                    m_session.name.assign(a.value, a.valueLength);
                    hasName = true;
                }
            }
            // name counts once present, even if empty, whereas jid must be non-empty. Example:
            // pairing and roomlet convert, jid="a" and name="" give no error; dropping the name
            // attribute gives an error.
            m_error = !(pairingGood && roomletGood && !m_session.jid.empty() && hasName);
        } else {
            // An item without a session must not read as the previous one.
            m_session = PairingSession();
            m_error = true;
            int length = static_cast<int>(nameLength);
            // %*.*s with width and precision both set to nameLength prints exactly nameLength
            // characters of name, without relying on a terminator.
            wq_printf("ignoring unexpected element %*.*s at root of pairing session\n", length, length, name);
        }
    } else if (m_parseState == PARSE_STATE_IN_SESSION && m_depth == 1) {
        if (wq_payload_name_is(name, nameLength, "permissions"))
            m_parseState = PARSE_STATE_IN_PERMISSIONS;
        else if (wq_payload_name_is(name, nameLength, "capabilities"))
            m_parseState = PARSE_STATE_IN_CAPABILITIES;
    }
    // Every start is counted, ignored ones included, so each end balances against the same level.
    ++m_depth;
}

void PairingSessionReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Cannot come from a well-formed item; refused instead of asserted.
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    // The depth is lowered before the checks, so each closing element is compared at the level it
    // opened at: the session at 0, permissions and capabilities at 1.
    --m_depth;
    if (m_parseState == PARSE_STATE_IN_SESSION && m_depth == 0 && matches(uri, uriLength, name, nameLength))
        m_parseState = PARSE_STATE_IDLE;
    else if (m_parseState == PARSE_STATE_IN_PERMISSIONS && m_depth == 1 &&
             wq_payload_name_is(name, nameLength, "permissions"))
        m_parseState = PARSE_STATE_IN_SESSION;
    else if (m_parseState == PARSE_STATE_IN_CAPABILITIES && m_depth == 1 &&
             wq_payload_name_is(name, nameLength, "capabilities"))
        m_parseState = PARSE_STATE_IN_SESSION;
}

void PairingSessionReader::payloadComplete()
{
    // An element or session still open at payload end marks the item bad and resets nesting for
    // the next payload; for example, an unclosed session ends with depth 1 and the in-session
    // state.
    if (m_depth != 0 || m_parseState != PARSE_STATE_IDLE) {
        m_error = true;
        m_depth = 0;
        m_parseState = PARSE_STATE_IDLE;
    }
}

void PairingSessionReader::payloadAborted()
{
    // Only nesting is reset; the record and m_error stay as they were.
    m_depth = 0;
    m_parseState = PARSE_STATE_IDLE;
}

bool PairingSessionReader::getPairingSession(PairingSession *session) const
{
    *session = m_session;
    return !m_error;
}

PairingParticipantListEntryReader::PairingParticipantListEntryReader() : m_error(true) {}

bool PairingParticipantListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_GALLOON, uri, uriLength, name, nameLength, MEMBER_LIST_ENTRY);
}

void PairingParticipantListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                     uint32_t attributeCount)
{
    // A non-matching element sets the error but keeps m_entry, so the getter then returns the
    // previous entry with false.
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        int length = static_cast<int>(nameLength);
        wq_printf("Unexpected element %*.*s when parsing PairingParticipantListEntry\n", length, length, name);
        return;
    }
    m_entry = PairingParticipantListEntry();
    bool hasJid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "name")) {
            m_entry.name.assign(a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "jid")) {
            m_entry.jid.assign(a.value, a.valueLength);
            hasJid = true;
        } else {
            // Unknown attributes are reported and skipped without affecting the result.
            wq_payload_report_unknown_attribute(a, "pairing participant list entry");
        }
    }
    // A jid attribute counts even when its value is empty.
    m_error = !hasJid;
}

// Nothing to reset, since this reader tracks no nesting.
void PairingParticipantListEntryReader::payloadComplete() {}

void PairingParticipantListEntryReader::payloadAborted() {}

bool PairingParticipantListEntryReader::getPairingParticipantListEntry(PairingParticipantListEntry *entry) const
{
    *entry = m_entry;
    return !m_error;
}

} // namespace WqGalloonMessages
