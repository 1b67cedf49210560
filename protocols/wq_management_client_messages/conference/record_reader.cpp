/*
 * Fills a caller's plain record from one request element by walking a table of field descriptions.
 * Each attribute is matched by name against the table, converted by the field's kind and stored at
 * the field's offset. The record is zeroed at every matching element, and hasError reports whether
 * every required GUID field parsed. Elements with another name or namespace either set the error
 * or, when the spec has no unexpectedWords, are skipped and leave the last result standing.
 */
#include "protocols/wq_management_client_messages/conference/record_reader.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/wq_management_client_messages/conference/family.h"
#include "protocols/wq_management_client_messages/conference/participant_requests.h"

namespace WqManagementClientMessages {

namespace {
// More GUID fields than any request of the family has.
constexpr uint32_t RECORD_FIELDS_MAX = 8;
} // namespace

// m_error starts true, so hasError is true until a matching element has been read.
RecordRequestReader::RecordRequestReader(const RecordReaderSpec &spec, void *record, size_t recordSize)
    : m_spec(spec), m_record(record), m_recordSize(recordSize), m_error(true)
{
}

void RecordRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                       const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!isFamilyElement(uri, uriLength, name, nameLength, m_spec.element)) {
        if (m_spec.unexpectedWords != nullptr) {
            m_error = true;
            wq_payload_report_unexpected_element(m_spec.unexpectedWords);
        }
        return;
    }
    // Zeroed before the attributes are read, so a field the element omits holds zero bytes rather
    // than a value from an earlier request.
    std::memset(m_record, 0, m_recordSize);
    bool parsed[RECORD_FIELDS_MAX] = {};
    char *base = static_cast<char *>(m_record);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        bool known = false;
        // Only the first RECORD_FIELDS_MAX table rows are ever matched, as parsed has that many
        // slots; an attribute is stored in the first row whose name matches and then the search
        // stops.
        for (uint32_t f = 0; f < m_spec.fieldCount && f < RECORD_FIELDS_MAX; ++f) {
            const RecordField &field = m_spec.fields[f];
            if (!isAttribute(attribute, field.attribute))
                continue;
            known = true;
            void *target = base + field.offset;
            switch (field.kind) {
            case RECORD_FIELD_GUID:
                // A repeated GUID attribute overwrites both the value and its parsed flag, so the
                // last occurrence decides whether the field counts as present.
                parsed[f] = wq_payload_read_guid(static_cast<WqGuid *>(target), attribute.value,
                                                 attribute.valueLength);
                break;
            case RECORD_FIELD_TEXT:
                wq_payload_copy_text(static_cast<char *>(target), field.size, attribute.value, attribute.valueLength);
                break;
            case RECORD_FIELD_CONTACT_TYPE:
                *static_cast<uint32_t *>(target) = parseContactMethodType(attribute.value, attribute.valueLength);
                break;
            case RECORD_FIELD_RX_ACTION:
                *static_cast<uint32_t *>(target) = parseRxMediaAction(attribute.value, attribute.valueLength);
                break;
            }
            break;
        }
        if (!known)
            wq_payload_report_unknown_attribute(attribute, m_spec.unknownWords);
    }
    // Cleared only here, after the attributes, so each required row with a false parsed flag sets
    // it again and prints its message when it has one.
    m_error = false;
    for (uint32_t f = 0; f < m_spec.fieldCount && f < RECORD_FIELDS_MAX; ++f) {
        const RecordField &field = m_spec.fields[f];
        if (!field.required || parsed[f])
            continue;
        m_error = true;
        if (field.missingMessage != nullptr)
            wq_printf("%s", field.missingMessage);
    }
}

} // namespace WqManagementClientMessages
