/*
 * Writes and reads the management-client resource messages: resourceCreate, resourceModify,
 * resourceDestroy and the creating answer. The writers print each top element in the
 * management-client namespace and hand the nested sip or rdp element to the parameter writers.
 * ResourceRecordReader is shared by the create and modify readers. It counts element depth and
 * uses startResource to pick a SIP or RDP parameters reader from the top element's type attribute.
 * It forwards nested events to that reader, and at the closing tag takes the reader's error flag
 * through finishResource. The destroy reader and the create response handler only take a
 * configuredGuid attribute from their element.
 */
#include "protocols/wq_management_client_messages/resources/resource_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char RESOURCE_CREATE[] = "resourceCreate";
const char RESOURCE_MODIFY[] = "resourceModify";
const char RESOURCE_DESTROY[] = "resourceDestroy";
const char CREATING[] = "creating";

// Maps a RESOURCE_TYPE to the word written in the type attribute; any other value yields an empty
// string, so the element carries type="".
const char *resourceTypeWord(uint32_t type)
{
    switch (type) {
    case RESOURCE_TYPE_SIP:
        return "sip";
    case RESOURCE_TYPE_RDP:
        return "rdp";
    default:
        return "";
    }
}

// Writes the nested sip or rdp element; an unknown type writes nothing, so the top element has no
// child. RDP parameters are always written with the password here.
void writeParameters(TextWriter &writer, uint32_t type, const ResourceParameters &parameters)
{
    if (type == RESOURCE_TYPE_SIP)
        writeSipParameters(writer, parameters.sip);
    else if (type == RESOURCE_TYPE_RDP)
        writeRdpParameters(writer, parameters.rdp, true);
}

// The shared walk of resourceCreate and resourceModify: the top element's
// type selects which parameters reader gets the nested element.
template <typename Record>
void startResource(const Xml::XmlAttribute *attributes, uint32_t attributeCount, Record *record, WqGuid *guid,
                   Xml::XmlParserClient **current, RdpConnectParametersReader *rdp, SipConnectionParametersReader *sip)
{
    *record = Record{};
    *current = nullptr;
    // Record{} leaves type at 0, which equals RESOURCE_TYPE_SIP, but *current stays null unless a
    // type attribute names sip or rdp, so without one no parameters reader is chosen. Attributes
    // other than name, guid and type are ignored.
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "name")) {
            wq_payload_copy_text(record->name, sizeof(record->name), a.value, a.valueLength);
        } else if (guid != nullptr && wq_payload_name_is(a.name, a.nameLength, "guid")) {
            wq_payload_read_guid(guid, a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "type")) {
            // Any other type value leaves type at its reset value and no reader selected.
            if (wq_payload_name_is(a.value, a.valueLength, "sip")) {
                record->type = RESOURCE_TYPE_SIP;
                *current = sip;
            } else if (wq_payload_name_is(a.value, a.valueLength, "rdp")) {
                record->type = RESOURCE_TYPE_RDP;
                *current = rdp;
            }
        }
    }
}

// Only resourceModify names the resource it changes.
WqGuid *recordGuid(ResourceCreate *)
{
    // The overload is chosen at compile time by the Record type passed to startResource; null
    // makes startResource skip the guid attribute.
    return nullptr;
}

WqGuid *recordGuid(ResourceModify *record)
{
    return &record->guid;
}

// At the end of the top element: the parameters reader's result decides.
template <typename Record>
bool finishResource(Record *record, Xml::XmlParserClient *current, RdpConnectParametersReader *rdp,
                    SipConnectionParametersReader *sip)
{
    if (current == nullptr)
        return false;
    // Tells the chosen reader its element is done before reading its result; the value returned is
    // that reader's error flag, true on failure, for example a sip element without uri.
    current->payloadComplete();
    if (current == sip)
        return sip->getSipParameters(&record->parameters.sip);
    return rdp->getRdpParameters(&record->parameters.rdp);
}

} // namespace

