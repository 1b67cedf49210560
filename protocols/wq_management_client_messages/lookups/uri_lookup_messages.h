#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t URI_LOOKUP_TEXT_SIZE = 100; // bytes with the terminator

enum UriLookupType : uint32_t {
    URI_LOOKUP_TYPE_ALL = 0,        // "all"
    URI_LOOKUP_TYPE_URI = 1,        // "uri"
    URI_LOOKUP_TYPE_MEETING_ID = 2, // "meetingId"
};

struct UriLookupRequest {
    char term[URI_LOOKUP_TEXT_SIZE];
    uint32_t type; // UriLookupType
};

struct UriLookupResult {
    WqGuid sessionId;
    bool failed;
    char name[URI_LOOKUP_TEXT_SIZE]; // the conference's name
    WqGuid configuredGuid;           // nil when nothing was found
};

// <uriLookup xmlns=".." term=".." type=".."/> (type omitted outside the table)
void writeUriLookup(TextWriter &writer, const UriLookupRequest &request);
// <lookingUp xmlns=".." sessionId=".."/>
void writeLookingUp(TextWriter &writer, const WqGuid &session);
// <uriLookupResult xmlns=".." sessionId=".." [failed="true" | configuredGuid=".." name=".."]/>
void writeUriLookupResult(TextWriter &writer, const UriLookupResult &result);

// Reads uriLookup requests. Receive thread.
class ConferenceUriLookupRequestReader : public Xml::XmlParserClient {
public:
    ConferenceUriLookupRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the request; true when a non-empty term was read.
    bool getUriLookupRequest(UriLookupRequest *request) const;

private:
    bool m_error;
    UriLookupRequest m_request;
};

// Reads the immediate answer lookingUp. Derive and implement responseComplete.
class ConferenceUriLookupResponseHandler : public Xmpp::IqResponseHandler {
public:
    ConferenceUriLookupResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the session (nil when none could be read); returns the status.
    uint32_t getSessionId(WqGuid *session) const;

private:
    WqGuid m_sessionId;
};

// Reads the uriLookupResult request from the server. A result counts as a
// failure for the caller when failed is set or configuredGuid is nil.
class ConferenceUriLookupResultRequestReader : public Xml::XmlParserClient {
public:
    ConferenceUriLookupResultRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the result; true when it carried a session id and nothing failed to read.
    bool getUriLookupResult(UriLookupResult *result) const;

private:
    bool m_error;
    UriLookupResult m_result;
};

} // namespace WqManagementClientMessages
