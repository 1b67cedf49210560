/*
 * Writes and reads the participant, receive-media blocking, recording and whiteboard requests,
 * together with their answers. Requests are described as data. Each RecordReaderSpec names an
 * element and a RecordField table. Each field gives its kind, its place and size in the record,
 * whether it is required, and a message for its absence. A generated reader class hands that spec
 * and its own record to RecordRequestReader. The writers emit the same attribute names by hand.
 * Receive-media actions are converted between numbers and the words nothing, mute and unmute. Only
 * the add-participant answer carries data back: a participantGuid read by its own handler.
 */
#include "protocols/wq_management_client_messages/conference/participant_requests.h"

#include <cstddef>
#include <cstring>

#include "common/text_utils/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/wq_management_client_messages/conference/contact.h"
#include "protocols/wq_management_client_messages/conference/family.h"

namespace WqManagementClientMessages {

namespace {

// rxMediaActionName indexes this directly by action value, so the order must follow the
// RX_MEDIA_ACTION constants it is checked against.
const char *const RX_ACTION_WORDS[] = {"nothing", "mute", "unmute"};

bool wordIs(const char *text, uint32_t length, const char *word)
{
    // The length check rejects prefixes and longer words before the counted comparison runs. For
    // example, "muted" (5 bytes) never matches "mute" (4 bytes).
    return length == std::strlen(word) && wq_string_compare_nocase_counted(text, length, word) == 0;
}

// The member name, stringized, becomes the field's name, and it is the same word the writers below
// use for the attribute. offsetof and sizeof let the generic reader fill the member in place.
#define FIELD(Record, member, kind, required, missing) \
    {#member, kind, offsetof(Record, member), sizeof(Record::member), required, missing}

// Only instanceGuid is required. uri and type may be absent and then keep the zeroed or default
// value the reader leaves.
const RecordField ADD_FIELDS[] = {
    FIELD(AddConferenceParticipant, instanceGuid, RECORD_FIELD_GUID, true, nullptr),
    FIELD(AddConferenceParticipant, uri, RECORD_FIELD_TEXT, false, nullptr),
    FIELD(AddConferenceParticipant, type, RECORD_FIELD_CONTACT_TYPE, false, nullptr),
};
// The count after the table is written by hand and must equal the number of entries: 3 here, 1, 4,
// 3, 3, 1, 2 below.
const RecordReaderSpec ADD_SPEC = {"addConferenceParticipant", ADD_FIELDS, 3, "add conference participant request",
                                   "AddConferenceParticipantRequest"};

const RecordField REMOVE_FIELDS[] = {
    FIELD(RemoveConferenceParticipant, participationGuid, RECORD_FIELD_GUID, true, nullptr),
};
const RecordReaderSpec REMOVE_SPEC = {"removeConferenceParticipant", REMOVE_FIELDS, 1,
                                      "remove conference participant request", "RemoveConferenceParticipantRequest"};

// Both GUIDs are required and carry their own message for absence. The two actions are optional.
const RecordField BLOCK_OTHER_FIELDS[] = {
    FIELD(ParticipantRxMediaBlockOther, participantGuid, RECORD_FIELD_GUID, true,
          "Missing participantGuid in participantRxMediaBlockOther message\n"),
    FIELD(ParticipantRxMediaBlockOther, conferenceGuid, RECORD_FIELD_GUID, true,
          "Missing conferenceGuid in participantRxMediaBlockOther message\n"),
    FIELD(ParticipantRxMediaBlockOther, audio, RECORD_FIELD_RX_ACTION, false, nullptr),
    FIELD(ParticipantRxMediaBlockOther, video, RECORD_FIELD_RX_ACTION, false, nullptr),
};
const RecordReaderSpec BLOCK_OTHER_SPEC = {"participantRxMediaBlockOther", BLOCK_OTHER_FIELDS, 4,
                                           "participantRxMediaBlockOther request",
                                           "participantRxMediaBlockOther request"};

// Self and all-except-self share the ParticipantRxMediaBlock record and differ only in element
// name and messages.
const RecordField BLOCK_SELF_FIELDS[] = {
    FIELD(ParticipantRxMediaBlock, conferenceGuid, RECORD_FIELD_GUID, true,
          "Missing conferenceGuid in participantRxMediaBlockSelf message\n"),
    FIELD(ParticipantRxMediaBlock, audio, RECORD_FIELD_RX_ACTION, false, nullptr),
    FIELD(ParticipantRxMediaBlock, video, RECORD_FIELD_RX_ACTION, false, nullptr),
};
const RecordReaderSpec BLOCK_SELF_SPEC = {"participantRxMediaBlockSelf", BLOCK_SELF_FIELDS, 3,
                                          "participantRxMediaBlockSelf request", "participantRxMediaBlockSelf request"};

const RecordField BLOCK_ALL_FIELDS[] = {
    FIELD(ParticipantRxMediaBlock, conferenceGuid, RECORD_FIELD_GUID, true,
          "Missing conferenceGuid in participantRxMediaBlockAllExceptSelf message\n"),
    FIELD(ParticipantRxMediaBlock, audio, RECORD_FIELD_RX_ACTION, false, nullptr),
    FIELD(ParticipantRxMediaBlock, video, RECORD_FIELD_RX_ACTION, false, nullptr),
};
const RecordReaderSpec BLOCK_ALL_SPEC = {"participantRxMediaBlockAllExceptSelf", BLOCK_ALL_FIELDS, 3,
                                         "participantRxMediaBlockAllExceptSelf request",
                                         "participantRxMediaBlockAllExceptSelf request"};

// Start and stop recording share this single-field table, and both leave the last spec text null.
const RecordField RECORDING_FIELDS[] = {
    FIELD(ConferenceRecording, instanceGuid, RECORD_FIELD_GUID, true, nullptr),
};
const RecordReaderSpec START_RECORDING_SPEC = {"startRecording", RECORDING_FIELDS, 1, "start recording request",
                                               nullptr};
const RecordReaderSpec STOP_RECORDING_SPEC = {"stopRecording", RECORDING_FIELDS, 1, "stop recording request",
                                              nullptr};

// Presenting and stopping presenting share this table, and both GUIDs are required.
const RecordField WHITEBOARD_FIELDS[] = {
    FIELD(WhiteboardPresentation, instanceGuid, RECORD_FIELD_GUID, true, nullptr),
    FIELD(WhiteboardPresentation, whiteboardGuid, RECORD_FIELD_GUID, true, nullptr),
};
const RecordReaderSpec PRESENT_SPEC = {"presentWhiteboard", WHITEBOARD_FIELDS, 2, "present whiteboard request",
                                       nullptr};
const RecordReaderSpec STOP_PRESENTING_SPEC = {"stopPresentingWhiteboard", WHITEBOARD_FIELDS, 2,
                                               "stop presenting whiteboard request", nullptr};

#undef FIELD

void writeBareAnswer(TextWriter &writer, const char *element)
{
    // Every bare answer closes with " />", including recording, stopping, presenting and
    // stoppingPresenting.
    writer.printf("<%s xmlns=\"%s\" />", element, familyNamespace());
}

void writeWhiteboard(TextWriter &writer, const char *element, const WhiteboardPresentation &record)
{
    // Both GUIDs are always written, so the same helper serves the request to present and the
    // request to stop presenting.
    writer.printf("<%s xmlns=\"%s\" instanceGuid=\"%G\" whiteboardGuid=\"%G\" />", element, familyNamespace(),
                  &record.instanceGuid, &record.whiteboardGuid);
}

void writeTypeAttribute(TextWriter &writer, uint32_t type)
{
    // A type with no name is left out entirely, and the leading space keeps it apart from the
    // attribute before it.
    const char *word = contactMethodTypeName(type);
    if (word != nullptr)
        writer.printf(" type=\"%s\"", word);
}

} // namespace

uint32_t parseRxMediaAction(const char *text, uint32_t length)
{
    // A null text, an unknown word and "nothing" all give RX_MEDIA_ACTION_NOTHING, so a bad action
    // is never an error.
    if (text == nullptr)
        return RX_MEDIA_ACTION_NOTHING;
    if (wordIs(text, length, "mute"))
        return RX_MEDIA_ACTION_MUTE;
    if (wordIs(text, length, "unmute"))
        return RX_MEDIA_ACTION_UNMUTE;
    return RX_MEDIA_ACTION_NOTHING;
}

const char *rxMediaActionName(uint32_t action)
{
    // An action above RX_MEDIA_ACTION_UNMUTE is written as "nothing".
    return action <= RX_MEDIA_ACTION_UNMUTE ? RX_ACTION_WORDS[action] : RX_ACTION_WORDS[0];
}

void writeAddConferenceParticipant(TextWriter &writer, const AddConferenceParticipant &record)
{
    // No trailing space is written here. Each optional attribute writer that follows must supply
    // its own separator.
    writer.printf("<addConferenceParticipant xmlns=\"%s\" instanceGuid=\"%G\"", familyNamespace(),
                  &record.instanceGuid);
    wq_payload_write_escaped_attribute(writer, "uri", record.uri);
    writeTypeAttribute(writer, record.type);
    writer.writeString("/>");
}

void writeAddConferenceParticipantResponse(TextWriter &writer, const WqGuid &participantGuid)
{
    writeGuidElement(writer, "adding", "participantGuid", participantGuid, "/>");
}

void writeRemoveConferenceParticipant(TextWriter &writer, const RemoveConferenceParticipant &record)
{
    writeGuidElement(writer, "removeConferenceParticipant", "participationGuid", record.participationGuid, "/>");
}

void writeRxMediaBlockAttributes(TextWriter &writer, const WqGuid &conferenceGuid, uint32_t audio, uint32_t video)
{
    // Starts with a space and always writes all three attributes. An out-of-range action appears
    // as "nothing".
    writer.printf(" conferenceGuid=\"%G\" audio=\"%s\" video=\"%s\"", &conferenceGuid, rxMediaActionName(audio),
                  rxMediaActionName(video));
}

void writeParticipantRxMediaBlockOther(TextWriter &writer, const ParticipantRxMediaBlockOther &record)
{
    writer.printf("<participantRxMediaBlockOther xmlns=\"%s\" participantGuid=\"%G\"", familyNamespace(),
                  &record.participantGuid);
    writeRxMediaBlockAttributes(writer, record.conferenceGuid, record.audio, record.video);
    writer.writeString("/>");
}

void writeParticipantRxMediaBlockSelf(TextWriter &writer, const ParticipantRxMediaBlock &record)
{
    // The opening text comes from writeFamilyElementStart, after which the shared attribute writer
    // adds its leading space.
    writeFamilyElementStart(writer, "participantRxMediaBlockSelf");
    writeRxMediaBlockAttributes(writer, record.conferenceGuid, record.audio, record.video);
    writer.writeString("/>");
}

void writeParticipantRxMediaBlockAllExceptSelf(TextWriter &writer, const ParticipantRxMediaBlock &record)
{
    writeFamilyElementStart(writer, "participantRxMediaBlockAllExceptSelf");
    writeRxMediaBlockAttributes(writer, record.conferenceGuid, record.audio, record.video);
    writer.writeString("/>");
}

void writeStartRecording(TextWriter &writer, const ConferenceRecording &record)
{
    writeGuidElement(writer, "startRecording", "instanceGuid", record.instanceGuid, "/>");
}

void writeStartRecordingResponse(TextWriter &writer)
{
    writeBareAnswer(writer, "recording");
}

void writeStopRecording(TextWriter &writer, const ConferenceRecording &record)
{
    writeGuidElement(writer, "stopRecording", "instanceGuid", record.instanceGuid, "/>");
}

void writeStopRecordingResponse(TextWriter &writer)
{
    writeBareAnswer(writer, "stopping");
}

void writePresentWhiteboard(TextWriter &writer, const WhiteboardPresentation &record)
{
    writeWhiteboard(writer, "presentWhiteboard", record);
}

void writePresentWhiteboardResponse(TextWriter &writer)
{
    writeBareAnswer(writer, "presenting");
}

void writeStopPresentingWhiteboard(TextWriter &writer, const WhiteboardPresentation &record)
{
    writeWhiteboard(writer, "stopPresentingWhiteboard", record);
}

void writeStopPresentingWhiteboardResponse(TextWriter &writer)
{
    writeBareAnswer(writer, "stoppingPresenting");
}

// Each expansion defines a constructor that gives RecordRequestReader the spec and the address and
// size of m_record. It also defines matches against the spec's element name in the family
// namespace, and get, which copies the record and returns true when the base found no error.
#define WQ_RECORD_REQUEST_READER_DEFINE(ClassName, Record, spec)                                            \
    ClassName::ClassName() : RecordRequestReader(spec, &m_record, sizeof(m_record)), m_record() {}          \
    bool ClassName::matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)   \
    {                                                                                                       \
        return isFamilyElement(uri, uriLength, name, nameLength, spec.element);                             \
    }                                                                                                       \
    bool ClassName::get(Record *out) const                                                                  \
    {                                                                                                       \
        *out = m_record;                                                                                    \
        return !hasError();                                                                                 \
    }

WQ_RECORD_REQUEST_READER_DEFINE(AddConferenceParticipantRequestReader, AddConferenceParticipant, ADD_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(RemoveConferenceParticipantRequestReader, RemoveConferenceParticipant, REMOVE_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(ParticipantRxMediaBlockOtherRequestReader, ParticipantRxMediaBlockOther,
                                BLOCK_OTHER_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(ParticipantRxMediaBlockSelfRequestReader, ParticipantRxMediaBlock, BLOCK_SELF_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(ParticipantRxMediaBlockAllExceptSelfRequestReader, ParticipantRxMediaBlock,
                                BLOCK_ALL_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(StartRecordingRequestReader, ConferenceRecording, START_RECORDING_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(StopRecordingRequestReader, ConferenceRecording, STOP_RECORDING_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(PresentWhiteboardRequestReader, WhiteboardPresentation, PRESENT_SPEC)
WQ_RECORD_REQUEST_READER_DEFINE(StopPresentingWhiteboardRequestReader, WhiteboardPresentation, STOP_PRESENTING_SPEC)

AddConferenceParticipantResponseHandler::AddConferenceParticipantResponseHandler() : m_participantGuid() {}

void AddConferenceParticipantResponseHandler::elementStart(const char *uri, uint32_t uriLength, const char *name,
                                                           uint32_t nameLength, const Xml::XmlAttribute *attributes,
                                                           uint32_t attributeCount)
{
    // Elements other than the family adding element leave the stored GUID untouched.
    if (!isFamilyElement(uri, uriLength, name, nameLength, "adding"))
        return;
    // The read's result is not kept. getParticipantGuid reports only the inherited status.
    wq_payload_read_guid_attribute(&m_participantGuid, "participantGuid", attributes, attributeCount);
}

uint32_t AddConferenceParticipantResponseHandler::getParticipantGuid(WqGuid *out) const
{
    *out = m_participantGuid;
    // m_status comes from the IqResponseHandler base, and the GUID is copied whatever it holds.
    return m_status;
}

} // namespace WqManagementClientMessages
