/*
 * Writes the opening and closing tags of a version 2 stream message and reads its call attribute
 * back. It also decides whether a stream child still fits a record of fixed capacity, and maps
 * media element names to kinds. The advertisement and selection writers and readers share these
 * steps.
 */
#include "protocols/wq_media_messages_v2/message_element.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessagesV2 {

namespace {
// Indexed by MediaKind, so the order must match that enum: mediaKind returns the index of the
// first name that matches.
const char *const MEDIA_KIND_NAMES[MEDIA_KIND_COUNT] = {"audio", "video", "whiteboard", "annotatedVideo"};
} // namespace

void writeMessageStart(TextWriter &writer, const char *element, const WqGuid &call)
{
    writer.printf("<%s xmlns=\"%s\"", element, wq_namespace(WQ_NAMESPACE_MEDIA_V2));
    // A nil call writes no attribute, so a reader keeps the cleared nil call of a fresh record.
    if (!wq_guid_null(&call))
        writer.printf(" call=\"%G\"", &call);
    writer.writeChar('>');
}

void writeMessageEnd(TextWriter &writer, const char *element)
{
    writer.printf("</%s>", element);
}

void readCall(WqGuid *call, const Xml::XmlAttribute *attributes, uint32_t attributeCount, bool *error)
{
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        // Each call attribute is read in turn, so with duplicates the later one is read after the
        // earlier. Any that does not convert sets *error, which is never cleared here.
        if (wq_payload_name_is(a.name, a.nameLength, "call") && !wq_payload_read_guid(call, a.value, a.valueLength))
            *error = true;
    }
}

bool opensStreamEntry(const char *name, uint32_t nameLength, uint32_t count, uint32_t capacity, const char *reader)
{
    if (!wq_payload_name_is(name, nameLength, "stream"))
        return false;
    // A count equal to capacity means the record is full. For example, with capacity 8 the ninth
    // stream arrives at count 8 and is dropped.
    if (count >= capacity) {
        wq_printf("%s: more than %u streams, stream dropped\n", reader, capacity);
        return false;
    }
    return true;
}

uint32_t mediaKind(const char *name, uint32_t nameLength)
{
    uint32_t kind = 0;
    // Linear search. A name that matches none leaves kind at MEDIA_KIND_COUNT, which callers test
    // as not a media kind.
    while (kind < MEDIA_KIND_COUNT && !wq_payload_name_is(name, nameLength, MEDIA_KIND_NAMES[kind]))
        ++kind;
    return kind;
}

} // namespace WqMediaMessagesV2
