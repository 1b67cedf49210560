#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// How a contact is reached; the words are "unknown", "xmpp", "sip", "phone"
// and "email".
enum ContactMethodType : uint32_t {
    CONTACT_METHOD_UNKNOWN = 0,
    CONTACT_METHOD_XMPP = 1,
    CONTACT_METHOD_SIP = 2,
    CONTACT_METHOD_PHONE = 3,
    CONTACT_METHOD_EMAIL = 4,
};

constexpr uint32_t CONTACT_METHOD_LABEL_SIZE = 32;
constexpr uint32_t CONTACT_METHOD_VALUE_SIZE = 128;
constexpr uint32_t CONTACT_TEXT_SIZE = 128;
constexpr uint32_t CONTACT_DISPLAY_SIZE = 256;
constexpr uint32_t CONTACT_METHODS_MAX = 8;

struct ContactMethodEntry {
    uint32_t type;  // ContactMethodType
    char label[CONTACT_METHOD_LABEL_SIZE];
    char value[CONTACT_METHOD_VALUE_SIZE];  // JID, SIP URI, telephone number or e-mail address
};

struct Contact {
    char first[CONTACT_TEXT_SIZE];
    char last[CONTACT_TEXT_SIZE];
    char display[CONTACT_DISPLAY_SIZE];
    char jobTitle[CONTACT_TEXT_SIZE];
    char organisation[CONTACT_TEXT_SIZE];
    ContactMethodEntry methods[CONTACT_METHODS_MAX];
    uint32_t methodCount;  // 0..8
};

// Type of a word, compared without regard to case; unknown words give 0.
uint32_t parseContactMethodType(const char *text, uint32_t length);

// The word of 0..4; null for any other value.
const char *contactMethodTypeName(uint32_t type);

// Writes the contact: as <addContact xmlns=".."> when asListEntry is false,
// as <contact> when true. Inside: name (first, last, display), organisation,
// jobTitle, then one method element per entry; every text escaped. Entries
// beyond CONTACT_METHODS_MAX are not written.
void writeContact(TextWriter &writer, const Contact &contact, bool asListEntry);

// <addingContact xmlns=".." guid="%G" />
void writeAddingContact(TextWriter &writer, const WqGuid &guid);

// Reads addContact (family namespace) or contact (any namespace). Never
// fails: unknown elements are skipped, texts cut to their fields. Receive
// thread only.
class AddContactRequestReader : public Xml::XmlParserClient {
public:
    AddContactRequestReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // A payload that ends before its closing tags leaves the reader idle.
    void payloadComplete() override;
    void payloadAborted() override;
    // Copies the record; always true.
    bool getContact(Contact *out) const;

private:
    enum State : uint32_t {
        STATE_IDLE,
        STATE_IN_CONTACT,
        STATE_IN_NAME,
        STATE_IN_FIRST,
        STATE_IN_LAST,
        STATE_IN_DISPLAY,
        STATE_IN_ORGANISATION,
        STATE_IN_JOB_TITLE,
        STATE_IN_METHOD,
    };
    Contact m_record;
    uint32_t m_state;
};

// Reads the addingContact answer.
class AddContactResponseHandler : public Xmpp::IqResponseHandler {
public:
    AddContactResponseHandler();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    // Copies the new contact's GUID (nil when not read); returns the status.
    uint32_t getGuid(WqGuid *out) const;

private:
    WqGuid m_guid;
};

} // namespace WqManagementClientMessages
