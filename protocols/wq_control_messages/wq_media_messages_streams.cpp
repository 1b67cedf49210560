/*
 * Turns stream advertisement and stream selection records into XML text on a TextWriter, and
 * builds the same records back from parser callbacks. On the writing side,
 * writeClientStreamAdvertisement calls writeMediaEntry once for each media slot whose GUID is not
 * nil, and writeStreamSelection calls writeSelectedStreamConfiguration once for each kept stream.
 * On the reading side, ClientStreamAdvertisementReader fills one of three slots per media element.
 * StreamSelectionReader tracks its depth in streams, stream and configuration, and forwards
 * everything inside a configuration element to a SelectedStreamConfigurationReader it does not
 * own. It copies that reader's result into the current entry when the configuration closes. Each
 * reader keeps its record and an error flag until its getter copies them out.
 */
#include "protocols/wq_control_messages/wq_media_messages_streams.h"

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqMediaMessages {

namespace {

const char STREAM_ADVERTISEMENT[] = "streamAdvertisement";
const char STREAM_SELECTION[] = "streamSelection";
// Written in place of a layout number the table does not know.
const char UNKNOWN_LAYOUT_WORD[] = "BAAAAAAD";

// Indexed by media type number, and namedMediaEntry maps the same indexes 0, 1 and 2 to mainAudio,
// mainVideo and extendedVideo, so the order here must match that mapping.
const char *const MEDIA_TYPE_WORDS[] = {"mainAudio", "mainVideo", "extendedVideo"};
// Must equal the length of MEDIA_TYPE_WORDS, since the writer's bounds check and the loop in
// parseMediaEntryType both use it as the array size.
constexpr uint32_t MEDIA_TYPE_COUNT = 3;

} // namespace

void writeMediaEntry(TextWriter &writer, uint32_t type, const MediaEntry &entry)
{
    // A type of MEDIA_TYPE_COUNT or more is written as an empty type attribute instead of indexing
    // past the word table.
    writer.printf("<media type=\"%s\"", type < MEDIA_TYPE_COUNT ? MEDIA_TYPE_WORDS[type] : "");
    if (!wq_guid_null(&entry.guid))
        writer.printf(" guid=\"%G\"", &entry.guid);
    if (entry.hasControlMuxId)
        writer.printf(" controlMuxId=\"%u\"", entry.controlMuxId);
    // The start tag stays open until the first set layout bit is found, so the element closes
    // itself when no bit is set: no layouts gives <media type="mainAudio" />, while two layouts
    // give <media ...><layout type=".." /><layout type=".." /></media>.
    bool anyLayout = false;
    for (uint32_t layout = LAYOUT_FIRST; layout <= LAYOUT_LAST; ++layout) {
        if ((entry.layouts & layoutBit(layout)) == 0)
            continue;
        if (!anyLayout)
            writer.writeChar('>');
        anyLayout = true;
        writer.printf("<layout type=\"%s\" />", layoutName(layout));
    }
    writer.writeString(anyLayout ? "</media>" : " />");
}

// Tries the three words in order; on no match *type is left untouched and false is returned.
bool parseMediaEntryType(uint32_t *type, const char *word, uint32_t length)
{
    for (uint32_t t = 0; t < MEDIA_TYPE_COUNT; ++t) {
        if (wq_payload_name_is(word, length, MEDIA_TYPE_WORDS[t])) {
            *type = t;
            return true;
        }
    }
    return false;
}

// Only guid and controlMuxId are read; type and any other name are ignored here, so the caller
// must handle type itself.
void readMediaEntryAttribute(MediaEntry *entry, const Xml::XmlAttribute &a)
{
    if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
        wq_payload_read_guid(&entry->guid, a.value, a.valueLength);
    } else if (wq_payload_name_is(a.name, a.nameLength, "controlMuxId")) {
        // A value that does not convert clears both the flag and the number, so writeMediaEntry
        // later leaves controlMuxId out instead of writing a stale value.
        entry->hasControlMuxId = parseUint32(&entry->controlMuxId, a.value, a.valueLength);
        if (!entry->hasControlMuxId)
            entry->controlMuxId = 0;
    }
}

