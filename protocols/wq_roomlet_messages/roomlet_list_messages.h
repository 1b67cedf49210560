#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqRoomletMessages {

constexpr uint32_t ROOMLET_LIST_TEXT_SIZE = 256; // bytes with the terminator

// The user's rights in a roomlet; each is named after its attribute.
struct RoomletMemberPermissions {
    bool destroy;
    bool change_name;
    bool change_uri;
    bool change_dial_in_number;
    bool change_passcode;
    bool add_remove_members;
    bool remove_self;
    bool post_messages;
    bool delete_all_messages;
};

// One entry of the user's roomlet list.
struct RoomletListEntry {
    char name[ROOMLET_LIST_TEXT_SIZE]; // empty: none
    WqGuid guid;                       // required
    char pubsub[ROOMLET_LIST_TEXT_SIZE];
    bool member;
    bool administrator;
    bool hasPermissions;
    RoomletMemberPermissions permissions;
    bool hasBranding; // a branding element with a good GUID was read
    WqGuid callBrandingId;
    bool messageBoardEnabled; // true when the entry does not say
};

// One entry of a roomlet's member list.
struct RoomletMemberListEntry {
    char name[ROOMLET_LIST_TEXT_SIZE];
    char jid[ROOMLET_LIST_TEXT_SIZE]; // required
    bool member;
    bool administrator;
};

// <roomletList xmlns=".." serverName=".."> entries </roomletList>
void writeRoomletListStart(TextWriter &writer, const char *serverName);
// <roomletListEntry [name=".."] guid=".." [member="true"] [administrator="true"]
//  message_board_enabled="true|false" pubsub=".."><permissions .../>
//  [<branding call_branding_id=".."/>]</roomletListEntry>
void writeRoomletListEntry(TextWriter &writer, const RoomletListEntry &entry);
void writeRoomletListEnd(TextWriter &writer);
// <memberList xmlns=".."> entries </memberList>
void writeRoomletMemberListStart(TextWriter &writer);
// <memberListEntry [name=".."] jid=".." [member="true"] [administrator="true"]/>
void writeRoomletMemberListEntry(TextWriter &writer, const RoomletMemberListEntry &entry);
void writeRoomletMemberListEnd(TextWriter &writer);

// Reads one permissions element into a record owned by the caller (it must
// outlive the reader). Receive thread.
class RoomletMemberPermissionsReader : public Xml::XmlParserClient {
public:
    explicit RoomletMemberPermissionsReader(RoomletMemberPermissions *target);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // True when the last permissions element was read without error.
    bool succeeded() const { return !m_error; }

private:
    RoomletMemberPermissions *m_target;
    uint32_t m_depth;
    bool m_error;
};

// Reads one roomletListEntry with everything inside it; the list receiver
// hands each entry to it. Reused for every entry. Receive thread.
class RoomletListEntryReader : public Xml::XmlParserClient {
public:
    RoomletListEntryReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when it was read without error (a guid that is
    // missing or malformed, a wrong element or a broken structure is one).
    bool getRoomletListEntry(RoomletListEntry *entry) const;

private:
    RoomletListEntry m_entry;
    RoomletMemberPermissionsReader m_permissionsReader;
    Xml::XmlParserClient *m_subReader;
    uint32_t m_depth;
    bool m_error;
    bool m_refused; // the top element was not an entry: the rest is skipped
};

// Reads one memberListEntry. Receive thread.
class RoomletMemberListEntryReader : public Xml::XmlParserClient {
public:
    RoomletMemberListEntryReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when it was read without error (jid required).
    bool getRoomletMemberListEntry(RoomletMemberListEntry *entry) const;

private:
    RoomletMemberListEntry m_entry;
    uint32_t m_depth;
    bool m_error;
};

} // namespace WqRoomletMessages
