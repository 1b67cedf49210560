/*
 * Serializes connection records (create, configure, destroy, the creating answer and the
 * connection list) and parses them back. The create and configure readers share a parameters
 * parser that the caller supplies. When their connectionParameters child starts, they point that
 * parser at their own record's parameters and error flag, and from then on forward every element
 * start to it. The list-entry reader owns its parser, targets it once at construction, and also
 * forwards text and element ends. The destroy reader and the create response handler only read a
 * guid. Writers emit the parameters through writeConnectionParameters between the outer start and
 * end tags.
 */
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {
const char CONNECTION_CREATE[] = "connectionCreate";
const char CONNECTION_CREATING[] = "connectionCreating";
const char CONNECTION_DESTROY[] = "connectionDestroy";
const char CONNECTION_CONFIGURE[] = "resourceConnectionConfigure";
const char CONNECTION[] = "connection";
const char CONNECTION_PARAMETERS[] = "connectionParameters";

// Element names from the parser are not terminated, so the length is passed to %*.*s as the
// precision.
void reportUnhandled(const char *reader, const char *name, uint32_t nameLength)
{
    int length = static_cast<int>(nameLength);
    wq_printf("%s: failed to handle element %*.*s\n", reader, length, length, name);
}

// A connectionCreate or resourceConnectionConfigure request's inner element:
// connectionParameters starts the parser on the record's parameters and
// error, which then gets everything up to the payload's end; anything else
// is logged under the reader's name.
void startInnerElement(ResourceConnectionParametersParser *parser, bool *inParameters, ConnectionParameters *parameters,
                       bool *error, const char *reader, const char *uri, uint32_t uriLength, const char *name,
                       uint32_t nameLength, const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // The target is set on every connectionParameters start, so the shared parser writes into
    // whichever reader's record is current. Because it gets that reader's error pointer, a
    // parameters error fails the whole request.
    if (ResourceConnectionParametersParser::matches(uri, uriLength, name, nameLength)) {
        *inParameters = true;
        parser->setTarget(parameters, error);
        parser->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    reportUnhandled(reader, name, nameLength);
}

void abortParameters(ResourceConnectionParametersParser *parser, bool *inParameters)
{
    // The parser is only told of an abort when it was actually engaged for this payload.
    if (*inParameters)
        parser->payloadAborted();
    *inParameters = false;
}
} // namespace

void writeConnectionCreate(TextWriter &writer, const ConnectionCreate &record)
{
    // Both guids go on the start tag, and the body is the parameters block.
    writer.printf("<connectionCreate xmlns=\"%s\" sourceGuid=\"%G\" sinkGuid=\"%G\" >",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &record.sourceGuid, &record.sinkGuid);
    writeConnectionParameters(writer, record.parameters);
    writer.writeString("</connectionCreate>");
}

void writeConnectionCreating(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<connectionCreating xmlns=\"%s\" guid=\"%G\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &guid);
}

void writeConnectionDestroy(TextWriter &writer, const WqGuid &guid)
{
    writer.printf("<connectionDestroy xmlns=\"%s\" guid=\"%G\" />", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &guid);
}

void writeResourceConnectionConfigure(TextWriter &writer, const ConnectionConfigure &record)
{
    writer.printf("<resourceConnectionConfigure xmlns=\"%s\" connectionGuid=\"%G\">",
                  wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &record.connectionGuid);
    writeConnectionParameters(writer, record.parameters);
    writer.writeString("</resourceConnectionConfigure>");
}

// A list is written as this start, one writeConnectionListEntry per connection, then
// writeConnectionListEnd, in that order.
void writeConnectionListStart(TextWriter &writer, const char *serverName)
{
    writer.printf("<connections xmlns=\"%s\" serverName=\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    // A null server name is written as an empty attribute rather than being dereferenced.
    writer.writeXmlEscapedString(serverName != nullptr ? serverName : "");
    writer.writeString("\">");
}

void writeConnectionListEntry(TextWriter &writer, const ConnectionListEntry &entry)
{
    writer.printf("<connection guid=\"%G\" sourceActiveGuid=\"%G\" sinkActiveGuid=\"%G\">", &entry.guid,
                  &entry.sourceActiveGuid, &entry.sinkActiveGuid);
    writeConnectionParameters(writer, entry.parameters);
    writer.writeString("</connection>");
}

void writeConnectionListEnd(TextWriter &writer)
{
    writer.writeString("</connections>");
}

// --- connectionCreate -----------------------------------------------------

ResourceConnectionCreateRequestReader::ResourceConnectionCreateRequestReader(ResourceConnectionParametersParser *parser)
    : m_parser(parser), m_inParameters(false), m_error(true), m_record{}
{
}

bool ResourceConnectionCreateRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                    uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 CONNECTION_CREATE);
}

void ResourceConnectionCreateRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                         uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                         uint32_t attributeCount)
{
    // Checked before the root test, so once parameters have started, every nested element belongs
    // to the parser, even one that shares the root's name.
    if (m_inParameters) {
        m_parser->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // Matched by local name only; the namespace was already checked by matches when the payload
    // was routed.
    if (wq_payload_name_is(name, nameLength, CONNECTION_CREATE)) {
        m_record = ConnectionCreate{};
        m_inParameters = false;
        bool sourceOk = false;
        bool sinkOk = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "sourceGuid"))
                sourceOk = wq_payload_read_guid(&m_record.sourceGuid, a.value, a.valueLength);
            else if (wq_payload_name_is(a.name, a.nameLength, "sinkGuid"))
                sinkOk = wq_payload_read_guid(&m_record.sinkGuid, a.value, a.valueLength);
        }
        // Both guids must be readable. For a repeated attribute the last occurrence decides its
        // flag, so a bad repeat fails the request.
        m_error = !(sourceOk && sinkOk);
        return;
    }
    startInnerElement(m_parser, &m_inParameters, &m_record.parameters, &m_error,
                      "ResourceConnectionCreateRequestReader", uri, uriLength, name, nameLength, attributes,
                      attributeCount);
}

// Only leaves parameters mode so the next payload begins at the root; the shared parser is not
// notified here.
void ResourceConnectionCreateRequestReader::payloadComplete()
{
    m_inParameters = false;
}

void ResourceConnectionCreateRequestReader::payloadAborted()
{
    abortParameters(m_parser, &m_inParameters);
}

bool ResourceConnectionCreateRequestReader::getConnectionCreate(ConnectionCreate *record) const
{
    *record = m_record;
    return !m_error;
}

// --- resourceConnectionConfigure ------------------------------------------

ResourceConnectionConfigureRequestReader::ResourceConnectionConfigureRequestReader(
    ResourceConnectionParametersParser *parser)
    : m_parser(parser), m_inParameters(false), m_error(true), m_record{}
{
}

bool ResourceConnectionConfigureRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                       uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 CONNECTION_CONFIGURE);
}

void ResourceConnectionConfigureRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                            uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                            uint32_t attributeCount)
{
    if (m_inParameters) {
        m_parser->elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (wq_payload_name_is(name, nameLength, CONNECTION_CONFIGURE)) {
        m_record = ConnectionConfigure{};
        bool guidOk = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "connectionGuid")) {
                WqGuid guid;
                // Parsed into a temporary, so an unreadable repeat neither overwrites nor clears a
                // connectionGuid already read.
                if (wq_payload_read_guid(&guid, a.value, a.valueLength)) {
                    m_record.connectionGuid = guid;
                    guidOk = true;
                }
            }
        }
        // Fails only when no connectionGuid attribute was readable.
        m_error = !guidOk;
        return;
    }
    startInnerElement(m_parser, &m_inParameters, &m_record.parameters, &m_error,
                      "ResourceConnectionConfigureRequestReader", uri, uriLength, name, nameLength, attributes,
                      attributeCount);
}

void ResourceConnectionConfigureRequestReader::payloadComplete()
{
    m_inParameters = false;
}

void ResourceConnectionConfigureRequestReader::payloadAborted()
{
    abortParameters(m_parser, &m_inParameters);
}

bool ResourceConnectionConfigureRequestReader::getConnectionConfigure(ConnectionConfigure *record) const
{
    *record = m_record;
    return !m_error;
}

// --- connectionDestroy and connectionCreating -----------------------------

ResourceConnectionDestroyRequestReader::ResourceConnectionDestroyRequestReader() : m_guid{} {}

bool ResourceConnectionDestroyRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                     uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 CONNECTION_DESTROY);
}

void ResourceConnectionDestroyRequestReader::elementStart(const char *, uint32_t, const char *name,
                                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                          uint32_t attributeCount)
{
    if (!wq_payload_name_is(name, nameLength, CONNECTION_DESTROY))
        return;
    wq_payload_read_guid_attribute(&m_guid, "guid", attributes, attributeCount);
}

