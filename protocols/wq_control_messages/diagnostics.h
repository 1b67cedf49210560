#pragma once

#include <cstdint>

#include "protocols/xmpp/xml/parser_client.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqControlMessages {

// The diagnostics request is streamed: writeDiagnosticsStart writes
// <diagnostics xmlns=".."><![CDATA[ , the caller writes the text (through
// writeDiagnosticsText, so that a "]]>" inside cannot end the section), and
// writeDiagnosticsEnd writes ]]></diagnostics>.
void writeDiagnosticsStart(TextWriter &writer);
void writeDiagnosticsText(TextWriter &writer, const char *text, uint32_t length);
void writeDiagnosticsEnd(TextWriter &writer);

// The answer: its character data goes chunk by chunk to textOutput; an IQ
// error first writes "  Error response!\n", a missing answer
// "  No response!\n". textOutput is implemented by the user interface and
// runs on the thread that completes the request.
class DiagnosticsResponseHandler : public Xmpp::IqResponseHandler {
public:
    void characters(const char *data, uint32_t length) override;
    void errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text) override;
    void noResponse(uint32_t cookie) override;

    virtual void textOutput(const char *text, uint32_t length) = 0;
};

// The server's side of diagnostics; the client implements nothing of it.
class DiagnosticsRequestReader : public Xml::XmlParserClient {
public:
    DiagnosticsRequestReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void characters(const char *data, uint32_t length) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // flag: a one-byte flag cleared by the reader before the call.
    virtual void diagnosticsStart(uint8_t *flag) = 0;
    virtual void diagnosticsText(const char *text, uint32_t length) = 0;
    virtual void diagnosticsComplete() = 0;
    virtual void diagnosticsAborted() = 0;

private:
    uint8_t m_flag;
    bool m_inDiagnostics;
};

} // namespace WqControlMessages
