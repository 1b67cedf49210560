/*
 * Writes a streamConfiguration payload and reads one back with a state machine driven by parser
 * callbacks. The reader steps through streamConfiguration, streams, stream and configuration in
 * that order. It hands each configuration subtree, the element itself included, to a
 * SelectedStreamConfigurationReader, then fetches the result into the current stream slot. Unknown
 * or excess elements are skipped whole by counting their depth. Failures set an error flag that
 * lasts until the next streamConfiguration starts, and the payload callbacks reset the walk so the
 * reader can be reused.
 */
#include "protocols/wq_control_messages/wq_media_messages_stream_configuration.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessages {

namespace {
const char STREAM_CONFIGURATION[] = "streamConfiguration";
} // namespace

void writeStreamConfiguration(TextWriter &writer, const StreamConfiguration &configuration)
{
    writer.printf("<streamConfiguration xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    if (!wq_guid_null(&configuration.source))
        writer.printf(" source=\"%G\"", &configuration.source);
    writer.writeChar('>');
    // A count above MEDIA_MAX_SELECTED_STREAMS is clamped, so only entries up to that limit are
    // written, the same limit the reader keeps to.
    uint32_t count =
        configuration.count < MEDIA_MAX_SELECTED_STREAMS ? configuration.count : MEDIA_MAX_SELECTED_STREAMS;
    // With no entries, the streams wrapper is left out entirely.
    if (count != 0) {
        writer.writeString("<streams>");
        for (uint32_t i = 0; i < count; ++i) {
            const StreamConfiguration::Entry &entry = configuration.streams[i];
            writer.writeString("<stream");
            if (!wq_guid_null(&entry.guid))
                writer.printf(" guid=\"%G\"", &entry.guid);
            writer.writeChar('>');
            writeSelectedStreamConfiguration(writer, entry.configuration);
            writer.writeString("</stream>");
        }
        writer.writeString("</streams>");
    }
    writer.writeString("</streamConfiguration>");
}

StreamConfigurationReader::StreamConfigurationReader(SelectedStreamConfigurationReader *configurationReader)
    : m_configurationReader(configurationReader), m_parseState(PARSE_STATE_IDLE), m_depth(0), m_skipDepth(0),
      m_error(false)
{
}

bool StreamConfigurationReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, STREAM_CONFIGURATION);
}

void StreamConfigurationReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    // Inside a skipped subtree, every start only deepens the count and elementEnd lowers it. For
    // <x><y/></x> the count goes 1, 2, 1, 0, and the end of x closes the skip.
    if (m_skipDepth != 0) {
        ++m_skipDepth;
        return;
    }
    switch (m_parseState) {
    case PARSE_STATE_IDLE:
        // The record is cleared and the whole subtree is skipped, while the state stays idle.
        if (!matches(uri, uriLength, name, nameLength)) {
            // Another top element is not a stream configuration.
            m_configuration = StreamConfiguration();
            m_error = true;
            m_skipDepth = 1;
            return;
        }
        m_parseState = PARSE_STATE_IN_STREAM_CONFIGURATION;
        m_configuration = StreamConfiguration();
        // The error flag is cleared only here, so errors from an earlier payload are dropped when
        // a new streamConfiguration starts.
        m_error = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "source") &&
                !wq_payload_read_guid(&m_configuration.source, a.value, a.valueLength))
                m_error = true;
        }
        return;
    case PARSE_STATE_IN_STREAM_CONFIGURATION:
        if (wq_payload_name_is(name, nameLength, "streams"))
            m_parseState = PARSE_STATE_IN_STREAMS;
        else
            m_skipDepth = 1;
        return;
    case PARSE_STATE_IN_STREAMS:
        if (!wq_payload_name_is(name, nameLength, "stream")) {
            m_skipDepth = 1;
            return;
        }
        // Streams past the limit are logged and skipped without setting the error flag, so the
        // getter still returns true with the first entries.
        if (m_configuration.count >= MEDIA_MAX_SELECTED_STREAMS) {
            wq_printf("Rx too many streams in stream configuration\n");
            m_skipDepth = 1;
            return;
        }
        m_parseState = PARSE_STATE_IN_STREAM;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // The guid goes into the slot at index count, the one this stream will fill. The count
            // is only advanced when the stream closes.
            if (wq_payload_name_is(a.name, a.nameLength, "guid") &&
                !wq_payload_read_guid(&m_configuration.streams[m_configuration.count].guid, a.value, a.valueLength))
                m_error = true;
        }
        return;
    case PARSE_STATE_IN_STREAM:
        if (!wq_payload_name_is(name, nameLength, "configuration")) {
            m_skipDepth = 1;
            return;
        }
        m_parseState = PARSE_STATE_IN_CONFIGURATION;
        // The configuration element is depth zero. The nested reader is cleared first, so each
        // stream starts from an empty configuration.
        m_depth = 0;
        m_configurationReader->clear();
        m_configurationReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    case PARSE_STATE_IN_CONFIGURATION:
        ++m_depth;
        m_configurationReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    default:
        return;
    }
}

void StreamConfigurationReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength)
{
    if (m_skipDepth != 0) {
        --m_skipDepth;
        return;
    }
    switch (m_parseState) {
    case PARSE_STATE_IN_CONFIGURATION:
        // The end is forwarded before the depth test so the nested reader also sees its root
        // close. With <configuration><a/></configuration>, the end of a takes the depth from 1 to
        // 0 and returns, and the next end fetches the result.
        m_configurationReader->elementEnd(uri, uriLength, name, nameLength);
        if (m_depth > 0) {
            --m_depth;
            return;
        }
        if (!m_configurationReader->getSelectedStreamConfiguration(
                &m_configuration.streams[m_configuration.count].configuration))
            m_error = true;
        m_parseState = PARSE_STATE_IN_STREAM;
        return;
    case PARSE_STATE_IN_STREAM:
        // The count rises when the stream closes, so a stream with no configuration child still
        // counts, holding the configuration left by the reset.
        ++m_configuration.count;
        m_parseState = PARSE_STATE_IN_STREAMS;
        return;
    case PARSE_STATE_IN_STREAMS:
        m_parseState = PARSE_STATE_IN_STREAM_CONFIGURATION;
        return;
    case PARSE_STATE_IN_STREAM_CONFIGURATION:
        m_parseState = PARSE_STATE_IDLE;
        return;
    default:
        return;
    }
}

// A payload that broke off mid-document is refused and the reader made
// ready for the next one, instead of stopping the process.
void StreamConfigurationReader::payloadComplete()
{
    // A payload skipped as a wrong top element ends idle with no skip depth, but its error was
    // already set when it began.
    if (m_parseState != PARSE_STATE_IDLE || m_skipDepth != 0)
        m_error = true;
    m_parseState = PARSE_STATE_IDLE;
    m_skipDepth = 0;
    m_depth = 0;
}

void StreamConfigurationReader::payloadAborted()
{
    m_parseState = PARSE_STATE_IDLE;
    m_skipDepth = 0;
    m_depth = 0;
}

bool StreamConfigurationReader::getStreamConfiguration(StreamConfiguration *configuration) const
{
    *configuration = m_configuration;
    // The copy is made even on error, so the caller may get a partly filled record.
    return !m_error;
}

} // namespace WqMediaMessages
