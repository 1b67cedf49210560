#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/scheduling_requests.h"

namespace ClientCore {
namespace Models {

class ScheduledCall;

// The answer handler of one schedule request. It holds one reference on
// its scheduled call from construction to destruction, so that the call
// outlives the request even when every other holder lets go, and deletes
// itself after the answer.
class CallScheduler : public WqControl::ScheduleConferenceResponseHandler {
public:
    explicit CallScheduler(ScheduledCall *call);
    ~CallScheduler() override;

    // XMPP receive thread, without the events mutex.
    void succeeded(const WqGuid &guid) override;
    void failed(uint32_t status) override;

private:
    ScheduledCall *const m_call;
};

} // namespace Models
} // namespace ClientCore
