/*
 * Builds and reads the pre-hello exchange. writeClientPreHello emits the empty request, and
 * PreHelloRequestReader checks on the server that exactly one such element arrived.
 * writeClientPreHelloResponse emits the server's choice or score together with its host and TURN
 * server entries, and PreHelloResponseHandler parses that answer back into a
 * ClientPreHelloResponse. The clear functions give every absent attribute its value: the reader
 * clears each entry before filling it, and the writer leaves out most fields still at their
 * cleared value. The handler tracks element depth so that only direct children of the answer
 * become entries, and its payloadComplete turns an unbalanced payload into an error status before
 * the requester calls getClientPreHelloResponse.
 */
#include "protocols/wq_management_client_messages/client_pre_hello_messages.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/types.h"

namespace WqManagementClientMessages {

namespace {
const char PRE_HELLO[] = "clientPreHello";
const char PRE_HELLO_RESPONSE[] = "clientPreHelloResponse";
// Depth 1 is the payload's top element and depth 2 its direct children; deeper elements are never
// read.
constexpr uint32_t DEPTH_RESPONSE = 1;
constexpr uint32_t DEPTH_CHILD = 2;
} // namespace

void clearPreHelloTurnServer(PreHelloTurnServer *server)
{
    // Zeroing gives a nil id, an empty address, port 0 and hasRoundTripTime false. The round-trip
    // time is then set to the default, so a cleared entry holds 10000 ms even though its flag says
    // none was given.
    std::memset(server, 0, sizeof(*server));
    server->roundTripTimeMs = PRE_HELLO_DEFAULT_ROUND_TRIP_MS;
}

void clearPreHelloHost(PreHelloHost *host)
{
    std::memset(host, 0, sizeof(*host));
    // The address is invalidated explicitly rather than left as zeroed bytes, so ipAddressIsValid
    // reports it as absent to the writer.
    ipAddressInvalidate(&host->address);
}

void clearClientPreHelloResponse(ClientPreHelloResponse *response)
{
    // Every slot of both arrays is cleared, not only the counted ones, so unused TURN slots also
    // hold the default round-trip time and unused hosts an invalid address.
    std::memset(response, 0, sizeof(*response));
    for (PreHelloTurnServer &server : response->turnServers)
        clearPreHelloTurnServer(&server);
    for (PreHelloHost &host : response->hosts)
        clearPreHelloHost(&host);
}

void writeClientPreHello(TextWriter &writer)
{
    writer.printf("<clientPreHello xmlns=\"%s\"/>", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
}

void writeClientPreHelloResponse(TextWriter &writer, const ClientPreHelloResponse &response)
{
    writer.printf("<clientPreHelloResponse xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    // alwaysChoose takes precedence over neverChoose, and a score is written only when neither is
    // set, so the element carries exactly one of choice or score.
    if (response.alwaysChoose)
        writer.writeString(" choice=\"always\"");
    else if (response.neverChoose)
        writer.writeString(" choice=\"never\"");
    else
        writer.printf(" score=\"%u\"", response.score);
    writer.writeChar('>');
    // Counts are clamped to the array sizes so an oversized count cannot read past the arrays. For
    // example, a hostCount of 7 writes only the 4 stored hosts.
    uint32_t hostCount = response.hostCount < PRE_HELLO_MAX_HOSTS ? response.hostCount : PRE_HELLO_MAX_HOSTS;
    for (uint32_t i = 0; i < hostCount; ++i) {
        const PreHelloHost &host = response.hosts[i];
        writer.writeString("<host");
        // An invalid address is left out, but the port is always written, as 0 when none was set.
        if (ipAddressIsValid(&host.address))
            writer.printf(" address=\"%I\"", &host.address);
        writer.printf(" port=\"%u\" />", static_cast<uint32_t>(host.port));
    }
    uint32_t turnCount =
        response.turnServerCount < PRE_HELLO_MAX_TURN_SERVERS ? response.turnServerCount : PRE_HELLO_MAX_TURN_SERVERS;
    for (uint32_t i = 0; i < turnCount; ++i) {
        const PreHelloTurnServer &server = response.turnServers[i];
        writer.writeString("<turnServer");
        // Each optional TURN field is written only when it differs from its cleared value: a nil
        // id, port 0, or the round-trip flag unset.
        if (!wq_guid_null(&server.id))
            writer.printf(" id=\"%G\"", &server.id);
        wq_payload_write_text_attribute(writer, "address", server.address);
        if (server.port != 0)
            writer.printf(" port=\"%u\"", static_cast<uint32_t>(server.port));
        if (server.hasRoundTripTime)
            writer.printf(" roundTripTimeMs=\"%u\"", server.roundTripTimeMs);
        writer.writeString(" />");
    }
    writer.writeString("</clientPreHelloResponse>");
}

PreHelloRequestReader::PreHelloRequestReader() : m_error(false), m_seen(false) {}

bool PreHelloRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, PRE_HELLO);
}

void PreHelloRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *, uint32_t)
{
    // Only the first matching element is accepted. A second clientPreHello or any child element in
    // the same payload sets the error, so the request must be a single element with no children.
    if (!m_seen && matches(uri, uriLength, name, nameLength)) {
        m_seen = true;
        // Clearing the error here lets a new payload's request start clean even after an earlier
        // payload failed.
        m_error = false;
        return;
    }
    m_error = true;
    wq_payload_report_unexpected_element("client PreHello request");
}

