#pragma once

#include "client_core/wq_control/operation_requests/pairing_requests.h"

namespace ClientCore {
namespace Models {

class PairingSession;

// The answer handlers of a session's requests. Each holds one reference on
// the session from construction to destruction and deletes itself after
// the answer (XMPP receive thread).
class PairingCreateAdapter : public WqControl::CreatePairingSessionResponseHandler {
public:
    explicit PairingCreateAdapter(PairingSession *session);
    ~PairingCreateAdapter() override;
    // Queue the response or the failure on the session, then delete this.
    void succeeded(const WqGalloonMessages::UCreatePairingSessionResponse &record) override;
    void failed(uint32_t status) override;

private:
    PairingSession *const m_session;
};

// Join and leave answers are not reported: either outcome only ends the
// adapter.
template <typename Handler> class PairingQuietAdapter : public Handler {
public:
    explicit PairingQuietAdapter(PairingSession *session);
    ~PairingQuietAdapter() override;
    void succeeded() override { delete this; }
    void failed(uint32_t) override { delete this; }

private:
    PairingSession *const m_session;
};

using PairingJoinAdapter = PairingQuietAdapter<WqControl::JoinPairingSessionResponseHandler>;
using PairingLeaveAdapter = PairingQuietAdapter<WqControl::LeavePairingSessionResponseHandler>;

} // namespace Models
} // namespace ClientCore
