#pragma once

#include "client_core/wq_control/operation_requests/conference_requests.h"

namespace ClientCore {
namespace Models {

class CallParticipation;
class CallRequestTarget;

// The status an invitation that failed leaves on its participation.
constexpr int32_t INVITATION_FAILED_STATUS = 5;

// The answer handler of one addConferenceParticipant. Holds a reference on
// the invited participation until it has reported, then deletes itself.
// Answered on the XMPP receive thread; a refused send or an invitee that
// cannot be reached is reported through failed at once by the call.
class ParticipantInvitor : public WqControl::ParticipantInviteResponseHandler {
public:
    // call is the call that invites (its operations are used only while
    // the participation still belongs to it).
    ParticipantInvitor(CallParticipation *participation, CallRequestTarget *call);
    ~ParticipantInvitor() override;
    ParticipantInvitor(const ParticipantInvitor &) = delete;
    ParticipantInvitor &operator=(const ParticipantInvitor &) = delete;

    // The participation gets the participant GUID, unless another
    // participation of the call already has it: then the invited one is
    // dropped as a duplicate of that one.
    void succeeded(const WqGuid &participant) override;
    // The invited participation leaves the list and is marked failed.
    void failed(uint32_t status) override;

private:
    CallParticipation *const m_participation;
    CallRequestTarget *const m_call;
};

} // namespace Models
} // namespace ClientCore
