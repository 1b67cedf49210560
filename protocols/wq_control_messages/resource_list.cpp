/*
 * Writes the resource list as XML and reads one resource element back. The writer turns each
 * entry's type into its word, then writes the parameters through the writer for that type.
 * ResourceListEntryReader counts element depth. The top element's attributes fill the entry. Every
 * element below it, with its text and ends, goes to the parameter reader that the entry's type
 * selects. At the closing resource element that reader is completed and asked for its record.
 */
#include "protocols/wq_control_messages/resource_list.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqControlMessages {

namespace {
// An unknown type yields an empty word, so such an entry is still written, with type="".
const char *resourceTypeWord(uint32_t type)
{
    switch (type) {
    case RESOURCE_TYPE_SIP:
        return "sip";
    case RESOURCE_TYPE_RDP:
        return "rdp";
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        return "conferenceParticipation";
    default:
        return "";
    }
}
} // namespace

// A null server name is written as an empty value, and any name is XML-escaped.
void writeResourcesStart(TextWriter &writer, const char *serverName)
{
    writer.printf("<resources xmlns=\"%s\" serverName=\"", wq_namespace(WQ_NAMESPACE_CONTROL));
    writer.writeXmlEscapedString(serverName != nullptr ? serverName : "");
    writer.writeString("\">");
}

void writeResourcesEnd(TextWriter &writer)
{
    writer.writeString("</resources>");
}

// Only the type attribute is always written, and nil guids are left out. A type that is none of
// the three gets no parameters, so the element body stays empty.
void writeResourceListEntry(TextWriter &writer, const ResourceListEntry &entry)
{
    writer.writeString("<resource");
    if (!wq_guid_null(&entry.guid))
        writer.printf(" guid=\"%G\"", &entry.guid);
    writer.printf(" type=\"%s\"", resourceTypeWord(entry.type));
    wq_payload_write_text_attribute(writer, "name", entry.name);
    if (!wq_guid_null(&entry.mediaDescriptionGuid))
        writer.printf(" mediaDescriptionGuid=\"%G\"", &entry.mediaDescriptionGuid);
    writer.writeChar('>');
    switch (entry.type) {
    case RESOURCE_TYPE_SIP:
        writeSipConnectionParameters(writer, entry.parameters.sip);
        break;
    case RESOURCE_TYPE_RDP:
        writeRdpConnectParameters(writer, entry.parameters.rdp, false);
        break;
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        writeConferenceParticipationParameters(writer, entry.parameters.conference);
        break;
    default:
        break;
    }
    writer.writeString("</resource>");
}

// The entry starts zeroed and the result false, so the getter reports false until a resource
// element has been read.
ResourceListEntryReader::ResourceListEntryReader(RdpConnectParametersReader *rdpReader,
                                                 SipConnectionParametersReader *sipReader,
                                                 ConferenceParticipationParametersReader *conferenceReader)
    : m_rdpReader(rdpReader), m_sipReader(sipReader), m_conferenceReader(conferenceReader), m_depth(0),
      m_parametersSeen(false), m_ok(false), m_entry{}
{
}

// The choice follows the type read from the top element's attributes. An unknown type gets no
// reader, so its children are dropped.
Xml::XmlParserClient *ResourceListEntryReader::parameterReader() const
{
    switch (m_entry.type) {
    case RESOURCE_TYPE_SIP:
        return m_sipReader;
    case RESOURCE_TYPE_RDP:
        return m_rdpReader;
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        return m_conferenceReader;
    default:
        return nullptr;
    }
}

void ResourceListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    // The top element is level 1. Any child directly under it (level 2) counts as the parameters
    // element, whatever its name. Deeper elements are forwarded as well.
    if (m_depth++ != 0) {
        if (m_depth == 2)
            m_parametersSeen = true;
        Xml::XmlParserClient *reader = parameterReader();
        if (reader != nullptr)
            reader->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // Each top element forgets the previous entry and result, so one reader can be reused entry
    // after entry.
    m_entry = ResourceListEntry{};
    m_entry.type = RESOURCE_TYPE_UNKNOWN;
    m_ok = false;
    m_parametersSeen = false;
    // An element of another name is skipped, but its depth was already counted, so its end still
    // balances.
    if (!wq_payload_name_is(name, nameLength, "resource"))
        return;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "name")) {
            wq_payload_copy_text(m_entry.name, sizeof(m_entry.name), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
            // If type appears twice the last one wins, and an unrecognised word sets the type back
            // to unknown.
            if (wq_payload_name_is(a.value, a.valueLength, "conferenceParticipation"))
                m_entry.type = RESOURCE_TYPE_CONFERENCE_PARTICIPATION;
            else if (wq_payload_name_is(a.value, a.valueLength, "sip"))
                m_entry.type = RESOURCE_TYPE_SIP;
            else if (wq_payload_name_is(a.value, a.valueLength, "rdp"))
                m_entry.type = RESOURCE_TYPE_RDP;
            else
                m_entry.type = RESOURCE_TYPE_UNKNOWN;
        } else if (wq_payload_name_is(a.name, a.nameLength, "guid")) {
            // The conversion result is not checked, so a malformed guid does not make the entry
            // fail.
            wq_payload_read_guid(&m_entry.guid, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "mediaDescriptionGuid")) {
            wq_payload_read_guid(&m_entry.mediaDescriptionGuid, a.value, a.valueLength);
        }
    }
}

void ResourceListEntryReader::characters(const char *data, uint32_t length)
{
    // Text directly inside the resource element (depth 1) is dropped. Only text inside its
    // children reaches the parameter reader.
    Xml::XmlParserClient *reader = m_depth > 1 ? parameterReader() : nullptr;
    if (reader != nullptr)
        reader->characters(data, length);
}

void ResourceListEntryReader::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // An end with no open element is ignored, so the depth cannot wrap below zero.
    if (m_depth == 0)
        return;
    if (--m_depth != 0) {
        Xml::XmlParserClient *reader = parameterReader();
        if (reader != nullptr)
            reader->elementEnd(uri, uriLength, name, nameLength);
        return;
    }
    // Trace for <resource type="sip"><p>…</p></resource>: the two starts take the depth 0→1→2, the
    // inner end (2→1) is forwarded, and this end (1→0) completes the SIP reader. An end of another
    // name leaves the result false, as set at the start.
    if (!wq_payload_name_is(name, nameLength, "resource"))
        return;
    // Without a parameters element the parameter reader still holds an
    // earlier entry's record: nothing of it may leak into this one.
    if (!m_parametersSeen) {
        m_ok = false;
        return;
    }
    switch (m_entry.type) {
    case RESOURCE_TYPE_SIP:
        // The parameter getters report failure as true, so their result is negated.
        m_sipReader->payloadComplete();
        m_ok = !m_sipReader->getSipConnectionParameters(&m_entry.parameters.sip);
        break;
    case RESOURCE_TYPE_RDP:
        m_rdpReader->payloadComplete();
        m_ok = !m_rdpReader->getRdpConnectParameters(&m_entry.parameters.rdp);
        break;
    case RESOURCE_TYPE_CONFERENCE_PARTICIPATION:
        m_conferenceReader->payloadComplete();
        m_ok = !m_conferenceReader->getConferenceParticipationParameters(&m_entry.parameters.conference);
        break;
    // An unknown type keeps its entry but reads as false.
    default:
        m_ok = false;
        break;
    }
}

void ResourceListEntryReader::payloadComplete()
{
    // A payload that ends with elements still open fails the entry. The depth resets for the next
    // payload.
    if (m_depth != 0)
        m_ok = false;
    m_depth = 0;
}

void ResourceListEntryReader::payloadAborted()
{
    // Only the reader of the current type hears of the abort.
    Xml::XmlParserClient *reader = parameterReader();
    if (reader != nullptr)
        reader->payloadAborted();
    m_depth = 0;
    m_ok = false;
}

bool ResourceListEntryReader::getResourceListEntry(ResourceListEntry *entry) const
{
    *entry = m_entry;
    // The entry is copied even when the result is false.
    return m_ok;
}

} // namespace WqControlMessages
