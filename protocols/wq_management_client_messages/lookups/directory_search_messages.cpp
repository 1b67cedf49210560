/*
 * Builds and parses the directory search exchange: a directorySearch request carrying a term, the
 * immediate searching answer with a session id, and directoryResults messages holding records with
 * optional conferences. The write functions emit XML through TextWriter. Two readers take the
 * request: one accepts the term as an attribute or as text, the other only as an attribute. The
 * response handler pulls out the session id. The results reader is a state machine driven by
 * elementStart, characters and elementEnd; it fills one DirectoryRecord at a time through the
 * offset tables and hands the header and each finished record to the derived class.
 */
#include "protocols/wq_management_client_messages/lookups/directory_search_messages.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "protocols/control_payload_values/control_payload_values.h"

namespace WqManagementClientMessages {

namespace {

const char DIRECTORY_SEARCH[] = "directorySearch";
const char SEARCHING[] = "searching";
const char DIRECTORY_RESULTS[] = "directoryResults";

// Where the results reader is inside directoryResults: RESULTS at the root, RECORD inside a
// record, TEXT inside one of the record's text children, CONFERENCES and CONFERENCE inside the
// conference list and one conference, and CONFERENCE_TEXT inside a conference's text child.
enum ResultsState : uint32_t {
    RESULTS_STATE_IDLE = 0,
    RESULTS_STATE_RESULTS = 1,
    RESULTS_STATE_RECORD = 2,
    RESULTS_STATE_TEXT = 3,
    RESULTS_STATE_CONFERENCES = 4,
    RESULTS_STATE_CONFERENCE = 5,
    RESULTS_STATE_CONFERENCE_TEXT = 6,
};

// The text children of a record, in the order the writer emits them after
// dirType. DIR_TYPE_FIELD is read separately (a word, not text).
struct RecordField {
    // Child element name, made from the member name, so the wire name and the struct member always
    // agree.
    const char *element;
    // Byte offset of the char array inside DirectoryRecord or DirectoryConference.
    size_t offset;
    // Full array size including the terminator, used as the bound when text is appended; dirId and
    // dirName get DIRECTORY_ID_TEXT_SIZE, the rest DIRECTORY_TEXT_SIZE.
    uint32_t size;
};

// Stringizes the member so the element name, offset and size all come from one token.
#define RECORD_FIELD(member) {#member, offsetof(DirectoryRecord, member), sizeof(DirectoryRecord::member)}
const RecordField RECORD_FIELDS[] = {
    RECORD_FIELD(dirName), RECORD_FIELD(dirId),        RECORD_FIELD(name),  RECORD_FIELD(key),
    RECORD_FIELD(jid),     RECORD_FIELD(first),        RECORD_FIELD(last),  RECORD_FIELD(display),
    RECORD_FIELD(jobTitle), RECORD_FIELD(organisation), RECORD_FIELD(phone), RECORD_FIELD(mobile),
    RECORD_FIELD(email),   RECORD_FIELD(sip),
};
#undef RECORD_FIELD
// Fourteen entries; this count bounds the reader's name lookup loop.
constexpr uint32_t RECORD_FIELD_COUNT = sizeof(RECORD_FIELDS) / sizeof(RECORD_FIELDS[0]);
// One past the last table index, so m_field can mark the dirType child without clashing with a
// real field.
constexpr uint32_t DIR_TYPE_FIELD = RECORD_FIELD_COUNT;

#define CONFERENCE_FIELD(member) \
    {#member, offsetof(DirectoryConference, member), sizeof(DirectoryConference::member)}
const RecordField CONFERENCE_FIELDS[] = {CONFERENCE_FIELD(name), CONFERENCE_FIELD(uri), CONFERENCE_FIELD(number)};
#undef CONFERENCE_FIELD
// Must equal the three entries in CONFERENCE_FIELDS, because the reader loops to this count while
// the writer iterates the table itself.
constexpr uint32_t CONFERENCE_FIELD_COUNT = 3;

// Turns a table entry into the address of its char array; the caller must pass the struct type the
// table was built from.
char *fieldOf(void *record, const RecordField &field)
{
    return static_cast<char *>(record) + field.offset;
}

const char *fieldOf(const void *record, const RecordField &field)
{
    return static_cast<const char *>(record) + field.offset;
}

// Wire word for a directory type; nullptr for DIRECTORY_TYPE_NONE or any unknown value, and the
// writer then leaves dirType out.
const char *dirTypeWord(uint32_t type)
{
    switch (type) {
    case DIRECTORY_TYPE_ZELTO:
        return "zelto";
    case DIRECTORY_TYPE_LDAP:
        return "ldap";
    default:
        return nullptr;
    }
}

} // namespace

// The term goes out as escaped element text. DirectoryServiceLookupRequestReader needs the term
// attribute, so it treats this form as missing a term.
void writeDirectorySearch(TextWriter &writer, const char *term)
{
    writer.printf("<directorySearch xmlns=\"%s\">", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    writer.writeXmlEscapedString(term);
    writer.writeString("</directorySearch>");
}

void writeDirectorySearchAttributeForm(TextWriter &writer, const char *term)
{
    writer.printf("<directorySearch xmlns=\"%s\" term=\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT));
    writer.writeXmlEscapedString(term);
    writer.writeString("\"/>");
}

void writeSearching(TextWriter &writer, const WqGuid &session)
{
    writer.printf("<searching xmlns=\"%s\" sessionId=\"%G\"/>", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), &session);
}

void writeDirectoryResultsStart(TextWriter &writer, const DirectoryResultsHeader &header)
{
    writer.printf("<directoryResults xmlns=\"%s\" sessionId=\"%G\"", wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT),
                  &header.sessionId);
    // Example: failure and moreRecords both set give failure="true" sessionComplete="true" with no
    // moreRecords.
    if (header.failure)
        writer.writeString(" failure=\"true\"");
    else if (header.moreRecords)
        writer.writeString(" moreRecords=\"true\"");
    if (header.sessionComplete || header.failure)
        writer.writeString(" sessionComplete=\"true\"");
    // The start tag is left open for records; writeDirectoryResultsEnd must close it after the
    // last writeDirectoryRecord.
    writer.writeChar('>');
}

void writeDirectoryRecord(TextWriter &writer, const DirectoryRecord &record)
{
    writer.writeString("<record>");
    const char *type = dirTypeWord(record.dirType);
    if (type != nullptr)
        writer.printf("<dirType>%s</dirType>", type);
    // Table order sets the child order. The reader matches children by name, so it accepts them in
    // any order.
    for (const RecordField &field : RECORD_FIELDS)
        wq_payload_write_text_child(writer, field.element, fieldOf(&record, field));
    // The conferences wrapper is left out when there are no conferences.
    if (record.conferenceCount != 0) {
        writer.writeString("<conferences>");
        // Clamped so a bad count never reads past the array; a conferenceCount of 6 writes only
        // the first 4.
        uint32_t count = record.conferenceCount < DIRECTORY_MAX_CONFERENCES ? record.conferenceCount
                                                                             : DIRECTORY_MAX_CONFERENCES;
        for (uint32_t i = 0; i < count; ++i) {
            const DirectoryConference &conference = record.conferences[i];
            writer.printf("<conference guid=\"%G\">", &conference.guid);
            for (const RecordField &field : CONFERENCE_FIELDS)
                wq_payload_write_text_child(writer, field.element, fieldOf(&conference, field));
            writer.writeString("</conference>");
        }
        writer.writeString("</conferences>");
    }
    writer.writeString("</record>");
}

void writeDirectoryResultsEnd(TextWriter &writer)
{
    writer.writeString("</directoryResults>");
}

// --- directorySearch, both forms ------------------------------------------

DirectoryServiceSearchRequestReader::DirectoryServiceSearchRequestReader()
    : m_term{}, m_textLength(0), m_error(true), m_inElement(false), m_ended(false)
{
}

bool DirectoryServiceSearchRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                  uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, DIRECTORY_SEARCH);
}

void DirectoryServiceSearchRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                       uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                       uint32_t attributeCount)
{
    // Any element other than directorySearch, including a child nested inside it, marks the read
    // as failed.
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        wq_printf("unexpected element when parsing DirectoryServiceSearchRequest\n");
        return;
    }
    m_error = false;
    m_inElement = true;
    m_ended = false;
    // The attribute term is copied first. m_textLength stays 0, so any text content is written
    // over it from the start; this is how text replaces the attribute.
    m_term[0] = 0;
    m_textLength = 0;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "term"))
            wq_payload_copy_text(m_term, sizeof(m_term), a.value, a.valueLength);
    }
}

void DirectoryServiceSearchRequestReader::characters(const char *data, uint32_t length)
{
    if (m_error)
        return;
    if (!m_inElement) {
        wq_printf("directory service search request: unexpected body data\n");
        m_error = true;
        return;
    }
    // Room is the buffer size less the terminator less what is already stored. With 60 bytes held,
    // 39 remain, so a 40-byte chunk fails the whole read rather than being cut.
    if (length > sizeof(m_term) - 1 - m_textLength) {
        wq_printf("directory service search term too long\n");
        m_error = true;
        return;
    }
    memcpy(m_term + m_textLength, data, length);
    m_textLength += length;
    // Terminated after every chunk so m_term stays a valid string when the text arrives in pieces.
    m_term[m_textLength] = 0;
}

