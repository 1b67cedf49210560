/*
 * Writes and reads the management client's conference messages: the callConference request and its
 * calling answer, conferenceInfo entries inside a list wrapper, and conference parameters with an
 * optional roomlet child. Each writer emits one element from a record. Each reader is an XML
 * parser client that fills a record from element-start callbacks and hands it out through a getter
 * that refuses a read marked as failed. callConference and calling are matched with
 * isFamilyElement, while conferenceInfo and conference are matched by local name only.
 * ConferenceParametersParser writes into a record owned by its caller and follows the nesting with
 * a small state machine, so its start, end and payload-complete calls must arrive in document
 * order.
 */
#include "protocols/wq_management_client_messages/conference/calls.h"

#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {

// These are local names only; the readers that need the family namespace check it separately.
const char CALL_CONFERENCE[] = "callConference";
const char CALLING[] = "calling";
const char CONFERENCE_INFO[] = "conferenceInfo";
const char CONFERENCE[] = "conference";
const char ROOMLET[] = "roomlet";

// An attribute of a conferenceInfo element written only when not empty.
} // namespace

void ConferenceInfo::clear()
{
    // Zeroing empties every text field and clears the time flags and booleans. messageBoardEnabled
    // is then set, so an entry without that attribute counts as enabled.
    std::memset(this, 0, sizeof(*this));
    messageBoardEnabled = true;
}

void writeCallConference(TextWriter &writer, const CallConference &record)
{
    // configuredGuid is always written, nil or not, while the text fields go through
    // wq_payload_write_text_attribute.
    writer.printf("<callConference xmlns=\"%s\" configuredGuid=\"%G\"", familyNamespace(), &record.configuredGuid);
    wq_payload_write_text_attribute(writer, "passcode", record.passcode);
    wq_payload_write_text_attribute(writer, "uri", record.uri);
    wq_payload_write_text_attribute(writer, "numericId", record.numericId);
    writer.writeString("/>");
}

void writeCalling(TextWriter &writer, const WqGuid &participant)
{
    writer.printf("<calling xmlns=\"%s\" participantGuid=\"%G\"/>", familyNamespace(), &participant);
}

void writeConferenceInfoListStart(TextWriter &writer, const char *serverName)
{
    // Opens the wrapper element for the conferenceInfo entries in the management-client namespace,
    // passing the server name; writeConferenceInfoListEnd closes it.
    wq_payload_write_list_start(writer, "conferenceInfo", WQ_NAMESPACE_MANAGEMENT_CLIENT, serverName);
}

void writeConferenceInfo(TextWriter &writer, const ConferenceInfo &record)
{
    writer.writeString("<conferenceInfo");
    wq_payload_write_text_attribute(writer, "name", record.name);
    wq_payload_write_text_attribute(writer, "ownerName", record.ownerName);
    wq_payload_write_text_attribute(writer, "ownerJid", record.ownerJid);
    wq_payload_write_text_attribute(writer, "uri", record.uri);
    wq_payload_write_text_attribute(writer, "numericId", record.numericId);
    wq_payload_write_text_attribute(writer, "dialIn", record.dialIn);
    wq_payload_write_text_attribute(writer, "webbridgeUrl", record.webbridgeUrl);
    wq_payload_write_text_attribute(writer, "hyperlink", record.hyperlink);
    wq_payload_write_text_attribute(writer, "passcode", record.passcode);
    // Times are written only when their flags are set, so a zeroed time is never sent as a real
    // value.
    if (record.hasStartTime)
        writeDateTimeAttribute(writer, "startTime", record.startTime);
    if (record.hasEndTime)
        writeDateTimeAttribute(writer, "endTime", record.endTime);
    // These two flags are written only when true, which matches the reader's cleared false.
    // messageBoardEnabled is always written because its cleared value is true, so leaving out a
    // false value would read back as enabled.
    if (record.anyUnencrypted)
        writer.writeString(" anyUnencrypted=\"true\"");
    if (record.recording)
        writer.writeString(" recording=\"true\"");
    writer.printf(" messageBoardEnabled=\"%s\"/>", wq_payload_bool_word(record.messageBoardEnabled));
}

void writeConferenceInfoListEnd(TextWriter &writer)
{
    // This closing tag matches the element name passed to wq_payload_write_list_start.
    writer.writeString("</conferenceInfo>");
}

void writeConferenceParameters(TextWriter &writer, const ConferenceParameters &record)
{
    writer.writeString("<conference");
    // The name goes through the escaping attribute writer, and both booleans are always written as
    // words.
    wq_payload_write_escaped_attribute(writer, "name", record.name);
    writer.printf(" uri-required=\"%s\" point-to-point=\"%s\"", wq_payload_bool_word(record.uriRequired),
                  wq_payload_bool_word(record.pointToPoint));
    // Without a roomlet the element closes itself; otherwise it carries one roomlet child with the
    // GUID, the shape ConferenceParametersParser reads.
    if (wq_guid_null(&record.roomletGuid)) {
        writer.writeString(" />");
        return;
    }
    writer.printf("><roomlet guid=\"%G\" /></conference>", &record.roomletGuid);
}

