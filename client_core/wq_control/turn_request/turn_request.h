#pragma once

#include <cstdint>

#include "client_core/wq_control/requests/answer_check.h"
#include "protocols/wq_management_client_messages/lookups/turn_server_messages.h"

namespace Xmpp {
class CommonInterface;
}

namespace ClientCore {
namespace WqControl {

// The caller's side of a TURN server request. Called once, on an XMPP
// client thread, with no lock of this module held. The record carries
// credentials: implementations keep them out of every log.
class TurnServerResponseHandler {
public:
    virtual ~TurnServerResponseHandler() = default;
    // The servers the management server assigns (0 to 16 of them).
    virtual void succeeded(const WqManagementClientMessages::TurnServerResponse &servers) = 0;
    // status: 1 no answer, 2 unreadable answer, 3..24 the error condition.
    virtual void failed(uint32_t status) = 0;
};

// One turnServerRequest in flight; deletes itself after reporting.
class TurnRequest : public AnswerCheck<WqManagementClientMessages::TurnServerResponseHandler> {
public:
    // Sends turnServerRequest as an IQ "get" to the management server jid.
    // handler (not owned) must stay valid until it has been called. True
    // when sent; false when not, and then handler is never called.
    static bool send(WqControl::TurnServerResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

    void responseComplete() override;

private:
    explicit TurnRequest(WqControl::TurnServerResponseHandler *handler);

    WqControl::TurnServerResponseHandler *const m_handler;
};

// TurnRequest::send under the request's own name.
bool requestTurnServer(WqControl::TurnServerResponseHandler *handler, Xmpp::CommonInterface *xmpp, const char *jid);

} // namespace WqControl
} // namespace ClientCore
