#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t INVITATION_LANGUAGE_SIZE = 16;

// Asks for the invitation text of a configured conference.
struct ConferenceInvite {
    WqGuid configuredGuid;
    char preferredLanguage[INVITATION_LANGUAGE_SIZE];  // empty: no preference
};

// The invitation: its language, its text (at most WQ_GROWING_TEXT_MAX_BYTES
// bytes are kept) and how long it stays valid (0: not given).
struct ConferenceInviteResponse {
    char language[INVITATION_LANGUAGE_SIZE];
    std::string text;
    uint64_t lifetime;

    ConferenceInviteResponse();
    void clear();
};

// <conferenceInvite xmlns=".." configuredGuid="%G" [preferredLanguage=".." ]/>
// (each attribute followed by one space).
void writeConferenceInvite(TextWriter &writer, const ConferenceInvite &record);

// <conferenceInviteResponse xmlns=".." [language=".." ][lifetime="%L64d" ]>
// The caller writes the escaped text between start and end.
void writeConferenceInviteResponseStart(TextWriter &writer, const char *language, uint64_t lifetime);
void writeConferenceInviteResponseEnd(TextWriter &writer);

// Reads conferenceInvite (server side). Receive thread only.
class ConferenceInviteRequestReader : public Xml::XmlParserClient {
public:
    ConferenceInviteRequestReader();
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}
    // Copies the record; false when configuredGuid was missing or malformed.
    bool getConferenceInvite(ConferenceInvite *out) const;

private:
    ConferenceInvite m_record;
    bool m_error;
};

// Reads the conferenceInviteResponse answer.
class ConferenceInviteResponseHandler : public Xmpp::IqResponseHandler {
public:
    ConferenceInviteResponseHandler();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    // Copies the response; returns the status.
    uint32_t getResponse(ConferenceInviteResponse *out) const;

private:
    ConferenceInviteResponse m_response;
    uint32_t m_state;  // 0 outside the answer element, 1 inside
};

} // namespace WqManagementClientMessages
