#pragma once

#include <cstdint>

#include "client_core/wq_control/operation_requests/scheduling_requests.h"

namespace ClientCore {
namespace Models {

class Whiteboard;

// The answer handler of one whiteboard create request. Holds one reference
// on its whiteboard from construction to destruction and deletes itself
// after the answer. A success queues the new GUID on the whiteboard; a
// failure queues nothing.
class WhiteboardCreator : public WqControl::WhiteboardCreateResponseHandler {
public:
    explicit WhiteboardCreator(Whiteboard *whiteboard);
    ~WhiteboardCreator() override;

    // XMPP receive thread, without the events mutex.
    void succeeded(const WqGuid &guid) override;
    void failed(uint32_t status) override;

private:
    Whiteboard *const m_whiteboard;
};

} // namespace Models
} // namespace ClientCore