// ---- callConference

CallConferenceRequestReader::CallConferenceRequestReader() : m_record(), m_error(true) {}

bool CallConferenceRequestReader::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    // Requires the family namespace as well as the callConference name.
    return isFamilyElement(uri, uriLength, name, nameLength, CALL_CONFERENCE);
}

void CallConferenceRequestReader::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                               uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                               uint32_t attributeCount)
{
    // Any other element marks the request as failed, and getCallConference then refuses it even if
    // an earlier element matched.
    if (!matches(uri, uriLength, name, nameLength)) {
        m_error = true;
        wq_payload_report_unexpected_element("callConferenceRequest");
        return;
    }
    // The record is zeroed before the attributes are read so values from an earlier request never
    // carry over.
    std::memset(&m_record, 0, sizeof(m_record));
    bool haveGuid = false;
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        // configuredGuid is the only required attribute. haveGuid follows the last configuredGuid
        // seen, and the error is set from it alone, so a request with a passcode but no readable
        // GUID is refused.
        if (isAttribute(attribute, "configuredGuid"))
            haveGuid = wq_payload_read_guid(&m_record.configuredGuid, attribute.value, attribute.valueLength);
        else if (isAttribute(attribute, "passcode"))
            wq_payload_copy_text(m_record.passcode, sizeof(m_record.passcode), attribute.value, attribute.valueLength);
        else if (isAttribute(attribute, "uri"))
            wq_payload_copy_text(m_record.uri, sizeof(m_record.uri), attribute.value, attribute.valueLength);
        else if (isAttribute(attribute, "numericId"))
            wq_payload_copy_text(m_record.numericId, sizeof(m_record.numericId), attribute.value,
                                 attribute.valueLength);
        else
            wq_payload_report_unknown_attribute(attribute, "call conference request");
    }
    m_error = !haveGuid;
}

bool CallConferenceRequestReader::getCallConference(CallConference *out) const
{
    // On error, out is left untouched and false is returned.
    if (m_error)
        return false;
    *out = m_record;
    return true;
}

// ---- calling

CallConferenceResponseHandler::CallConferenceResponseHandler() : m_participantGuid() {}

void CallConferenceResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                 uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                 uint32_t attributeCount)
{
    // Elements other than a family calling element are ignored, so other elements in the answer do
    // not disturb the GUID.
    if (!isFamilyElement(uri, uriLength, name, nameLength, CALLING))
        return;
    // Reads participantGuid into m_participantGuid, which starts zero-initialised from the
    // constructor.
    wq_payload_read_guid_attribute(&m_participantGuid, "participantGuid", attributes, attributeCount);
}

uint32_t CallConferenceResponseHandler::getParticipantGuid(WqGuid *out) const
{
    *out = m_participantGuid;
    // The GUID is copied whatever the status; the status is returned for the caller to check.
    return m_status;
}

// ---- conferenceInfo

ConferenceInfoParser::ConferenceInfoParser() : m_record(), m_error(false)
{
    // Starting from the cleared form makes messageBoardEnabled true even before any element is
    // read.
    m_record.clear();
}