// The name goes through wq_payload_write_text_attribute before the start tag is closed, then the
// sip or rdp child follows; an RDP record with name "lab" produces type="rdp" and an rdp child
// element.
void writeResourceCreate(TextWriter &writer, const ResourceCreate &record)
{
    writer.printf("<resourceCreate xmlns=\"%s\" type=\"%s\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  resourceTypeWord(record.type));
    wq_payload_write_text_attribute(writer, "name", record.name);
    writer.writeChar('>');
    writeParameters(writer, record.type, record.parameters);
    writer.writeString("</resourceCreate>");
}

void writeCreating(TextWriter &writer, const WqGuid &configuredGuid)
{
    // The GUID is passed by address for the %G conversion, as in every writer in this file.
    writer.printf("<creating xmlns=\"%s\" configuredGuid=\"%G\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &configuredGuid);
}

void writeResourceModify(TextWriter &writer, const ResourceModify &record)
{
    // Same layout as writeResourceCreate, with the modified resource's guid written before the
    // type.
    writer.printf("<resourceModify xmlns=\"%s\" guid=\"%G\" type=\"%s\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &record.guid, resourceTypeWord(record.type));
    wq_payload_write_text_attribute(writer, "name", record.name);
    writer.writeChar('>');
    writeParameters(writer, record.type, record.parameters);
    writer.writeString("</resourceModify>");
}

void writeResourceDestroy(TextWriter &writer, const WqGuid &configuredGuid)
{
    writer.printf("<resourceDestroy xmlns=\"%s\" configuredGuid=\"%G\" />",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &configuredGuid);
}

// --- resourceCreate and resourceModify -------------------------------------

template <typename Record>
ResourceRecordReader<Record>::ResourceRecordReader(const char *element, RdpConnectParametersReader *rdpReader,
                                                   SipConnectionParametersReader *sipReader)
    : m_element(element), m_rdpReader(rdpReader), m_sipReader(sipReader), m_current(nullptr), m_depth(0),
      m_error(true), m_record{}
{
}

template <typename Record>
void ResourceRecordReader<Record>::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                uint32_t attributeCount)
{
    // Depth 0 means no element of this payload is open: only the top element is examined here. A
    // non-matching top element leaves m_error as it was (true after construction) but is still
    // counted.
    if (m_depth == 0) {
        if (wq_payload_name_is(name, nameLength, m_element)) {
            m_error = false;
            // m_error is cleared here and set again only by finishResource or by a payload that
            // ends early.
            startResource(attributes, attributeCount, &m_record, recordGuid(&m_record), &m_current, m_rdpReader,
                          m_sipReader);
        }
    } else if (m_current != nullptr) {
        // Deeper elements go to the chosen parameters reader; with no reader they are only counted
        // so the matching ends stay balanced.
        m_current->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
    }
    // Trace for a resourceCreate of type sip holding one sip child: the top start takes depth 0 to
    // 1, the sip start is forwarded and takes it to 2, the sip end takes it to 1 and is forwarded,
    // the top end takes it to 0 and finishes.
    ++m_depth;
}

template <typename Record>
void ResourceRecordReader<Record>::characters(const char *data, uint32_t length)
{
    // Text directly inside the top element (depth 1) is dropped; only text within nested elements
    // reaches the reader.
    if (m_depth > 1 && m_current != nullptr)
        m_current->characters(data, length);
}

template <typename Record>
void ResourceRecordReader<Record>::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                              uint32_t nameLength)
{
    // An end with no open element is ignored, so the unsigned depth never wraps below zero.
    if (m_depth == 0)
        return;
    --m_depth;
    if (m_depth > 0) {
        if (m_current != nullptr)
            m_current->elementEnd(uri, uriLength, name, nameLength);
        return;
    }
    // Back at depth 0 the top element has closed and the reader's error flag becomes this reader's
    // result; with no reader chosen m_error keeps its value.
    if (m_current != nullptr)
        m_error = finishResource(&m_record, m_current, m_rdpReader, m_sipReader);
    // Cleared so the next payload cannot forward events to this reader before its own type selects
    // one.
    m_current = nullptr;
}

template <typename Record>
void ResourceRecordReader<Record>::payloadComplete()
{
    // A payload that broke off inside the element is refused.
    if (m_depth != 0) {
        m_error = true;
        // Reset so the next payload starts again at the top level.
        m_depth = 0;
        m_current = nullptr;
    }
}

template <typename Record>
void ResourceRecordReader<Record>::payloadAborted()
{
    // Lets the chosen reader drop its partial state; m_error is left unchanged.
    if (m_current != nullptr)
        m_current->payloadAborted();
    m_current = nullptr;
    m_depth = 0;
}

template <typename Record>
bool ResourceRecordReader<Record>::getRecord(Record *record) const
{
    *record = m_record;
    return !m_error;
}

// Explicit instantiations for both records: the member templates are defined only in this file, so
// without them other files using these readers would fail to link.
template class ResourceRecordReader<ResourceCreate>;
template class ResourceRecordReader<ResourceModify>;

ResourceCreateRequestReader::ResourceCreateRequestReader(RdpConnectParametersReader *rdpReader,
                                                         SipConnectionParametersReader *sipReader)
    : ResourceRecordReader(RESOURCE_CREATE, rdpReader, sipReader)
{
}

bool ResourceCreateRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Unlike elementStart, which checks only the local name, matches also requires the
    // management-client namespace.
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, RESOURCE_CREATE);
}

