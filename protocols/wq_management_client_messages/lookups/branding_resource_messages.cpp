/*
 * Writes the three branding resource lookup payloads (a request, a response carrying a session
 * GUID, and a result) and parses each of them back. The request and result readers count element
 * depth, so they interpret only the top element, plus the result's direct resource or failure
 * child; the text inside resource is gathered as the location. The response handler only takes the
 * session attribute from a matching element. The readers are reused for each item: their state is
 * reset when a matching top element opens, and payloadComplete or payloadAborted returns depth to
 * zero so the next item starts at the root.
 */
#include "protocols/wq_management_client_messages/lookups/branding_resource_messages.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {
const char BRANDING_LOOKUP[] = "brandingResourceLookup";
const char BRANDING_LOOKUP_RESPONSE[] = "brandingResourceLookupResponse";
const char BRANDING_LOOKUP_RESULT[] = "brandingResourceLookupResult";

// IDLE is outside an item, IN_RESULT is directly inside the result root, and IN_RESOURCE is inside
// its resource child, where text is collected.
enum ResultState : uint32_t { PARSE_STATE_IDLE = 0, PARSE_STATE_IN_RESULT = 1, PARSE_STATE_IN_RESOURCE = 2 };
} // namespace

void writeBrandingResourceLookup(TextWriter &writer, const BrandingResourceLookupRequest &request)
{
    // Only roomlet lookups can be written; any other type is logged and nothing at all is emitted.
    if (request.type != BRANDING_RESOURCE_TYPE_ROOMLET) {
        wq_printf("writeBrandingResourceLookup: invalid resource type %u\n", request.type);
        return;
    }
    writer.printf("<brandingResourceLookup xmlns=\"%s\" type=\"roomlet\" id=\"%G\" />",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &request.id);
}

void writeBrandingResourceLookupResponse(TextWriter &writer, const WqGuid &session)
{
    writer.printf("<brandingResourceLookupResponse xmlns=\"%s\" session=\"%G\" />",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &session);
}

void writeBrandingResourceLookupResult(TextWriter &writer, const BrandingResourceLookupResult &result)
{
    writer.printf("<brandingResourceLookupResult xmlns=\"%s\" session=\"%G\">",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &result.session);
    // Exactly one child follows: resource with its id and location text, or an empty failure.
    if (result.found) {
        // The location is escaped as well: it is a URL today, but markup in
        // it must not change the payload.
        writer.printf("<resource id=\"%G\">", &result.resourceId);
        writer.writeXmlEscapedString(result.location);
        writer.writeString("</resource>");
    } else {
        writer.writeString("<failure/>");
    }
    writer.writeString("</brandingResourceLookupResult>");
}

// m_error starts true, so the getter refuses before any request has been read.
BrandingResourceLocationLookupRequestReader::BrandingResourceLocationLookupRequestReader()
    : m_depth(0), m_error(true), m_request{}
{
}

bool BrandingResourceLocationLookupRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                          uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, BRANDING_LOOKUP);
}

void BrandingResourceLocationLookupRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                               uint32_t nameLength,
                                                               const Xml::XmlAttribute *attributes,
                                                               uint32_t attributeCount)
{
    ++m_depth;
    // Only the top element is read; nested elements just move the depth.
    if (m_depth != 1)
        return;
    // Request fields are cleared for each item before the name check, so a refused item leaves no
    // id from the previous one.
    m_error = false;
    wq_guid_clear(&m_request.id);
    m_request.type = 0;
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        return;
    }
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "type")) {
            // Compared case-insensitively, so "Roomlet" is accepted; any other word leaves type 0
            // without setting an error.
            if (wq_string_compare_nocase_counted(a.value, a.valueLength, "roomlet") == 0)
                m_request.type = BRANDING_RESOURCE_TYPE_ROOMLET;
        } else if (wq_payload_name_is(a.name, a.nameLength, "id")) {
            if (!wq_payload_read_guid(&m_request.id, a.value, a.valueLength))
                m_error = true;
        }
    }
}

void BrandingResourceLocationLookupRequestReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // Guarded so an extra end tag cannot wrap the unsigned depth.
    if (m_depth > 0)
        --m_depth;
}

void BrandingResourceLocationLookupRequestReader::payloadComplete()
{
    // Depth is reset at the end of each item so the next item's root is seen at depth 1.
    m_depth = 0;
}

void BrandingResourceLocationLookupRequestReader::payloadAborted()
{
    m_depth = 0;
}

bool BrandingResourceLocationLookupRequestReader::getBrandingResourceLookupRequest(
    BrandingResourceLookupRequest *request) const
{
    // On failure *request is left untouched.
    if (m_error)
        return false;
    *request = m_request;
    return true;
}

