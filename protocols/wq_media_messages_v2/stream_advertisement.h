#pragma once

#include <cstdint>

#include "protocols/wq_media_messages_v2/records.h"
#include "protocols/wq_media_messages_v2/stack_reader.h"

class TextWriter;

namespace WqMediaMessagesV2 {

// <stream type="main|extended" guid=".." controllable=".." annotatable="..">
// <media>[<audio/>][<video/>][<whiteboard/>][<annotatedVideo/>]</media>
// [<layouts><layout type=".." />...</layouts>]</stream>
void writeAdvertisedStream(TextWriter &writer, const AdvertisedStream &stream);

// <streamAdvertisement xmlns=".." call="..">stream...</streamAdvertisement>;
// entries with a nil guid are skipped.
void writeStreamAdvertisement(TextWriter &writer, const StreamAdvertisement &advertisement);

// Reads a streamAdvertisement; at most V2_MAX_STREAMS streams are kept, a
// further stream is dropped with a log line.
class StreamAdvertisementReader : public StackReader {
public:
    StreamAdvertisementReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Copies the record; true when the error flag is clear.
    bool getStreamAdvertisement(StreamAdvertisement *advertisement) const;

private:
    void startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    uint32_t startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                        const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                  uint32_t nameLength) override;

    StreamAdvertisement m_advertisement;
};

} // namespace WqMediaMessagesV2
