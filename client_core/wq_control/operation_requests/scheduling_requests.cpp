/*
 * Sends the scheduled-conference and whiteboard-creation IQ requests and reports each answer to
 * the caller's handler. Schedule, invite and whiteboard creation read one GUID from their answer
 * elements and report it through reportGuidOutcome, where a nil GUID becomes a failure. Cancel and
 * participant removal use EmptyAnswerRequest and report only the status. Each send writes a
 * resource-sized PayloadBuffer on the stack and passes a heap requester to sendOwnedRequest, which
 * deletes it if the send is refused.
 */
#include "client_core/wq_control/operation_requests/scheduling_requests.h"

#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore
{
namespace WqControl
{

ConferenceScheduler::ConferenceScheduler(ScheduleConferenceResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "scheduling"), m_handler(handler)
{
}

bool ConferenceScheduler::send(const WqManagementClientMessages::ConferenceSchedule &schedule,
                               ScheduleConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                               const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeConferenceSchedule(payload, schedule);
    return sendOwnedRequest(new ConferenceScheduler(handler), xmpp, jid, payload);
}

void ConferenceScheduler::responseComplete()
{
    // Nil until getGuid writes it. A clean status with this GUID still nil is reported as
    // failed(2).
    WqGuid scheduled{};
    uint32_t status = answerStatus(getGuid(&scheduled));
    reportGuidOutcome(m_handler, status, scheduled, "Schedule conference succeeded with GUID %G\n",
                      "Schedule conference failed\n");
    delete this;
}

// The answer is not read, so any result whose status is none counts as success.
ConferenceCanceller::ConferenceCanceller(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Destroy scheduled conference succeeded\n",
                         "Destroy scheduled conference failed\n")
{
}

bool ConferenceCanceller::send(const WqGuid &scheduled, RequestOutcomeHandler *handler,
                               Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeDestroySchedule(payload, scheduled);
    return sendOwnedRequest(new ConferenceCanceller(handler), xmpp, jid, payload);
}

ScheduledParticipantInviter::ScheduledParticipantInviter(GuidOutcomeHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "inviting"), m_handler(handler)
{
}

bool ScheduledParticipantInviter::send(const WqGuid &scheduled, uint32_t uriType, const char *uri,
                                       GuidOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                       const char *jid)
{
    // Value-initialised so the fields not assigned below are zero in the record handed to the
    // writer.
    WqManagementClientMessages::AddScheduledParticipant record{};
    record.scheduledGuid = scheduled;
    // uriType is stored unchecked; the writer decides how a value outside the known types is sent.
    record.type = uriType;
    copyTextField(record.uri, uri);
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeAddScheduledParticipant(payload, record);
    return sendOwnedRequest(new ScheduledParticipantInviter(handler), xmpp, jid, payload);
}

void ScheduledParticipantInviter::responseComplete()
{
    WqGuid participant{};
    // getParticipantGuid reads the new participant's GUID, which is distinct from the scheduled
    // conference's GUID given to send.
    uint32_t status = answerStatus(getParticipantGuid(&participant));
    reportGuidOutcome(m_handler, status, participant, "Invite participant succeeded with GUID %G\n",
                      "Invite participant failed\n");
    delete this;
}

ScheduledParticipantRemover::ScheduledParticipantRemover(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remove participant succeeded\n", "Remove participant failed\n")
{
}

bool ScheduledParticipantRemover::send(const WqGuid &participant, RequestOutcomeHandler *handler,
                                       Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    WqManagementClientMessages::writeRemoveScheduledParticipant(payload, participant);
    return sendOwnedRequest(new ScheduledParticipantRemover(handler), xmpp, jid, payload);
}

WhiteboardCreator::WhiteboardCreator(WqControl::WhiteboardCreateResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_WHITEBOARD, "creating"), m_handler(handler)
{
}

bool WhiteboardCreator::send(const WqGuid &roomlet, WqControl::WhiteboardCreateResponseHandler *handler,
                             Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    // Only the roomlet GUID goes on the wire; the whiteboard's own GUID comes back in the answer.
    WqWhiteboardMessages::writeWhiteboardCreate(payload, roomlet);
    return sendOwnedRequest(new WhiteboardCreator(handler), xmpp, jid, payload);
}

void WhiteboardCreator::responseComplete()
{
    WqGuid whiteboard{};
    uint32_t status = answerStatus(getWhiteboardCreateResponse(&whiteboard));
    reportGuidOutcome(m_handler, status, whiteboard, "Create whiteboard succeeded with GUID %G\n",
                      "Create whiteboard failed\n");
    // Last statement, after reportGuidOutcome has finished with the members.
    delete this;
}

} // namespace WqControl
} // namespace ClientCore
