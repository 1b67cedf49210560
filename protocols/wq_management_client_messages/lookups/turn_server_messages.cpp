/*
 * Writes and reads the TURN server exchange: an empty turnServerRequest and a turnServerResponse
 * that lists relay servers with their address, port and credentials. The first server can travel
 * as attributes of the response root and further servers as turnServer children.
 * TurnServerResponseHandler tracks element depth and fills TurnServerResponse as elements start.
 * It settles the count when the root closes and records failures in the IqResponseHandler status,
 * which getTurnServerResponse returns. reset must run before each new response.
 */
#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"

#include <cstring>

#include "common/text_utils/wq_number_parse.h"
#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/types.h"

namespace WqManagementClientMessages {

namespace {
const char TURN_SERVER_REQUEST[] = "turnServerRequest";
const char TURN_SERVER_RESPONSE[] = "turnServerResponse";
const char TURN_SERVER[] = "turnServer";

// Only escaped values go out: addresses from the server could otherwise
// carry markup into the payload.
void writeServerAttributes(TextWriter &writer, const TurnServer &server)
{
    writer.writeString(" ip=\"");
    writer.writeXmlEscapedString(server.ip);
    writer.writeString("\" server_address=\"");
    writer.writeXmlEscapedString(server.serverAddress);
    // port and tcpPort are widened to uint32_t to match %u.
    writer.printf("\" port=\"%u\" username=\"", static_cast<uint32_t>(server.port));
    writer.writeXmlEscapedString(server.username);
    writer.writeString("\" password=\"");
    writer.writeXmlEscapedString(server.password);
    writer.printf("\" guid=\"%G\"", &server.guid);
    // A tcpPort of 0 means none, so it is left out and the reader then keeps 0.
    if (server.tcpPort != 0)
        writer.printf(" tcpPort=\"%u\"", static_cast<uint32_t>(server.tcpPort));
}
} // namespace

void writeTurnServerRequest(TextWriter &writer)
{
    writer.printf("<turnServerRequest xmlns=\"%s\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
}

void writeTurnServerResponseStart(TextWriter &writer, const TurnServerResponse &response)
{
    writer.printf("<turnServerResponse xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    // With no servers the root carries no server attributes; otherwise servers[0] goes on the
    // root, and the caller decides what to write as children.
    if (response.serverCount != 0)
        writeServerAttributes(writer, response.servers[0]);
    writer.writeChar('>');
}

void writeTurnServer(TextWriter &writer, const TurnServer &server)
{
    writer.writeString("<turnServer");
    writeServerAttributes(writer, server);
    writer.writeString("/>");
}

void writeTurnServerResponseEnd(TextWriter &writer)
{
    writer.writeString("</turnServerResponse>");
}

bool TurnServerRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 TURN_SERVER_REQUEST);
}

// The request has no content to check, so every element is accepted and getTurnServerRequest
// always succeeds.
void TurnServerRequestReader::elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *,
                                           uint32_t)
{
}

void TurnServerRequestReader::payloadComplete() {}

void TurnServerRequestReader::payloadAborted() {}

bool TurnServerRequestReader::getTurnServerRequest() const
{
    return true;
}

TurnServerResponseHandler::TurnServerResponseHandler()
    : m_depth(0), m_rootSeen(false), m_rootHasServer(false), m_overflowReported(false), m_response{}
{
}

// Base reset first, then every field here, so a reused handler starts at depth 0 with an empty
// response.
void TurnServerResponseHandler::reset(uint32_t cookie)
{
    Xmpp::IqResponseHandler::reset(cookie);
    m_depth = 0;
    m_rootSeen = false;
    m_rootHasServer = false;
    m_overflowReported = false;
    m_response = TurnServerResponse{};
}

void TurnServerResponseHandler::setParseError()
{
    // Repeated calls set the same values, so several bad attributes still give one error.
    m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    m_errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL;
    m_errorText = "Invalid TURN server response";
}

// True for a complete server; false without a status change for an element
// that carries no server at all.
bool TurnServerResponseHandler::readServer(TurnServer *server, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    // ip, username and password are not cleared here; the result is only true when all three were
    // given and so overwritten.
    wq_guid_clear(&server->guid);
    server->serverAddress[0] = 0;
    server->tcpPort = 0;
    bool hasIp = false;
    bool hasPort = false;
    bool hasUsername = false;
    bool hasPassword = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "ip")) {
            wq_payload_copy_text(server->ip, sizeof(server->ip), a.value, a.valueLength);
            hasIp = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "server_address")) {
            wq_payload_copy_text(server->serverAddress, sizeof(server->serverAddress), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "port")) {
            // A port that fails to parse counts as missing.
            hasPort = parseUint16(&server->port, a.value, a.valueLength, 10);
        } else if (wq_payload_name_is(a.name, a.nameLength, "username")) {
            wq_payload_copy_text(server->username, sizeof(server->username), a.value, a.valueLength);
            hasUsername = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "password")) {
            wq_payload_copy_text(server->password, sizeof(server->password), a.value, a.valueLength);
            hasPassword = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
            if (!wq_payload_read_guid(&server->guid, a.value, a.valueLength))
                setParseError();
        } else if (wq_payload_name_is(a.name, a.nameLength, "tcpPort")) {
            if (!parseUint16(&server->tcpPort, a.value, a.valueLength, 10)) {
                server->tcpPort = 0;
                setParseError();
            }
        }
    }
    // Example: ip and port alone give a parse error and false; no server attributes at all give
    // false and leave the status alone.
    if (hasIp && hasPort && hasUsername && hasPassword)
        return true;
    if (hasIp || hasPort || hasUsername || hasPassword)
        setParseError();
    return false;
}

void TurnServerResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    if (m_depth == 0 &&
        wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, TURN_SERVER_RESPONSE)) {
        m_response.serverCount = 0;
        m_rootSeen = true;
        // The root's server goes into servers[0] without being counted; a first turnServer child
        // is also written to servers[0] and replaces it.
        m_rootHasServer = readServer(&m_response.servers[0], attributes, attributeCount);
    } else if (m_depth == 1 && m_rootSeen && wq_payload_name_is(name, nameLength, TURN_SERVER)) {
        if (m_response.serverCount < TURN_SERVER_MAX_COUNT) {
            // A child without a complete server sets the error, and its slot is still counted.
            if (!readServer(&m_response.servers[m_response.serverCount], attributes, attributeCount))
                setParseError();
            ++m_response.serverCount;
        } else if (!m_overflowReported) {
            m_overflowReported = true;
            // Reported once per response; extra children still raise m_depth, so the nesting stays
            // balanced.
            wq_printf("turn server response: more than %u servers, the rest dropped\n", TURN_SERVER_MAX_COUNT);
        }
    }
    ++m_depth;
}

void TurnServerResponseHandler::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // An end tag with no open element means the nesting is broken.
    if (m_depth == 0) {
        setParseError();
        return;
    }
    --m_depth;
    if (m_depth == 0) {
        // Example: a root with server attributes and no turnServer children ends with serverCount
        // 1.
        if (m_rootSeen && m_rootHasServer && m_response.serverCount == 0)
            m_response.serverCount = 1;
        m_rootSeen = false;
    }
}

uint32_t TurnServerResponseHandler::getTurnServerResponse(TurnServerResponse *response) const
{
    *response = m_response;
    // The response is copied whatever the status; m_status comes from the base handler.
    return m_status;
}

} // namespace WqManagementClientMessages