// Each media element is written only when its GUID is not nil, always in the order main audio,
// main video, extended video; a slot with layouts or a controlMuxId but a nil GUID is dropped
// entirely.
void writeClientStreamAdvertisement(TextWriter &writer, const ClientStreamAdvertisement &advertisement)
{
    writer.printf("<streamAdvertisement xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    if (!wq_guid_null(&advertisement.destination))
        writer.printf(" destination=\"%G\"", &advertisement.destination);
    writer.writeChar('>');
    if (!wq_guid_null(&advertisement.mainAudio.guid))
        writeMediaEntry(writer, MEDIA_MAIN_AUDIO, advertisement.mainAudio);
    if (!wq_guid_null(&advertisement.mainVideo.guid))
        writeMediaEntry(writer, MEDIA_MAIN_VIDEO, advertisement.mainVideo);
    if (!wq_guid_null(&advertisement.extendedVideo.guid))
        writeMediaEntry(writer, MEDIA_EXTENDED_VIDEO, advertisement.extendedVideo);
    writer.writeString("</streamAdvertisement>");
}

// Each child is written only when its values are nonzero: displaySize and displayAspectRatio each
// need both numbers, layout 0 means no layout, and mediaInfo depends on the flags alone, so a
// layoutVersion with zero flags is not written.
void writeSelectedStreamConfiguration(TextWriter &writer, const SelectedStreamConfiguration &c)
{
    writer.writeString("<configuration>");
    if (c.displayWidth != 0 && c.displayHeight != 0)
        writer.printf("<displaySize width=\"%u\" height=\"%u\" />", c.displayWidth, c.displayHeight);
    if (c.aspectWidth != 0 && c.aspectHeight != 0)
        writer.printf("<displayAspectRatio width=\"%u\" height=\"%u\" />", c.aspectWidth, c.aspectHeight);
    if (c.layout != 0) {
        const char *name = layoutName(c.layout);
        // When layoutName returns null for a number it does not know, UNKNOWN_LAYOUT_WORD is
        // written, so the attribute never comes from a null pointer.
        writer.printf("<layout type=\"%s\" />", name != nullptr ? name : UNKNOWN_LAYOUT_WORD);
    }
    // layoutVersion is widened to uint32_t to match the %u conversion.
    if (c.mediaInfoFlags != 0)
        writer.printf("<mediaInfo flags=\"%u\" layoutVersion=\"%u\"/>", c.mediaInfoFlags,
                      static_cast<uint32_t>(c.layoutVersion));
    writer.writeString("</configuration>");
}

void writeStreamSelection(TextWriter &writer, const StreamSelection &selection)
{
    writer.printf("<streamSelection xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_MEDIA));
    if (!wq_guid_null(&selection.source))
        writer.printf(" source=\"%G\"", &selection.source);
    writer.writeChar('>');
    // The count is clamped to MEDIA_MAX_SELECTED_STREAMS so a larger count never reads past the
    // streams array; with a limit of 3, a count of 5 writes streams 0 to 2 only.
    uint32_t count = selection.count < MEDIA_MAX_SELECTED_STREAMS ? selection.count : MEDIA_MAX_SELECTED_STREAMS;
    // With no streams the streams wrapper is left out entirely.
    if (count != 0) {
        writer.writeString("<streams>");
        for (uint32_t i = 0; i < count; ++i) {
            const StreamSelection::Entry &entry = selection.streams[i];
            writer.writeString("<stream");
            if (!wq_guid_null(&entry.guid))
                writer.printf(" guid=\"%G\"", &entry.guid);
            // multiplexId 0 is treated as absent.
            if (entry.multiplexId != 0)
                writer.printf(" multiplexId=\"%u\"", entry.multiplexId);
            writer.writeChar('>');
            // Every written stream carries a configuration element, even one with no children.
            writeSelectedStreamConfiguration(writer, entry.configuration);
            writer.writeString("</stream>");
        }
        writer.writeString("</streams>");
    }
    writer.writeString("</streamSelection>");
}

SelectedStreamConfigurationReader::SelectedStreamConfigurationReader() : m_error(false), m_configuration{} {}

// Must run before each configuration element, because elementStart overwrites only the fields it
// sees; without it a stream would inherit the previous stream's values and error.
void SelectedStreamConfigurationReader::clear()
{
    m_error = false;
    m_configuration = SelectedStreamConfiguration{};
}

// Recognises children by local name only, ignoring uri and depth. For displaySize and
// displayAspectRatio it points width and height at the matching pair, so one attribute loop serves
// both. For layout and mediaInfo it checks the element name again for each attribute. A number
// that fails to convert is zeroed and sets m_error, which stays set until clear.
void SelectedStreamConfigurationReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                     const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    uint32_t *width = nullptr;
    uint32_t *height = nullptr;
    if (wq_payload_name_is(name, nameLength, "displaySize")) {
        width = &m_configuration.displayWidth;
        height = &m_configuration.displayHeight;
    } else if (wq_payload_name_is(name, nameLength, "displayAspectRatio")) {
        width = &m_configuration.aspectWidth;
        height = &m_configuration.aspectHeight;
    }
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (width != nullptr) {
            if (wq_payload_name_is(a.name, a.nameLength, "width")) {
                if (!parseUint32(width, a.value, a.valueLength)) {
                    *width = 0;
                    m_error = true;
                }
            } else if (wq_payload_name_is(a.name, a.nameLength, "height")) {
                if (!parseUint32(height, a.value, a.valueLength)) {
                    *height = 0;
                    m_error = true;
                }
            }
        } else if (wq_payload_name_is(name, nameLength, "layout")) {
            // The layout word is stored as parseLayoutName returns it and never touches m_error.
            if (wq_payload_name_is(a.name, a.nameLength, "type"))
                m_configuration.layout = parseLayoutName(a.value, a.valueLength);
        } else if (wq_payload_name_is(name, nameLength, "mediaInfo")) {
            if (wq_payload_name_is(a.name, a.nameLength, "flags")) {
                if (!parseUint32(&m_configuration.mediaInfoFlags, a.value, a.valueLength)) {
                    m_configuration.mediaInfoFlags = 0;
                    m_error = true;
                }
            } else if (wq_payload_name_is(a.name, a.nameLength, "layoutVersion")) {
                if (!parseUint8(&m_configuration.layoutVersion, a.value, a.valueLength)) {
                    m_configuration.layoutVersion = 0;
                    m_error = true;
                }
            }
        }
    }
}

