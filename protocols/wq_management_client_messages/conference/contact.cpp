/*
 * Writes and reads the contact messages of the management-client family. writeContact serializes a
 * Contact either as an addContact request or as a contact list entry. AddContactRequestReader
 * rebuilds a Contact from parser callbacks as a state machine: elementStart moves down into name,
 * its parts, organisation, jobTitle or a method; characters appends text to the field of the
 * current state; elementEnd climbs back when the matching end tag arrives.
 * AddContactResponseHandler takes the new contact's GUID from the addingContact answer. Method
 * types travel as the words in METHOD_TYPE_WORDS, indexed by ContactMethodType value, so the word
 * order there must follow the enum.
 */
#include "protocols/wq_management_client_messages/conference/contact.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {

const char *const METHOD_TYPE_WORDS[] = {"unknown", "xmpp", "sip", "phone", "email"};
constexpr uint32_t METHOD_TYPE_COUNT = 5;
// The order in which words are tried when reading.
const uint32_t METHOD_TYPE_READ_ORDER[] = {CONTACT_METHOD_UNKNOWN, CONTACT_METHOD_PHONE, CONTACT_METHOD_SIP,
                                           CONTACT_METHOD_XMPP, CONTACT_METHOD_EMAIL};

const char ADD_CONTACT[] = "addContact";
const char CONTACT[] = "contact";
const char ADDING_CONTACT[] = "addingContact";

// Matches a contact's top element: addContact only in the family namespace, while contact is
// matched by name alone, so a list entry in any namespace is accepted.
bool isContactTop(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return isFamilyElement(uri, uriLength, name, nameLength, ADD_CONTACT) ||
           wq_payload_name_is(name, nameLength, CONTACT);
}

// Writes open and close verbatim and escapes only text. An empty open lets calls chain inside one
// element, as the name block does with first, last and display.
void writeEscapedText(TextWriter &writer, const char *open, const char *text, const char *close)
{
    writer.writeString(open);
    writer.writeXmlEscapedString(text);
    writer.writeString(close);
}

} // namespace

// Each word must match the length exactly before the case-blind compare, so "SIP" gives
// CONTACT_METHOD_SIP while "xmp" or "sipx" end as unknown. No two words are equal ignoring case,
// so at most one can match and the trial order does not change the result.
uint32_t parseContactMethodType(const char *text, uint32_t length)
{
    if (text == nullptr)
        return CONTACT_METHOD_UNKNOWN;
    for (uint32_t type : METHOD_TYPE_READ_ORDER) {
        const char *word = METHOD_TYPE_WORDS[type];
        if (length == std::strlen(word) && wq_string_compare_nocase_counted(text, length, word) == 0)
            return type;
    }
    return CONTACT_METHOD_UNKNOWN;
}

const char *contactMethodTypeName(uint32_t type)
{
    return type < METHOD_TYPE_COUNT ? METHOD_TYPE_WORDS[type] : nullptr;
}

void writeContact(TextWriter &writer, const Contact &contact, bool asListEntry)
{
    if (asListEntry)
        writer.writeString("<contact>");
    else
        writer.printf("<addContact xmlns=\"%s\">", familyNamespace());
    // The tags come from open and close, so every text element is written even when its field is
    // empty.
    writeEscapedText(writer, "<name><first>", contact.first, "</first><last>");
    writeEscapedText(writer, "", contact.last, "</last><display>");
    writeEscapedText(writer, "", contact.display, "</display></name>");
    writeEscapedText(writer, "<organisation>", contact.organisation, "</organisation>");
    writeEscapedText(writer, "<jobTitle>", contact.jobTitle, "</jobTitle>");
    // The count is clamped, so a record claiming 12 methods writes 8.
    uint32_t count = contact.methodCount < CONTACT_METHODS_MAX ? contact.methodCount : CONTACT_METHODS_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const ContactMethodEntry &method = contact.methods[i];
        const char *word = contactMethodTypeName(method.type);
        // A type outside 0..4 is written as "unknown", so the type attribute is always present.
        writer.printf("<method type=\"%s\" label=\"", word != nullptr ? word : METHOD_TYPE_WORDS[0]);
        writer.writeXmlEscapedString(method.label);
        writer.writeString("\">");
        writer.writeXmlEscapedString(method.value);
        writer.writeString("</method>");
    }
    writer.writeString(asListEntry ? "</contact>" : "</addContact>");
}

void writeAddingContact(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<addingContact xmlns=\"%s\" guid=\"%G\" />", familyNamespace(), &guid);
}

// ---- contact reader

AddContactRequestReader::AddContactRequestReader() : m_record(), m_state(STATE_IDLE) {}

bool AddContactRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return isFamilyElement(uri, uriLength, name, nameLength, ADD_CONTACT);
}

void AddContactRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    switch (m_state) {
    case STATE_IDLE:
        // A new top element wipes the whole record, so the last contact in a payload wins and each
        // method type starts as CONTACT_METHOD_UNKNOWN (0).
        if (isContactTop(uri, uriLength, name, nameLength)) {
            std::memset(&m_record, 0, sizeof(m_record));
            m_state = STATE_IN_CONTACT;
        }
        break;
    case STATE_IN_CONTACT:
        if (wq_payload_name_is(name, nameLength, "name")) {
            m_state = STATE_IN_NAME;
        } else if (wq_payload_name_is(name, nameLength, "organisation")) {
            m_state = STATE_IN_ORGANISATION;
        } else if (wq_payload_name_is(name, nameLength, "jobTitle")) {
            m_state = STATE_IN_JOB_TITLE;
        } else if (wq_payload_name_is(name, nameLength, "method") && m_record.methodCount < CONTACT_METHODS_MAX) {
            ContactMethodEntry &method = m_record.methods[m_record.methodCount];
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &attribute = attributes[i];
                // A repeated type or label attribute overwrites the earlier one; the label is cut
                // to its field.
                if (isAttribute(attribute, "type"))
                    method.type = parseContactMethodType(attribute.value, attribute.valueLength);
                else if (isAttribute(attribute, "label"))
                    wq_payload_copy_text(method.label, sizeof(method.label), attribute.value, attribute.valueLength);
            }
            m_state = STATE_IN_METHOD;
        }
        break;
    case STATE_IN_NAME:
        if (wq_payload_name_is(name, nameLength, "first"))
            m_state = STATE_IN_FIRST;
        else if (wq_payload_name_is(name, nameLength, "last"))
            m_state = STATE_IN_LAST;
        else if (wq_payload_name_is(name, nameLength, "display"))
            m_state = STATE_IN_DISPLAY;
        break;
    // An element not expected in the current state leaves the state unchanged, so unknown elements
    // are skipped; any text inside them goes to the current state's field, if that state has one.
    default:
        break;
    }
}

// Text may arrive in several pieces, so each piece is appended, bounded by the field's size.
void AddContactRequestReader::characters(const char *data, uint32_t length)
{
    switch (m_state) {
    case STATE_IN_FIRST:
        wq_payload_append_text(m_record.first, sizeof(m_record.first), data, length);
        break;
    case STATE_IN_LAST:
        wq_payload_append_text(m_record.last, sizeof(m_record.last), data, length);
        break;
    case STATE_IN_DISPLAY:
        wq_payload_append_text(m_record.display, sizeof(m_record.display), data, length);
        break;
    case STATE_IN_ORGANISATION:
        wq_payload_append_text(m_record.organisation, sizeof(m_record.organisation), data, length);
        break;
    case STATE_IN_JOB_TITLE:
        wq_payload_append_text(m_record.jobTitle, sizeof(m_record.jobTitle), data, length);
        break;
    case STATE_IN_METHOD: {
        // methods[methodCount] is in range here because IN_METHOD is only entered while
        // methodCount is below CONTACT_METHODS_MAX.
        ContactMethodEntry &method = m_record.methods[m_record.methodCount];
        wq_payload_append_text(method.value, sizeof(method.value), data, length);
        break;
    }
    default:
        break;
    }
}

void AddContactRequestReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    switch (m_state) {
    case STATE_IN_FIRST:
    case STATE_IN_LAST:
    case STATE_IN_DISPLAY:
        // The end of any of the three name parts closes the current one; the end of an unknown
        // nested element leaves the state alone.
        if (wq_payload_name_is(name, nameLength, "first") || wq_payload_name_is(name, nameLength, "last") ||
            wq_payload_name_is(name, nameLength, "display"))
            m_state = STATE_IN_NAME;
        break;
    case STATE_IN_NAME:
        if (wq_payload_name_is(name, nameLength, "name"))
            m_state = STATE_IN_CONTACT;
        break;
    case STATE_IN_ORGANISATION:
        if (wq_payload_name_is(name, nameLength, "organisation"))
            m_state = STATE_IN_CONTACT;
        break;
    case STATE_IN_JOB_TITLE:
        if (wq_payload_name_is(name, nameLength, "jobTitle"))
            m_state = STATE_IN_CONTACT;
        break;
    case STATE_IN_METHOD:
        if (wq_payload_name_is(name, nameLength, "method")) {
            // Counting on the end tag commits the entry, so a method cut off by the end of a
            // payload is not counted.
            ++m_record.methodCount;
            m_state = STATE_IN_CONTACT;
        }
        break;
    case STATE_IN_CONTACT:
        // Returning to idle keeps the record for getContact; only a later top element resets it.
        if (isContactTop(uri, uriLength, name, nameLength))
            m_state = STATE_IDLE;
        break;
    default:
        break;
    }
}

void AddContactRequestReader::payloadComplete()
{
    // A cut payload must not leave the next one to start mid-contact.
    m_state = STATE_IDLE;
}

void AddContactRequestReader::payloadAborted()
{
    // Same reset as payloadComplete; the record filled so far is kept.
    m_state = STATE_IDLE;
}

bool AddContactRequestReader::getContact(Contact *out) const
{
    *out = m_record;
    return true;
}

// ---- addingContact

AddContactResponseHandler::AddContactResponseHandler() : m_guid() {}

void AddContactResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    // Only addingContact in the family namespace is read; every other element is ignored without
    // touching the status.
    if (!isFamilyElement(uri, uriLength, name, nameLength, ADDING_CONTACT))
        return;
    wq_payload_read_guid_attribute(&m_guid, "guid", attributes, attributeCount);
}

// The GUID is copied whatever the status, so the returned status decides whether it means
// anything.
uint32_t AddContactResponseHandler::getGuid(WqGuid *out) const
{
    *out = m_guid;
    return m_status;
}

} // namespace WqManagementClientMessages
