#pragma once

#include <cstdint>

#include "client_core/models/participants/call_interface.h"

namespace ClientCore {
namespace Models {

// Progress of a call this user placed, as the shell shows it.
enum OUTGOING_CALL_STATE : int32_t {
    OUTGOING_CALL_STATE_NOT_IN_CALL = 0,
    OUTGOING_CALL_STATE_WAITING = 1,
    OUTGOING_CALL_STATE_REMOTE_RINGING = 2,
    OUTGOING_CALL_STATE_CONNECTED = 3,
};

// What the state rules of a call look at, gathered under the events mutex.
struct CallStateFacts {
    bool deviceListActiveGuid = false; // the device list reports the user's participation
    bool isActiveCall = false;         // the call is the root's active call
    bool hasInstance = false;          // a running instance is known
    bool hasConfiguredGuid = false;    // a configured conference is known
    bool createFailed = false;         // a create or join request failed
    int32_t current = CALL_STATE_CREATING;
};

// The call's next state: the first rule that applies of in call (5),
// invited (4), active (3), inactive (2), failed to create (1), and then
// creating (0) for a call that never left it or ended (7) for one that did.
// No rule yields on hold (6).
CALL_STATE computeCallState(const CallStateFacts &facts);

// The state's line of the call's dump, e.g. "  In call\n".
const char *callStateDebugText(int32_t state);

// Invited and in call count as taking part in the conference.
inline bool isParticipatingState(int32_t state)
{
    return state == CALL_STATE_INVITED || state == CALL_STATE_IN_CALL;
}

// What the outgoing state of a call looks at (GUI thread, at pop time).
struct OutgoingStateFacts {
    int32_t callState = CALL_STATE_CREATING;
    uint32_t participationsInCall = 0;  // the participant list's active set
    uint32_t invitedByThisClient = 0;   // participations this client invited
    bool anyInvitedRinging = false;     // one of those is ringing
};

// Not in call unless the call is in call; connected once two take part or
// nobody this client invited is left waiting; else ringing or waiting.
OUTGOING_CALL_STATE computeOutgoingCallState(const OutgoingStateFacts &facts);

} // namespace Models
} // namespace ClientCore
