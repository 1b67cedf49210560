#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Model;

// Status a handler reports for a request that could not be sent at all
// (no XMPP session): the same as a request that got no answer.
constexpr uint32_t CALL_REQUEST_NOT_SENT = 1;

// What the one-shot answer handlers of a call's requests need of it. The
// Call model implements it; tests use a fake. Every entry but model is
// called with the events mutex held, on the XMPP receive thread (or on
// the caller's thread when a send was refused).
class CallRequestTarget {
public:
    virtual ~CallRequestTarget() = default;
    // The call's model: each handler holds one reference on it.
    virtual Model *requestModel() = 0;

    // conferenceCreate answered.
    virtual void conferenceCreated(const WqGuid &configured) = 0;
    virtual void conferenceCreateFailed(uint32_t status) = 0;
    // A callConference is about to go out (the join object is made), and
    // its answer.
    virtual void joinStarted() = 0;
    virtual void conferenceJoined(const WqGuid &participant) = 0;
    virtual void conferenceJoinFailed(uint32_t status) = 0;
    // conferenceInvite answered.
    virtual void customInviteReceived(const std::string &text, int64_t lifetimeSeconds) = 0;
    virtual void customInviteFailed(uint32_t status) = 0;
    // The invitation of the user himself (to bring this client into the
    // call) failed.
    virtual void ownInvitationFailed() = 0;
};

} // namespace Models
} // namespace ClientCore
