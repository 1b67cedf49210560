#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t PRE_HELLO_MAX_TURN_SERVERS = 10;
constexpr uint32_t PRE_HELLO_MAX_HOSTS = 4;
constexpr uint32_t PRE_HELLO_TURN_ADDRESS_SIZE = 201;
// Round-trip time assumed when a TURN server entry does not give one.
constexpr uint32_t PRE_HELLO_DEFAULT_ROUND_TRIP_MS = 10000;

// One turnServer child of a pre-hello answer.
struct PreHelloTurnServer {
    WqGuid id;                                  // nil when not given
    char address[PRE_HELLO_TURN_ADDRESS_SIZE];  // as text
    uint16_t port;                              // 0 when not given
    bool hasRoundTripTime;                      // roundTripTimeMs was present and readable
    uint32_t roundTripTimeMs;                   // PRE_HELLO_DEFAULT_ROUND_TRIP_MS when not given
};

// One host child: where the answering server can be reached.
struct PreHelloHost {
    IpAddress address;  // invalid type when not given
    uint16_t port;      // 0 when not given
};

// The clientPreHelloResponse answer, entries in document order.
struct ClientPreHelloResponse {
    bool alwaysChoose;  // choice "always"
    bool neverChoose;   // choice "never"
    PreHelloTurnServer turnServers[PRE_HELLO_MAX_TURN_SERVERS];
    uint32_t turnServerCount;
    PreHelloHost hosts[PRE_HELLO_MAX_HOSTS];
    uint32_t hostCount;
    uint32_t score;  // 0 when not given or unreadable
};

// Clearing forms: the values of absent attributes.
void clearPreHelloTurnServer(PreHelloTurnServer *server);
void clearPreHelloHost(PreHelloHost *host);
void clearClientPreHelloResponse(ClientPreHelloResponse *response);

// <clientPreHello xmlns=".."/>
void writeClientPreHello(TextWriter &writer);

// <clientPreHelloResponse xmlns=".." (choice="always"|choice="never"|score="..")>
//   <host address port />... <turnServer id address port [roundTripTimeMs] />...
// </clientPreHelloResponse>
void writeClientPreHelloResponse(TextWriter &writer, const ClientPreHelloResponse &response);

// The server's side: accepts exactly one clientPreHello without children.
class PreHelloRequestReader : public Xml::XmlParserClient {
public:
    PreHelloRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // True when the request was read without error.
    bool getClientPreHello() const;

private:
    bool m_error;
    bool m_seen;
};

// Reads the clientPreHelloResponse answer; the first 4 hosts and 10 TURN
// servers are kept, the rest ignored.
class PreHelloResponseHandler : public Xmpp::IqResponseHandler {
public:
    PreHelloResponseHandler();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the answer; returns the status.
    uint32_t getClientPreHelloResponse(ClientPreHelloResponse *response) const;

private:
    void readResponse(const Xml::XmlAttribute *attributes, uint32_t attributeCount);
    void readHost(const Xml::XmlAttribute *attributes, uint32_t attributeCount);
    void readTurnServer(const Xml::XmlAttribute *attributes, uint32_t attributeCount);

    uint32_t m_depth;
    bool m_inResponse;  // the open depth-1 element is the answer
    ClientPreHelloResponse m_response;
};

} // namespace WqManagementClientMessages