bool ResourceCreateRequestReader::getResourceCreate(ResourceCreate *record) const
{
    return getRecord(record);
}

ResourceModifyRequestReader::ResourceModifyRequestReader(RdpConnectParametersReader *rdpReader,
                                                         SipConnectionParametersReader *sipReader)
    : ResourceRecordReader(RESOURCE_MODIFY, rdpReader, sipReader)
{
}

bool ResourceModifyRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, RESOURCE_MODIFY);
}

bool ResourceModifyRequestReader::getResourceModify(ResourceModify *record) const
{
    return getRecord(record);
}

// --- resourceDestroy and creating -----------------------------------------

ResourceDestroyRequestReader::ResourceDestroyRequestReader() : m_configuredGuid{} {}

bool ResourceDestroyRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, RESOURCE_DESTROY);
}

void ResourceDestroyRequestReader::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                                const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Other elements are ignored; the namespace check is left to matches.
    if (!wq_payload_name_is(name, nameLength, RESOURCE_DESTROY))
        return;
    wq_payload_read_guid_attribute(&m_configuredGuid, "configuredGuid", attributes, attributeCount);
}

void ResourceDestroyRequestReader::payloadComplete() {}

void ResourceDestroyRequestReader::payloadAborted() {}

bool ResourceDestroyRequestReader::getResourceDestroy(WqGuid *configuredGuid) const
{
    *configuredGuid = m_configuredGuid;
    return true;
}

ResourceCreateResponseHandler::ResourceCreateResponseHandler() : m_configuredGuid{} {}

void ResourceCreateResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                 uint32_t attributeCount)
{
    // Any other element of the answer is skipped, so m_configuredGuid keeps its value-initialized
    // state when no creating element arrives.
    if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, CREATING))
        return;
    wq_payload_read_guid_attribute(&m_configuredGuid, "configuredGuid", attributes, attributeCount);
}

uint32_t ResourceCreateResponseHandler::getConfiguredGuid(WqGuid *configuredGuid) const
{
    *configuredGuid = m_configuredGuid;
    // The GUID is always copied; the value returned is m_status from the IqResponseHandler base,
    // not a result of reading the GUID.
    return m_status;
}

} // namespace WqManagementClientMessages