void ConferenceInfoParser::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                        const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // Each conferenceInfo start clears the record and the error, so one parser can read successive
    // entries without earlier values leaking in.
    if (wq_payload_name_is(name, nameLength, CONFERENCE_INFO)) {
        m_record.clear();
        m_error = false;
    }
    struct TextField {
        const char *name;
        char *field;
        uint32_t size;
    };
    // Each text attribute maps to its buffer and size, so every text field goes through the same
    // bounded copy, and parsing a new text field needs only one more row.
    const TextField texts[] = {
        {"name", m_record.name, sizeof(m_record.name)},
        {"ownerName", m_record.ownerName, sizeof(m_record.ownerName)},
        {"ownerJid", m_record.ownerJid, sizeof(m_record.ownerJid)},
        {"uri", m_record.uri, sizeof(m_record.uri)},
        {"numericId", m_record.numericId, sizeof(m_record.numericId)},
        {"dialIn", m_record.dialIn, sizeof(m_record.dialIn)},
        {"webbridgeUrl", m_record.webbridgeUrl, sizeof(m_record.webbridgeUrl)},
        {"hyperlink", m_record.hyperlink, sizeof(m_record.hyperlink)},
        {"passcode", m_record.passcode, sizeof(m_record.passcode)},
    };
    for (uint32_t i = 0; i < attributeCount; ++i) {
        const Xml::XmlAttribute &attribute = attributes[i];
        bool taken = false;
        // The first matching row takes the attribute, and the checks below are skipped.
        for (const TextField &text : texts) {
            if (isAttribute(attribute, text.name)) {
                wq_payload_copy_text(text.field, text.size, attribute.value, attribute.valueLength);
                taken = true;
                break;
            }
        }
        if (taken)
            continue;
        // An unreadable time sets the error, so getConferenceInfo refuses the whole entry, and the
        // matching has-flag stays false.
        if (isAttribute(attribute, "startTime")) {
            if (parseDateTime(&m_record.startTime, attribute.value, attribute.valueLength))
                m_record.hasStartTime = true;
            else
                m_error = true;
        } else if (isAttribute(attribute, "endTime")) {
            if (parseDateTime(&m_record.endTime, attribute.value, attribute.valueLength))
                m_record.hasEndTime = true;
            else
                m_error = true;
        } else if (isAttribute(attribute, "anyUnencrypted")) {
            // Booleans are read with wq_payload_bool_exact. Attributes that match no branch are
            // ignored without a report, unlike in the request reader.
            m_record.anyUnencrypted = wq_payload_bool_exact(attribute.value, attribute.valueLength);
        } else if (isAttribute(attribute, "recording")) {
            m_record.recording = wq_payload_bool_exact(attribute.value, attribute.valueLength);
        } else if (isAttribute(attribute, "messageBoardEnabled")) {
            m_record.messageBoardEnabled = wq_payload_bool_exact(attribute.value, attribute.valueLength);
        }
    }
}

bool ConferenceInfoParser::getConferenceInfo(ConferenceInfo *out) const
{
    // On error, out is left untouched.
    if (m_error)
        return false;
    *out = m_record;
    return true;
}

// ---- conference parameters

ConferenceParametersParser::ConferenceParametersParser(ConferenceParameters *record)
    : m_record(record), m_state(PARSE_STATE_IDLE), m_error(false)
{
}

void ConferenceParametersParser::elementStart(const char *, uint32_t, const char *name, uint32_t nameLength,
                                              const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    // While idle, only a conference element starts a record; any other element before it is
    // skipped.
    if (m_state == PARSE_STATE_IDLE) {
        if (!wq_payload_name_is(name, nameLength, CONFERENCE))
            return;
        // The caller's record is cleared in place at each conference start, so it holds only this
        // element's values.
        std::memset(m_record, 0, sizeof(*m_record));
        m_error = false;
        m_state = PARSE_STATE_IN_CONFERENCE;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            const Xml::XmlAttribute &attribute = attributes[i];
            if (isAttribute(attribute, "name"))
                wq_payload_copy_text(m_record->name, sizeof(m_record->name), attribute.value, attribute.valueLength);
            else if (isAttribute(attribute, "uri-required"))
                m_record->uriRequired = wq_payload_bool_exact(attribute.value, attribute.valueLength);
            else if (isAttribute(attribute, "point-to-point"))
                m_record->pointToPoint = wq_payload_bool_exact(attribute.value, attribute.valueLength);
        }
        return;
    }
    // A roomlet counts only directly inside an open conference. Its guid attribute fills
    // roomletGuid, which stays nil when the attribute is absent.
    if (m_state == PARSE_STATE_IN_CONFERENCE && wq_payload_name_is(name, nameLength, ROOMLET)) {
        m_state = PARSE_STATE_IN_ROOMLET;
        for (uint32_t i = 0; i < attributeCount; ++i) {
            if (isAttribute(attributes[i], "guid"))
                wq_payload_read_guid(&m_record->roomletGuid, attributes[i].value, attributes[i].valueLength);
        }
    }
}

void ConferenceParametersParser::elementEnd(const char *, uint32_t, const char *name, uint32_t nameLength)
{
    // End tags step the state back only when they match the element that opened it, so unrelated
    // end tags leave the state alone.
    if (m_state == PARSE_STATE_IN_ROOMLET && wq_payload_name_is(name, nameLength, ROOMLET))
        m_state = PARSE_STATE_IN_CONFERENCE;
    else if (m_state == PARSE_STATE_IN_CONFERENCE && wq_payload_name_is(name, nameLength, CONFERENCE))
        m_state = PARSE_STATE_IDLE;
}

void ConferenceParametersParser::payloadComplete()
{
    // A cut or malformed payload can end inside the element; it is refused
    // rather than trusted, and the parser is ready for the next one.
    if (m_state != PARSE_STATE_IDLE) {
        m_error = true;
        m_state = PARSE_STATE_IDLE;
    }
}

void ConferenceParametersParser::payloadAborted()
{
    // Only the state is reset here; m_error keeps its value until the next conference start clears
    // it.
    m_state = PARSE_STATE_IDLE;
}

} // namespace WqManagementClientMessages
