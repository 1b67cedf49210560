#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/contacts/contact_records.h"

namespace ClientCore {
namespace Models {

// One way of reaching a contact: an address of one type, with the label
// the user sees and the sources that reported it. Owned by its contact;
// changed only with the events mutex held (source flags, by any thread) or
// on the GUI thread (address and label).
class ContactMethod {
public:
    ContactMethod(uint32_t sourceFlags, std::string label, uint32_t type, std::string uri)
        : m_seen(false), m_sourceFlags(sourceFlags), m_label(std::move(label)), m_type(type), m_uri(std::move(uri))
    {
        wq_guid_clear(&m_meetingGuid);
    }

    uint32_t getType() const { return m_type; }
    const std::string &getLabel() const { return m_label; }
    const std::string &getUri() const { return m_uri; }
    uint32_t getSourceFlags() const { return m_sourceFlags; }
    const WqGuid &getMeetingGuid() const { return m_meetingGuid; }
    // Types 0 to 3 can be called.
    bool isDialable() const { return m_type <= CONTACT_METHOD_TYPE_PHONE; }

    // The address into buffer, cut to fit and terminated; the bytes stored.
    uint32_t copyUri(char *buffer, uint32_t size) const;
    // The scheme prefix ("xmpp:", "sip:", "phone:", "mailto:", "meeting:",
    // none for untyped) and the address, cut and terminated.
    uint32_t formatUri(char *buffer, uint32_t size) const;
    std::string formatUri() const;

    void setUri(const std::string &uri) { m_uri = uri; }
    void setLabel(const std::string &label) { m_label = label; }
    void setMeetingGuid(const WqGuid &guid) { m_meetingGuid = guid; }
    void addSourceFlags(uint32_t flags) { m_sourceFlags |= flags; }
    void clearSourceFlags(uint32_t flags) { m_sourceFlags &= ~flags; }

    // Scratch mark of the favourites record being applied.
    bool m_seen;

private:
    uint32_t m_sourceFlags;
    std::string m_label;
    uint32_t m_type;
    std::string m_uri;
    WqGuid m_meetingGuid;
};

// Called once per method by the enumerations of a contact (GUI thread).
class ContactMethodEnumerator {
public:
    virtual ~ContactMethodEnumerator() = default;
    virtual void method(const ContactMethod &method) = 0;
};

} // namespace Models
} // namespace ClientCore
