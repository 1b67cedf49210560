/*
 * Builds and reads the roomlet uriQuery exchange: two writers print a request or an answer with at
 * most URI_QUERY_MAX_URIS uri children, a request reader fills a UriQuery from parser events, and
 * an IQ response handler fills a UriQueryResult. Both readers track element depth themselves,
 * reading the top uriQuery element at depth 0 and its uri children at depth 1 and skipping
 * anything deeper. Status values travel as the words in STATUS_WORDS, indexed by their
 * UriQueryStatus number. Each reader clears its record at the next top element, and a getter
 * copies it out with a success flag or the handler status.
 */
#include "protocols/wq_roomlet_messages/uri_query_messages.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqRoomletMessages {

namespace {

const char URI_QUERY[] = "uriQuery";
const char URI[] = "uri";

// Indexed by UriQueryStatus value, so the order must follow the enum.
const char *const STATUS_WORDS[] = {"available", "invalid", "clashSameroomlet", "clashOtherroomlet"};
constexpr uint32_t STATUS_COUNT = 4;

void writeOptional(TextWriter &writer, const char *name, const char *value)
{
    wq_payload_write_text_attribute(writer, name, value);
}

} // namespace

void writeUriQuery(TextWriter &writer, const UriQuery &query)
{
    writer.printf("<uriQuery xmlns=\"%s\"", wq_namespace(WQ_NAMESPACE_ROOMLET));
    // A nil GUID, which marks a new roomlet, writes no roomletGuid attribute.
    if (!wq_guid_null(&query.roomletGuid))
        writer.printf(" roomletGuid=\"%G\"", &query.roomletGuid);
    writer.writeChar('>');
    // A count above the array size is clamped, so at most two uri elements are written.
    uint32_t count = query.count < URI_QUERY_MAX_URIS ? query.count : URI_QUERY_MAX_URIS;
    for (uint32_t i = 0; i < count; ++i) {
        writer.writeString("<uri uri=\"");
        writer.writeXmlEscapedString(query.uris[i].uri);
        writer.printf("\" uriIsHint=\"%s\" />", wq_payload_bool_word(query.uris[i].uriIsHint));
    }
    writer.writeString("</uriQuery>");
}

void writeUriQueryResult(TextWriter &writer, const UriQueryResult &result)
{
    writer.printf("<uriQuery xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_ROOMLET));
    uint32_t count = result.count < URI_QUERY_MAX_URIS ? result.count : URI_QUERY_MAX_URIS;
    for (uint32_t i = 0; i < count; ++i) {
        const UriQueryResult::Entry &e = result.uris[i];
        writer.writeString("<uri");
        // A status outside the table writes no status attribute at all.
        if (e.status < STATUS_COUNT)
            writer.printf(" status=\"%s\"", STATUS_WORDS[e.status]);
        writeOptional(writer, "hyperlink", e.hyperlink);
        writeOptional(writer, "sipAddress", e.sipAddress);
        writeOptional(writer, "snippet", e.snippet);
        writeOptional(writer, "snippetBase", e.snippetBase);
        writer.writeString(" />");
    }
    writer.writeString("</uriQuery>");
}

// m_error starts true, so getUriQuery reports failure until a matching request has been read.
UriQueryRequestReader::UriQueryRequestReader() : m_query{}, m_depth(0), m_error(true) {}

bool UriQueryRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, URI_QUERY);
}

void UriQueryRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Post-increment: depth is the level of this element, 0 for the top one.
    const uint32_t depth = m_depth++;
    if (depth == 0) {
        if (!matches(uri, uriLength, name, nameLength))
            return;
        // Each request starts from an empty query, so an absent roomletGuid stays nil and absent
        // uri attributes stay empty or false.
        m_query = UriQuery{};
        m_error = false;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            if (wq_payload_name_is(a.name, a.nameLength, "roomletGuid") &&
                !wq_payload_read_guid(&m_query.roomletGuid, a.value, a.valueLength))
                m_error = true;
        }
        return;
    }
    // Only direct children named uri are read, compared by name alone; after an error the rest is
    // skipped.
    if (depth != 1 || m_error || !wq_payload_name_is(name, nameLength, URI))
        return;
    // With two entries already stored, a third uri is an error rather than being dropped silently.
    if (m_query.count >= URI_QUERY_MAX_URIS) {
        m_error = true;
        return;
    }
    // The entry is counted before its attributes are read, so a uri element without attributes
    // still counts, with an empty uri.
    UriQuery::Entry &entry = m_query.uris[m_query.count++];
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "uri"))
            wq_payload_copy_text(entry.uri, sizeof(entry.uri), a.value, a.valueLength);
        else if (wq_payload_name_is(a.name, a.nameLength, "uriIsHint"))
            entry.uriIsHint = wq_payload_bool_nocase(a.value, a.valueLength);
    }
}

