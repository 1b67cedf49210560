/*
 * Writes the management client hello exchange and reads it back with two callback-driven state
 * machines. HelloRequestReader follows clientHello: elementStart fills a ClientHello from its
 * attributes, while elementEnd and payloadComplete return it to the outside state, and
 * getClientHello reports whether anything went wrong. HelloResponseHandler walks
 * clientHelloResponse and its pubsub, name and lastHello children. There, elementStart enters
 * states, characters fills the name texts and elementEnd climbs back out. Each reader keeps its
 * parsed record until the next matching start element replaces it.
 */
#include "protocols/wq_management_client_messages/client_hello_messages.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char HELLO[] = "clientHello";
const char HELLO_RESPONSE[] = "clientHelloResponse";

// REQUEST_OUTSIDE waits for a clientHello start; REQUEST_IN_HELLO ignores everything until that
// element's end tag.
enum HelloRequestState : uint32_t { REQUEST_OUTSIDE = 0, REQUEST_IN_HELLO = 1 };

// The states nest like the elements: response, then name, then one of the three text children.
// Text is kept only in the three text states.
enum HelloResponseState : uint32_t {
    RESPONSE_OUTSIDE = 0,
    RESPONSE_IN_RESPONSE = 1,
    RESPONSE_IN_NAME = 2,
    RESPONSE_IN_DISPLAY = 3,
    RESPONSE_IN_FIRST = 4,
    RESPONSE_IN_LAST = 5,
};

} // namespace

void writeClientHello(TextWriter &writer, const ClientHello &hello)
{
    writer.printf("<clientHello xmlns=\"%s\" protocol=\"%u\" nextKeepalive=\"%u\"/>",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), hello.protocol, hello.nextKeepalive);
}

void writeClientHelloResponse(TextWriter &writer, const ClientHelloResponse &response)
{
    writer.printf("<clientHelloResponse xmlns=\"%s\" protocol=\"%u\" minProtocol=\"%u\" guest=\"%s\" "
                  "expectProfile=\"%s\">",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), response.protocol, response.minProtocol,
                  wq_payload_bool_word(response.guest), wq_payload_bool_word(response.expectProfile));
    // The pubsub child is written only when both server and node are non-empty; with either empty,
    // the element is left out.
    if (response.pubsubServer[0] != 0 && response.pubsubNode[0] != 0) {
        // The counts are the exact byte lengths of the literals: 16 for <pubsub server=" and 8 for
        // " node=".
        writer.write("<pubsub server=\"", 16);
        writer.writeXmlEscapedString(response.pubsubServer);
        writer.write("\" node=\"", 8);
        writer.writeXmlEscapedString(response.pubsubNode);
        writer.write("\"/>", 3);
    }
    // The name element is always written, wrapping the three text children.
    writer.writeString("<name>");
    wq_payload_write_text_child(writer, "display", response.displayName);
    wq_payload_write_text_child(writer, "first", response.firstName);
    wq_payload_write_text_child(writer, "last", response.lastName);
    writer.writeString("</name>");
    // lastHello appears only when time or failedCount is non-zero; a jid alone does not cause it
    // to be written.
    if (response.lastHelloTime != 0 || response.lastHelloFailedCount != 0) {
        writer.printf("<lastHello time=\"%u\" failedCount=\"%u\" jid=\"", response.lastHelloTime,
                      response.lastHelloFailedCount);
        writer.writeXmlEscapedString(response.lastHelloJid);
        writer.write("\"/>", 3);
    }
    writer.writeString("</clientHelloResponse>");
}

HelloRequestReader::HelloRequestReader() : m_state(REQUEST_OUTSIDE), m_error(false), m_hello{} {}

bool HelloRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, HELLO);
}

void HelloRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                      const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Nested elements inside clientHello, and any start element while still inside, are ignored.
    if (m_state != REQUEST_OUTSIDE)
        return;
    if (!matches(uri, uriLength, name, nameLength)) {
        // A top-level element that is not clientHello marks the reader bad, but a later
        // clientHello in the same payload clears the flag again.
        m_error = true;
        wq_payload_report_unexpected_element("client hello request");
        return;
    }
    m_state = REQUEST_IN_HELLO;
    m_error = false;
    // Reset so no field survives from the previous payload; attributes missing from this element
    // stay zero.
    m_hello = ClientHello{};
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "protocol")) {
            if (!parseUint32(&m_hello.protocol, a.value, a.valueLength)) {
                // A malformed number is stored as 0 and makes the whole hello bad, while an
                // unknown attribute is only reported.
                m_hello.protocol = 0;
                m_error = true;
                wq_payload_report_parse_failure(a, "protocol version");
            }
        } else if (wq_payload_name_is(a.name, a.nameLength, "nextKeepalive")) {
            if (!parseUint32(&m_hello.nextKeepalive, a.value, a.valueLength)) {
                m_hello.nextKeepalive = 0;
                m_error = true;
                wq_payload_report_parse_failure(a, "seconds to next keepalive");
            }
        } else {
            wq_payload_report_unknown_attribute(a, "client hello request");
        }
    }
}

void HelloRequestReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Only the matching end tag leaves the hello, so end tags of nested children keep the state.
    if (m_state == REQUEST_IN_HELLO && matches(uri, uriLength, name, nameLength))
        m_state = REQUEST_OUTSIDE;
}

// A payload that stopped inside clientHello is refused and the reader is
// ready for the next one.
void HelloRequestReader::payloadComplete()
{
    if (m_state != REQUEST_OUTSIDE) {
        m_error = true;
        m_state = REQUEST_OUTSIDE;
    }
}

void HelloRequestReader::payloadAborted()
{
    // Unlike payloadComplete, an abort is always an error, even after a complete hello.
    m_error = true;
    m_state = REQUEST_OUTSIDE;
}

// The copy happens even when the reader is bad, so callers must check the result before using the
// fields.
bool HelloRequestReader::getClientHello(ClientHello *hello) const
{
    *hello = m_hello;
    return !m_error;
}

HelloResponseHandler::HelloResponseHandler() : m_state(RESPONSE_OUTSIDE), m_response{} {}

void HelloResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                        const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    switch (m_state) {
    case RESPONSE_OUTSIDE:
        // Elements before clientHelloResponse are skipped without being treated as errors.
        if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, HELLO_RESPONSE))
            return;
        m_state = RESPONSE_IN_RESPONSE;
        // The record is cleared only here. Calling getClientHelloResponse before any answer
        // returns the zeroed record from the constructor.
        m_response = ClientHelloResponse{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "protocol")) {
                if (!parseUint32(&m_response.protocol, a.value, a.valueLength)) {
                    // Unlike the request reader, a bad number only zeroes the field; it does not
                    // change the handler status.
                    m_response.protocol = 0;
                    wq_payload_report_parse_failure(a, "protocol version");
                }
            } else if (wq_payload_name_is(a.name, a.nameLength, "minProtocol")) {
                if (!parseUint32(&m_response.minProtocol, a.value, a.valueLength)) {
                    m_response.minProtocol = 0;
                    wq_payload_report_parse_failure(a, "minimum protocol version");
                }
            } else if (wq_payload_name_is(a.name, a.nameLength, "guest")) {
                // wq_payload_bool_exact decides the flag from the value text; a missing attribute
                // keeps false from the reset.
                m_response.guest = wq_payload_bool_exact(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "expectProfile")) {
                m_response.expectProfile = wq_payload_bool_exact(a.value, a.valueLength);
            } else {
                wq_payload_report_unknown_attribute(a, "client hello response");
            }
        }
        return;
    case RESPONSE_IN_RESPONSE:
        // Children are matched by local name only. pubsub and lastHello are read wholly from
        // attributes and leave the state unchanged, so their end tags fall through in elementEnd.
        if (wq_payload_name_is(name, nameLength, "pubsub")) {
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "server"))
                    wq_payload_copy_text(m_response.pubsubServer, sizeof(m_response.pubsubServer), a.value,
                                         a.valueLength);
                else if (wq_payload_name_is(a.name, a.nameLength, "node"))
                    wq_payload_copy_text(m_response.pubsubNode, sizeof(m_response.pubsubNode), a.value,
                                         a.valueLength);
                else
                    wq_payload_report_unknown_attribute(a, "client hello pubsub");
            }
        } else if (wq_payload_name_is(name, nameLength, "name")) {
            m_state = RESPONSE_IN_NAME;
        } else if (wq_payload_name_is(name, nameLength, "lastHello")) {
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "time")) {
                    // A bad time or failedCount becomes 0 without being reported.
                    if (!parseUint32(&m_response.lastHelloTime, a.value, a.valueLength))
                        m_response.lastHelloTime = 0;
                } else if (wq_payload_name_is(a.name, a.nameLength, "failedCount")) {
                    if (!parseUint32(&m_response.lastHelloFailedCount, a.value, a.valueLength))
                        m_response.lastHelloFailedCount = 0;
                } else if (wq_payload_name_is(a.name, a.nameLength, "jid")) {
                    wq_payload_copy_text(m_response.lastHelloJid, sizeof(m_response.lastHelloJid), a.value,
                                         a.valueLength);
                } else {
                    wq_payload_report_unknown_attribute(a, "client hello lastHello");
                }
            }
        }
        return;
    case RESPONSE_IN_NAME:
        // An unknown child of name keeps the RESPONSE_IN_NAME state, so its text is dropped.
        if (wq_payload_name_is(name, nameLength, "display"))
            m_state = RESPONSE_IN_DISPLAY;
        else if (wq_payload_name_is(name, nameLength, "first"))
            m_state = RESPONSE_IN_FIRST;
        else if (wq_payload_name_is(name, nameLength, "last"))
            m_state = RESPONSE_IN_LAST;
        return;
    default:
        return;
    }
}

void HelloResponseHandler::characters(const char *data, uint32_t length)
{
    switch (m_state) {
    case RESPONSE_IN_DISPLAY:
        // Appending joins text that arrives across several callbacks; the buffer size is passed so
        // the append knows its limit.
        wq_payload_append_text(m_response.displayName, sizeof(m_response.displayName), data, length);
        break;
    case RESPONSE_IN_FIRST:
        wq_payload_append_text(m_response.firstName, sizeof(m_response.firstName), data, length);
        break;
    case RESPONSE_IN_LAST:
        wq_payload_append_text(m_response.lastName, sizeof(m_response.lastName), data, length);
        break;
    default:
        break;
    }
}

void HelloResponseHandler::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    switch (m_state) {
    // Each text state returns to RESPONSE_IN_NAME only on its own end tag.
    case RESPONSE_IN_DISPLAY:
        if (wq_payload_name_is(name, nameLength, "display"))
            m_state = RESPONSE_IN_NAME;
        break;
    case RESPONSE_IN_FIRST:
        if (wq_payload_name_is(name, nameLength, "first"))
            m_state = RESPONSE_IN_NAME;
        break;
    case RESPONSE_IN_LAST:
        if (wq_payload_name_is(name, nameLength, "last"))
            m_state = RESPONSE_IN_NAME;
        break;
    case RESPONSE_IN_NAME:
        if (wq_payload_name_is(name, nameLength, "name"))
            m_state = RESPONSE_IN_RESPONSE;
        break;
    case RESPONSE_IN_RESPONSE:
        // Leaving needs the same namespace and name test used to enter.
        if (wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, HELLO_RESPONSE))
            m_state = RESPONSE_OUTSIDE;
        break;
    default:
        break;
    }
}

uint32_t HelloResponseHandler::getClientHelloResponse(ClientHelloResponse *response) const
{
    *response = m_response;
    // Returns the handler status beside the copied record; the record is copied whatever that
    // status is.
    return m_status;
}

} // namespace WqManagementClientMessages
