#pragma once

#include <cstdint>

#include "protocols/wq_media_messages_v2/records.h"
#include "protocols/wq_media_messages_v2/stack_reader.h"

class TextWriter;

namespace WqMediaMessagesV2 {

// <backChannelStreamAdvertisement xmlns=".." call=".."><stream referred="..">
// <media>[<annotation/>][<control/>]</media></stream>...</backChannelStreamAdvertisement>
void writeBackChannelStreamAdvertisement(TextWriter &writer, const BackChannelStreamAdvertisement &advertisement);

// <backChannelStreamSelection xmlns=".." call=".."><stream referred="..">
// <media>[<annotation multiplexId/>][<control multiplexId/>]</media></stream>...
// </backChannelStreamSelection>
void writeBackChannelStreamSelection(TextWriter &writer, const BackChannelStreamSelection &selection);

// Both readers keep at most V2_MAX_BACK_CHANNEL_STREAMS streams; a further
// stream is dropped with a log line. Another top element is skipped without
// an error.
class BackChannelStreamAdvertisementReader : public StackReader {
public:
    BackChannelStreamAdvertisementReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Copies the record; true when the error flag is clear.
    bool getBackChannelStreamAdvertisement(BackChannelStreamAdvertisement *advertisement) const;

private:
    void startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    uint32_t startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                        const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                  uint32_t nameLength) override;

    BackChannelStreamAdvertisement m_advertisement;
};

class BackChannelStreamSelectionReader : public StackReader {
public:
    BackChannelStreamSelectionReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    // Copies the record; true when the error flag is clear.
    bool getBackChannelStreamSelection(BackChannelStreamSelection *selection) const;

private:
    void startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    uint32_t startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                        const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                  uint32_t nameLength) override;

    BackChannelStreamSelection m_selection;
};

} // namespace WqMediaMessagesV2
