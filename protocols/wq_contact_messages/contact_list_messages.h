#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

// One contact of the user's contact list: its GUID (the item id) and body.
struct ContactEntry {
    WqGuid guid;
    Contact contact;
};

// <contact xmlns=".." guid=".."><name><first/><last/><display/></name>
// [<jobTitle/>][<organisation/>]<method type=".." label="..">value</method>...</contact>
// The name group is always written; every text is escaped.
void writeContactItem(TextWriter &writer, const ContactEntry &entry);
// <modifyContact xmlns=".." guid=".."><contact>..</contact></modifyContact>
void writeModifyContact(TextWriter &writer, const ContactEntry &entry);
// <removeContact xmlns=".." guid=".." />
void writeRemoveContact(TextWriter &writer, const WqGuid &guid);

// Reads modifyContact; the contact body goes to the given reader (not owned,
// must outlive this one). Receive thread.
class ModifyContactRequestReader : public Xml::XmlParserClient {
public:
    explicit ModifyContactRequestReader(AddContactRequestReader *contactReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; always true (a bad GUID reads as nil).
    bool getContactEntry(ContactEntry *entry) const;

private:
    AddContactRequestReader *m_contactReader;
    bool m_insideContact;
    ContactEntry m_entry;
};

// Reads removeContact. Receive thread.
class RemoveContactRequestReader : public Xml::XmlParserClient {
public:
    RemoveContactRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the GUID (nil when unreadable); always true.
    bool getGuid(WqGuid *guid) const;

private:
    WqGuid m_guid;
};

} // namespace WqManagementClientMessages
