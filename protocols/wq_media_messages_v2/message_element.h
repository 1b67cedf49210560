#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/xmpp/xml/parser_client.h"

class TextWriter;

namespace WqMediaMessagesV2 {

// What the version 2 stream messages (advertisement, selection and their
// back-channel forms) share: the message element in the "/mediav2" namespace
// with its optional call attribute, and a bounded list of stream entries.

// <element xmlns=".." [call=".."]>; a nil call is left out.
void writeMessageStart(TextWriter &writer, const char *element, const WqGuid &call);
// </element>
void writeMessageEnd(TextWriter &writer, const char *element);

// How many entries of a record a writer takes: count, at most capacity.
constexpr uint32_t entriesToWrite(uint32_t count, uint32_t capacity) { return count < capacity ? count : capacity; }

// Reads the call attribute of the message element; one that does not convert
// sets *error.
void readCall(WqGuid *call, const Xml::XmlAttribute *attributes, uint32_t attributeCount, bool *error);

// True when a child of the message element opens the next stream entry: it is
// a stream element and the record, holding count of capacity entries, has
// room. A stream beyond capacity is dropped with a log line naming reader.
bool opensStreamEntry(const char *name, uint32_t nameLength, uint32_t count, uint32_t capacity, const char *reader);

// The media kinds below a stream's media element, in the order the records
// declare them.
enum MediaKind : uint32_t { MEDIA_AUDIO, MEDIA_VIDEO, MEDIA_WHITEBOARD, MEDIA_ANNOTATED_VIDEO, MEDIA_KIND_COUNT };

// The kind an element name stands for; MEDIA_KIND_COUNT for any other name.
uint32_t mediaKind(const char *name, uint32_t nameLength);

} // namespace WqMediaMessagesV2
