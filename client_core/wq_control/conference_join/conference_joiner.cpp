/*
 * Sends a callConference request to the management server and turns its answer into one call of a
 * JoinConferenceResponseHandler. The two public senders fill a record, either with a URI or a
 * numeric id plus a passcode, and sendRecord encodes it, allocates a joiner and hands it to
 * sendRequest. From then on the joiner lives until responseComplete, which checks the answer,
 * reports it and deletes itself. When the send fails, the joiner is freed at once and the handler
 * is never called.
 */
#include "client_core/wq_control/conference_join/conference_joiner.h"

#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/wq_control/requests/text_field.h"

namespace ClientCore {
namespace WqControl {

ConferenceJoiner::ConferenceJoiner(JoinConferenceResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "calling"), m_handler(handler)
{
}

bool ConferenceJoiner::sendRecord(const WqManagementClientMessages::CallConference &record,
                                  JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqManagementClientMessages::writeCallConference(payload, record);
    ConferenceJoiner *joiner = new ConferenceJoiner(handler);
    // On a failed send the joiner is freed here; on success it frees itself in responseComplete.
    if (!sendRequest(xmpp, jid, Xmpp::IQ_TYPE_GET, payload, joiner)) {
        delete joiner;
        return false;
    }
    return true;
}

bool ConferenceJoiner::send(const WqGuid &configuredGuid, const char *uri, const char *passcode,
                            JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    // The braces zero the whole record, so the field this sender does not set (numericId here, uri
    // in sendByNumericId) is left empty.
    WqManagementClientMessages::CallConference record{};
    record.configuredGuid = configuredGuid;
    copyTextField(record.uri, uri);
    copyTextField(record.passcode, passcode);
    return sendRecord(record, handler, xmpp, jid);
}

bool ConferenceJoiner::sendByNumericId(const WqGuid &configuredGuid, const char *numericId, const char *passcode,
                                       JoinConferenceResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                                       const char *jid)
{
    WqManagementClientMessages::CallConference record{};
    record.configuredGuid = configuredGuid;
    copyTextField(record.numericId, numericId);
    copyTextField(record.passcode, passcode);
    return sendRecord(record, handler, xmpp, jid);
}

void ConferenceJoiner::responseComplete()
{
    WqGuid participant{};
    // participant starts zeroed, so an answer that fills no GUID leaves it null and the next check
    // turns success into a failure.
    uint32_t status = answerStatus(getParticipantGuid(&participant));
    // A join answered without a participant has joined nothing.
    if (status == Xmpp::STANZA_ERROR_NONE && wq_guid_null(&participant))
        status = Xmpp::STANZA_ERROR_STREAM_ABORTED;
    // A null handler only drops the outcome; the joiner still deletes itself below.
    if (m_handler != nullptr) {
        if (status == Xmpp::STANZA_ERROR_NONE)
            m_handler->succeeded(participant);
        else
            m_handler->failed(status);
    }
    // Must stay last: no member may be touched after this.
    delete this;
}

} // namespace WqControl
} // namespace ClientCore