// Copies the configuration even when m_error is set, so the caller gets partial values together
// with false.
bool SelectedStreamConfigurationReader::getSelectedStreamConfiguration(SelectedStreamConfiguration *c) const
{
    *c = m_configuration;
    return !m_error;
}

ClientStreamAdvertisementReader::ClientStreamAdvertisementReader() : m_error(false), m_advertisement{} {}

// Compares the local name only; the namespace is not checked.
bool ClientStreamAdvertisementReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, STREAM_ADVERTISEMENT);
}

// A streamAdvertisement start begins a new record and clears the error, and each destination
// attribute sets m_error from its own conversion. Any other element is read only when it is named
// media.
void ClientStreamAdvertisementReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                   uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                   uint32_t attributeCount)
{
    if (matches(uri, uriLength, name, nameLength)) {
        m_advertisement = ClientStreamAdvertisement{};
        m_error = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "destination"))
                m_error = !wq_payload_read_guid(&m_advertisement.destination, a.value, a.valueLength);
        }
        return;
    }
    // Layout children are not media and return here, so each entry's layouts stay as
    // clearMediaEntry left them.
    if (!wq_payload_name_is(name, nameLength, "media"))
        return;
    // Attributes go into scratch first because type may come after guid or controlMuxId. Scratch
    // reaches the record only when type named a known word, so a missing or unknown type discards
    // the element, and a repeated type overwrites the earlier entry.
    MediaEntry scratch;
    clearMediaEntry(&scratch);
    MediaEntry *slot = nullptr;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "type"))
            slot = namedMediaEntry(&m_advertisement, a.value, a.valueLength);
        else
            readMediaEntryAttribute(&scratch, a);
    }
    if (slot != nullptr)
        *slot = scratch;
}

bool ClientStreamAdvertisementReader::getClientStreamAdvertisement(ClientStreamAdvertisement *advertisement) const
{
    *advertisement = m_advertisement;
    return !m_error;
}

StreamSelectionReader::StreamSelectionReader(SelectedStreamConfigurationReader *configurationReader)
    : m_configurationReader(configurationReader), m_error(false)
{
    resetNesting();
}

// The flags record where the reader is: outside streams, inside streams, inside one stream, inside
// that stream's configuration, or skipping a stream past the limit. The two depths count the
// elements open below configuration and below a skipped stream.
void StreamSelectionReader::resetNesting()
{
    m_inStreams = false;
    m_inStream = false;
    m_inConfiguration = false;
    m_skippingStream = false;
    m_configurationDepth = 0;
    m_skipDepth = 0;
}

// Unlike ClientStreamAdvertisementReader, checks the media namespace as well as the name.
bool StreamSelectionReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MEDIA, uri, uriLength, name, nameLength, STREAM_SELECTION);
}

