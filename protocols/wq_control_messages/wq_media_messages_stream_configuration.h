#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqMediaMessages {

// <streamConfiguration xmlns=".." source="..">[<streams><stream guid="..">
// <configuration/></stream>...</streams>]</streamConfiguration>
void writeStreamConfiguration(TextWriter &writer, const StreamConfiguration &configuration);

// Reads a streamConfiguration; keeps the first three streams.
class StreamConfigurationReader : public Xml::XmlParserClient {
public:
    // configurationReader is not owned and must outlive this reader.
    explicit StreamConfigurationReader(SelectedStreamConfigurationReader *configurationReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the record; true when read without error.
    bool getStreamConfiguration(StreamConfiguration *configuration) const;

    enum ParseState : uint32_t {
        PARSE_STATE_IDLE = 0,
        PARSE_STATE_IN_STREAM_CONFIGURATION = 1,
        PARSE_STATE_IN_STREAMS = 2,
        PARSE_STATE_IN_STREAM = 3,
        PARSE_STATE_IN_CONFIGURATION = 4,
    };

private:
    SelectedStreamConfigurationReader *m_configurationReader;
    uint32_t m_parseState;
    uint32_t m_depth;      // children inside the configuration element
    uint32_t m_skipDepth;  // elements inside a skipped or unknown subtree
    bool m_error;
    StreamConfiguration m_configuration;
};

} // namespace WqMediaMessages
