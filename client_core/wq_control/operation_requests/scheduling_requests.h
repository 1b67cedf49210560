#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_management_client_messages/conference/scheduling.h"
#include "protocols/wq_whiteboard_messages/whiteboard_create_messages.h"

namespace ClientCore
{
namespace WqControl
{

// Scheduled conferences (schedule, cancel, add and remove a participant)
// and whiteboard creation. Each is an IQ "set" to the management server
// jid; handler (not owned; null: the outcome is only logged) must stay
// valid until called. send returns true when the request went out, false
// when not (handler never called). Every requester deletes itself after
// reporting.

class ScheduleConferenceResponseHandler : public GuidOutcomeHandler
{
};
class WhiteboardCreateResponseHandler : public GuidOutcomeHandler
{
};

class ConferenceScheduler : public AnswerCheck<WqManagementClientMessages::CreateScheduleResponseHandler>
{
public:
    static bool send(const WqManagementClientMessages::ConferenceSchedule &schedule,
                     ScheduleConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);
    void responseComplete() override;

private:
    explicit ConferenceScheduler(ScheduleConferenceResponseHandler *handler);
    ScheduleConferenceResponseHandler *const m_handler;
};

class ConferenceCanceller
    : public EmptyAnswerRequest<WqManagementClientMessages::DestroyScheduledResponseHandler>
{
public:
    static bool send(const WqGuid &scheduled, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ConferenceCanceller(RequestOutcomeHandler *handler);
};

// Succeeds with the new participant's GUID; an inviting answer without one
// invited nobody and fails with status 2.
class ScheduledParticipantInviter
    : public AnswerCheck<WqManagementClientMessages::AddScheduledParticipantResponseHandler>
{
public:
    // uriType: 0 unknown, 1 xmpp, 2 sip, 3 phone, 4 email (another value
    // sends no type); uri is cut to 255 bytes on a character boundary.
    static bool send(const WqGuid &scheduled, uint32_t uriType, const char *uri, GuidOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit ScheduledParticipantInviter(GuidOutcomeHandler *handler);
    GuidOutcomeHandler *const m_handler;
};

class ScheduledParticipantRemover
    : public EmptyAnswerRequest<WqManagementClientMessages::RemoveScheduledParticipantResponseHandler>
{
public:
    static bool send(const WqGuid &participant, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ScheduledParticipantRemover(RequestOutcomeHandler *handler);
};

// A whiteboard for the roomlet (nil: none; roomletGuid is written anyway).
class WhiteboardCreator : public AnswerCheck<WqWhiteboardMessages::WhiteboardCreateResponseHandler>
{
public:
    static bool send(const WqGuid &roomlet, WqControl::WhiteboardCreateResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit WhiteboardCreator(WqControl::WhiteboardCreateResponseHandler *handler);
    WqControl::WhiteboardCreateResponseHandler *const m_handler;
};

} // namespace WqControl
} // namespace ClientCore
