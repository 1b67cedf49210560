/*
 * Writes the resourceQuery request and its resourceInfo answer, and reads both back. The request
 * reader takes the guid through readRequestGuid. The response handler fills a ResourceInfo. m_slot
 * points at the media entry inside m_info that the latest media element selected. It stays set, so
 * the layout elements that follow add their bits to that entry.
 */
#include "protocols/wq_control_messages/resource_query.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_control_messages/resource_commands.h"
#include "protocols/wq_control_messages/wq_media_layouts.h"
#include "protocols/wq_control_messages/wq_media_messages_streams.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqControlMessages {

namespace {
const char RESOURCE_QUERY[] = "resourceQuery";
} // namespace

void writeResourceQuery(TextWriter &writer, const WqGuid &resource)
{
    // The guid is written even when it is nil.
    writer.printf("<resourceQuery xmlns=\"%s\" guid=\"%G\" />", wq_namespace(WQ_NAMESPACE_CONTROL), &resource);
}

void writeResourceInfo(TextWriter &writer, const ResourceInfo &info)
{
    writer.printf("<resourceInfo xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_CONTROL));
    if (!wq_guid_null(&info.version))
        writer.printf(" version=\"%G\"", &info.version);
    writer.writeChar('>');
    // Entries are written in the order main video, main audio, extended video.
    if (!wq_guid_null(&info.mainVideo.guid))
        WqMediaMessages::writeMediaEntry(writer, WqMediaMessages::MEDIA_MAIN_VIDEO, info.mainVideo);
    if (!wq_guid_null(&info.mainAudio.guid))
        WqMediaMessages::writeMediaEntry(writer, WqMediaMessages::MEDIA_MAIN_AUDIO, info.mainAudio);
    if (!wq_guid_null(&info.extendedVideo.guid))
        WqMediaMessages::writeMediaEntry(writer, WqMediaMessages::MEDIA_EXTENDED_VIDEO, info.extendedVideo);
    writer.writeString("</resourceInfo>");
}

// The error flag starts set, so the getter is false until a matching element with a good guid has
// been read.
ResourceQueryRequestReader::ResourceQueryRequestReader() : m_error(true), m_resource{} {}

bool ResourceQueryRequestReader::matches(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    return wq_payload_name_is(name, nameLength, RESOURCE_QUERY);
}

void ResourceQueryRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                              uint32_t attributeCount)
{
    // Other elements leave the previous result in place. Each matching element replaces it.
    if (!matches(uri, uriLength, name, nameLength))
        return;
    m_error = !readRequestGuid(&m_resource, attributes, attributeCount);
}

bool ResourceQueryRequestReader::getResourceQuery(WqGuid *resource) const
{
    *resource = m_resource;
    return !m_error;
}

ResourceQueryResponseHandler::ResourceQueryResponseHandler() : m_slot(nullptr), m_info{} {}

void ResourceQueryResponseHandler::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // A resourceInfo element starts the record again and drops the selected slot, so layouts
    // cannot reach a slot from an earlier answer.
    if (wq_payload_name_is(name, nameLength, "resourceInfo")) {
        m_info = ResourceInfo{};
        m_slot = nullptr;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // A version that fails to convert is not reported.
            if (wq_payload_name_is(a.name, a.nameLength, "version"))
                wq_payload_read_guid(&m_info.version, a.value, a.valueLength);
        }
    } else if (wq_payload_name_is(name, nameLength, "media")) {
        // The type attribute may come after the others. They are therefore gathered in a scratch
        // entry and stored only once the slot is known.
        WqMediaMessages::MediaEntry scratch;
        // The scratch starts zeroed, so storing it replaces the whole slot. A second media element
        // of the same type drops the first one's values and layout bits.
        WqMediaMessages::clearMediaEntry(&scratch);
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "type")) {
                // Another word keeps the slot of the previous media element.
                WqMediaMessages::MediaEntry *named = WqMediaMessages::namedMediaEntry(&m_info, a.value, a.valueLength);
                if (named != nullptr)
                    m_slot = named;
            } else {
                WqMediaMessages::readMediaEntryAttribute(&scratch, a);
            }
        }
        // Nothing selected yet: there is no slot to store into.
        if (m_slot != nullptr)
            *m_slot = scratch;
    } else if (wq_payload_name_is(name, nameLength, "layout")) {
        if (m_slot == nullptr)
            return;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // Each layout adds one bit: "Stacked" is layout 4, giving 1 << 4 = 16. An unrecognised
            // name gives 0 and sets bit 0.
            if (wq_payload_name_is(a.name, a.nameLength, "type"))
                m_slot->layouts |= WqMediaMessages::layoutBit(WqMediaMessages::parseLayoutName(a.value, a.valueLength));
        }
    }
}

uint32_t ResourceQueryResponseHandler::getResourceInfo(ResourceInfo *info) const
{
    *info = m_info;
    // The status is the one kept by the IQ response base. The information is copied whatever that
    // status is.
    return m_status;
}

} // namespace WqControlMessages