// Checks run from the innermost state outward. A skipped stream swallows everything first, and
// configuration content is forwarded before any name test, so a child named stream or streams
// inside a configuration is never taken as structure. m_configurationDepth counts each forwarded
// start so elementEnd can tell which end closes the configuration itself.
void StreamSelectionReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (m_skippingStream) {
        ++m_skipDepth;
        return;
    }
    if (m_inConfiguration) {
        ++m_configurationDepth;
        m_configurationReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // Outside streams, a streamSelection start resets the record and the error, and a streams
    // start, matched by name alone, enters the list.
    if (!m_inStreams) {
        if (matches(uri, uriLength, name, nameLength)) {
            m_selection = StreamSelection();
            m_error = false;
            for (uint32_t i = 0; i < attributeCount; ++i) {
                const Xml::XmlAttribute &a = attributes[i];
                if (wq_payload_name_is(a.name, a.nameLength, "source"))
                    m_error = !wq_payload_read_guid(&m_selection.source, a.value, a.valueLength);
            }
        } else if (wq_payload_name_is(name, nameLength, "streams")) {
            m_inStreams = true;
        }
        return;
    }
    if (!m_inStream) {
        if (!wq_payload_name_is(name, nameLength, "stream"))
            return;
        // A stream beyond the limit is skipped whole with nothing recorded; m_skipDepth starts at
        // 0 so the stream's own end finishes the skip.
        if (m_selection.count >= MEDIA_MAX_SELECTED_STREAMS) {
            wq_printf("Rx too many streams in stream selection\n");
            m_skippingStream = true;
            m_skipDepth = 0;
            return;
        }
        m_inStream = true;
        // The entry at index count is filled in place, and count grows only when the stream ends,
        // so the configuration lands in the same entry. Each conversion assigns m_error outright,
        // so a later success hides an earlier failure.
        StreamSelection::Entry &entry = m_selection.streams[m_selection.count];
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
                m_error = !wq_payload_read_guid(&entry.guid, a.value, a.valueLength);
            } else if (wq_payload_name_is(a.name, a.nameLength, "multiplexId")) {
                m_error = !parseUint32(&entry.multiplexId, a.value, a.valueLength);
                if (m_error)
                    entry.multiplexId = 0;
            }
        }
        return;
    }
    // Inside a stream only configuration matters. The reader is cleared, then given the
    // configuration start itself, which matches none of its child names.
    if (wq_payload_name_is(name, nameLength, "configuration")) {
        m_configurationReader->clear();
        m_inConfiguration = true;
        m_configurationDepth = 0;
        m_configurationReader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
}

// Skipped example: <stream><configuration><layout/></configuration></stream> past the limit raises
// m_skipDepth to 2, the two inner ends bring it back to 0, and the stream end clears
// m_skippingStream.
void StreamSelectionReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (m_skippingStream) {
        if (m_skipDepth == 0)
            m_skippingStream = false;
        else
            --m_skipDepth;
        return;
    }
    // Every end inside configuration is forwarded. Above depth 0 the end belongs to a child; at 0
    // it is the configuration's own, so the result is copied into the current entry. Example:
    // <configuration><displaySize/></configuration> goes 0, 1, then 0 again. The reader's returned
    // flag is not carried into m_error.
    if (m_inConfiguration) {
        m_configurationReader->elementEnd(uri, uriLength, name, nameLength);
        if (m_configurationDepth > 0) {
            --m_configurationDepth;
            return;
        }
        m_configurationReader->getSelectedStreamConfiguration(&m_selection.streams[m_selection.count].configuration);
        m_inConfiguration = false;
        return;
    }
    // The stream end commits the entry by advancing count.
    if (m_inStream) {
        if (wq_payload_name_is(name, nameLength, "stream")) {
            ++m_selection.count;
            m_inStream = false;
        }
        return;
    }
    // Closing streams returns to the outer state; a later streams element would append after the
    // existing entries, since count is not reset there.
    if (m_inStreams && wq_payload_name_is(name, nameLength, "streams"))
        m_inStreams = false;
}

// Only nesting is reset, so m_selection and m_error stay available to getStreamSelection.
void StreamSelectionReader::payloadComplete()
{
    resetNesting();
}

// Same nesting reset as payloadComplete; the record and error flag are kept.
void StreamSelectionReader::payloadAborted()
{
    resetNesting();
}

bool StreamSelectionReader::getStreamSelection(StreamSelection *selection) const
{
    *selection = m_selection;
    return !m_error;
}

} // namespace WqMediaMessages
