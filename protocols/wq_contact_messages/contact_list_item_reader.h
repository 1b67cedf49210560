#pragma once

#include <cstdint>

#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "protocols/xmpp/xml/parser_client.h"

namespace WqManagementClientMessages {

// Parses the items of the own account's contacts node, one contact per
// item (the item id is the contact's GUID). Items published by any other
// account are ignored: only the own bare JID may change the contact list.
// The contact-list receiver calls itemStart for each item, forwards the
// item's parser callbacks, and after payloadComplete takes the contact.
// Receive thread.
class ContactListItemReader : public Xml::XmlParserClient {
public:
    ContactListItemReader();

    // Starts an item. ownJid is the account's bare JID as the XMPP client
    // reports it; publisher and itemId come from the item. The publisher is
    // compared with ownJid whole, without regard to letter case.
    void itemStart(const char *ownJid, uint32_t ownJidLength, const char *publisher, uint32_t publisherLength,
                   const char *itemId, uint32_t itemIdLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Once per item: true when the last completed item was the own
    // account's and held a contact element; copies it.
    bool takeContact(ContactEntry *entry);

private:
    uint32_t m_state;
    ContactEntry m_entry;
    bool m_contactSeen;
    bool m_firstXmppMethodSeen;
    bool m_complete;
};

} // namespace WqManagementClientMessages
