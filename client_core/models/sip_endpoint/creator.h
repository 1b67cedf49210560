#pragma once

#include "client_core/wq_control/media_requests/resource_requests.h"

namespace ClientCore {
namespace Models {

class SipEndpoint;

// The one-shot answer handler of a resource creation. Holds one reference
// on its endpoint from construction to destruction and deletes itself
// after the answer (XMPP receive thread).
class SipEndpointCreator : public WqControl::SipEndpointCreateResponseHandler {
public:
    explicit SipEndpointCreator(SipEndpoint *endpoint);
    ~SipEndpointCreator() override;

    // The endpoint takes the configured GUID; its state follows.
    void succeeded(const WqGuid &guid) override;
    // A failed creation also queues a state change, so the endpoint does
    // not stay Creating with no creation outstanding.
    void failed(uint32_t status) override;

private:
    SipEndpoint *const m_endpoint;
};

} // namespace Models
} // namespace ClientCore