void UriQueryRequestReader::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    // An end tag with no open element marks the request as broken.
    if (m_depth == 0) {
        m_error = true;
        return;
    }
    --m_depth;
}

// The depth is reset so the next payload starts at its top element, even if this one was cut
// short.
void UriQueryRequestReader::payloadComplete()
{
    m_depth = 0;
}

void UriQueryRequestReader::payloadAborted()
{
    m_depth = 0;
}

bool UriQueryRequestReader::getUriQuery(UriQuery *query) const
{
    *query = m_query;
    return !m_error;
}

UriQueryResponseHandler::UriQueryResponseHandler() : m_result{}, m_depth(0) {}

void UriQueryResponseHandler::setParseError()
{
    m_status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    m_errorType = Xmpp::STANZA_ERROR_TYPE_CANCEL;
    m_errorText = "Invalid URI query response";
}

void UriQueryResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                           uint32_t attributeCount)
{
    const uint32_t depth = m_depth++;
    if (depth == 0) {
        // The previous answer is cleared only here, at the next top element.
        m_result = UriQueryResult{};
        if (!wq_payload_element_is(WQ_NAMESPACE_ROOMLET, uri, uriLength, name, nameLength, URI_QUERY)) {
            // A wrong top element sets the error but is still counted, so its children are read at
            // depth 1 and, while the error status stands, not counted.
            setParseError();
            wq_printf("Unexpected element when parsing URI query response\n");
        }
        return;
    }
    if (depth != 1 || !wq_payload_name_is(name, nameLength, URI))
        return;
    // A third uri marks the whole answer as malformed.
    if (m_result.count >= URI_QUERY_MAX_URIS) {
        setParseError();
        return;
    }
    UriQueryResult::Entry &entry = m_result.uris[m_result.count];
    entry = UriQueryResult::Entry{};
    // A missing status attribute or an unknown word leaves the entry as invalid.
    entry.status = URI_QUERY_STATUS_INVALID;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "status")) {
            entry.status = URI_QUERY_STATUS_INVALID;
            for (uint32_t s = 0; s < STATUS_COUNT; ++s) {
                // The invalid word needs no match because it is already the default. Example:
                // "clashOtherroomlet" matches at index 3 and sets status 3.
                if (s != URI_QUERY_STATUS_INVALID && wq_payload_name_is(a.value, a.valueLength, STATUS_WORDS[s]))
                    entry.status = s;
            }
        } else if (wq_payload_name_is(a.name, a.nameLength, "hyperlink")) {
            wq_payload_copy_text(entry.hyperlink, sizeof(entry.hyperlink), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "sipAddress")) {
            wq_payload_copy_text(entry.sipAddress, sizeof(entry.sipAddress), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "snippet")) {
            wq_payload_copy_text(entry.snippet, sizeof(entry.snippet), a.value, a.valueLength);
        } else if (wq_payload_name_is(a.name, a.nameLength, "snippetBase")) {
            wq_payload_copy_text(entry.snippetBase, sizeof(entry.snippetBase), a.value, a.valueLength);
        }
    }
    // Entries count only while m_status is still STANZA_ERROR_NONE, so after an error a later uri
    // only overwrites the unused slot.
    if (m_status == Xmpp::STANZA_ERROR_NONE)
        ++m_result.count;
}

void UriQueryResponseHandler::elementEnd(const char *, uint32_t, const char *, uint32_t)
{
    if (m_depth == 0) {
        setParseError();
        return;
    }
    --m_depth;
}

// The result stays readable after completion; the next answer clears it at
// its top element.
void UriQueryResponseHandler::payloadComplete()
{
    // The base class handles completion first, then the depth is reset for the next answer.
    Xmpp::IqResponseHandler::payloadComplete();
    m_depth = 0;
}

void UriQueryResponseHandler::payloadAborted()
{
    Xmpp::IqResponseHandler::payloadAborted();
    m_depth = 0;
}

uint32_t UriQueryResponseHandler::getUriQueryResult(UriQueryResult *result) const
{
    *result = m_result;
    // The result is copied whatever the status, so callers check the returned status before
    // trusting it.
    return m_status;
}

} // namespace WqRoomletMessages
