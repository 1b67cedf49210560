/*
 * Serializes the URI lookup exchange and parses it back: a uriLookup request, the immediate
 * lookingUp answer carrying a session id, and the later uriLookupResult. The writers each emit one
 * self-closing element and XML-escape free text. Each reader fills its record in elementStart from
 * the root element's attributes and keeps an error flag. Its getter copies the record and reports
 * whether it is usable. The response handler instead returns the status held by the IQ base
 * handler.
 */
#include "protocols/wq_management_client_messages/lookups/uri_lookup_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {
const char URI_LOOKUP[] = "uriLookup";
const char LOOKING_UP[] = "lookingUp";
const char URI_LOOKUP_RESULT[] = "uriLookupResult";

// Indexed by UriLookupType, so an enum value is also a position here. The reader maps a word back
// by its index, so the order must match the enum and LOOKUP_TYPE_COUNT must match the length.
const char *const LOOKUP_TYPE_WORDS[] = {"all", "uri", "meetingId"};
constexpr uint32_t LOOKUP_TYPE_COUNT = 3;
} // namespace

void writeUriLookup(TextWriter &writer, const UriLookupRequest &request)
{
    writer.printf("<uriLookup xmlns=\"%s\" term=\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    writer.writeXmlEscapedString(request.term);
    writer.writeChar('"');
    // A type outside the table is left out, and the reader then keeps its default of "all".
    // Example: type 2 writes type="meetingId".
    if (request.type < LOOKUP_TYPE_COUNT)
        writer.printf(" type=\"%s\"", LOOKUP_TYPE_WORDS[request.type]);
    writer.writeString("/>");
}

void writeLookingUp(TextWriter &writer, const WqGuid &session)
{
    writer.printf("<lookingUp xmlns=\"%s\" sessionId=\"%G\"/>", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &session);
}

void writeUriLookupResult(TextWriter &writer, const UriLookupResult &result)
{
    writer.printf("<uriLookupResult xmlns=\"%s\" sessionId=\"%G\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &result.sessionId);
    // failed takes precedence over a found conference. A nil configuredGuid drops name as well, so
    // name is only written alongside a found conference.
    if (result.failed) {
        writer.writeString(" failed=\"true\"");
    } else if (!wq_guid_null(&result.configuredGuid)) {
        writer.printf(" configuredGuid=\"%G\" name=\"", &result.configuredGuid);
        writer.writeXmlEscapedString(result.name);
        writer.writeChar('"');
    }
    writer.writeString("/>");
}

ConferenceUriLookupRequestReader::ConferenceUriLookupRequestReader() : m_error(true), m_request{} {}

bool ConferenceUriLookupRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                               uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, URI_LOOKUP);
}

void ConferenceUriLookupRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                    uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                    uint32_t attributeCount)
{
    // Set before the match test, so a wrong element, or one whose term ends up empty, leaves the
    // request marked unusable.
    m_error = true;
    if (!matches(uri, uriLength, name, nameLength)) {
        wq_printf("unexpected element when parsing ConferenceUriLookupRequest\n");
        return;
    }
    // Only term and type are reset here. A repeated attribute overwrites the earlier value, so the
    // last one counts.
    m_request.term[0] = 0;
    m_request.type = URI_LOOKUP_TYPE_ALL;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "term")) {
            wq_payload_copy_text(m_request.term, sizeof(m_request.term), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
            uint32_t type = 0;
            // Linear search of the word table. For example, "uri" stops at 1, while an unknown
            // word runs to LOOKUP_TYPE_COUNT.
            while (type < LOOKUP_TYPE_COUNT && !wq_payload_name_is(a.value, a.valueLength, LOOKUP_TYPE_WORDS[type]))
                ++type;
            if (type < LOOKUP_TYPE_COUNT) {
                m_request.type = type;
            } else {
                // The value is not terminated, so its length goes to %*.*s as the precision. The
                // type keeps its default or an earlier valid value.
                int length = static_cast<int>(a.valueLength);
                wq_printf("Unknown lookup type %*.*s in uri lookup request\n", length, length, a.value);
            }
        } else {
            wq_payload_report_unknown_attribute(a, "uri lookup request");
        }
    }
    // An empty or missing term is the only thing that fails this request; a bad type is only
    // logged.
    if (m_request.term[0] != 0)
        m_error = false;
    else
        wq_printf("uri lookup -- missing search term\n");
}

void ConferenceUriLookupRequestReader::payloadComplete() {}

void ConferenceUriLookupRequestReader::payloadAborted() {}

bool ConferenceUriLookupRequestReader::getUriLookupRequest(UriLookupRequest *request) const
{
    *request = m_request;
    // The record is copied even on failure, so the caller must test the return before using it.
    return !m_error;
}

ConferenceUriLookupResponseHandler::ConferenceUriLookupResponseHandler() : m_sessionId{} {}

void ConferenceUriLookupResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                      uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                      uint32_t attributeCount)
{
    // Other elements are ignored, so the session id is only touched when lookingUp arrives.
    if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, LOOKING_UP))
        return;
    wq_payload_read_guid_attribute(&m_sessionId, "sessionId", attributes, attributeCount);
}

uint32_t ConferenceUriLookupResponseHandler::getSessionId(WqGuid *session) const
{
    *session = m_sessionId;
    // The status comes from the IQ base handler, not from whether the guid attribute could be
    // read.
    return m_status;
}

ConferenceUriLookupResultRequestReader::ConferenceUriLookupResultRequestReader() : m_error(true), m_result{} {}

bool ConferenceUriLookupResultRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 URI_LOOKUP_RESULT);
}

void ConferenceUriLookupResultRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                          uint32_t attributeCount)
{
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        wq_printf("unexpected element when parsing ConferenceUriLookupResultRequest\n");
        return;
    }
    // Cleared on a match and set again by any failed check below. The record is zeroed, so nothing
    // from an earlier result survives.
    m_error = false;
    m_result = UriLookupResult{};
    bool hasSession = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "sessionId")) {
            // Assigned rather than combined, so a later unreadable sessionId clears an earlier
            // good one.
            hasSession = wq_payload_read_guid(&m_result.sessionId, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "failed")) {
            m_result.failed = wq_payload_bool_nocase(a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "configuredGuid")) {
            // An unreadable configuredGuid fails the whole result, and a later readable one does
            // not undo that.
            if (!wq_payload_read_guid(&m_result.configuredGuid, a.value, a.valueLength))
                m_error = true;
        } else if (wq_payload_name_is(a.name, a.nameLength, "name")) {
            wq_payload_copy_text(m_result.name, sizeof(m_result.name), a.value, a.valueLength);
        } else if (!wq_payload_name_is(a.name, a.nameLength, "passcodeProtected")) {
            wq_payload_report_unknown_attribute(a, "uri lookup request");
        }
    }
    if (!hasSession) {
        wq_printf("uri lookup -- no session ID\n");
        m_error = true;
    }
}

void ConferenceUriLookupResultRequestReader::payloadComplete() {}

void ConferenceUriLookupResultRequestReader::payloadAborted() {}

bool ConferenceUriLookupResultRequestReader::getUriLookupResult(UriLookupResult *result) const
{
    *result = m_result;
    return !m_error;
}

} // namespace WqManagementClientMessages
