#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// The clientHello request: the client greets the management server it chose.
struct ClientHello {
    uint32_t protocol;       // protocol version the client speaks
    uint32_t nextKeepalive;  // seconds until the client's next keepalive
};

constexpr uint32_t HELLO_PUBSUB_TEXT_SIZE = 256;
constexpr uint32_t HELLO_NAME_TEXT_SIZE = 100;
constexpr uint32_t HELLO_LAST_JID_SIZE = 322;

// The clientHelloResponse answer. Texts are terminated and cut on reading.
struct ClientHelloResponse {
    uint32_t protocol;
    uint32_t minProtocol;
    bool guest;
    char pubsubServer[HELLO_PUBSUB_TEXT_SIZE];
    char pubsubNode[HELLO_PUBSUB_TEXT_SIZE];
    char firstName[HELLO_NAME_TEXT_SIZE];
    char lastName[HELLO_NAME_TEXT_SIZE];
    char displayName[HELLO_NAME_TEXT_SIZE];
    uint32_t lastHelloTime;         // as the server sends it
    uint32_t lastHelloFailedCount;  // as the server sends it
    char lastHelloJid[HELLO_LAST_JID_SIZE];
    bool expectProfile;
};

// <clientHello xmlns=".." protocol=".." nextKeepalive=".."/>
void writeClientHello(TextWriter &writer, const ClientHello &hello);

// <clientHelloResponse xmlns=".." protocol minProtocol guest expectProfile>
//   [<pubsub server node/>] <name>[<display/>][<first/>][<last/>]</name>
//   [<lastHello time failedCount jid/>]
// </clientHelloResponse>
void writeClientHelloResponse(TextWriter &writer, const ClientHelloResponse &response);

// The server's side: reads one clientHello IQ request. Receive thread.
class HelloRequestReader : public Xml::XmlParserClient {
public:
    HelloRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the request; true when it was read without error.
    bool getClientHello(ClientHello *hello) const;

private:
    uint32_t m_state;
    bool m_error;
    ClientHello m_hello;
};

// Reads the clientHelloResponse answer. The requester derives from it and
// implements responseComplete, where it calls getClientHelloResponse.
class HelloResponseHandler : public Xmpp::IqResponseHandler {
public:
    HelloResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;

    // Copies the answer (all zero when none was read); returns the status.
    uint32_t getClientHelloResponse(ClientHelloResponse *response) const;

private:
    uint32_t m_state;
    ClientHelloResponse m_response;
};

} // namespace WqManagementClientMessages
