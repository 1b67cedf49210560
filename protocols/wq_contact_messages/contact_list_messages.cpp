/*
 * Writes the contact, modifyContact and removeContact XML of the management client namespace and
 * reads the two requests back. The writers print start tags with the namespace and with the GUID
 * through the %G format, and they escape the user text. ModifyContactRequestReader takes the GUID
 * from the modifyContact element and hands the whole contact subtree, start to end, to a shared
 * AddContactRequestReader, then copies the contact it parsed. RemoveContactRequestReader keeps
 * only the guid attribute of its element.
 */
#include "protocols/wq_contact_messages/contact_list_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char MODIFY_CONTACT[] = "modifyContact";
const char REMOVE_CONTACT[] = "removeContact";
const char CONTACT[] = "contact";

void writeTextElement(TextWriter &writer, const char *element, const char *text)
{
    // The element name is printed unescaped, so callers pass only literal tag names; only the text
    // is escaped.
    writer.printf("<%s>", element);
    writer.writeXmlEscapedString(text);
    writer.printf("</%s>", element);
}

} // namespace

void writeContactItem(TextWriter &writer, const ContactEntry &entry)
{
    const Contact &contact = entry.contact;
    writer.printf("<contact xmlns=\"%s\" guid=\"%G\">", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &entry.guid);
    // The three name parts are always written, with empty ones as empty elements. jobTitle and
    // organisation appear only when their first byte is not 0.
    writer.writeString("<name>");
    writeTextElement(writer, "first", contact.first);
    writeTextElement(writer, "last", contact.last);
    writeTextElement(writer, "display", contact.display);
    writer.writeString("</name>");
    if (contact.jobTitle[0] != 0)
        writeTextElement(writer, "jobTitle", contact.jobTitle);
    if (contact.organisation[0] != 0)
        writeTextElement(writer, "organisation", contact.organisation);
    // Clamping keeps a methodCount above CONTACT_METHODS_MAX from reading past the methods array.
    // For example, if the maximum were 4, a count of 6 would write 4 methods.
    uint32_t count = contact.methodCount < CONTACT_METHODS_MAX ? contact.methodCount : CONTACT_METHODS_MAX;
    for (uint32_t i = 0; i < count; ++i) {
        const ContactMethodEntry &method = contact.methods[i];
        const char *type = contactMethodTypeName(method.type);
        // A type with no name is written as unknown rather than left empty.
        writer.printf("<method type=\"%s\" label=\"", type != nullptr ? type : "unknown");
        writer.writeXmlEscapedString(method.label);
        writer.writeString("\">");
        writer.writeXmlEscapedString(method.value);
        writer.writeString("</method>");
    }
    writer.writeString("</contact>");
}

void writeModifyContact(TextWriter &writer, const ContactEntry &entry)
{
    writer.printf("<modifyContact xmlns=\"%s\" guid=\"%G\">", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &entry.guid);
    writeContact(writer, entry.contact, true);
    writer.writeString("</modifyContact>");
}

void writeRemoveContact(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<removeContact xmlns=\"%s\" guid=\"%G\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &guid);
}

ModifyContactRequestReader::ModifyContactRequestReader(AddContactRequestReader *contactReader)
    : m_contactReader(contactReader), m_insideContact(false), m_entry{}
{
}

bool ModifyContactRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, MODIFY_CONTACT);
}

void ModifyContactRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    // Outside the contact subtree, the modifyContact element restarts the entry and reads its
    // guid. Any other element is dropped unless its local name is contact, in any namespace.
    if (!m_insideContact) {
        if (matches(uri, uriLength, name, nameLength)) {
            m_entry = ContactEntry{};
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "guid"))
                    wq_payload_read_guid(&m_entry.guid, a.value, a.valueLength);
            }
            return;
        }
        if (!wq_payload_name_is(name, nameLength, CONTACT))
            return;
        // The contact start itself is forwarded too, so the delegate sees the subtree from its
        // root.
        m_insideContact = true;
    }
    m_contactReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void ModifyContactRequestReader::characters(const char *data, uint32_t length)
{
    if (m_insideContact)
        m_contactReader->characters(data, length);
}

void ModifyContactRequestReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    if (!m_insideContact)
        return;
    m_contactReader->elementEnd(uri, uriLength, name, nameLength);
    // Any end tag named contact closes the subtree after the delegate has seen it, and only then
    // is the parsed contact copied out.
    if (wq_payload_name_is(name, nameLength, CONTACT)) {
        m_insideContact = false;
        m_contactReader->getContact(&m_entry.contact);
    }
}

void ModifyContactRequestReader::payloadComplete()
{
    // The delegate gets payloadComplete only when the payload ends while its contact is still
    // open; a closed contact was already copied in elementEnd.
    if (m_insideContact) {
        m_contactReader->payloadComplete();
        m_insideContact = false;
    }
}

void ModifyContactRequestReader::payloadAborted()
{
    if (m_insideContact)
        m_contactReader->payloadAborted();
    m_insideContact = false;
}

// Always true. A missing guid or contact leaves those fields as the reset in elementStart set
// them.
bool ModifyContactRequestReader::getContactEntry(ContactEntry *entry) const
{
    *entry = m_entry;
    return true;
}

RemoveContactRequestReader::RemoveContactRequestReader() : m_guid{} {}

bool RemoveContactRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, REMOVE_CONTACT);
}

void RemoveContactRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    if (!matches(uri, uriLength, name, nameLength))
        return;
    // Cleared at each matching element so that a request without the attribute does not keep the
    // previous guid. getGuid still returns true in that case.
    wq_guid_clear(&m_guid);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "guid"))
            wq_payload_read_guid(&m_guid, a.value, a.valueLength);
    }
}

void RemoveContactRequestReader::payloadComplete() {}

void RemoveContactRequestReader::payloadAborted() {}

bool RemoveContactRequestReader::getGuid(WqGuid *guid) const
{
    *guid = m_guid;
    return true;
}

} // namespace WqManagementClientMessages
