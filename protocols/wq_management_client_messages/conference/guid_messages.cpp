/*
 * Reads and writes management-client messages that carry one GUID attribute on one family element.
 * The element name, the attribute name and the report texts come from a GuidMessageTexts held by
 * reference, so it must outlive the reader or handler. GuidRequestReader and GuidResponseHandler
 * share readGuidElement. The request reader keeps an error flag, while the response handler turns
 * a failure into a stream-aborted status with a fixed error text.
 */
#include "protocols/wq_management_client_messages/conference/guid_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/family.h"
#include "protocols/xmpp/types.h"

namespace WqManagementClientMessages {

namespace {
const char PARSE_ERROR_TEXT[] = "Malformed response payload";

// The one element with its GUID attribute, other attributes reported. False
// for another element (reported too) or a missing or unreadable GUID.
bool readGuidElement(const GuidMessageTexts &texts, const char *uri, uint32_t uriLength, const char *name,
                     uint32_t nameLength, const Xml::XmlAttribute *attributes, uint32_t attributeCount, WqGuid *guid)
{
    if (!isFamilyElement(uri, uriLength, name, nameLength, texts.element)) {
        wq_payload_report_unexpected_element(texts.unexpectedWords);
        return false;
    }
    // The GUID is cleared first, so a missing attribute leaves it nil. A repeated attribute is
    // read again each time, and the last one decides haveGuid.
    wq_guid_clear(guid);
    bool haveGuid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        if (isAttribute(attributes[i], texts.attribute))
            haveGuid = wq_payload_read_guid(guid, attributes[i].value, attributes[i].valueLength);
        else
            wq_payload_report_attribute(attributes[i], texts.unknownWords);
    }
    return haveGuid;
}
} // namespace

void writeGuidElement(TextWriter &writer, const char *element, const char *attribute, const WqGuid &guid,
                      const char *close)
{
    // close is written verbatim, so the caller chooses how the element ends.
    writer.printf("<%s xmlns=\"%s\" %s=\"%G\"%s", element, familyNamespace(), attribute, &guid, close);
}

// m_error starts true, so getGuid fails when no element was ever seen.
GuidRequestReader::GuidRequestReader(const GuidMessageTexts &texts) : m_texts(texts), m_guid(), m_error(true) {}

void GuidRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Each element overwrites the flag, so a nested or later element, being unexpected, turns an
    // earlier success into failure.
    m_error = !readGuidElement(m_texts, uri, uriLength, name, nameLength, attributes, attributeCount, &m_guid);
}

bool GuidRequestReader::getGuid(WqGuid *out) const
{
    if (m_error)
        return false;
    *out = m_guid;
    return true;
}

GuidResponseHandler::GuidResponseHandler(const GuidMessageTexts &texts) : m_texts(texts), m_guid() {}

void GuidResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Success leaves m_status untouched, so a failure from an earlier element stays reported.
    if (!readGuidElement(m_texts, uri, uriLength, name, nameLength, attributes, attributeCount, &m_guid)) {
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorText = PARSE_ERROR_TEXT;
    }
}

uint32_t GuidResponseHandler::getGuid(WqGuid *out) const
{
    *out = m_guid;
    return m_status;
}

} // namespace WqManagementClientMessages
