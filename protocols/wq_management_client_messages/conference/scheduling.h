#pragma once

#include <cstdint>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/guid_messages.h"
#include "protocols/xmpp/iq_handlers.h"

class TextWriter;

namespace WqManagementClientMessages {

constexpr uint32_t SCHEDULE_NAME_SIZE = 256;
constexpr uint32_t SCHEDULE_PASSCODE_SIZE = 16;
constexpr uint32_t SCHEDULE_URI_SIZE = 256;

// A conference scheduled for later.
struct ConferenceSchedule {
    uint64_t startTime;  // in the unit of the scheduled-call model
    uint64_t endTime;
    WqGuid roomlet;  // nil: none
    char name[SCHEDULE_NAME_SIZE];
    char passcode[SCHEDULE_PASSCODE_SIZE];  // empty: none
};

struct AddScheduledParticipant {
    WqGuid scheduledGuid;
    char uri[SCHEDULE_URI_SIZE];
    uint32_t type;  // ContactMethodType
};

// <conferenceSchedule xmlns=".." startTime="%L64u" endTime="%L64u" [passcode=".."]>
//   [<roomlet>%G</roomlet>]<name>..</name></conferenceSchedule>
void writeConferenceSchedule(TextWriter &writer, const ConferenceSchedule &record);
// <destroySchedule xmlns=".." guid="%G"/>
void writeDestroySchedule(TextWriter &writer, const WqGuid &scheduleGuid);
// <addScheduledParticipant xmlns=".." scheduledGuid="%G" uri=".." [type="word"]/>
void writeAddScheduledParticipant(TextWriter &writer, const AddScheduledParticipant &record);
// <removeScheduledParticipant xmlns=".." guid="%G"/>
void writeRemoveScheduledParticipant(TextWriter &writer, const WqGuid &participantGuid);

// The scheduling answer: a wrong element or a missing guid is status 2.
class CreateScheduleResponseHandler : public GuidResponseHandler {
public:
    CreateScheduleResponseHandler();
};

// The inviting answer: a missing or malformed participantGuid leaves it nil
// and the status unchanged.
class AddScheduledParticipantResponseHandler : public Xmpp::IqResponseHandler {
public:
    AddScheduledParticipantResponseHandler();
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    uint32_t getParticipantGuid(WqGuid *out) const;

private:
    WqGuid m_participantGuid;
};

class DestroyScheduledResponseHandler : public EmptyResponseHandler {};
class RemoveScheduledParticipantResponseHandler : public EmptyResponseHandler {};

} // namespace WqManagementClientMessages
