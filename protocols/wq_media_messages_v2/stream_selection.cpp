/*
 * Writes a streamSelection message and reads one back into a StreamSelection. The reader fills
 * each selected stream in place at index count, as the advertisement reader does. The stream
 * element gives the guid, and media children give a multiplex id per kind. The configuration
 * subtree is replayed into a version 1 SelectedStreamConfigurationReader. When the configuration
 * element ends, that reader is completed and its result stored in the entry; the stream's end then
 * raises count.
 */
#include "protocols/wq_media_messages_v2/stream_selection.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_media_messages_v2/message_element.h"

namespace WqMediaMessagesV2 {

namespace {

const char STREAM_SELECTION[] = "streamSelection";

// Numbered after StackReader's three shared states, 0 to 2.
enum State : uint32_t {
    STATE_MEDIA = 3,
    STATE_MEDIA_KIND = 4,  // audio, video, whiteboard or annotatedVideo
    STATE_CONFIGURATION = 5,
    STATE_IN_CONFIGURATION = 6,
};

} // namespace

void readSelectedMedia(SelectedMedia *media, const Xml::XmlAttribute *attributes, uint32_t attributeCount,
                       bool *error)
{
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // Only multiplexId attributes count; the media is marked present once one is seen, even if
        // its value fails to convert.
        if (!wq_payload_name_is(a.name, a.nameLength, "multiplexId"))
            continue;
        media->present = true;
        if (!parseUint32(&media->multiplexId, a.value, a.valueLength)) {
            // A value that does not convert is stored as 0 and sets the error flag; with repeated
            // attributes the last one read decides.
            media->multiplexId = 0;
            *error = true;
        }
    }
}

void writeSelectedMedia(TextWriter &writer, const char *name, const SelectedMedia &media)
{
    // Absent media writes nothing, so reading it back leaves present false and multiplexId 0.
    if (media.present)
        writer.printf("<%s multiplexId=\"%u\"/>", name, media.multiplexId);
}

void writeStreamSelection(TextWriter &writer, const StreamSelection &selection)
{
    writeMessageStart(writer, STREAM_SELECTION, selection.call);
    // Capped at V2_MAX_STREAMS, as in the advertisement writer.
    uint32_t count = entriesToWrite(selection.count, V2_MAX_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const SelectedStream &stream = selection.streams[i];
        if (wq_guid_null(&stream.guid))
            continue;
        writer.printf("<stream guid=\"%G\"><media>", &stream.guid);
        // Written annotatedVideo first rather than in MediaKind order; the reader looks each kind
        // up by name, so the order does not matter to it.
        writeSelectedMedia(writer, "annotatedVideo", stream.annotatedVideo);
        writeSelectedMedia(writer, "video", stream.video);
        writeSelectedMedia(writer, "whiteboard", stream.whiteboard);
        writeSelectedMedia(writer, "audio", stream.audio);
        writer.writeString("</media>");
        // The configuration is written for every entry that has a guid, even one with no media
        // present.
        WqMediaMessages::writeSelectedStreamConfiguration(writer, stream.configuration);
        writer.writeString("</stream>");
    }
    writeMessageEnd(writer, STREAM_SELECTION);
}

// true: a top element other than streamSelection sets the error flag.
StreamSelectionReader::StreamSelectionReader() : StackReader(STREAM_SELECTION, true) {}

bool StreamSelectionReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, STREAM_SELECTION);
}

void StreamSelectionReader::startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Reset for each message so streams from an earlier payload do not remain.
    m_selection = StreamSelection();
    readCall(&m_selection.call, attributes, attributeCount, &m_error);
}

uint32_t StreamSelectionReader::startChild(uint32_t parent, const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    switch (parent) {
    case STATE_MESSAGE: {
        if (!opensStreamEntry(name, nameLength, m_selection.count, V2_MAX_STREAMS, "StreamSelectionReader"))
            return STATE_IGNORE;
        SelectedStream &stream = m_selection.streams[m_selection.count];
        // Cleared so a stream without media or configuration children keeps zero values.
        stream = SelectedStream{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "guid"))
                wq_payload_read_guid(&stream.guid, a.value, a.valueLength);
        }
        return STATE_STREAM;
    }
    case STATE_STREAM:
        if (wq_payload_name_is(name, nameLength, "media"))
            return STATE_MEDIA;
        if (wq_payload_name_is(name, nameLength, "configuration")) {
            // One configuration reader serves every stream of the message, so it is cleared at
            // each configuration element.
            m_configurationReader.clear();
            return STATE_CONFIGURATION;
        }
        return STATE_IGNORE;
    case STATE_MEDIA: {
        SelectedStream &stream = m_selection.streams[m_selection.count];
        SelectedMedia *const media[MEDIA_KIND_COUNT] = {&stream.audio, &stream.video, &stream.whiteboard,
                                                        &stream.annotatedVideo};
        uint32_t kind = mediaKind(name, nameLength);
        if (kind == MEDIA_KIND_COUNT)
            return STATE_IGNORE;
        // A multiplexId that does not convert sets the shared error flag through
        // readSelectedMedia.
        readSelectedMedia(media[kind], attributes, attributeCount, &m_error);
        return STATE_MEDIA_KIND;
    }
    case STATE_CONFIGURATION:
    // Every element inside configuration, at any depth, is forwarded and pushed as
    // STATE_IN_CONFIGURATION, so its end is forwarded too. The configuration element itself is not
    // forwarded, so the nested reader sees its children as top-level elements.
    case STATE_IN_CONFIGURATION:
        m_configurationReader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return STATE_IN_CONFIGURATION;
    default:
        return STATE_IGNORE;
    }
}

void StreamSelectionReader::endChild(uint32_t state, const char *uri, uint32_t uriLength, const char *name,
                                     uint32_t nameLength)
{
    // Inside a stream the configuration ends before the stream does, so the configuration is
    // stored in slot count before count moves on.
    switch (state) {
    case STATE_STREAM:
        ++m_selection.count;
        break;
    case STATE_IN_CONFIGURATION:
        m_configurationReader.elementEnd(uri, uriLength, name, nameLength);
        break;
    case STATE_CONFIGURATION:
        // Completing the nested reader's payload finishes its parse; its result then goes into the
        // current slot, and a false result sets the error flag.
        m_configurationReader.payloadComplete();
        if (!m_configurationReader.getSelectedStreamConfiguration(
                &m_selection.streams[m_selection.count].configuration))
            m_error = true;
        break;
    default:
        break;
    }
}

bool StreamSelectionReader::getStreamSelection(StreamSelection *selection) const
{
    *selection = m_selection;
    // The record is copied even when the flag is set, so callers receive partial data together
    // with false.
    return !m_error;
}

} // namespace WqMediaMessagesV2
