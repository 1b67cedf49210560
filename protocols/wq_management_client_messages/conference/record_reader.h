#pragma once

#include <cstddef>
#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"

namespace WqManagementClientMessages {

// How one attribute of a request element is stored in its record.
enum RecordFieldKind : uint32_t {
    RECORD_FIELD_GUID = 0,          // WqGuid
    RECORD_FIELD_TEXT = 1,          // char[size]
    RECORD_FIELD_CONTACT_TYPE = 2,  // uint32_t, parseContactMethodType
    RECORD_FIELD_RX_ACTION = 3,     // uint32_t, parseRxMediaAction
};

struct RecordField {
    const char *attribute;
    RecordFieldKind kind;
    size_t offset;               // of the field in the record
    uint32_t size;               // text fields: bytes, terminator included
    bool required;               // GUIDs only: the last occurrence must parse
    const char *missingMessage;  // printed when a required GUID is missing; may be null
};

struct RecordReaderSpec {
    const char *element;
    const RecordField *fields;
    uint32_t fieldCount;
    const char *unknownWords;     // "Unknown attribute %*.*s in <words>\n"
    const char *unexpectedWords;  // null: other elements are ignored silently
};

// Reads one request element in the family namespace into a plain record
// described by a field table. Receive thread only.
class RecordRequestReader : public Xml::XmlParserClient {
public:
    // record points at recordSize bytes owned by the derived reader.
    RecordRequestReader(const RecordReaderSpec &spec, void *record, size_t recordSize);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    bool hasError() const { return m_error; }

private:
    const RecordReaderSpec &m_spec;
    void *m_record;
    size_t m_recordSize;
    bool m_error;
};

} // namespace WqManagementClientMessages
