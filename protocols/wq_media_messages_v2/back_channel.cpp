/*
 * Writes and reads the two back-channel messages: an advertisement of streams with optional
 * annotation and control media, and a selection that chooses those media per stream. Both writers
 * emit one stream element per entry that has a non-null referred guid. Both readers derive from
 * StackReader. startMessage resets the record from the root's attributes, startChild turns each
 * child into a state given its parent's state, and endChild counts a stream once its element
 * closes. The getter copies out the finished record and reports the error flag.
 */
#include "protocols/wq_media_messages_v2/back_channel.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_media_messages_v2/message_element.h"
#include "protocols/wq_media_messages_v2/stream_selection.h"

namespace WqMediaMessagesV2 {

namespace {

const char BACK_CHANNEL_ADVERTISEMENT[] = "backChannelStreamAdvertisement";
const char BACK_CHANNEL_SELECTION[] = "backChannelStreamSelection";

// STATE_MEDIA is a switch case beside STATE_MESSAGE and STATE_STREAM in startChild, so it must
// differ from both. The annotation and control states match no case, so anything nested in them
// falls to the default and is ignored.
enum State : uint32_t { STATE_MEDIA = 3, STATE_ANNOTATION = 4, STATE_CONTROL = 5 };

// Reads referred; returns false when it is there and does not convert.
bool readReferred(WqGuid *referred, const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // An absent referred attribute leaves ok true and the guid untouched; with several, the last
    // one decides.
    bool ok = true;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "referred"))
            ok = wq_payload_read_guid(referred, a.value, a.valueLength);
    }
    return ok;
}

} // namespace

void writeBackChannelStreamAdvertisement(TextWriter &writer, const BackChannelStreamAdvertisement &advertisement)
{
    writeMessageStart(writer, BACK_CHANNEL_ADVERTISEMENT, advertisement.call);
    uint32_t count = entriesToWrite(advertisement.count, V2_MAX_BACK_CHANNEL_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const BackChannelStream &stream = advertisement.streams[i];
        // A stream with a null referred guid is left out, so the output may hold fewer stream
        // elements than count.
        if (wq_guid_null(&stream.referred))
            continue;
        writer.printf("<stream referred=\"%G\"><media>", &stream.referred);
        // A medium is offered only by the presence of its empty element; no attributes are
        // written.
        if (stream.annotation)
            writer.writeString("<annotation/>");
        if (stream.control)
            writer.writeString("<control/>");
        writer.writeString("</media></stream>");
    }
    writeMessageEnd(writer, BACK_CHANNEL_ADVERTISEMENT);
}

void writeBackChannelStreamSelection(TextWriter &writer, const BackChannelStreamSelection &selection)
{
    writeMessageStart(writer, BACK_CHANNEL_SELECTION, selection.call);
    uint32_t count = entriesToWrite(selection.count, V2_MAX_BACK_CHANNEL_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        const BackChannelSelectedStream &stream = selection.streams[i];
        if (wq_guid_null(&stream.referred))
            continue;
        writer.printf("<stream referred=\"%G\"><media>", &stream.referred);
        // Each chosen medium goes through writeSelectedMedia, unlike the advertisement's plain
        // presence flags.
        writeSelectedMedia(writer, "annotation", stream.annotation);
        writeSelectedMedia(writer, "control", stream.control);
        writer.writeString("</media></stream>");
    }
    writeMessageEnd(writer, BACK_CHANNEL_SELECTION);
}

BackChannelStreamAdvertisementReader::BackChannelStreamAdvertisementReader()
    : StackReader(BACK_CHANNEL_ADVERTISEMENT, false)
{
}

bool BackChannelStreamAdvertisementReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, BACK_CHANNEL_ADVERTISEMENT);
}

void BackChannelStreamAdvertisementReader::startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The record is reset for each message, so streams from an earlier message do not carry over.
    m_advertisement = BackChannelStreamAdvertisement();
    readCall(&m_advertisement.call, attributes, attributeCount, &m_error);
}

