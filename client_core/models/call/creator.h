#pragma once

#include "client_core/wq_control/operation_requests/conference_requests.h"

namespace ClientCore {
namespace Models {

class CallRequestTarget;

// The answer handler of one conferenceCreate. Holds a reference on the
// call for its whole life and deletes itself after reporting. Made on the
// GUI thread; answered on the XMPP receive thread.
class CallCreator : public WqControl::CreateConferenceResponseHandler {
public:
    explicit CallCreator(CallRequestTarget *call);
    ~CallCreator() override;
    CallCreator(const CallCreator &) = delete;
    CallCreator &operator=(const CallCreator &) = delete;

    void succeeded(const WqGuid &configured) override;
    void failed(uint32_t status) override;

private:
    CallRequestTarget *const m_call;
};

} // namespace Models
} // namespace ClientCore
