/*
 * Writes the streamed diagnostics request, hands answer text and failure notes to textOutput, and
 * on the receiving side forwards the text of a diagnostics element to the pure callbacks. The text
 * writer splits every "]]>" so it cannot close the CDATA section opened by writeDiagnosticsStart.
 * The request reader forwards character data only from a matching start element until the payload
 * completes or aborts.
 */
#include "protocols/wq_control_messages/diagnostics.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqControlMessages {

namespace {
const char DIAGNOSTICS[] = "diagnostics";
const char ERROR_RESPONSE_TEXT[] = "  Error response!\n";
const char NO_RESPONSE_TEXT[] = "  No response!\n";
const char CDATA_END[] = "]]>";
// Ends the section between "]]" and ">" and opens a new one.
const char CDATA_SPLIT[] = "]]]]><![CDATA[>";
} // namespace

void writeDiagnosticsStart(TextWriter &writer)
{
    writer.printf("<diagnostics xmlns=\"%s\"><![CDATA[", wq_namespace(WQ_NAMESPACE_CONTROL));
}

void writeDiagnosticsText(TextWriter &writer, const char *text, uint32_t length)
{
    uint32_t start = 0;
    // For example, "a]]>b" writes "a", then the split, then "b", giving "a]]]]><![CDATA[>b". The i
    // + 3 <= length test keeps the scan inside the text and skips the loop for texts shorter than
    // three bytes.
    for (uint32_t i = 0; i + 3 <= length; ++i) {
        if (std::memcmp(text + i, CDATA_END, 3) != 0)
            continue;
        writer.write(text + start, i - start);
        writer.writeString(CDATA_SPLIT);
        start = i + 3;
        // Together with the loop step, this moves past all three matched bytes, so their ">" is
        // not scanned again.
        i += 2;
    }
    writer.write(text + start, length - start);
}

void writeDiagnosticsEnd(TextWriter &writer)
{
    writer.writeString("]]></diagnostics>");
}

void DiagnosticsResponseHandler::characters(const char *data, uint32_t length)
{
    textOutput(data, length);
}

void DiagnosticsResponseHandler::errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition,
                                               const char *text)
{
    // The note goes out before the base class handles the error; sizeof minus one leaves out the
    // terminating zero.
    textOutput(ERROR_RESPONSE_TEXT, sizeof(ERROR_RESPONSE_TEXT) - 1);
    Xmpp::IqResponseHandler::errorResponse(cookie, errorType, condition, text);
}

void DiagnosticsResponseHandler::noResponse(uint32_t cookie)
{
    textOutput(NO_RESPONSE_TEXT, sizeof(NO_RESPONSE_TEXT) - 1);
    Xmpp::IqResponseHandler::noResponse(cookie);
}

DiagnosticsRequestReader::DiagnosticsRequestReader() : m_flag(0), m_inDiagnostics(false) {}

bool DiagnosticsRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_CONTROL, uri, uriLength, name, nameLength, DIAGNOSTICS);
}

void DiagnosticsRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                            uint32_t nameLength, const Xml::XmlAttribute *, uint32_t)
{
    if (!matches(uri, uriLength, name, nameLength))
        return;
    // Set before the callback and left set until payloadComplete or payloadAborted, because no
    // element end resets it.
    m_inDiagnostics = true;
    m_flag = 0;
    diagnosticsStart(&m_flag);
}

void DiagnosticsRequestReader::characters(const char *data, uint32_t length)
{
    if (m_inDiagnostics)
        diagnosticsText(data, length);
}

void DiagnosticsRequestReader::payloadComplete()
{
    m_inDiagnostics = false;
    diagnosticsComplete();
}

void DiagnosticsRequestReader::payloadAborted()
{
    m_inDiagnostics = false;
    diagnosticsAborted();
}

} // namespace WqControlMessages
