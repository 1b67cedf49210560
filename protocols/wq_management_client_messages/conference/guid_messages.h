#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// Writes "<element xmlns=\"ns\" attribute=\"%G\"" + close, where close is
// the element's own empty form ("/>" or " />").
void writeGuidElement(TextWriter &writer, const char *element, const char *attribute, const WqGuid &guid,
                      const char *close);

// What a one-GUID message reader reports. unknownWords null: an unknown
// attribute is printed by its name alone.
struct GuidMessageTexts {
    const char *element;
    const char *attribute;
    const char *unknownWords;     // "... in <unknownWords>\n"
    const char *unexpectedWords;  // "Unexpected element when parsing <unexpectedWords>\n"
};

// Reads a request element with one required GUID attribute; the last
// occurrence decides. Receive thread only.
class GuidRequestReader : public Xml::XmlParserClient {
public:
    explicit GuidRequestReader(const GuidMessageTexts &texts);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // True when the element was read with a valid GUID; copies it then.
    bool getGuid(WqGuid *out) const;

private:
    const GuidMessageTexts &m_texts;
    WqGuid m_guid;
    bool m_error;
};

// Reads an answer element with one expected GUID attribute; a wrong
// element or a missing or malformed GUID (by its last occurrence) is
// status 2.
class GuidResponseHandler : public Xmpp::IqResponseHandler {
public:
    explicit GuidResponseHandler(const GuidMessageTexts &texts);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;

    // Copies the GUID (nil when not read); returns the status.
    uint32_t getGuid(WqGuid *out) const;

private:
    const GuidMessageTexts &m_texts;
    WqGuid m_guid;
};

// An answer without payload: only the status of the IQ counts.
class EmptyResponseHandler : public Xmpp::IqResponseHandler {
public:
    uint32_t getStatus() const { return m_status; }
};

} // namespace WqManagementClientMessages
