#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/outcome.h"
#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_galloon_messages/galloon_requests.h"
#include "protocols/wq_galloon_messages/galloon_responses.h"

namespace ClientCore
{
namespace WqControl
{

// Pairing with a room system (galloon): look one up, create a pairing
// session with it, ask for the session it is in, join, leave and destroy a
// session. Each is an IQ "set" to the management server jid; handler (not
// owned; null: the outcome is only logged) must stay valid until called.
// send returns true when the request went out, false when not (handler
// never called). Every requester deletes itself after reporting.

// The caller's side of a request whose answer is a record. A result
// without the answer element, or with a required field missing or
// unreadable, fails with status 2.
template <typename Record> class RecordOutcomeHandler
{
public:
    virtual ~RecordOutcomeHandler() = default;
    virtual void succeeded(const Record &record) = 0;
    virtual void failed(uint32_t status) = 0;
};

class GalloonLookupResponseHandler : public RecordOutcomeHandler<WqGalloonMessages::UGalloonLookupResponse>
{
};
class CreatePairingSessionResponseHandler
    : public RecordOutcomeHandler<WqGalloonMessages::UCreatePairingSessionResponse>
{
};
class GetPairingSessionResponseHandler
    : public RecordOutcomeHandler<WqGalloonMessages::UGetPairingSessionResponse>
{
};
class JoinPairingSessionResponseHandler : public RequestOutcomeHandler
{
};
class LeavePairingSessionResponseHandler : public RequestOutcomeHandler
{
};

class GalloonLookup
    : public AnswerCheck<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UGalloonLookupResponse>>
{
public:
    // By request.kind: GALLOON_LOOKUP_BY_JID sends the JID, GALLOON_LOOKUP_BY_UID
    // the numeric id; another kind sends neither.
    static bool send(const WqGalloonMessages::GalloonLookupRequest &request,
                     GalloonLookupResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit GalloonLookup(GalloonLookupResponseHandler *handler);
    GalloonLookupResponseHandler *const m_handler;
};

class CreatePairing
    : public AnswerCheck<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UCreatePairingSessionResponse>>
{
public:
    static bool send(const WqGalloonMessages::CreatePairingSessionRequest &request,
                     CreatePairingSessionResponseHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);
    void responseComplete() override;

private:
    explicit CreatePairing(CreatePairingSessionResponseHandler *handler);
    CreatePairingSessionResponseHandler *const m_handler;
};

class GetPairing
    : public AnswerCheck<WqGalloonMessages::ResponseHandler<WqGalloonMessages::UGetPairingSessionResponse>>
{
public:
    static bool send(const char *galloonJid, GetPairingSessionResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);
    void responseComplete() override;

private:
    explicit GetPairing(GetPairingSessionResponseHandler *handler);
    GetPairingSessionResponseHandler *const m_handler;
};

class JoinPairing : public EmptyAnswerRequest<
                        WqGalloonMessages::ResponseHandler<WqGalloonMessages::UJoinPairingSessionResponse>>
{
public:
    static bool send(const WqGuid &pairing, JoinPairingSessionResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit JoinPairing(JoinPairingSessionResponseHandler *handler);
};

class LeavePairing : public EmptyAnswerRequest<
                         WqGalloonMessages::ResponseHandler<WqGalloonMessages::ULeavePairingSessionResponse>>
{
public:
    static bool send(const WqGuid &pairing, LeavePairingSessionResponseHandler *handler,
                     Xmpp::CommonInterface *xmpp, const char *jid);

private:
    explicit LeavePairing(LeavePairingSessionResponseHandler *handler);
};

class DestroyPairing
    : public EmptyAnswerRequest<
          WqGalloonMessages::ResponseHandler<WqGalloonMessages::UDestroyPairingSessionResponse>>
{
public:
    static bool send(const WqGuid &pairing, RequestOutcomeHandler *handler, Xmpp::CommonInterface *xmpp,
                     const char *jid);

private:
    explicit DestroyPairing(RequestOutcomeHandler *handler);
};

} // namespace WqControl
} // namespace ClientCore
