/*
 * Turns the XML of one contacts-node item into a ContactEntry with a flat state machine whose
 * state names the element now open. itemStart decides from the publisher whether the item is read
 * at all, and resets the entry. elementStart moves deeper, characters appends text to the field
 * the state selects, and elementEnd moves back out only when the end tag names the element the
 * state stands for. payloadComplete marks the entry ready when a contact element was seen, and
 * takeContact hands it out once.
 */
#include "protocols/wq_contact_messages/contact_list_item_reader.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

// States are tracked without a depth count. An unknown child leaves the state unchanged, so its
// text falls to a default case and is dropped, and its end tag, not matching, changes nothing.
enum ItemState : uint32_t {
    ITEM_STATE_NONE = 0,         // no item of the own account started
    ITEM_STATE_ITEM = 1,         // in an item, outside its contact element
    ITEM_STATE_CONTACT = 2,
    ITEM_STATE_NAME = 3,
    ITEM_STATE_FIRST = 4,
    ITEM_STATE_LAST = 5,
    ITEM_STATE_DISPLAY = 6,
    ITEM_STATE_ORGANISATION = 7,
    ITEM_STATE_JOB_TITLE = 8,
    ITEM_STATE_METHOD = 9,
};

const char CONTACT[] = "contact";

} // namespace

ContactListItemReader::ContactListItemReader()
    : m_state(ITEM_STATE_NONE), m_entry{}, m_contactSeen(false), m_firstXmppMethodSeen(false), m_complete(false)
{
}

void ContactListItemReader::itemStart(const char *ownJid, uint32_t ownJidLength, const char *publisher,
                                      uint32_t publisherLength, const char *itemId, uint32_t itemIdLength)
{
    m_contactSeen = false;
    m_complete = false;
    // The lengths must match before the case-blind compare, so alice@x/res never matches alice@x.
    // A null or empty own JID rejects every item.
    if (ownJid != nullptr && publisher != nullptr && ownJidLength != 0 && publisherLength == ownJidLength &&
        wq_string_compare_nocase_n(publisher, publisherLength, ownJid, ownJidLength) == 0) {
        m_state = ITEM_STATE_ITEM;
        m_entry = ContactEntry{};
        wq_payload_read_guid(&m_entry.guid, itemId, itemIdLength);
        m_firstXmppMethodSeen = false;
        return;
    }
    // With state NONE every later callback of this item falls to a default case. m_contactSeen,
    // already false, keeps payloadComplete from marking the item complete, and m_entry keeps the
    // previous item's data.
    m_state = ITEM_STATE_NONE;
    int length = static_cast<int>(publisherLength);
    wq_printf("Received %*.*s's contact list; todo: make sure this doesn't happen\n", length, length,
              publisher != nullptr ? publisher : "");
}

void ContactListItemReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    Contact &contact = m_entry.contact;
    switch (m_state) {
    case ITEM_STATE_ITEM:
        // Only the contact element is checked against the namespace; its children below are
        // matched by local name alone.
        if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, CONTACT)) {
            m_state = ITEM_STATE_CONTACT;
            m_contactSeen = true;
        }
        return;
    case ITEM_STATE_CONTACT:
        if (wq_payload_name_is(name, nameLength, "name")) {
            m_state = ITEM_STATE_NAME;
        } else if (wq_payload_name_is(name, nameLength, "organisation")) {
            m_state = ITEM_STATE_ORGANISATION;
        } else if (wq_payload_name_is(name, nameLength, "jobTitle")) {
            m_state = ITEM_STATE_JOB_TITLE;
        } else if (wq_payload_name_is(name, nameLength, "method") && contact.methodCount < CONTACT_METHODS_MAX) {
            ContactMethodEntry &method = contact.methods[contact.methodCount];
            method = ContactMethodEntry{};
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "type"))
                    method.type = parseContactMethodType(a.value, a.valueLength);
                else if (wq_payload_name_is(a.name, a.nameLength, "label"))
                    wq_payload_copy_text(method.label, sizeof(method.label), a.value, a.valueLength);
            }
            // Only the first xmpp address is kept; a later one is skipped
            // with its text and not counted.
            if (method.type == CONTACT_METHOD_XMPP) {
                if (m_firstXmppMethodSeen) {
                    // Clearing the slot and staying in CONTACT makes characters drop the
                    // duplicate's text. Its end tag, not named contact, leaves the state alone.
                    method = ContactMethodEntry{};
                    return;
                }
                m_firstXmppMethodSeen = true;
            }
            m_state = ITEM_STATE_METHOD;
        }
        return;
    case ITEM_STATE_NAME:
        if (wq_payload_name_is(name, nameLength, "first"))
            m_state = ITEM_STATE_FIRST;
        else if (wq_payload_name_is(name, nameLength, "last"))
            m_state = ITEM_STATE_LAST;
        else if (wq_payload_name_is(name, nameLength, "display"))
            m_state = ITEM_STATE_DISPLAY;
        return;
    default:
        return;
    }
}

