#pragma once

#include <cstdint>

#include "protocols/wq_control_messages/wq_media_messages_records.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqMediaMessages {

// <media type=".." guid=".." [controlMuxId=".."]( />|><layout type=".." />...</media>)
// type is a MediaEntryType.
void writeMediaEntry(TextWriter &writer, uint32_t type, const MediaEntry &entry);

// <streamAdvertisement xmlns=".." destination="..">media...</streamAdvertisement>;
// each media only when its guid is not nil.
void writeClientStreamAdvertisement(TextWriter &writer, const ClientStreamAdvertisement &advertisement);

// The reading side of writeMediaEntry, shared with the resource information
// reader. The MediaEntryType a type word names; false for another word.
bool parseMediaEntryType(uint32_t *type, const char *word, uint32_t length);

// The entry of record (a ClientStreamAdvertisement or a ResourceInfo) that a
// type word names; null for another word.
template <typename Record>
MediaEntry *namedMediaEntry(Record *record, const char *word, uint32_t length)
{
    uint32_t type = 0;
    if (!parseMediaEntryType(&type, word, length))
        return nullptr;
    MediaEntry *const entries[] = {&record->mainAudio, &record->mainVideo, &record->extendedVideo};
    return entries[type];
}

// Reads one attribute of a media element into entry when it is guid or
// controlMuxId; a controlMuxId that does not convert leaves none.
void readMediaEntryAttribute(MediaEntry *entry, const Xml::XmlAttribute &attribute);

// <configuration>[<displaySize width height />][<displayAspectRatio width height />]
// [<layout type=".." />][<mediaInfo flags layoutVersion/>]</configuration>;
// a layout number above 6 is written as "BAAAAAAD".
void writeSelectedStreamConfiguration(TextWriter &writer, const SelectedStreamConfiguration &configuration);

// <streamSelection xmlns=".." source="..">[<streams><stream guid multiplexId>
// <configuration/></stream>...</streams>]</streamSelection>
void writeStreamSelection(TextWriter &writer, const StreamSelection &selection);

// Reads the children of one configuration element, by local name at any
// depth. The owner calls clear before each configuration element.
class SelectedStreamConfigurationReader : public Xml::XmlParserClient {
public:
    SelectedStreamConfigurationReader();

    void clear();

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the configuration; true when every number converted.
    bool getSelectedStreamConfiguration(SelectedStreamConfiguration *configuration) const;

private:
    bool m_error;
    SelectedStreamConfiguration m_configuration;
};

// Reads a streamAdvertisement (matched by name only). Layout children are
// not read.
class ClientStreamAdvertisementReader : public Xml::XmlParserClient {
public:
    ClientStreamAdvertisementReader();

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void payloadComplete() override {}
    void payloadAborted() override {}

    // Copies the record; true when destination converted.
    bool getClientStreamAdvertisement(ClientStreamAdvertisement *advertisement) const;

private:
    bool m_error;
    ClientStreamAdvertisement m_advertisement;
};

// Reads a streamSelection; keeps the first three streams.
class StreamSelectionReader : public Xml::XmlParserClient {
public:
    // configurationReader is not owned and must outlive this reader.
    explicit StreamSelectionReader(SelectedStreamConfigurationReader *configurationReader);

    static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength);

    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

    // Copies the record; true when the last GUID or number conversion
    // succeeded.
    bool getStreamSelection(StreamSelection *selection) const;

private:
    void resetNesting();

    SelectedStreamConfigurationReader *m_configurationReader;
    bool m_error;
    bool m_inStreams;
    bool m_inStream;
    bool m_inConfiguration;
    bool m_skippingStream;
    uint32_t m_configurationDepth;
    uint32_t m_skipDepth;
    StreamSelection m_selection;
};

} // namespace WqMediaMessages
