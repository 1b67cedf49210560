#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// Field sizes of a TURN server entry, in bytes with the terminator.
constexpr uint32_t TURN_SERVER_ADDRESS_SIZE = 100;
constexpr uint32_t TURN_SERVER_CREDENTIAL_SIZE = 256;
// Most servers one answer carries; further turnServer children are dropped.
constexpr uint32_t TURN_SERVER_MAX_COUNT = 16;

// One TURN server the client may use, with its credentials. The credentials
// are secrets: nothing in this module logs them.
struct TurnServer {
    WqGuid guid;                                  // nil when not given
    char ip[TURN_SERVER_ADDRESS_SIZE];            // IP address as text
    char serverAddress[TURN_SERVER_ADDRESS_SIZE]; // host name; empty when not given
    uint16_t port;                                // UDP port
    uint16_t tcpPort;                             // 0 = none
    char username[TURN_SERVER_CREDENTIAL_SIZE];
    char password[TURN_SERVER_CREDENTIAL_SIZE];
};

struct TurnServerResponse {
    TurnServer servers[TURN_SERVER_MAX_COUNT];
    uint32_t serverCount; // 0..TURN_SERVER_MAX_COUNT
};

// <turnServerRequest xmlns=".." />
void writeTurnServerRequest(TextWriter &writer);

// The start tag of turnServerResponse; with servers, the first one's
// attributes are repeated on it (older clients read only the root).
void writeTurnServerResponseStart(TextWriter &writer, const TurnServerResponse &response);
// <turnServer ip=".." server_address=".." port=".." username=".." password=".." guid=".." [tcpPort=".."]/>
void writeTurnServer(TextWriter &writer, const TurnServer &server);
void writeTurnServerResponseEnd(TextWriter &writer);

// Reads turnServerRequest (it carries nothing). Receive thread.
class TurnServerRequestReader : public Xml::XmlParserClient {
public:
    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // The request has no fields; always true.
    bool getTurnServerRequest() const;
};

// Reads the answer: the root's own attributes as one server and any number
// of turnServer children (which take precedence). Status 2 marks an
// incomplete server, an unreadable guid or tcpPort, or an unbalanced end.
// Derive and implement responseComplete. Receive thread; noResponse may run
// on the timer thread.
class TurnServerResponseHandler : public Xmpp::IqResponseHandler {
public:
    TurnServerResponseHandler();

    void reset(uint32_t cookie) override;
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

    // Copies the table; returns the handler status (0 success).
    uint32_t getTurnServerResponse(TurnServerResponse *response) const;

private:
    bool readServer(TurnServer *server, const Xml::XmlAttribute *attributes, uint32_t attributeCount);
    void setParseError();

    uint32_t m_depth;
    bool m_rootSeen;
    bool m_rootHasServer;
    bool m_overflowReported;
    TurnServerResponse m_response;
};

} // namespace WqManagementClientMessages
