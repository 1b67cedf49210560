#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/wq_management_client_messages/conference/date_time.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t RECENT_TEXT_SIZE = 256;          // bytes with the terminator
constexpr uint32_t RECENT_CONFERENCE_URI_SIZE = 200;
constexpr uint32_t RECENT_PARTICIPANTS_MAX = 10;    // further participants are dropped

enum RecentDirection : uint32_t {
    RECENT_DIRECTION_INCOMING = 0, // "incoming"
    RECENT_DIRECTION_OUTGOING = 1, // "outgoing"
    RECENT_DIRECTION_SELF = 2,     // "self"
};

struct RecentInvitationParticipant {
    char uri[RECENT_TEXT_SIZE];
    uint32_t uriType; // ContactMethodType
    char name[RECENT_TEXT_SIZE];
    bool everConnected;
};

// One recent invitation or call.
struct RecentInvitationListEntry {
    char inviterUri[RECENT_TEXT_SIZE];
    uint32_t inviterUriType; // ContactMethodType
    char inviterName[RECENT_TEXT_SIZE];
    char name[RECENT_TEXT_SIZE];
    bool accepted;
    uint32_t direction; // RecentDirection
    DateTime inviteTime;
    DateTime acceptTime;
    DateTime leaveTime;
    WqGuid instanceGuid;
    WqGuid configuredGuid;
    char conferenceUri[RECENT_CONFERENCE_URI_SIZE];
    RecentInvitationParticipant participants[RECENT_PARTICIPANTS_MAX];
    uint32_t participantCount;
    uint32_t numParticipants; // as the server counts them
};

// <recent xmlns=".." ...>[<inviter/>]<participant/>...</recent>; texts escaped.
void writeRecent(TextWriter &writer, const RecentInvitationListEntry &entry);

// Reads recent items; reused for every item. An item whose top element is
// not recent in the family namespace, or that breaks off inside it, is
// refused (getter false) and the reader reset. Receive thread.
class RecentInvitationListEntryReader : public Xml::XmlParserClient {
public:
    RecentInvitationListEntryReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when it was read without error.
    bool getRecentInvitationListEntry(RecentInvitationListEntry *entry) const;

private:
    RecentInvitationListEntry m_entry;
    uint32_t m_state;
    uint32_t m_depth;
    bool m_error;
    bool m_overflowReported;
};

} // namespace WqManagementClientMessages
