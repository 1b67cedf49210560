/*
 * Writes and reads the whiteboard create exchange. A request carries the GUID of a roomlet and its
 * answer the GUID of the created whiteboard. The request reader takes roomletGuid from any
 * whiteboardCreate element it is given and keeps a success flag that is true only when the
 * attribute was read. The response handler stores the answer's guid and records an error status,
 * with a text, when the element is wrong or the guid is missing or unreadable. Each getter copies
 * the GUID out whatever the outcome.
 */
#include "protocols/wq_whiteboard_messages/whiteboard_create_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/xmpp/types.h"

namespace WqWhiteboardMessages {

namespace {
const char WHITEBOARD_CREATE[] = "whiteboardCreate";
const char CREATING[] = "creating";
} // namespace

void writeWhiteboardCreate(TextWriter &writer, const WqGuid &roomletGuid)
{
    writer.printf("<whiteboardCreate xmlns=\"%s\" roomletGuid=\"%G\"/>", wq_namespace(WQ_NAMESPACE_WHITEBOARD),
                  &roomletGuid);
}

void writeWhiteboardCreateResponse(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<creating xmlns=\"%s\" guid=\"%G\"/>", wq_namespace(WQ_NAMESPACE_WHITEBOARD), &guid);
}

// m_error starts true, so asking before any request reports failure.
WhiteboardCreateRequestReader::WhiteboardCreateRequestReader() : m_error(true), m_roomletGuid{} {}

bool WhiteboardCreateRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_WHITEBOARD, uri, uriLength, name, nameLength, WHITEBOARD_CREATE);
}

void WhiteboardCreateRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                 uint32_t attributeCount)
{
    // Other elements, including children, are ignored and leave the last result standing.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    wq_guid_clear(&m_roomletGuid);
    // Absent counts as unreadable; each roomletGuid decides anew.
    m_error = true;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "roomletGuid"))
            m_error = !wq_payload_read_guid(&m_roomletGuid, a.value, a.valueLength);
    }
}

// The GUID is copied even on failure; callers check the return.
bool WhiteboardCreateRequestReader::getWhiteboardCreate(WqGuid *roomletGuid) const
{
    *roomletGuid = m_roomletGuid;
    return !m_error;
}

WhiteboardCreateResponseHandler::WhiteboardCreateResponseHandler() : m_guid{} {}

void WhiteboardCreateResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    // Any element other than creating in the whiteboard namespace fails the whole answer, and the
    // GUID is not read.
    if (!wq_payload_element_is(WQ_NAMESPACE_WHITEBOARD, uri, uriLength, name, nameLength, CREATING)) {
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorText = "Unexpected element when parsing WhiteboardCreateResponse";
        wq_payload_report_unexpected_element("WhiteboardCreateResponse");
        return;
    }
    wq_guid_clear(&m_guid);
    bool parsed = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "guid"))
            parsed = wq_payload_read_guid(&m_guid, a.value, a.valueLength);
        else
            wq_payload_report_unknown_attribute(a, "whiteboard create response");
    }
    // A missing or malformed guid fails the answer with the same status as a wrong element, but
    // with its own text.
    if (!parsed) {
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorText = "No whiteboard GUID in WhiteboardCreateResponse";
    }
}

uint32_t WhiteboardCreateResponseHandler::getWhiteboardCreateResponse(WqGuid *guid) const
{
    *guid = m_guid;
    return m_status;
}

} // namespace WqWhiteboardMessages