BrandingResourceLocationLookupResponseHandler::BrandingResourceLocationLookupResponseHandler() : m_session{} {}

void BrandingResourceLocationLookupResponseHandler::elementStart(const char *uri, uint32_t uriLength,
                                                                 const char *name, uint32_t nameLength,
                                                                 const Xml::XmlAttribute *attributes,
                                                                 uint32_t attributeCount)
{
    // Any matching element, at whatever depth, supplies the session; other elements are ignored.
    if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                               BRANDING_LOOKUP_RESPONSE))
        return;
    wq_payload_read_guid_attribute(&m_session, "session", attributes, attributeCount);
}

uint32_t BrandingResourceLocationLookupResponseHandler::getSession(WqGuid *session) const
{
    *session = m_session;
    return m_status;
}

BrandingResourceLocationLookupResultRequestReader::BrandingResourceLocationLookupResultRequestReader()
    : m_depth(0), m_state(PARSE_STATE_IDLE), m_error(false), m_result{}
{
}

bool BrandingResourceLocationLookupResultRequestReader::matches(const char *uri, uint32_t uriLength,
                                                                const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 BRANDING_LOOKUP_RESULT);
}

void BrandingResourceLocationLookupResultRequestReader::elementStart(const char *uri, uint32_t uriLength,
                                                                     const char *name, uint32_t nameLength,
                                                                     const Xml::XmlAttribute *attributes,
                                                                     uint32_t attributeCount)
{
    if (m_state == PARSE_STATE_IDLE) {
        // A non-matching root leaves the reader idle, and only depth tracking proceeds.
        if (m_depth == 0 && matches(uri, uriLength, name, nameLength)) {
            m_state = PARSE_STATE_IN_RESULT;
            m_error = false;
            m_result = BrandingResourceLookupResult{};
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "session") &&
                    !wq_payload_read_guid(&m_result.session, a.value, a.valueLength))
                    m_error = true;
            }
        }
    } else if (m_state == PARSE_STATE_IN_RESULT) {
        // Result children must sit directly under the root; anything deeper, such as an element
        // inside failure, marks the item bad.
        if (m_depth != 1) {
            m_error = true;
        } else if (wq_payload_name_is(name, nameLength, "resource")) {
            m_result.found = true;
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "id") &&
                    !wq_payload_read_guid(&m_result.resourceId, a.value, a.valueLength))
                    m_error = true;
            }
            m_state = PARSE_STATE_IN_RESOURCE;
        } else if (wq_payload_name_is(name, nameLength, "failure")) {
            m_result.found = false;
        } else {
            m_error = true;
        }
    }
    // Incremented after the checks, so m_depth above still equalled the new element's level: 0 for
    // the root, 1 for resource.
    ++m_depth;
}

void BrandingResourceLocationLookupResultRequestReader::characters(const char *data, uint32_t length)
{
    // Appends instead of copying, so text split across several callbacks joins into one location.
    if (m_state == PARSE_STATE_IN_RESOURCE)
        wq_payload_append_text(m_result.location, sizeof(m_result.location), data, length);
}

void BrandingResourceLocationLookupResultRequestReader::elementEnd(const char *, uint32_t, const char *name,
                                                                   uint32_t nameLength)
{
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
    // Trace for result, then resource with text, then both closing: resource's end lowers depth
    // from 2 to 1 and returns to IN_RESULT, and the root's end lowers it from 1 to 0 and returns
    // to IDLE.
    if (m_state == PARSE_STATE_IN_RESOURCE && m_depth == 1 && wq_payload_name_is(name, nameLength, "resource"))
        m_state = PARSE_STATE_IN_RESULT;
    else if (m_state == PARSE_STATE_IN_RESULT && m_depth == 0 &&
             wq_payload_name_is(name, nameLength, BRANDING_LOOKUP_RESULT))
        m_state = PARSE_STATE_IDLE;
}

void BrandingResourceLocationLookupResultRequestReader::payloadComplete()
{
    // Ending while still inside the result means it broke off, so the item is marked bad and the
    // reader reset.
    if (m_state != PARSE_STATE_IDLE || m_depth != 0) {
        m_error = true;
        m_state = PARSE_STATE_IDLE;
        m_depth = 0;
    }
}

void BrandingResourceLocationLookupResultRequestReader::payloadAborted()
{
    // Resets the position only; m_error keeps its value.
    m_state = PARSE_STATE_IDLE;
    m_depth = 0;
}

bool BrandingResourceLocationLookupResultRequestReader::getBrandingResourceLookupResult(
    BrandingResourceLookupResult *result) const
{
    *result = m_result;
    // The result is copied even on failure, so callers must check the return value before using
    // it.
    return !m_error;
}

} // namespace WqManagementClientMessages
