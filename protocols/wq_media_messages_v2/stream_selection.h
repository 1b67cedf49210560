#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/wq_media_messages_v2/records.h"
#include "protocols/wq_media_messages_v2/stack_reader.h"

class TextWriter;

namespace WqMediaMessagesV2 {

// <streamSelection xmlns=".." call=".."><stream guid=".."><media>
// [<annotatedVideo multiplexId/>][<video ../>][<whiteboard ../>][<audio ../>]
// </media><configuration>..</configuration></stream>...</streamSelection>;
// entries with a nil guid are skipped.
void writeStreamSelection(TextWriter &writer, const StreamSelection &selection);

// Reads a streamSelection; at most V2_MAX_STREAMS streams are kept, a
// further stream is dropped with a log line.
class StreamSelectionReader : public StackReader {
public:
    StreamSelectionReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Copies the record; true when the error flag is clear.
    bool getStreamSelection(StreamSelection *selection) const;

private:
    void startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    uint32_t startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                        const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                  uint32_t nameLength) override;

    WqMediaMessages::SelectedStreamConfigurationReader m_configurationReader;
    StreamSelection m_selection;
};

// Reads the multiplexId of a selected media element into media; sets
// *error when it does not convert. Shared with the back-channel reader.
void readSelectedMedia(SelectedMedia *media, const Xml::XmlAttribute *attributes, uint32_t attributeCount,
                       bool *error);

// Writes <name multiplexId=".."/> when media is present.
void writeSelectedMedia(TextWriter &writer, const char *name, const SelectedMedia &media);

} // namespace WqMediaMessagesV2
