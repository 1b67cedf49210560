/*
 * Writes the scheduling requests of the management family and reads their answers. The writers put
 * the family namespace on each top-level element and leave optional parts out when the record
 * marks them empty or nil. The handlers take their status from the IQ response base and keep what
 * the answer element carries.
 */
#include "protocols/wq_management_client_messages/conference/scheduling.h"

#include "common/text_utils/wq_printf.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {
// Texts for GuidResponseHandler: the answer element scheduling must carry its GUID in the guid
// attribute.
const GuidMessageTexts SCHEDULING_TEXTS = {"scheduling", "guid", "conference schedule response",
                                           "CreateScheduleResponse"};
} // namespace

void writeConferenceSchedule(TextWriter &writer, const ConferenceSchedule &record)
{
    writer.printf("<conferenceSchedule xmlns=\"%s\" startTime=\"%L64u\" endTime=\"%L64u\"", familyNamespace(),
                  record.startTime, record.endTime);
    // An empty passcode is left out rather than written as passcode="".
    if (record.passcode[0] != '\0')
        wq_payload_write_escaped_attribute(writer, "passcode", record.passcode);
    writer.writeString(">");
    if (!wq_guid_null(&record.roomlet))
        writer.printf("<roomlet>%G</roomlet>", &record.roomlet);
    // The name element is always written, even for an empty name, and is escaped because it is
    // free text.
    writer.writeString("<name>");
    writer.writeXmlEscapedString(record.name);
    writer.writeString("</name></conferenceSchedule>");
}

void writeDestroySchedule(TextWriter &writer, const WqGuid &scheduleGuid)
{
    writeGuidElement(writer, "destroySchedule", "guid", scheduleGuid, "/>");
}

void writeAddScheduledParticipant(TextWriter &writer, const AddScheduledParticipant &record)
{
    writer.printf("<addScheduledParticipant xmlns=\"%s\" scheduledGuid=\"%G\"", familyNamespace(),
                  &record.scheduledGuid);
    wq_payload_write_escaped_attribute(writer, "uri", record.uri);
    const char *word = contactMethodTypeName(record.type);
    // A type with no word from contactMethodTypeName is omitted, so the element then carries no
    // type attribute.
    if (word != nullptr)
        writer.printf(" type=\"%s\"", word);
    writer.writeString("/>");
}

void writeRemoveScheduledParticipant(TextWriter &writer, const WqGuid &participantGuid)
{
    writeGuidElement(writer, "removeScheduledParticipant", "guid", participantGuid, "/>");
}

CreateScheduleResponseHandler::CreateScheduleResponseHandler() : GuidResponseHandler(SCHEDULING_TEXTS) {}

AddScheduledParticipantResponseHandler::AddScheduledParticipantResponseHandler() : m_participantGuid() {}

void AddScheduledParticipantResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                          uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                          uint32_t attributeCount)
{
    // Any other element is ignored without touching the status, so a reply lacking inviting leaves
    // m_participantGuid as the constructor set it.
    if (!isFamilyElement(uri, uriLength, name, nameLength, "inviting"))
        return;
    wq_payload_read_guid_attribute(&m_participantGuid, "participantGuid", attributes, attributeCount);
}

uint32_t AddScheduledParticipantResponseHandler::getParticipantGuid(WqGuid *out) const
{
    *out = m_participantGuid;
    // The status comes from the IqResponseHandler base; the GUID is copied out whatever the status
    // is.
    return m_status;
}

} // namespace WqManagementClientMessages