void ContactListItemReader::characters(const char *data, uint32_t length)
{
    Contact &contact = m_entry.contact;
    switch (m_state) {
    case ITEM_STATE_FIRST:
        wq_payload_append_text(contact.first, sizeof(contact.first), data, length);
        return;
    case ITEM_STATE_LAST:
        wq_payload_append_text(contact.last, sizeof(contact.last), data, length);
        return;
    case ITEM_STATE_DISPLAY:
        wq_payload_append_text(contact.display, sizeof(contact.display), data, length);
        return;
    case ITEM_STATE_ORGANISATION:
        wq_payload_append_text(contact.organisation, sizeof(contact.organisation), data, length);
        return;
    case ITEM_STATE_JOB_TITLE:
        wq_payload_append_text(contact.jobTitle, sizeof(contact.jobTitle), data, length);
        return;
    case ITEM_STATE_METHOD: {
        // methodCount still indexes the open slot here. It is under CONTACT_METHODS_MAX because
        // METHOD is entered only then.
        ContactMethodEntry &method = contact.methods[contact.methodCount];
        wq_payload_append_text(method.value, sizeof(method.value), data, length);
        return;
    }
    default:
        return;
    }
}

void ContactListItemReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    switch (m_state) {
    case ITEM_STATE_CONTACT:
        if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, CONTACT))
            m_state = ITEM_STATE_ITEM;
        return;
    case ITEM_STATE_NAME:
        if (wq_payload_name_is(name, nameLength, "name"))
            m_state = ITEM_STATE_CONTACT;
        return;
    case ITEM_STATE_FIRST:
    case ITEM_STATE_LAST:
    case ITEM_STATE_DISPLAY:
        // One case serves all three name parts by picking the tag that belongs to the current
        // state.
        if (wq_payload_name_is(name, nameLength, m_state == ITEM_STATE_FIRST  ? "first"
                                                 : m_state == ITEM_STATE_LAST ? "last"
                                                                              : "display"))
            m_state = ITEM_STATE_NAME;
        return;
    case ITEM_STATE_ORGANISATION:
        if (wq_payload_name_is(name, nameLength, "organisation"))
            m_state = ITEM_STATE_CONTACT;
        return;
    case ITEM_STATE_JOB_TITLE:
        if (wq_payload_name_is(name, nameLength, "jobTitle"))
            m_state = ITEM_STATE_CONTACT;
        return;
    case ITEM_STATE_METHOD:
        if (wq_payload_name_is(name, nameLength, "method")) {
            // A method is counted only when its end tag arrives, so a slot whose end never comes
            // is reused by the next method.
            ++m_entry.contact.methodCount;
            m_state = ITEM_STATE_CONTACT;
        }
        return;
    default:
        return;
    }
}

void ContactListItemReader::payloadComplete()
{
    // The entry is ready only when a contact element was opened in this item. The state returns to
    // NONE so that stray callbacks before the next itemStart are ignored.
    m_complete = m_contactSeen;
    m_contactSeen = false;
    m_state = ITEM_STATE_NONE;
}

void ContactListItemReader::payloadAborted()
{
    m_contactSeen = false;
    // Aborting discards readiness, so takeContact returns false until a later item completes.
    m_complete = false;
    m_state = ITEM_STATE_NONE;
}

bool ContactListItemReader::takeContact(ContactEntry *entry)
{
    if (!m_complete)
        return false;
    // Cleared before copying so that each completed item is handed out once; a second call returns
    // false.
    m_complete = false;
    *entry = m_entry;
    return true;
}

} // namespace WqManagementClientMessages