// The end tag's name is not checked; any end tag while inside the element closes it.
void DirectoryServiceSearchRequestReader::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    if (!m_inElement) {
        int length = static_cast<int>(nameLength);
        wq_printf("unexpected element end %*.*s\n", length, length, name);
        m_error = true;
        return;
    }
    m_inElement = false;
    m_ended = true;
}

void DirectoryServiceSearchRequestReader::payloadComplete() {}

void DirectoryServiceSearchRequestReader::payloadAborted()
{
    // An element cut off before its end tag never sets m_ended, so the next get call returns
    // false.
    m_inElement = false;
}

bool DirectoryServiceSearchRequestReader::getDirectorySearchRequest(DirectorySearchRequest *request)
{
    // m_error starts true, so a call before any element has been read fails.
    bool ok = !m_error && m_ended && !m_inElement;
    if (ok)
        wq_payload_copy_text(request->term, sizeof(request->term), m_term, static_cast<uint32_t>(strlen(m_term)));
    // Cleared on every call, success or not, so a second call for the same element returns false.
    m_ended = false;
    return ok;
}

DirectoryServiceLookupRequestReader::DirectoryServiceLookupRequestReader() : m_error(true), m_request{} {}

bool DirectoryServiceLookupRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                  uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, DIRECTORY_SEARCH);
}

void DirectoryServiceLookupRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                       uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                       uint32_t attributeCount)
{
    // Assume failure until a non-empty term is seen, so a mismatched element or one without a term
    // leaves the reader failed.
    m_error = true;
    if (!matches(uri, uriLength, name, nameLength)) {
        wq_printf("unexpected element when parsing DirectoryServiceLookupRequest\n");
        return;
    }
    m_request.term[0] = 0;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "term"))
            wq_payload_copy_text(m_request.term, sizeof(m_request.term), a.value, a.valueLength);
        else
            wq_payload_report_unknown_attribute(a, "search request");
    }
    if (m_request.term[0] != 0)
        m_error = false;
    else
        wq_printf("missing search term\n");
}

void DirectoryServiceLookupRequestReader::payloadComplete() {}

void DirectoryServiceLookupRequestReader::payloadAborted() {}

// Copies even on failure. After a mismatched element the term still holds whatever an earlier
// element left.
bool DirectoryServiceLookupRequestReader::getDirectorySearchRequest(DirectorySearchRequest *request) const
{
    *request = m_request;
    return !m_error;
}

// --- searching ------------------------------------------------------------

DirectoryServiceSearchResponseHandler::DirectoryServiceSearchResponseHandler() : m_sessionId{} {}

void DirectoryServiceSearchResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                         uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                         uint32_t attributeCount)
{
    // A foreign element returns before the clear, so m_sessionId keeps its earlier value.
    if (!wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength, SEARCHING)) {
        wq_printf("unexpected element when parsing DirectoryServiceSearchResponse\n");
        return;
    }
    wq_guid_clear(&m_sessionId);
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &a = attributes[i];
        if (wq_payload_name_is(a.name, a.nameLength, "sessionId")) {
            // After a bad guid the remaining attributes are not read.
            if (!wq_payload_read_guid(&m_sessionId, a.value, a.valueLength)) {
                int length = static_cast<int>(a.valueLength);
                wq_printf("Invalid guid %*.*s in search response\n", length, length, a.value);
                return;
            }
        } else {
            wq_payload_report_unknown_attribute(a, "search response");
        }
    }
}

uint32_t DirectoryServiceSearchResponseHandler::getSessionId(WqGuid *session) const
{
    *session = m_sessionId;
    // m_status comes from the IqResponseHandler base; the session is copied whatever the status.
    return m_status;
}

