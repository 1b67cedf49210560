/*
 * Builds and sends the client's conference, participant, media-block, focus, whiteboard,
 * recording, SIP-endpoint and disconnect-info requests, plus three resource notices. Each static
 * send writes one message into a stack PayloadBuffer, then allocates a requester and passes it to
 * sendOwnedRequest together with the XMPP interface and destination jid. The requester is what
 * later receives the answer: the EmptyAnswerRequest and GuidAnswerRequest bases handle it for most
 * classes. The three AnswerCheck subclasses here parse it in their own responseComplete, report to
 * their handler if one was given, and then delete themselves. The notices go through sendNotice
 * with no requester.
 */
#include "client_core/wq_control/operation_requests/conference_requests.h"

#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore
{
namespace WqControl
{

namespace MC = WqManagementClientMessages;

namespace
{

// Maps the boolean used by the audio and video helpers to the rx-media action: true gives mute,
// false gives unmute. The medium that is left alone gets RX_MEDIA_ACTION_NOTHING from the caller
// instead.
uint32_t blockAction(bool block)
{
    return block ? MC::RX_MEDIA_ACTION_MUTE : MC::RX_MEDIA_ACTION_UNMUTE;
}

// Shared body of the three notices: the writer fills a default-capacity payload from the record,
// and the result of sendNotice is returned unchanged. No requester object is created, so nothing
// is waiting for an answer.
template <typename Write, typename Record>
bool sendNoticeOf(Write write, const Record &record, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    write(payload, record);
    return sendNotice(xmpp, jid, payload);
}

} // namespace

// --- conference lifecycle ------------------------------------------------------

ConferenceCreater::ConferenceCreater(CreateConferenceResponseHandler *handler)
    : GuidAnswerRequest(WQ_NAMESPACE_MANAGEMENT_CLIENT, "creating", handler,
                        "Create conference succeeded with GUID %G\n", "Create conference failed\n")
{
}

// Unlike the GUID-only requests, this writes a whole ConferenceParameters record. The
// GuidAnswerRequest base is built with the "creating" answer element and a success format whose %G
// receives the new conference GUID.
bool ConferenceCreater::send(const MC::ConferenceParameters &conference,
                             CreateConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                             const char *jid)
{
    // This is the only request in the file sized with PAYLOAD_CAPACITY_RESOURCE; every other one
    // uses PAYLOAD_CAPACITY_DEFAULT.
    PayloadBuffer<PAYLOAD_CAPACITY_RESOURCE> payload;
    MC::writeConferenceCreate(payload, conference);
    // The payload is fully written before the requester is allocated, so a change to the write
    // step cannot leave a requester half set up.
    return sendOwnedRequest(new ConferenceCreater(handler), xmpp, jid, payload);
}

// EmptyAnswerRequest takes only the handler and the success and failure log texts; no answer
// element name is passed, unlike the GUID-answer constructors.
ConferenceDestroyer::ConferenceDestroyer(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Destroy conference succeeded\n", "Destroy conference failed\n")
{
}

// Takes the configured conference GUID, the same kind of GUID that ConferenceInstantiater turns
// into a running instance.
bool ConferenceDestroyer::send(const WqGuid &configured, RequestOutcomeHandler *handler,
                               Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeConferenceDestroy(payload, configured);
    return sendOwnedRequest(new ConferenceDestroyer(handler), xmpp, jid, payload);
}

// Answer element "instantiating"; the GUID logged through %G and reported to the handler is the
// one the answer carries.
ConferenceInstantiater::ConferenceInstantiater(GuidOutcomeHandler *handler)
    : GuidAnswerRequest(WQ_NAMESPACE_MANAGEMENT_CLIENT, "instantiating", handler,
                        "Instantiate conference succeeded with GUID %G\n", "Instantiate conference failed\n")
{
}

bool ConferenceInstantiater::send(const WqGuid &configured, GuidOutcomeHandler *handler,
                                  Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeInstantiate(payload, configured);
    return sendOwnedRequest(new ConferenceInstantiater(handler), xmpp, jid, payload);
}

ConferenceDeinstantiater::ConferenceDeinstantiater(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Deinstantiate conference succeeded\n", "Deinstantiate conference failed\n")
{
}

// Takes the instance GUID returned by instantiation, not the configured GUID used by destroy and
// instantiate.
bool ConferenceDeinstantiater::send(const WqGuid &instance, RequestOutcomeHandler *handler,
                                    Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeDeinstantiate(payload, instance);
    return sendOwnedRequest(new ConferenceDeinstantiater(handler), xmpp, jid, payload);
}

// --- invitation text -------------------------------------------------------------

ConferenceInviteRequester::ConferenceInviteRequester(ConferenceInviteRequestResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "conferenceInviteResponse"), m_handler(handler)
{
}

// Asks for the invitation text of a configured conference, optionally in a preferred language.
bool ConferenceInviteRequester::send(const WqGuid &configured, const char *preferredLanguage,
                                     ConferenceInviteRequestResponseHandler *handler,
                                     Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Value-initialised, so every field other than the two set below starts zeroed.
    MC::ConferenceInvite record{};
    record.configuredGuid = configured;
    copyTextField(record.preferredLanguage, preferredLanguage);
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeConferenceInvite(payload, record);
    return sendOwnedRequest(new ConferenceInviteRequester(handler), xmpp, jid, payload);
}

// Runs once the answer has arrived. getResponse fills invitation, and answerStatus turns the parse
// result into a stanza status, where STANZA_ERROR_NONE means success.
void ConferenceInviteRequester::responseComplete()
{
    MC::ConferenceInviteResponse invitation;
    uint32_t status = answerStatus(getResponse(&invitation));
    // A null handler skips reporting, but the object is still deleted below.
    if (m_handler != nullptr) {
        if (status == Xmpp::STANZA_ERROR_NONE)
            m_handler->succeeded(invitation);
        else
            m_handler->failed(status);
    }
    // Must stay the last statement: after it, no member such as m_handler may be touched.
    delete this;
}

// --- media blocks ----------------------------------------------------------------

ConferenceRemoteMediaBlocker::ConferenceRemoteMediaBlocker(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remote mute conference succeeded\n", "Remote mute conference failed\n")
{
}

// Private common form; audio and video each carry an RX_MEDIA_ACTION value. The public helpers
// always set one of them to NOTHING, so each request changes only one medium.
bool ConferenceRemoteMediaBlocker::send(const WqGuid &instance, uint32_t audio, uint32_t video,
                                        RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                        const char *jid)
{
    // The brace initialisation follows the field order of ParticipantRxMediaBlock, so reordering
    // those fields would silently swap the values.
    MC::ParticipantRxMediaBlock record{instance, audio, video};
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // Written as the "all except self" variant; the self blocker below uses the same record type
    // with writeParticipantRxMediaBlockSelf.
    MC::writeParticipantRxMediaBlockAllExceptSelf(payload, record);
    return sendOwnedRequest(new ConferenceRemoteMediaBlocker(handler), xmpp, jid, payload);
}

bool ConferenceRemoteMediaBlocker::sendAudio(const WqGuid &instance, bool block,
                                             RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                             const char *jid)
{
    // Example: sendAudio(instance, true, …) sends audio = mute and video = nothing.
    return send(instance, blockAction(block), MC::RX_MEDIA_ACTION_NOTHING, handler, xmpp, jid);
}

bool ConferenceRemoteMediaBlocker::sendVideo(const WqGuid &instance, bool block,
                                             RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                             const char *jid)
{
    // Example: sendVideo(instance, false, …) sends audio = nothing and video = unmute.
    return send(instance, MC::RX_MEDIA_ACTION_NOTHING, blockAction(block), handler, xmpp, jid);
}

ParticipantRemoteMediaBlocker::ParticipantRemoteMediaBlocker(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remote block/unblock participant succeeded\n",
                         "Remote block/unblock participant failed\n")
{
}

bool ParticipantRemoteMediaBlocker::send(const WqGuid &instance, const WqGuid &participant, uint32_t audio,
                                         uint32_t video, RequestOutcomeHandler *handler,
                                         Xmpp::CommonInterface *xmpp, const char *jid)
{
    // The participant GUID is the last field of ParticipantRxMediaBlockOther, after audio and
    // video, even though send takes it second.
    MC::ParticipantRxMediaBlockOther record{instance, audio, video, participant};
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeParticipantRxMediaBlockOther(payload, record);
    return sendOwnedRequest(new ParticipantRemoteMediaBlocker(handler), xmpp, jid, payload);
}

bool ParticipantRemoteMediaBlocker::sendAudio(const WqGuid &instance, const WqGuid &participant, bool block,
                                              RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                              const char *jid)
{
    // Same audio and video pattern as the conference-wide blocker, aimed at one participant of the
    // instance.
    return send(instance, participant, blockAction(block), MC::RX_MEDIA_ACTION_NOTHING, handler, xmpp, jid);
}

bool ParticipantRemoteMediaBlocker::sendVideo(const WqGuid &instance, const WqGuid &participant, bool block,
                                              RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                              const char *jid)
{
    return send(instance, participant, MC::RX_MEDIA_ACTION_NOTHING, blockAction(block), handler, xmpp, jid);
}

ParticipantRemoteMediaSelfBlocker::ParticipantRemoteMediaSelfBlocker(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remote block/unblock self succeeded\n",
                         "Remote block/unblock self failed\n")
{
}

bool ParticipantRemoteMediaSelfBlocker::send(const WqGuid &instance, uint32_t audio, uint32_t video,
                                             RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                             const char *jid)
{
    MC::ParticipantRxMediaBlock record{instance, audio, video};
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // Same record as the conference-wide block; only the writer differs, which selects the
    // caller's own media.
    MC::writeParticipantRxMediaBlockSelf(payload, record);
    return sendOwnedRequest(new ParticipantRemoteMediaSelfBlocker(handler), xmpp, jid, payload);
}

bool ParticipantRemoteMediaSelfBlocker::sendAudio(const WqGuid &instance, bool block,
                                                  RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                                  const char *jid)
{
    return send(instance, blockAction(block), MC::RX_MEDIA_ACTION_NOTHING, handler, xmpp, jid);
}

bool ParticipantRemoteMediaSelfBlocker::sendVideo(const WqGuid &instance, bool block,
                                                  RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                                                  const char *jid)
{
    return send(instance, MC::RX_MEDIA_ACTION_NOTHING, blockAction(block), handler, xmpp, jid);
}

// --- focus and participants ----------------------------------------------------------

ParticipantFocuser::ParticipantFocuser(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Focus participant succeeded\n", "Focus participant failed\n")
{
}

// participant is taken as a pointer so that null can select unsetting the focus.
bool ParticipantFocuser::send(const WqGuid &active, const WqGuid *participant, RequestOutcomeHandler *handler,
                              Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Zero-initialised, so exactly one of hasSetFocusParticipantGuid and unsetFocus ends up true
    // and the other stays false.
    WqControlMessages::ResourceSetFocus focus{};
    focus.guid = active;
    if (participant != nullptr) {
        focus.hasSetFocusParticipantGuid = true;
        focus.setFocusParticipantGuid = *participant;
    } else {
        focus.unsetFocus = true;
    }
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // This message comes from WqControlMessages rather than the management-client messages used
    // elsewhere in this group.
    WqControlMessages::writeResourceSetFocus(payload, focus);
    return sendOwnedRequest(new ParticipantFocuser(handler), xmpp, jid, payload);
}

ParticipantInviter::ParticipantInviter(ParticipantInviteResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "adding"), m_handler(handler)
{
}

// Adds a participant by URI to a running instance; the answer carries the new participant's GUID.
bool ParticipantInviter::send(const WqGuid &instance, uint32_t type, const char *uri,
                              ParticipantInviteResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                              const char *jid)
{
    MC::AddConferenceParticipant record{};
    record.instanceGuid = instance;
    record.type = type;
    copyTextField(record.uri, uri);
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeAddConferenceParticipant(payload, record);
    return sendOwnedRequest(new ParticipantInviter(handler), xmpp, jid, payload);
}

void ParticipantInviter::responseComplete()
{
    // Zero-initialised, so on failure reportGuidOutcome receives an all-zero GUID rather than
    // stack garbage.
    WqGuid participant{};
    uint32_t status = answerStatus(getParticipantGuid(&participant));
    // The class derives from AnswerCheck directly, so the log texts are passed here at report time
    // instead of to a GuidAnswerRequest constructor.
    reportGuidOutcome(m_handler, status, participant, "Add participant succeeded with guid %G\n",
                      "Add participant failed\n");
    // Self-deletion must come after reporting; the handler call may not rely on this object
    // afterwards.
    delete this;
}

ParticipantUninviter::ParticipantUninviter(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Remove participant succeeded\n", "Remove participant failed\n")
{
}

bool ParticipantUninviter::send(const WqGuid &participation, RequestOutcomeHandler *handler,
                                Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Identifies the participation by its own GUID, such as the one ParticipantInviter reports,
    // with no instance GUID.
    MC::RemoveConferenceParticipant record{participation};
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeRemoveConferenceParticipant(payload, record);
    return sendOwnedRequest(new ParticipantUninviter(handler), xmpp, jid, payload);
}

// --- whiteboard presentation and recording -----------------------------------------

WhiteboardPresenter::WhiteboardPresenter(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool WhiteboardPresenter::send(const WqGuid &instance, const WqGuid &whiteboard,
                               RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // Presenting and stopping both send the same WhiteboardPresentation pair; only the writer
    // differs.
    MC::writePresentWhiteboard(payload, MC::WhiteboardPresentation{instance, whiteboard});
    return sendOwnedRequest(new WhiteboardPresenter(handler), xmpp, jid, payload);
}

// Passes null for both log texts, as do the presenter and the recording requests.
WhiteboardUnpresenter::WhiteboardUnpresenter(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool WhiteboardUnpresenter::send(const WqGuid &instance, const WqGuid &whiteboard,
                                 RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeStopPresentingWhiteboard(payload, MC::WhiteboardPresentation{instance, whiteboard});
    return sendOwnedRequest(new WhiteboardUnpresenter(handler), xmpp, jid, payload);
}

RecordingStarter::RecordingStarter(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool RecordingStarter::send(const WqGuid &instance, RequestOutcomeHandler *handler,
                            Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    // The recording record holds only the instance GUID; start and stop differ only in the writer.
    MC::writeStartRecording(payload, MC::ConferenceRecording{instance});
    return sendOwnedRequest(new RecordingStarter(handler), xmpp, jid, payload);
}

RecordingStopper::RecordingStopper(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, nullptr, nullptr)
{
}

bool RecordingStopper::send(const WqGuid &instance, RequestOutcomeHandler *handler,
                            Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeStopRecording(payload, MC::ConferenceRecording{instance});
    return sendOwnedRequest(new RecordingStopper(handler), xmpp, jid, payload);
}

// --- SIP endpoint resources --------------------------------------------------------

SipEndpointActivater::SipEndpointActivater(GuidOutcomeHandler *handler)
    : GuidAnswerRequest(WQ_NAMESPACE_MANAGEMENT_CLIENT, "activating", handler,
                        "Activate resource succeeded with GUID %G\n", "Activate resource failed\n")
{
}

// Answer element "activating"; the handler receives the GUID of the active resource made from the
// configured one.
bool SipEndpointActivater::send(const WqGuid &configured, GuidOutcomeHandler *handler,
                                Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeActivate(payload, configured);
    return sendOwnedRequest(new SipEndpointActivater(handler), xmpp, jid, payload);
}

SipEndpointDeactivater::SipEndpointDeactivater(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Deactivate resource succeeded\n", "Deactivate resource failed\n")
{
}

// Takes the active resource GUID, as reported by activation, not the configured one.
bool SipEndpointDeactivater::send(const WqGuid &active, RequestOutcomeHandler *handler,
                                  Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeDeactivate(payload, active);
    return sendOwnedRequest(new SipEndpointDeactivater(handler), xmpp, jid, payload);
}

// --- disconnect information ------------------------------------------------------------

DisconnectInfoRequester::DisconnectInfoRequester(DisconnectInfoResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "disconnectedCallInfo"), m_handler(handler)
{
}

// call identifies the ended call whose disconnect reason is asked for.
bool DisconnectInfoRequester::send(const WqGuid &call, DisconnectInfoResponseHandler *handler,
                                   Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    MC::writeDisconnectedCallInfo(payload, call);
    return sendOwnedRequest(new DisconnectInfoRequester(handler), xmpp, jid, payload);
}

void DisconnectInfoRequester::responseComplete()
{
    // Preset to DISCONNECT_REASON_NONE so the value is defined even if getReason leaves it
    // untouched.
    uint32_t value = DISCONNECT_REASON_NONE;
    uint32_t status = answerStatus(getReason(&value));
    if (m_handler != nullptr) {
        if (status == Xmpp::STANZA_ERROR_NONE) {
            // Bounds-checks the wire value before casting. Any value equal to or above
            // DISCONNECT_REASON_COUNT becomes DISCONNECT_REASON_NONE, so the handler never gets an
            // out-of-range enum.
            DisconnectReason reason = value < DISCONNECT_REASON_COUNT ? static_cast<DisconnectReason>(value)
                                                                      : DISCONNECT_REASON_NONE;
            // Passes the address of a local, so the handler must copy the reason if it needs it
            // after returning.
            m_handler->succeeded(&reason);
        } else {
            m_handler->failed(status);
        }
    }
    // Also reached when m_handler is null, so each sent request frees itself exactly once here.
    delete this;
}

// --- notices -----------------------------------------------------------------------------

bool sendResourceCancel(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid)
{
    // Each notice passes only the resource GUID, and each returns sendNotice's result.
    return sendNoticeOf(WqControlMessages::writeResourceCancel, resource, xmpp, jid);
}

bool sendResourceIgnore(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid)
{
    return sendNoticeOf(WqControlMessages::writeResourceIgnore, resource, xmpp, jid);
}

bool sendResourceRinging(const WqGuid &resource, Xmpp::CommonInterface *xmpp, const char *jid)
{
    return sendNoticeOf(WqControlMessages::writeResourceRinging, resource, xmpp, jid);
}

} // namespace WqControl
} // namespace ClientCore
