#pragma once

#include <string>

#include "client_core/models/galloons/root.h"
#include "client_core/models/pairing_session/root.h"
#include "client_core/wq_control/operation_requests/pairing_requests.h"

namespace ClientCore {
namespace Models {

// The one-shot answer handler of a galloon's pairing-session lookup: finds
// the answered session in the pairing map, or makes it from the answer,
// tells the callback and deletes itself.
class PairingSessionLookup : public WqControl::GetPairingSessionResponseHandler {
public:
    // Without the mutex. Sends the lookup for galloonJid; false when it
    // did not go out (the callback is then never called).
    static bool start(PairingRootInterface *root, const std::string &galloonJid,
                      PairingSessionLookupCallback *callback);

    // XMPP receive thread.
    void succeeded(const WqGalloonMessages::UGetPairingSessionResponse &record) override;
    void failed(uint32_t status) override;

private:
    PairingSessionLookup(PairingRootInterface *root, PairingSessionLookupCallback *callback);

    PairingRootInterface *const m_root;
    PairingSessionLookupCallback *const m_callback;
};

} // namespace Models
} // namespace ClientCore
