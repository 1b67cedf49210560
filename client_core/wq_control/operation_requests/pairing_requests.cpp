/*
 * Builds and sends the pairing IQ requests and turns each answer into one call on the caller's
 * handler. Each static send writes its request into a PayloadBuffer on the stack, creates a
 * requester on the heap and hands both to sendOwnedRequest, which deletes the requester if the
 * send is refused. When the answer arrives, responseComplete reads it, reports through
 * reportRecord or the EmptyAnswerRequest template, and deletes the requester. A requester
 * therefore lives from send until its answer has been reported.
 */
#include "client_core/wq_control/operation_requests/pairing_requests.h"

namespace ClientCore
{
namespace WqControl
{

namespace
{

// Logs and reports a record answer. succeededFormat takes the value
// describing the record (its JID text or a GUID pointer).
template <typename Record, typename Value>
void reportRecord(RecordOutcomeHandler<Record> *handler, uint32_t status, const Record &record,
                  const char *succeededFormat, Value value, const char *failedLine)
{
    // Unlike reportGuidOutcome, the status is used as it arrives and no field of the record is
    // checked here, so whether a record answer fails is settled before this call. The value is
    // passed apart from the record because the log format wants a C string or a GUID pointer,
    // while the handler wants the whole record.
    if (status == Xmpp::STANZA_ERROR_NONE) {
        wq_printf(succeededFormat, value);
        if (handler != nullptr)
            handler->succeeded(record);
    } else {
        wq_printf("%s", failedLine);
        if (handler != nullptr)
            handler->failed(status);
    }
}

} // namespace

GalloonLookup::GalloonLookup(GalloonLookupResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_GALLOON, "galloonLookupResponse"), m_handler(handler)
{
}

bool GalloonLookup::send(const WqGalloonMessages::GalloonLookupRequest &request,
                         GalloonLookupResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writeGalloonLookup(payload, request);
    // Ownership of the new requester passes here. After a successful send it deletes itself in
    // responseComplete, and after a refused one sendOwnedRequest deletes it, so the caller must
    // not keep the pointer.
    return sendOwnedRequest(new GalloonLookup(handler), xmpp, jid, payload);
}

void GalloonLookup::responseComplete()
{
    WqGalloonMessages::UGalloonLookupResponse record;
    uint32_t status = answerStatus(getResponse(&record));
    // record.jid.c_str() is taken even when the lookup failed. It is printed only on success, and
    // the record stays alive until this function ends.
    reportRecord(m_handler, status, record, "Galloon lookup succeeded with JID %s\n", record.jid.c_str(),
                 "Galloon lookup failed\n");
    // Must stay the last statement, because reportRecord above still reads m_handler and nothing
    // may touch members after this.
    delete this;
}

CreatePairing::CreatePairing(CreatePairingSessionResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_GALLOON, "pairGalloonResponse"), m_handler(handler)
{
}

bool CreatePairing::send(const WqGalloonMessages::CreatePairingSessionRequest &request,
                         CreatePairingSessionResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                         const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writePairGalloon(payload, request);
    return sendOwnedRequest(new CreatePairing(handler), xmpp, jid, payload);
}

void CreatePairing::responseComplete()
{
    WqGalloonMessages::UCreatePairingSessionResponse record;
    uint32_t status = answerStatus(getResponse(&record));
    // %G is given a pointer to the GUID, the same form reportGuidOutcome uses. A nil pairing GUID
    // is not turned into a failure here.
    reportRecord(m_handler, status, record, "Create pairing session succeeded with GUID %G\n",
                 &record.pairing, "Create pairing session failed\n");
    delete this;
}

GetPairing::GetPairing(GetPairingSessionResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_GALLOON, "getPairingSessionResponse"), m_handler(handler)
{
}

bool GetPairing::send(const char *galloonJid, GetPairingSessionResponseHandler *handler,
                      Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqGalloonMessages::GetPairingSessionRequest request;
    // A null galloonJid still sends a request, with an empty JID, rather than refusing.
    request.jid = galloonJid != nullptr ? galloonJid : "";
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writeGetPairingSession(payload, request);
    return sendOwnedRequest(new GetPairing(handler), xmpp, jid, payload);
}

void GetPairing::responseComplete()
{
    WqGalloonMessages::UGetPairingSessionResponse record;
    uint32_t status = answerStatus(getResponse(&record));
    reportRecord(m_handler, status, record, "Get pairing session succeeded with GUID %G\n", &record.pairing,
                 "Get pairing session failed\n");
    delete this;
}

// The log lines are string literals, so the pointers EmptyAnswerRequest keeps stay valid for the
// requester's whole life. Its inherited responseComplete reports the bare status without reading
// the answer.
JoinPairing::JoinPairing(JoinPairingSessionResponseHandler *handler)
    : EmptyAnswerRequest(handler, "Join pairing session succeeded\n", "Join pairing session failed\n")
{
}

bool JoinPairing::send(const WqGuid &pairing, JoinPairingSessionResponseHandler *handler,
                       Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqGalloonMessages::JoinPairingSessionRequest request;
    // The caller's GUID is copied into the local request, so the argument need not outlive send.
    request.pairing = pairing;
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writeJoinPairingSession(payload, request);
    return sendOwnedRequest(new JoinPairing(handler), xmpp, jid, payload);
}

LeavePairing::LeavePairing(LeavePairingSessionResponseHandler *handler)
    : EmptyAnswerRequest(handler, "Leave pairing session succeeded\n", "Leave pairing session failed\n")
{
}

bool LeavePairing::send(const WqGuid &pairing, LeavePairingSessionResponseHandler *handler,
                        Xmpp::CommonInterface *xmpp, const char *jid)
{
    WqGalloonMessages::LeavePairingSessionRequest request;
    request.pairing = pairing;
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writeLeavePairingSession(payload, request);
    return sendOwnedRequest(new LeavePairing(handler), xmpp, jid, payload);
}

DestroyPairing::DestroyPairing(RequestOutcomeHandler *handler)
    : EmptyAnswerRequest(handler, "Destroy pairing session succeeded\n", "Destroy pairing session failed\n")
{
}

bool DestroyPairing::send(const WqGuid &pairing, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                          const char *jid)
{
    WqGalloonMessages::DestroyPairingSessionRequest request;
    request.pairing = pairing;
    PayloadBuffer<PAYLOAD_CAPACITY_DEFAULT> payload;
    WqGalloonMessages::writeDestroyPairingSession(payload, request);
    return sendOwnedRequest(new DestroyPairing(handler), xmpp, jid, payload);
}

} // namespace WqControl
} // namespace ClientCore
