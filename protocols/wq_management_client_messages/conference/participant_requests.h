#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/guid_messages.h"
#include "protocols/wq_management_client_messages/conference/record_reader.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

// What to do with the media a participant receives.
enum RxMediaAction : uint32_t {
    RX_MEDIA_ACTION_NOTHING = 0,  // "nothing": leave as it is
    RX_MEDIA_ACTION_MUTE = 1,     // "mute": block
    RX_MEDIA_ACTION_UNMUTE = 2,   // "unmute": unblock
};

// "mute" 1, "unmute" 2 (without regard to case); anything else 0.
uint32_t parseRxMediaAction(const char *text, uint32_t length);
// "mute", "unmute", or "nothing" for every other value.
const char *rxMediaActionName(uint32_t action);

constexpr uint32_t PARTICIPANT_REQUEST_URI_SIZE = 256;

struct AddConferenceParticipant {
    WqGuid instanceGuid;
    char uri[PARTICIPANT_REQUEST_URI_SIZE];
    uint32_t type;  // ContactMethodType
};

struct RemoveConferenceParticipant {
    WqGuid participationGuid;
};

struct ParticipantRxMediaBlockOther {
    WqGuid conferenceGuid;
    uint32_t audio;  // RxMediaAction
    uint32_t video;  // RxMediaAction
    WqGuid participantGuid;
};

// participantRxMediaBlockSelf and participantRxMediaBlockAllExceptSelf.
struct ParticipantRxMediaBlock {
    WqGuid conferenceGuid;
    uint32_t audio;
    uint32_t video;
};

// startRecording and stopRecording.
struct ConferenceRecording {
    WqGuid instanceGuid;
};

// presentWhiteboard and stopPresentingWhiteboard.
struct WhiteboardPresentation {
    WqGuid instanceGuid;
    WqGuid whiteboardGuid;
};

// Writers, xmlns first; the uri is escaped; a type outside 0..4 is omitted.
// <addConferenceParticipant xmlns=".." instanceGuid=".." uri=".." type=".."/>
void writeAddConferenceParticipant(TextWriter &writer, const AddConferenceParticipant &record);
// <adding xmlns=".." participantGuid=".."/>
void writeAddConferenceParticipantResponse(TextWriter &writer, const WqGuid &participantGuid);
// <removeConferenceParticipant xmlns=".." participationGuid=".."/>
void writeRemoveConferenceParticipant(TextWriter &writer, const RemoveConferenceParticipant &record);
// ` conferenceGuid=".." audio="word" video="word"`
void writeRxMediaBlockAttributes(TextWriter &writer, const WqGuid &conferenceGuid, uint32_t audio, uint32_t video);
// <participantRxMediaBlockOther xmlns=".." participantGuid=".." conferenceGuid=".." audio=".." video=".."/>
void writeParticipantRxMediaBlockOther(TextWriter &writer, const ParticipantRxMediaBlockOther &record);
// <participantRxMediaBlockSelf xmlns=".." conferenceGuid=".." audio=".." video=".."/>
void writeParticipantRxMediaBlockSelf(TextWriter &writer, const ParticipantRxMediaBlock &record);
// <participantRxMediaBlockAllExceptSelf xmlns=".." conferenceGuid=".." audio=".." video=".."/>
void writeParticipantRxMediaBlockAllExceptSelf(TextWriter &writer, const ParticipantRxMediaBlock &record);
// <startRecording xmlns=".." instanceGuid=".."/> and <recording xmlns=".." />
void writeStartRecording(TextWriter &writer, const ConferenceRecording &record);
void writeStartRecordingResponse(TextWriter &writer);
// <stopRecording xmlns=".." instanceGuid=".."/> and <stopping xmlns=".." />
void writeStopRecording(TextWriter &writer, const ConferenceRecording &record);
void writeStopRecordingResponse(TextWriter &writer);
// <presentWhiteboard xmlns=".." instanceGuid=".." whiteboardGuid=".." /> and <presenting xmlns=".." />
void writePresentWhiteboard(TextWriter &writer, const WhiteboardPresentation &record);
void writePresentWhiteboardResponse(TextWriter &writer);
// <stopPresentingWhiteboard xmlns=".." instanceGuid=".." whiteboardGuid=".." /> and
// <stoppingPresenting xmlns=".." />
void writeStopPresentingWhiteboard(TextWriter &writer, const WhiteboardPresentation &record);
void writeStopPresentingWhiteboardResponse(TextWriter &writer);

// Request readers (server side). get copies the record and returns true
// when it was read with all required GUIDs.
#define WQ_RECORD_REQUEST_READER(ClassName, Record)                                                         \
    class ClassName : public RecordRequestReader {                                                          \
    public:                                                                                                 \
        ClassName();                                                                                        \
        static bool matches(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength); \
        bool get(Record *out) const;                                                                        \
                                                                                                            \
    private:                                                                                                \
        Record m_record;                                                                                    \
    }

WQ_RECORD_REQUEST_READER(AddConferenceParticipantRequestReader, AddConferenceParticipant);
WQ_RECORD_REQUEST_READER(RemoveConferenceParticipantRequestReader, RemoveConferenceParticipant);
WQ_RECORD_REQUEST_READER(ParticipantRxMediaBlockOtherRequestReader, ParticipantRxMediaBlockOther);
WQ_RECORD_REQUEST_READER(ParticipantRxMediaBlockSelfRequestReader, ParticipantRxMediaBlock);
WQ_RECORD_REQUEST_READER(ParticipantRxMediaBlockAllExceptSelfRequestReader, ParticipantRxMediaBlock);
WQ_RECORD_REQUEST_READER(StartRecordingRequestReader, ConferenceRecording);
WQ_RECORD_REQUEST_READER(StopRecordingRequestReader, ConferenceRecording);
WQ_RECORD_REQUEST_READER(PresentWhiteboardRequestReader, WhiteboardPresentation);
WQ_RECORD_REQUEST_READER(StopPresentingWhiteboardRequestReader, WhiteboardPresentation);

// The adding answer: never a parse failure; a missing or malformed
// participantGuid leaves it nil.
class AddConferenceParticipantResponseHandler : public Xmpp::IqResponseHandler {
public:
    AddConferenceParticipantResponseHandler();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    // Copies participantGuid; returns the status.
    uint32_t getParticipantGuid(WqGuid *out) const;

private:
    WqGuid m_participantGuid;
};

// Answers read for their status only.
class RemoveConferenceParticipantResponseHandler : public EmptyResponseHandler {};
class ParticipantRxMediaBlockOtherResponseHandler : public EmptyResponseHandler {};
class ParticipantRxMediaBlockSelfResponseHandler : public EmptyResponseHandler {};
class ParticipantRxMediaBlockAllExceptSelfResponseHandler : public EmptyResponseHandler {};
class StartRecordingResponseHandler : public EmptyResponseHandler {};
class StopRecordingResponseHandler : public EmptyResponseHandler {};
class PresentWhiteboardResponseHandler : public EmptyResponseHandler {};
class StopPresentingWhiteboardResponseHandler : public EmptyResponseHandler {};

} // namespace WqManagementClientMessages