void PreHelloRequestReader::payloadComplete()
{
    // m_seen is reset so the next payload may carry its own clientPreHello. m_error is kept for
    // getClientPreHello until the next accepted element clears it.
    m_seen = false;
}

void PreHelloRequestReader::payloadAborted()
{
    m_seen = false;
    // An aborted payload counts as a failed request.
    m_error = true;
}

bool PreHelloRequestReader::getClientPreHello() const
{
    return !m_error;
}

PreHelloResponseHandler::PreHelloResponseHandler() : m_depth(0), m_inResponse(false)
{
    // Starting from the cleared form means a handler that never sees an answer still returns the
    // absent-attribute values.
    clearClientPreHelloResponse(&m_response);
}

void PreHelloResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    ++m_depth;
    // A depth-1 element that is not the answer sets m_inResponse to false, so its children are
    // skipped.
    if (m_depth == DEPTH_RESPONSE) {
        m_inResponse = wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                             PRE_HELLO_RESPONSE);
        // readResponse clears the whole answer first, so a second depth-1 answer in the same
        // payload replaces the first rather than adding to it.
        if (m_inResponse)
            readResponse(attributes, attributeCount);
    } else if (m_depth == DEPTH_CHILD && m_inResponse) {
        // Only children of the answer itself, not of another element.
        if (wq_payload_name_is(name, nameLength, "host"))
            readHost(attributes, attributeCount);
        else if (wq_payload_name_is(name, nameLength, "turnServer"))
            readTurnServer(attributes, attributeCount);
    }
}

void PreHelloResponseHandler::readResponse(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    clearClientPreHelloResponse(&m_response);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // Choice values are compared with the case-insensitive helper. Any other value leaves both
        // flags false, which the writer then renders as a score.
        if (wq_payload_name_is(a.name, a.nameLength, "choice")) {
            if (wq_string_compare_nocase_n(a.value, a.valueLength, "always", 6) == 0)
                m_response.alwaysChoose = true;
            else if (wq_string_compare_nocase_n(a.value, a.valueLength, "never", 5) == 0)
                m_response.neverChoose = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "score")) {
            // An unreadable score falls back to 0, the same value as an absent one, and is
            // reported.
            if (!parseUint32(&m_response.score, a.value, a.valueLength)) {
                m_response.score = 0;
                wq_payload_report_parse_failure(a, "score");
            }
        } else {
            // Unknown attributes are reported and otherwise ignored, so parsing continues.
            wq_payload_report_unknown_attribute(a, "client PreHello response");
        }
    }
}

