/*
 * Shared helpers for requests and answers that carry one GUID in one attribute of one element in
 * the family namespace. writeGuidElement emits such an element; GuidRequestReader reads it on the
 * receiving side and GuidResponseHandler reads it inside an IQ answer. Both readers are driven by
 * the same GuidMessageTexts, which name the element, the attribute and the words used in
 * diagnostics.
 */
#include "protocols/wq_management_client_messages/conference/wq_management_client_messages_guid_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/wq_management_client_messages_family.h"
#include "protocols/xmpp/xmpp_types.h"

namespace WqManagementClientMessages {

namespace {
const char PARSE_ERROR_TEXT[] = "Malformed response payload";

// A null words text falls back to reportAttributeName, so texts without diagnostic words still log
// the attribute.
void reportUnknown(const Xml::XmlAttribute &attribute, const char *words)
{
    if (words != nullptr)
        wq_payload_report_unknown_attribute(attribute, words);
    else
        reportAttributeName(attribute);
}
} // namespace

void writeGuidElement(TextWriter &writer, const char *element, const char *attribute, const WqGuid &guid,
                      const char *close)
{
    // close is appended verbatim: "/>" gives an empty element, while ">" leaves it open for
    // children and a closing tag the caller writes.
    writer.printf("<%s xmlns=\"%s\" %s=\"%G\"%s", element, familyNamespace(), attribute, &guid, close);
}

// m_error starts true, so getGuid fails until a matching element has been read.
GuidRequestReader::GuidRequestReader(const GuidMessageTexts &texts) : m_texts(texts), m_guid(), m_error(true) {}

void GuidRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!isFamilyElement(uri, uriLength, name, nameLength, m_texts.element)) {
        m_error = true;
        wq_payload_report_unexpected_element(m_texts.unexpectedWords);
        return;
    }
    wq_guid_clear(&m_guid);
    bool haveGuid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        // When the attribute repeats, each occurrence overwrites m_guid and haveGuid, so the last
        // one decides; other attributes are only reported.
        if (isAttribute(attributes[i], m_texts.attribute))
            haveGuid = wq_payload_read_guid(&m_guid, attributes[i].value, attributes[i].valueLength);
        else
            reportUnknown(attributes[i], m_texts.unknownWords);
    }
    m_error = !haveGuid;
}

// On failure *out is left untouched.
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
    if (!isFamilyElement(uri, uriLength, name, nameLength, m_texts.element)) {
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorText = PARSE_ERROR_TEXT;
        wq_payload_report_unexpected_element(m_texts.unexpectedWords);
        return;
    }
    wq_guid_clear(&m_guid);
    bool haveGuid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        if (isAttribute(attributes[i], m_texts.attribute))
            haveGuid = wq_payload_read_guid(&m_guid, attributes[i].value, attributes[i].valueLength);
        else
            reportUnknown(attributes[i], m_texts.unknownWords);
    }
    // A matching element without a parsable guid gets the same stream-aborted status and text as a
    // wrong element; otherwise the status stays as the base set it.
    if (!haveGuid) {
        m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
        m_errorText = PARSE_ERROR_TEXT;
    }
}

// The GUID is copied out whatever the status is, so callers check the returned status before using
// it.
uint32_t GuidResponseHandler::getGuid(WqGuid *out) const
{
    *out = m_guid;
    return m_status;
}

} // namespace WqManagementClientMessages