void ResourceConnectionDestroyRequestReader::payloadComplete() {}

void ResourceConnectionDestroyRequestReader::payloadAborted() {}

bool ResourceConnectionDestroyRequestReader::getConnectionDestroy(WqGuid *guid) const
{
    *guid = m_guid;
    // Returns true whatever arrived, so the guid itself is the only result the caller gets.
    return true;
}

ResourceConnectionCreateResponseHandler::ResourceConnectionCreateResponseHandler() : m_guid{} {}

void ResourceConnectionCreateResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                           uint32_t attributeCount)
{
    if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                               CONNECTION_CREATING))
        return;
    // Other elements are ignored, so the guid only changes when connectionCreating arrives.
    wq_payload_read_guid_attribute(&m_guid, "guid", attributes, attributeCount);
}

uint32_t ResourceConnectionCreateResponseHandler::getGuid(WqGuid *guid) const
{
    *guid = m_guid;
    // The status comes from the IQ base handler, not from the guid read.
    return m_status;
}

// --- connection list entry ------------------------------------------------

ConnectionListEntryReader::ConnectionListEntryReader() : m_parser(), m_inParameters(false), m_error(true), m_entry{}
{
    // Targeted once. m_entry is later reassigned in place, never moved, so these pointers stay
    // valid for the reader's lifetime.
    m_parser.setTarget(&m_entry.parameters, &m_error);
}

bool ConnectionListEntryReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, CONNECTION);
}

void ConnectionListEntryReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                             uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                             uint32_t attributeCount)
{
    if (matches(uri, uriLength, name, nameLength)) {
        m_entry = ConnectionListEntry{};
        m_inParameters = false;
        bool hasGuid = false;
        bool hasSource = false;
        bool hasSink = false;
        bool bad = false;
        // A bad guid stops the loop at once. Example: a readable guid followed by an unreadable
        // sourceActiveGuid ends with bad set and the entry in error.
        for (uint32_t i = 0; i < attributeCount && !bad; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // Only the first of each counts; repeats are skipped.
            if (!hasGuid && wq_payload_name_is(a.name, a.nameLength, "guid"))
                bad = !(hasGuid = wq_payload_read_guid(&m_entry.guid, a.value, a.valueLength));
            else if (!hasSource && wq_payload_name_is(a.name, a.nameLength, "sourceActiveGuid"))
                bad = !(hasSource = wq_payload_read_guid(&m_entry.sourceActiveGuid, a.value, a.valueLength));
            else if (!hasSink && wq_payload_name_is(a.name, a.nameLength, "sinkActiveGuid"))
                bad = !(hasSink = wq_payload_read_guid(&m_entry.sinkActiveGuid, a.value, a.valueLength));
        }
        // All three guids must be present and readable.
        m_error = bad || !(hasGuid && hasSource && hasSink);
        return;
    }
    // Tested before m_inParameters, so a connectionParameters start always re-enters parameters
    // mode and is forwarded to the parser.
    if (ResourceConnectionParametersParser::matches(uri, uriLength, name, nameLength)) {
        m_inParameters = true;
        m_parser.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    if (m_inParameters) {
        m_parser.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
        return;
    }
    // Any other element outside parameters fails the entry.
    m_error = true;
    wq_payload_report_unexpected_element("connection list");
}

void ConnectionListEntryReader::characters(const char *data, uint32_t length)
{
    // Text only matters inside parameters; the connection element carries none itself.
    if (m_inParameters)
        m_parser.characters(data, length);
}

void ConnectionListEntryReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength)
{
    if (!m_inParameters)
        return;
    // The parser sees the end tag before the mode is left, so it can close connectionParameters
    // itself.
    m_parser.elementEnd(uri, uriLength, name, nameLength);
    // Matched by local name only. Reaching the end of the parameters block also completes the
    // owned parser.
    if (wq_payload_name_is(name, nameLength, CONNECTION_PARAMETERS)) {
        m_inParameters = false;
        m_parser.payloadComplete();
    }
}

void ConnectionListEntryReader::payloadComplete()
{
    m_inParameters = false;
}

void ConnectionListEntryReader::payloadAborted()
{
    m_inParameters = false;
}

bool ConnectionListEntryReader::getConnectionListEntry(ConnectionListEntry *entry) const
{
    // Unlike the other getters, the output is left untouched on error.
    if (m_error)
        return false;
    *entry = m_entry;
    return true;
}

} // namespace WqManagementClientMessages
