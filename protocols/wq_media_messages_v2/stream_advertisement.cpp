/*
 * Writes a streamAdvertisement message and reads one back into a StreamAdvertisement. The reader,
 * built on StackReader, fills each stream in the slot at index count as its children arrive. The
 * stream element sets type, guid and flags, media children set the kind flags, and layout children
 * OR bits into the mask. The stream's end raises count, which commits the slot. Because entries
 * are filled in place before count grows, a stream dropped at capacity never touches the array.
 */
#include "protocols/wq_media_messages_v2/stream_advertisement.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_media_messages_v2/message_element.h"

namespace WqMediaMessagesV2 {

namespace {

const char STREAM_ADVERTISEMENT[] = "streamAdvertisement";

// These continue after StackReader's STATE_IGNORE, STATE_MESSAGE and STATE_STREAM (0 to 2), so
// they must not overlap those values.
enum State : uint32_t {
    STATE_MEDIA = 3,
    STATE_MEDIA_KIND = 4,  // audio, video, whiteboard or annotatedVideo
    STATE_LAYOUTS = 5,
    STATE_LAYOUT = 6,
};

} // namespace

void writeAdvertisedStream(TextWriter &writer, const AdvertisedStream &stream)
{
    // Any other type value is logged and still written, as an empty type attribute.
    const char *type = stream.type == STREAM_TYPE_MAIN ? "main" : stream.type == STREAM_TYPE_EXTENDED ? "extended" : "";
    if (type[0] == 0)
        wq_printf("writeAdvertisedStream: stream type %u is not main or extended\n", stream.type);
    writer.printf("<stream type=\"%s\"", type);
    // The message writer skips nil guids, but this writer can be called on its own, so the
    // attribute stays optional here.
    if (!wq_guid_null(&stream.guid))
        writer.printf(" guid=\"%G\"", &stream.guid);
    writer.printf(" controllable=\"%s\" annotatable=\"%s\">", wq_payload_bool_word(stream.controllable),
                  wq_payload_bool_word(stream.annotatable));
    writer.writeString("<media>");
    if (stream.audio)
        writer.writeString("<audio/>");
    if (stream.video)
        writer.writeString("<video/>");
    if (stream.whiteboard)
        writer.writeString("<whiteboard/>");
    if (stream.annotatedVideo)
        writer.writeString("<annotatedVideo/>");
    writer.writeString("</media>");
    // An empty mask writes no layouts element; reading that back also gives 0, since the stream
    // starts cleared.
    if (stream.layouts != 0) {
        writer.writeString("<layouts>");
        // Walks layout numbers from LAYOUT_FIRST to LAYOUT_LAST and writes one layout element per
        // set bit, so only layouts in that range are written.
        for (uint32_t layout = WqMediaMessages::LAYOUT_FIRST; layout <= WqMediaMessages::LAYOUT_LAST; ++layout) {
            if ((stream.layouts & WqMediaMessages::layoutBit(layout)) != 0)
                writer.printf("<layout type=\"%s\" />", WqMediaMessages::layoutName(layout));
        }
        writer.writeString("</layouts>");
    }
    writer.writeString("</stream>");
}

void writeStreamAdvertisement(TextWriter &writer, const StreamAdvertisement &advertisement)
{
    writeMessageStart(writer, STREAM_ADVERTISEMENT, advertisement.call);
    // The count is capped at the array size, so the loop cannot run past the array. For example,
    // count 10 writes at most 8 entries.
    uint32_t count = entriesToWrite(advertisement.count, V2_MAX_STREAMS);
    for (uint32_t i = 0; i < count; ++i) {
        // Entries with a nil guid are skipped but still use a slot, so fewer than count streams
        // may appear.
        if (!wq_guid_null(&advertisement.streams[i].guid))
            writeAdvertisedStream(writer, advertisement.streams[i]);
    }
    writeMessageEnd(writer, STREAM_ADVERTISEMENT);
}

// true: a top element other than streamAdvertisement sets the error flag.
StreamAdvertisementReader::StreamAdvertisementReader() : StackReader(STREAM_ADVERTISEMENT, true) {}

bool StreamAdvertisementReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA_V2, uri, uriLength, name, nameLength, STREAM_ADVERTISEMENT);
}

