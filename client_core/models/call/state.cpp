#include "client_core/models/call/state.h"

namespace ClientCore {
namespace Models {

// Derives a call's state from facts gathered under the events mutex, and gives the debug text for
// a state. Also derives the progress of an outgoing call from facts read on the GUI thread. Both
// functions are pure: the caller feeds in current facts and stores the result.
CALL_STATE computeCallState(const CallStateFacts &facts)
{
    // The device list wins over everything else. Example: deviceListActiveGuid true with
    // isActiveCall false yields invited, even when an instance is also known.
    if (facts.deviceListActiveGuid)
        return facts.isActiveCall ? CALL_STATE_IN_CALL : CALL_STATE_INVITED;
    if (facts.hasInstance)
        return CALL_STATE_ACTIVE;
    if (facts.hasConfiguredGuid)
        return CALL_STATE_INACTIVE;
    if (facts.createFailed)
        return CALL_STATE_FAILED_TO_CREATE;
    // A call that was ever known to the service and has lost every GUID has
    // ended; only one that never got that far is still being created.
    return facts.current == CALL_STATE_CREATING ? CALL_STATE_CREATING : CALL_STATE_ENDED;
}

const char *callStateDebugText(int32_t state)
{
    switch (state) {
    case CALL_STATE_CREATING:
        return "  Creating\n";
    case CALL_STATE_FAILED_TO_CREATE:
        return "  Failed to create\n";
    case CALL_STATE_INACTIVE:
        return "  Inactive\n";
    case CALL_STATE_ACTIVE:
        return "  Active\n";
    case CALL_STATE_INVITED:
        return "  Invited\n";
    case CALL_STATE_IN_CALL:
        return "  In call\n";
    case CALL_STATE_ON_HOLD:
        return "  On hold\n";
    case CALL_STATE_ENDED:
        return "  Ended\n";
    default:
        return "  Unknown state\n";
    }
}

OUTGOING_CALL_STATE computeOutgoingCallState(const OutgoingStateFacts &facts)
{
    if (facts.callState != CALL_STATE_IN_CALL)
        return OUTGOING_CALL_STATE_NOT_IN_CALL;
    // Example: with 2 or more participations in call, the call is connected even while an invitee
    // still rings. With no invitations from this client, a lone participant also counts as
    // connected.
    if (facts.participationsInCall >= 2 || facts.invitedByThisClient == 0)
        return OUTGOING_CALL_STATE_CONNECTED;
    // Otherwise this client still has someone invited who has not joined.
    return facts.anyInvitedRinging ? OUTGOING_CALL_STATE_REMOTE_RINGING : OUTGOING_CALL_STATE_WAITING;
}

} // namespace Models
} // namespace ClientCore