// --- directoryResults -----------------------------------------------------

DirectoryServiceSetResultsRequestReader::DirectoryServiceSetResultsRequestReader()
    : m_state(RESULTS_STATE_IDLE), m_field(0), m_ignored(0), m_header{}, m_record{}, m_dirTypeText{}
{
}

bool DirectoryServiceSetResultsRequestReader::matches(const char *uri, uint32_t uriLength, const char *name,
                                                      uint32_t nameLength)
{
    return wq_payload_element_is(WQ_NAMESPACE_MANAGEMENT_CLIENT, uri, uriLength, name, nameLength,
                                 DIRECTORY_RESULTS);
}

// Only the state and the skip depth are reset; m_header and m_record are overwritten when the next
// directoryResults or record starts.
void DirectoryServiceSetResultsRequestReader::resetParseState()
{
    m_state = RESULTS_STATE_IDLE;
    m_ignored = 0;
}

void DirectoryServiceSetResultsRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                           uint32_t attributeCount)
{
    // A conference beyond the table is skipped with everything inside it.
    if (m_ignored != 0) {
        // Each nested start inside a skipped conference deepens the skip, so its end tags are
        // consumed without touching the state.
        ++m_ignored;
        return;
    }
    switch (m_state) {
    case RESULTS_STATE_IDLE:
        // Elements before the root are ignored silently, unlike in the search readers.
        if (!matches(uri, uriLength, name, nameLength))
            return;
        m_state = RESULTS_STATE_RESULTS;
        m_header = DirectoryResultsHeader{};
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &a = attributes[i];
            // The flags count by their presence, whatever the value says.
            if (wq_payload_name_is(a.name, a.nameLength, "sessionId"))
                wq_payload_read_guid(&m_header.sessionId, a.value, a.valueLength);
            else if (wq_payload_name_is(a.name, a.nameLength, "failure"))
                m_header.failure = true;
            else if (wq_payload_name_is(a.name, a.nameLength, "moreRecords"))
                m_header.moreRecords = true;
            else if (wq_payload_name_is(a.name, a.nameLength, "sessionComplete"))
                m_header.sessionComplete = true;
        }
        // Called as soon as the root start tag is read, before any of its records.
        headerRead(m_header);
        return;
    case RESULTS_STATE_RESULTS:
        // Children other than record leave the state at RESULTS, so their text is dropped.
        if (wq_payload_name_is(name, nameLength, "record")) {
            // Each record starts zeroed, which also sets conferenceCount to 0 and dirType to
            // DIRECTORY_TYPE_NONE.
            m_record = DirectoryRecord{};
            m_state = RESULTS_STATE_RECORD;
        }
        return;
    case RESULTS_STATE_RECORD:
        if (wq_payload_name_is(name, nameLength, "conferences")) {
            m_state = RESULTS_STATE_CONFERENCES;
            return;
        }
        if (wq_payload_name_is(name, nameLength, "dirType")) {
            m_field = DIR_TYPE_FIELD;
            m_dirTypeText[0] = 0;
            m_state = RESULTS_STATE_TEXT;
            return;
        }
        // Matched by name, so record children may come in any order. An unknown child leaves the
        // state at RECORD and its text is dropped.
        for (uint32_t i = 0; i < RECORD_FIELD_COUNT; ++i) {
            if (wq_payload_name_is(name, nameLength, RECORD_FIELDS[i].element)) {
                m_field = i;
                m_state = RESULTS_STATE_TEXT;
                return;
            }
        }
        return;
    case RESULTS_STATE_CONFERENCES:
        if (!wq_payload_name_is(name, nameLength, "conference"))
            return;
        // Example: with 4 conferences already kept, a fifth sets m_ignored to 1 and is skipped
        // together with all its children.
        if (m_record.conferenceCount >= DIRECTORY_MAX_CONFERENCES) {
            m_ignored = 1;
            return;
        }
        m_state = RESULTS_STATE_CONFERENCE;
        // Only the first attribute is checked for guid. A guid in any other position is not read,
        // and the slot's guid stays zero from the record reset.
        if (attributeCount > 0 && wq_payload_name_is(attributes[0].name, attributes[0].nameLength, "guid"))
            wq_payload_read_guid(&m_record.conferences[m_record.conferenceCount].guid, attributes[0].value,
                                 attributes[0].valueLength);
        return;
    case RESULTS_STATE_CONFERENCE:
        // An unknown child of a conference leaves the state at CONFERENCE.
        for (uint32_t i = 0; i < CONFERENCE_FIELD_COUNT; ++i) {
            if (wq_payload_name_is(name, nameLength, CONFERENCE_FIELDS[i].element)) {
                m_field = i;
                m_state = RESULTS_STATE_CONFERENCE_TEXT;
                return;
            }
        }
        return;
    default:
        return;
    }
}