void StreamAdvertisementReader::startMessage(const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Reset for each message so streams from an earlier payload do not remain.
    m_advertisement = StreamAdvertisement();
    readCall(&m_advertisement.call, attributes, attributeCount, &m_error);
}

uint32_t StreamAdvertisementReader::startChild(uint32_t parent, const char *, uint32_t, const char *name,
                                               uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                               uint32_t attributeCount)
{
    switch (parent) {
    case STATE_MESSAGE: {
        if (!opensStreamEntry(name, nameLength, m_advertisement.count, V2_MAX_STREAMS, "StreamAdvertisementReader"))
            return STATE_IGNORE;
        // The slot at count is free because opensStreamEntry refuses a full record.
        AdvertisedStream &stream = m_advertisement.streams[m_advertisement.count];
        // Cleared before reading, so a missing attribute leaves its zero value: type main (0), a
        // nil guid and false flags.
        stream = AdvertisedStream{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // An unknown type value keeps the cleared STREAM_TYPE_MAIN.
            if (wq_payload_name_is(a.name, a.nameLength, "type")) {
                if (wq_payload_name_is(a.value, a.valueLength, "main"))
                    stream.type = STREAM_TYPE_MAIN;
                else if (wq_payload_name_is(a.value, a.valueLength, "extended"))
                    stream.type = STREAM_TYPE_EXTENDED;
            } else if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
                // The conversion result is not checked here, so a bad guid does not set the error
                // flag, unlike the call attribute.
                wq_payload_read_guid(&stream.guid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "controllable")) {
                stream.controllable = wq_payload_bool_exact(a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "annotatable")) {
                stream.annotatable = wq_payload_bool_exact(a.value, a.valueLength);
            }
        }
        return STATE_STREAM;
    }
    // Children of a stream other than media and layouts are ignored, along with their subtrees.
    case STATE_STREAM:
        if (wq_payload_name_is(name, nameLength, "media"))
            return STATE_MEDIA;
        if (wq_payload_name_is(name, nameLength, "layouts"))
            return STATE_LAYOUTS;
        return STATE_IGNORE;
    case STATE_MEDIA: {
        // Inside a stream the entry being built is always at index count, since count only grows
        // at the stream's end.
        AdvertisedStream &stream = m_advertisement.streams[m_advertisement.count];
        // Pointers ordered by MediaKind, the same order as MEDIA_KIND_NAMES, so kind indexes them
        // directly.
        bool *const present[MEDIA_KIND_COUNT] = {&stream.audio, &stream.video, &stream.whiteboard,
                                                 &stream.annotatedVideo};
        uint32_t kind = mediaKind(name, nameLength);
        if (kind == MEDIA_KIND_COUNT)
            return STATE_IGNORE;
        *present[kind] = true;
        // STATE_MEDIA_KIND has no case below, so any child of a media kind falls to default and is
        // ignored.
        return STATE_MEDIA_KIND;
    }
    case STATE_LAYOUTS: {
        if (!wq_payload_name_is(name, nameLength, "layout"))
            return STATE_IGNORE;
        AdvertisedStream &stream = m_advertisement.streams[m_advertisement.count];
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "type"))
                stream.layouts |= WqMediaMessages::layoutBit(WqMediaMessages::parseLayoutName(a.value, a.valueLength));
        }
        return STATE_LAYOUT;
    }
    default:
        return STATE_IGNORE;
    }
}

void StreamAdvertisementReader::endChild(uint32_t state, const char *, uint32_t, const char *, uint32_t)
{
    // Only the stream's end commits the entry. A dropped stream was pushed as STATE_IGNORE, so it
    // never raises count.
    if (state == STATE_STREAM)
        ++m_advertisement.count;
}

bool StreamAdvertisementReader::getStreamAdvertisement(StreamAdvertisement *advertisement) const
{
    *advertisement = m_advertisement;
    // The record is copied even when the flag is set, so callers receive partial data together
    // with false.
    return !m_error;
}

} // namespace WqMediaMessagesV2
