#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_control_messages/resource_commands.h"
#include "protocols/wq_management_client_messages/conference/calls.h"
#include "protocols/wq_management_client_messages/conference/invitation.h"
#include "protocols/wq_management_client_messages/conference/lifecycle.h"
#include "protocols/wq_management_client_messages/conference/participant_requests.h"

namespace ClientCore
{
namespace WqControl
{

// What a user does with a conference while creating it or taking part in
// it, the activation of a SIP endpoint resource, and the disconnect-reason
// query. Each is an IQ "set" to the management server jid; handler (not
// owned; null: the outcome is only logged) must stay valid until called.
// send returns true when the request went out, false when not (handler
// never called). Every requester deletes itself after reporting. A result
// without the answer element a request needs, or naming no object, fails
// with status 2.

class CreateConferenceResponseHandler : public GuidOutcomeHandler
{
};
class ParticipantInviteResponseHandler : public GuidOutcomeHandler
{
};

class ConferenceInviteRequestResponseHandler
{
public:
    virtual ~ConferenceInviteRequestResponseHandler() = default;
    virtual void succeeded(const WqManagementClientMessages::ConferenceInviteResponse &invitation) = 0;
    virtual void failed(uint32_t status) = 0;
};

class DisconnectInfoResponseHandler
{
public:
    virtual ~DisconnectInfoResponseHandler() = default;
    virtual void succeeded(const DisconnectReason *reason) = 0;
    virtual void failed(uint32_t status) = 0;
};

class ConferenceCreater
    : public GuidAnswerRequest<WqManagementClientMessages::ConferenceCreateResponseHandler>
{
public:
    static bool send(const WqManagementClientMessages::ConferenceParameters &conference,
                     CreateConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit ConferenceCreater(CreateConferenceResponseHandler *handler);
};

class ConferenceDestroyer
    : public EmptyAnswerRequest<WqManagementClientMessages::ConferenceDestroyResponseHandler>
{
public:
    static bool send(const WqGuid &configured, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ConferenceDestroyer(RequestOutcomeHandler *handler);
};

class ConferenceInstantiater
    : public GuidAnswerRequest<WqManagementClientMessages::InstantiateConferenceResponseHandler>
{
public:
    static bool send(const WqGuid &configured, GuidOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ConferenceInstantiater(GuidOutcomeHandler *handler);
};

class ConferenceDeinstantiater
    : public EmptyAnswerRequest<WqManagementClientMessages::DeinstantiateConferenceResponseHandler>
{
public:
    static bool send(const WqGuid &instance, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ConferenceDeinstantiater(RequestOutcomeHandler *handler);
};

class ConferenceInviteRequester
    : public AnswerCheck<WqManagementClientMessages::ConferenceInviteResponseHandler>
{
public:
    // preferredLanguage: null or empty for none, cut to 15 bytes.
    static bool send(const WqGuid &configured, const char *preferredLanguage,
                     ConferenceInviteRequestResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);
    void responseComplete() override;

private:
    explicit ConferenceInviteRequester(ConferenceInviteRequestResponseHandler *handler);
    ConferenceInviteRequestResponseHandler *const m_handler;
};

// The block requests come in an audio form (the medium's value in audio,
// "nothing" in video) and a video form (the other way round); block true
// writes "mute", false "unmute".
class ConferenceRemoteMediaBlocker
    : public EmptyAnswerRequest<
          WqManagementClientMessages::ParticipantRxMediaBlockAllExceptSelfResponseHandler>
{
public:
    static bool sendAudio(const WqGuid &instance, bool block, RequestOutcomeHandler *handler,
                          Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendVideo(const WqGuid &instance, bool block, RequestOutcomeHandler *handler,
                          Xmpp::CommonInterface *xmpp, const char *jid);

private:
    static bool send(const WqGuid &instance, uint32_t audio, uint32_t video, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    explicit ConferenceRemoteMediaBlocker(RequestOutcomeHandler *handler);
};

class ParticipantRemoteMediaBlocker
    : public EmptyAnswerRequest<WqManagementClientMessages::ParticipantRxMediaBlockOtherResponseHandler>
{
public:
    static bool sendAudio(const WqGuid &instance, const WqGuid &participant, bool block,
                          RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendVideo(const WqGuid &instance, const WqGuid &participant, bool block,
                          RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

private:
    static bool send(const WqGuid &instance, const WqGuid &participant, uint32_t audio, uint32_t video,
                     RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    explicit ParticipantRemoteMediaBlocker(RequestOutcomeHandler *handler);
};

class ParticipantRemoteMediaSelfBlocker
    : public EmptyAnswerRequest<WqManagementClientMessages::ParticipantRxMediaBlockSelfResponseHandler>
{
public:
    static bool sendAudio(const WqGuid &instance, bool block, RequestOutcomeHandler *handler,
                          Xmpp::CommonInterface *xmpp, const char *jid);
    static bool sendVideo(const WqGuid &instance, bool block, RequestOutcomeHandler *handler,
                          Xmpp::CommonInterface *xmpp, const char *jid);

private:
    static bool send(const WqGuid &instance, uint32_t audio, uint32_t video, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    explicit ParticipantRemoteMediaSelfBlocker(RequestOutcomeHandler *handler);
};

// Focuses participant (null: unsets the focus) in the active resource.
class ParticipantFocuser : public EmptyAnswerRequest<WqControlMessages::ResourceSetFocusResponseHandler>
{
public:
    static bool send(const WqGuid &active, const WqGuid *participant, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit ParticipantFocuser(RequestOutcomeHandler *handler);
};

class ParticipantInviter
    : public AnswerCheck<WqManagementClientMessages::AddConferenceParticipantResponseHandler>
{
public:
    // type: 0 unknown, 1 xmpp, 2 sip, 3 phone, 4 email (another value sends
    // no type); uri is cut to 255 bytes on a character boundary.
    static bool send(const WqGuid &instance, uint32_t type, const char *uri,
                     ParticipantInviteResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit ParticipantInviter(ParticipantInviteResponseHandler *handler);
    ParticipantInviteResponseHandler *const m_handler;
};

class ParticipantUninviter
    : public EmptyAnswerRequest<WqManagementClientMessages::RemoveConferenceParticipantResponseHandler>
{
public:
    static bool send(const WqGuid &participation, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit ParticipantUninviter(RequestOutcomeHandler *handler);
};

// Whiteboard presentation and recording report without logging.
class WhiteboardPresenter
    : public EmptyAnswerRequest<WqManagementClientMessages::PresentWhiteboardResponseHandler>
{
public:
    static bool send(const WqGuid &instance, const WqGuid &whiteboard, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit WhiteboardPresenter(RequestOutcomeHandler *handler);
};

class WhiteboardUnpresenter
    : public EmptyAnswerRequest<WqManagementClientMessages::StopPresentingWhiteboardResponseHandler>
{
public:
    static bool send(const WqGuid &instance, const WqGuid &whiteboard, RequestOutcomeHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit WhiteboardUnpresenter(RequestOutcomeHandler *handler);
};

class RecordingStarter : public EmptyAnswerRequest<WqManagementClientMessages::StartRecordingResponseHandler>
{
public:
    static bool send(const WqGuid &instance, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit RecordingStarter(RequestOutcomeHandler *handler);
};

class RecordingStopper : public EmptyAnswerRequest<WqManagementClientMessages::StopRecordingResponseHandler>
{
public:
    static bool send(const WqGuid &instance, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit RecordingStopper(RequestOutcomeHandler *handler);
};

class SipEndpointActivater
    : public GuidAnswerRequest<WqManagementClientMessages::ActivateResourceResponseHandler>
{
public:
    static bool send(const WqGuid &configured, GuidOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit SipEndpointActivater(GuidOutcomeHandler *handler);
};

class SipEndpointDeactivater
    : public EmptyAnswerRequest<WqManagementClientMessages::DeactivateResourceResponseHandler>
{
public:
    static bool send(const WqGuid &active, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit SipEndpointDeactivater(RequestOutcomeHandler *handler);
};

// Why a participant's call ended: one of the twelve DisconnectReason values
// (a reason text that matches none gives 0). Nothing is logged.
class DisconnectInfoRequester
    : public AnswerCheck<WqManagementClientMessages::DisconnectCallInfoResponseHandler>
{
public:
    static bool send(const WqGuid &call, DisconnectInfoResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);
    void responseComplete() override;

private:
    explicit DisconnectInfoRequester(DisconnectInfoResponseHandler *handler);
    DisconnectInfoResponseHandler *const m_handler;
};

// Fire-and-forget notices to the control server (no requester, no handler;
// the answer is dropped): leaving or cancelling a call, rejecting an
// invitation, telling that it rings. True when sent.
bool sendResourceCancel(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid);
bool sendResourceIgnore(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid);
bool sendResourceRinging(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid);

} // namespace WqControl
} // namespace ClientCore
