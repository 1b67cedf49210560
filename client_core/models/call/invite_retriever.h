#pragma once

#include "client_core/wq_control/operation_requests/conference_requests.h"

namespace ClientCore {
namespace Models {

class CallRequestTarget;

// The answer handler of one conferenceInvite (the custom invitation text).
// Holds a reference on the call until it has reported, then deletes
// itself. Answered on the XMPP receive thread.
class ConferenceInviteRetriever : public WqControl::ConferenceInviteRequestResponseHandler {
public:
    explicit ConferenceInviteRetriever(CallRequestTarget *call);
    ~ConferenceInviteRetriever() override;
    ConferenceInviteRetriever(const ConferenceInviteRetriever &) = delete;
    ConferenceInviteRetriever &operator=(const ConferenceInviteRetriever &) = delete;

    void succeeded(const WqManagementClientMessages::ConferenceInviteResponse &invitation) override;
    void failed(uint32_t status) override;

private:
    CallRequestTarget *const m_call;
};

} // namespace Models
} // namespace ClientCore
