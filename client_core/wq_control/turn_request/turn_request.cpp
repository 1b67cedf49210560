/*
 * Sends a turnServerRequest as an IQ "get" and reports the answer to the caller's handler. send
 * allocates a TurnRequest and hands it to sendRequest as the answer's handler. responseComplete
 * reports success or failure once, then deletes that object.
 */
#include "client_core/wq_control/turn_request/turn_request.h"

#include <memory>

#include "client_core/wq_control/requests/request_sender.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace WqControl {

TurnRequest::TurnRequest(WqControl::TurnServerResponseHandler *handler)
    : AnswerCheck(WQ_NAMESPACE_MANAGEMENT_CLIENT, "turnServerResponse"), m_handler(handler)
{
}

bool TurnRequest::send(WqControl::TurnServerResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    PayloadBuffer<PAYLOAD_CAPACITY_SHORT> payload;
    WqManagementClientMessages::writeTurnServerRequest(payload);
    TurnRequest *request = new TurnRequest(handler);
    if (!sendRequest(xmpp, jid, Xmpp::IQ_TYPE_GET, payload, request)) {
        // When sending fails, the request never becomes the answer's handler. It is freed here,
        // and the handler is never called.
        delete request;
        return false;
    }
    return true;
}

void TurnRequest::responseComplete()
{
    // The record is about 8 KB: kept off the receive thread's stack.
    std::unique_ptr<WqManagementClientMessages::TurnServerResponse> servers(
        new WqManagementClientMessages::TurnServerResponse());
    uint32_t status = answerStatus(getTurnServerResponse(servers.get()));
    if (status == Xmpp::STANZA_ERROR_NONE) {
        if (m_handler != nullptr)
            m_handler->succeeded(*servers);
    } else {
        wq_printf("Turn server request failed\n");
        if (m_handler != nullptr)
            m_handler->failed(status);
    }
    // Self-deletion comes last: nothing of this object may be used after the handler's call.
    delete this;
}

bool requestTurnServer(WqControl::TurnServerResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid)
{
    return TurnRequest::send(handler, xmpp, jid);
}

} // namespace WqControl
} // namespace ClientCore