uint32_t BackChannelStreamAdvertisementReader::startChild(uint32_t parent, const char *, uint32_t, const char *name,
                                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                          uint32_t attributeCount)
{
    switch (parent) {
    case STATE_MESSAGE: {
        // When opensStreamEntry refuses, STATE_IGNORE keeps the whole subtree out of the record.
        if (!opensStreamEntry(name, nameLength, m_advertisement.count, V2_MAX_BACK_CHANNEL_STREAMS,
                              "BackChannelStreamAdvertisementReader"))
            return STATE_IGNORE;
        // The slot at count is filled now, but count rises only in endChild, so the media children
        // that follow still address this slot. Example: the first stream fills streams[0], its
        // annotation sets streams[0].annotation, and its end tag makes count 1.
        BackChannelStream &stream = m_advertisement.streams[m_advertisement.count];
        stream = BackChannelStream{};
        // A referred value that does not convert marks the message as an error, but the stream is
        // still kept.
        if (!readReferred(&stream.referred, attributes, attributeCount))
            m_error = true;
        return STATE_STREAM;
    }
    case STATE_STREAM:
        // Any other child of stream is ignored along with its subtree.
        return wq_payload_name_is(name, nameLength, "media") ? STATE_MEDIA : STATE_IGNORE;
    case STATE_MEDIA: {
        BackChannelStream &stream = m_advertisement.streams[m_advertisement.count];
        if (wq_payload_name_is(name, nameLength, "annotation")) {
            // Attributes of annotation and control are not read: presence alone sets the flag, and
            // repeating the element changes nothing.
            stream.annotation = true;
            return STATE_ANNOTATION;
        }
        if (wq_payload_name_is(name, nameLength, "control")) {
            stream.control = true;
            return STATE_CONTROL;
        }
        return STATE_IGNORE;
    }
    default:
        return STATE_IGNORE;
    }
}

void BackChannelStreamAdvertisementReader::endChild(uint32_t state, const char *, uint32_t, const char *, uint32_t)
{
    // Only a closing stream counts; the ends of media, annotation and control need no action.
    if (state == STATE_STREAM)
        ++m_advertisement.count;
}

bool BackChannelStreamAdvertisementReader::getBackChannelStreamAdvertisement(
    BackChannelStreamAdvertisement *advertisement) const
{
    *advertisement = m_advertisement;
    return !m_error;
}

BackChannelStreamSelectionReader::BackChannelStreamSelectionReader() : StackReader(BACK_CHANNEL_SELECTION, false) {}

bool BackChannelStreamSelectionReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                               uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, BACK_CHANNEL_SELECTION);
}

void BackChannelStreamSelectionReader::startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    m_selection = BackChannelStreamSelection();
    readCall(&m_selection.call, attributes, attributeCount, &m_error);
}

uint32_t BackChannelStreamSelectionReader::startChild(uint32_t parent, const char *, uint32_t, const char *name,
                                                      uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                      uint32_t attributeCount)
{
    switch (parent) {
    case STATE_MESSAGE: {
        if (!opensStreamEntry(name, nameLength, m_selection.count, V2_MAX_BACK_CHANNEL_STREAMS,
                              "BackChannelStreamSelectionReader"))
            return STATE_IGNORE;
        // Same slot scheme as the advertisement reader: count rises only when the stream element
        // closes.
        BackChannelSelectedStream &stream = m_selection.streams[m_selection.count];
        stream = BackChannelSelectedStream{};
        readReferred(&stream.referred, attributes, attributeCount);  // a bad one stays nil, no error
        return STATE_STREAM;
    }
    case STATE_STREAM:
        return wq_payload_name_is(name, nameLength, "media") ? STATE_MEDIA : STATE_IGNORE;
    case STATE_MEDIA: {
        BackChannelSelectedStream &stream = m_selection.streams[m_selection.count];
        if (wq_payload_name_is(name, nameLength, "annotation")) {
            // Unlike the advertisement, each chosen medium reads its attributes and may set the
            // error flag.
            readSelectedMedia(&stream.annotation, attributes, attributeCount, &m_error);
            return STATE_ANNOTATION;
        }
        if (wq_payload_name_is(name, nameLength, "control")) {
            readSelectedMedia(&stream.control, attributes, attributeCount, &m_error);
            return STATE_CONTROL;
        }
        return STATE_IGNORE;
    }
    default:
        return STATE_IGNORE;
    }
}

void BackChannelStreamSelectionReader::endChild(uint32_t state, const char *, uint32_t, const char *, uint32_t)
{
    // Counts the stream on its end tag whether or not its referred value converted.
    if (state == STATE_STREAM)
        ++m_selection.count;
}

bool BackChannelStreamSelectionReader::getBackChannelStreamSelection(BackChannelStreamSelection *selection) const
{
    *selection = m_selection;
    return !m_error;
}

} // namespace WqMediaMessagesV2
