#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqGalloonMessages {

// The pairing session the server publishes on the pairing_session node.
struct PairingSession {
    WqGuid pairing = {};
    WqGuid roomlet = {};
    std::string jid;  // the galloon's address
    std::string name; // the galloon's name
};

// One member of a pairing session's member list.
struct PairingParticipantListEntry {
    std::string jid;
    std::string name;
    uint32_t mark = 0; // the member list's own mark; the reader sets 0
};

// <pairingSession xmlns=".." pairing=".." roomlet=".." jid=".." name="..">
// <permissions></permissions><capabilities></capabilities></pairingSession>
void writePairingSession(TextWriter &writer, const PairingSession &session);
// <memberList xmlns="..">, entries, </memberList>
void writeMemberListStart(TextWriter &writer);
// <memberListEntry [name=".."] jid=".."/>
void writeMemberListEntry(TextWriter &writer, const PairingParticipantListEntry &entry);
void writeMemberListEnd(TextWriter &writer);

// Reads pairingSession items; reused for every item. Receive thread.
class PairingSessionReader : public Xml::XmlParserClient {
public:
    PairingSessionReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // An item that broke off inside the session is refused and the reader
    // reset.
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the session; true when it was read without error.
    bool getPairingSession(PairingSession *session) const;

private:
    PairingSession m_session;
    uint32_t m_depth;
    uint32_t m_parseState;
    bool m_error;
};

// Reads one memberListEntry. Receive thread.
class PairingParticipantListEntryReader : public Xml::XmlParserClient {
public:
    PairingParticipantListEntryReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the entry; true when it had a jid attribute.
    bool getPairingParticipantListEntry(PairingParticipantListEntry *entry) const;

private:
    PairingParticipantListEntry m_entry;
    bool m_error;
};

} // namespace WqGalloonMessages