void DirectoryServiceSetResultsRequestReader::characters(const char *data, uint32_t length)
{
    if (m_ignored != 0)
        return;
    // Text outside a field's element is dropped, including whitespace between children.
    if (m_state == RESULTS_STATE_TEXT) {
        if (m_field == DIR_TYPE_FIELD) {
            // Kept one byte longer than the longest word so a longer text
            // never compares equal.
            wq_payload_append_text(m_dirTypeText, sizeof(m_dirTypeText), data, length);
            return;
        }
        const RecordField &field = RECORD_FIELDS[m_field];
        // Appended rather than copied because one text node may arrive in several chunks;
        // field.size bounds each member.
        wq_payload_append_text(fieldOf(&m_record, field), field.size, data, length);
    } else if (m_state == RESULTS_STATE_CONFERENCE_TEXT) {
        const RecordField &field = CONFERENCE_FIELDS[m_field];
        // Writes into the slot at conferenceCount, the conference still being read; that slot is
        // only counted once its end tag arrives.
        wq_payload_append_text(fieldOf(&m_record.conferences[m_record.conferenceCount], field), field.size, data,
                               length);
    }
}

void DirectoryServiceSetResultsRequestReader::elementEnd(const char *uri, uint32_t uriLength, const char *name,
                                                         uint32_t nameLength)
{
    if (m_ignored != 0) {
        --m_ignored;
        return;
    }
    switch (m_state) {
    case RESULTS_STATE_RESULTS:
        // Only the matching end tag returns to IDLE, which readies the reader for the next
        // directoryResults.
        if (matches(uri, uriLength, name, nameLength))
            m_state = RESULTS_STATE_IDLE;
        return;
    case RESULTS_STATE_RECORD:
        if (wq_payload_name_is(name, nameLength, "record")) {
            // The record is passed by reference and is zeroed when the next record starts, so the
            // derived class must copy whatever it keeps.
            recordRead(m_record);
            m_state = RESULTS_STATE_RESULTS;
        }
        return;
    case RESULTS_STATE_TEXT:
        // Example: the text "ldap" sets DIRECTORY_TYPE_LDAP; any other text, or none, gives
        // DIRECTORY_TYPE_NONE.
        if (m_field == DIR_TYPE_FIELD) {
            if (!wq_payload_name_is(name, nameLength, "dirType"))
                return;
            uint32_t textLength = static_cast<uint32_t>(strlen(m_dirTypeText));
            if (wq_payload_name_is(m_dirTypeText, textLength, "zelto"))
                m_record.dirType = DIRECTORY_TYPE_ZELTO;
            else if (wq_payload_name_is(m_dirTypeText, textLength, "ldap"))
                m_record.dirType = DIRECTORY_TYPE_LDAP;
            else
                m_record.dirType = DIRECTORY_TYPE_NONE;
            m_state = RESULTS_STATE_RECORD;
        } else if (wq_payload_name_is(name, nameLength, RECORD_FIELDS[m_field].element)) {
            m_state = RESULTS_STATE_RECORD;
        }
        return;
    case RESULTS_STATE_CONFERENCES:
        if (wq_payload_name_is(name, nameLength, "conferences"))
            m_state = RESULTS_STATE_RECORD;
        return;
    case RESULTS_STATE_CONFERENCE:
        if (wq_payload_name_is(name, nameLength, "conference")) {
            // A slot joins the record only here, so a conference cut short is not counted.
            ++m_record.conferenceCount;
            m_state = RESULTS_STATE_CONFERENCES;
        }
        return;
    case RESULTS_STATE_CONFERENCE_TEXT:
        if (wq_payload_name_is(name, nameLength, CONFERENCE_FIELDS[m_field].element))
            m_state = RESULTS_STATE_CONFERENCE;
        return;
    default:
        return;
    }
}

} // namespace WqManagementClientMessages
