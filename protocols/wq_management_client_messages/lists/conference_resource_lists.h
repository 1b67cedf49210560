#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t LIST_TEXT_SIZE = 256;       // bytes with the terminator
constexpr uint32_t RESOURCE_ACTIVE_MAX = 40;   // further active GUIDs are dropped

enum ConferenceListType : uint32_t {
    CONFERENCE_LIST_TYPE_NONE = 0,
    CONFERENCE_LIST_TYPE_MEETME = 1,       // "meetme"
    CONFERENCE_LIST_TYPE_GROUP_MEETME = 2, // "groupMeetme"
    CONFERENCE_LIST_TYPE_SCHEDULED = 3,    // "scheduled"
    CONFERENCE_LIST_TYPE_CONFIGURED = 4,   // "configured"
    CONFERENCE_LIST_TYPE_AD_HOC = 5,       // "adHoc"
};

// One conference the user may join.
struct ConferenceListEntry {
    char name[LIST_TEXT_SIZE];
    WqGuid configuredGuid;
    WqGuid instanceGuid; // nil when not running
    uint32_t type;       // ConferenceListType
    WqGuid roomlet;      // nil when none
    char pubsub[LIST_TEXT_SIZE];
    bool canAddRemove;
    bool canStartEnd;
    bool canDestroy;
};

// One configured SIP or RDP endpoint of the user.
struct ResourceListEntry {
    char name[LIST_TEXT_SIZE];
    WqGuid configuredGuid;
    WqGuid active[RESOURCE_ACTIVE_MAX];
    uint32_t activeCount;
    uint32_t type; // RESOURCE_TYPE
    ResourceParameters parameters;
    int64_t lastUsed;
};

// <conferenceList xmlns=".." serverName=".."> (server name escaped)
void writeConferenceListStart(TextWriter &writer, const char *serverName);
void writeConferenceListEntry(TextWriter &writer, const ConferenceListEntry &entry);
void writeConferenceListEnd(TextWriter &writer);
void writeResourceListStart(TextWriter &writer, const char *serverName);
void writeResourceListEntry(TextWriter &writer, const ResourceListEntry &entry);
void writeResourceListEnd(TextWriter &writer);

// Reads one conferenceListEntry (and its roomlet child); reused for every
// entry. Receive thread.
class ConferenceListEntryReader : public Xml::XmlParserClient {
public:
    ConferenceListEntryReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when it was read without error.
    bool getConferenceListEntry(ConferenceListEntry *entry) const;

private:
    ConferenceListEntry m_entry;
    bool m_error;
};

// Reads one resourceListEntry with its active and sip/rdp children. The
// parameter readers are not owned and must outlive this reader.
class ResourceListEntryReader : public Xml::XmlParserClient {
public:
    ResourceListEntryReader(SipConnectionParametersReader *sipReader, RdpConnectParametersReader *rdpReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    bool getResourceListEntry(ResourceListEntry *entry) const;

private:
    SipConnectionParametersReader *m_sipReader;
    RdpConnectParametersReader *m_rdpReader;
    ResourceListEntry m_entry;
    bool m_error;
    bool m_overflowReported;
};

} // namespace WqManagementClientMessages
