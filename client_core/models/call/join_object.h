#pragma once

#include "client_core/wq_control/conference_join/conference_joiner.h"

namespace ClientCore {
namespace Models {

class CallRequestTarget;

// The answer handler of one callConference. Made with the events mutex
// held (it marks the call as joining); holds a reference on the call until
// it has reported, then deletes itself. Answered on the XMPP receive
// thread.
class ConferenceJoinObject : public WqControl::JoinConferenceResponseHandler {
public:
    explicit ConferenceJoinObject(CallRequestTarget *call);
    ~ConferenceJoinObject() override;
    ConferenceJoinObject(const ConferenceJoinObject &) = delete;
    ConferenceJoinObject &operator=(const ConferenceJoinObject &) = delete;

    void succeeded(const WqGuid &participant) override;
    void failed(uint32_t status) override;

private:
    CallRequestTarget *const m_call;
};

} // namespace Models
} // namespace ClientCore