void PreHelloResponseHandler::readHost(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Beyond the fourth host, further host elements are dropped without a report.
    if (m_response.hostCount >= PRE_HELLO_MAX_HOSTS)
        return;
    // The count is raised before the attributes are read, so a host element with no usable
    // attributes still takes a slot holding its cleared values.
    PreHelloHost &host = m_response.hosts[m_response.hostCount++];
    clearPreHelloHost(&host);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "address")) {
            if (!ipAddressParse(&host.address, a.value, a.valueLength)) {
                // A failed parse may leave the address partly set, so it is put back to invalid.
                ipAddressInvalidate(&host.address);
                wq_payload_report_parse_failure(a, "preHello response host address");
            }
        } else if (wq_payload_name_is(a.name, a.nameLength, "port")) {
            // An unreadable port becomes 0, the value for an absent port.
            if (!parseUint16(&host.port, a.value, a.valueLength)) {
                host.port = 0;
                wq_payload_report_parse_failure(a, "preHello response host port number");
            }
        } else {
            wq_payload_report_unknown_attribute(a, "client PreHello response host");
        }
    }
}

void PreHelloResponseHandler::readTurnServer(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The same limit applies as for hosts: at most 10 TURN servers are kept, and later ones are
    // dropped silently.
    if (m_response.turnServerCount >= PRE_HELLO_MAX_TURN_SERVERS)
        return;
    PreHelloTurnServer &server = m_response.turnServers[m_response.turnServerCount++];
    clearPreHelloTurnServer(&server);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "id")) {
            if (!wq_payload_read_guid(&server.id, a.value, a.valueLength))
                wq_payload_report_parse_failure(a, "preHello response TURN server GUID");
        } else if (wq_payload_name_is(a.name, a.nameLength, "address")) {
            // The address text is copied into the 201-byte field through wq_payload_copy_text,
            // which is given the buffer size.
            wq_payload_copy_text(server.address, sizeof(server.address), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "port")) {
            if (!parseUint16(&server.port, a.value, a.valueLength)) {
                server.port = 0;
                wq_payload_report_parse_failure(a, "preHello response TURN server port number");
            }
        } else if (wq_payload_name_is(a.name, a.nameLength, "roundTripTimeMs")) {
            // Parsing into a temporary keeps a bad value from overwriting the default.
            // roundTripTimeMs="abc" leaves 10000 with hasRoundTripTime false, while "250" stores
            // 250 and sets the flag.
            uint32_t value = 0;
            if (parseUint32(&value, a.value, a.valueLength)) {
                server.roundTripTimeMs = value;
                server.hasRoundTripTime = true;
            } else {
                wq_payload_report_parse_failure(a, "preHello response TURN server round trip time");
            }
        } else {
            wq_payload_report_unknown_attribute(a, "client PreHello response TURN server");
        }
    }
}

void PreHelloResponseHandler::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // The guard stops an unmatched end tag from wrapping the unsigned depth below zero.
    if (m_depth > 0)
        --m_depth;
}

// The parser also completes a payload that broke off mid-element; that one
// is refused instead of trusting a half-read answer.
void PreHelloResponseHandler::payloadComplete()
{
    // A nonzero depth means an element was still open when the payload ended. The status is
    // replaced with a cancel-type stream-aborted error before the base class runs, so the
    // requester sees the failure.
    if (m_depth != 0) {
        m_depth = 0;
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL;
        m_errorText = "Malformed client PreHello response";
    }
    Xmpp::IqResponseHandler::payloadComplete();
}

void PreHelloResponseHandler::payloadAborted()
{
    // Depth is reset so a later payload is read starting from depth zero.
    m_depth = 0;
    Xmpp::IqResponseHandler::payloadAborted();
}

uint32_t PreHelloResponseHandler::getClientPreHelloResponse(ClientPreHelloResponse *response) const
{
    *response = m_response;
    return m_status;
}

} // namespace WqManagementClientMessages
