#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/server_object_event.h"
#include "protocols/wq_management_client_messages/conference/calls.h"

namespace ClientCore {
namespace Models {

// The events only a call queues on itself; the server-object model defines
// the rest of the family.

// Type 4: a copy of the conference's information node.
class ServerObjectEventConferenceInfoChanged : public ServerObjectEvent {
public:
    explicit ServerObjectEventConferenceInfoChanged(const WqManagementClientMessages::ConferenceInfo &info)
        : ServerObjectEvent(EVENT_TYPE_CONFERENCE_INFO_CHANGED), info(info)
    {
    }
    const WqManagementClientMessages::ConferenceInfo info;
};

// Type 15: both states are written when the call applies the event.
class ServerObjectEventOutgoingCallStateChanged : public ServerObjectEvent {
public:
    ServerObjectEventOutgoingCallStateChanged() : ServerObjectEvent(EVENT_TYPE_OUTGOING_CALL_STATE_CHANGED) {}
    int32_t newState = -1;
    int32_t oldState = -1;
};

// Type 17: a join was refused for a missing or wrong passcode.
class ServerObjectEventAuthenticationFailure : public ServerObjectEvent {
public:
    ServerObjectEventAuthenticationFailure() : ServerObjectEvent(EVENT_TYPE_AUTHENTICATION_FAILURE) {}
};

// Type 19: a new custom invitation text with its lifetime in seconds (0:
// it never expires).
class ServerObjectEventCustomInviteTextChanged : public ServerObjectEvent {
public:
    ServerObjectEventCustomInviteTextChanged(const std::string &text, int64_t lifetime)
        : ServerObjectEvent(EVENT_TYPE_CUSTOM_INVITE_TEXT_CHANGED), text(text), lifetime(lifetime)
    {
    }
    const std::string text;
    const int64_t lifetime;
};

// Type 20: the custom invitation text could not be had.
class ServerObjectEventCustomInviteFailure : public ServerObjectEvent {
public:
    explicit ServerObjectEventCustomInviteFailure(uint32_t status)
        : ServerObjectEvent(EVENT_TYPE_CUSTOM_INVITE_FAILURE), status(status)
    {
    }
    const uint32_t status;
};

} // namespace Models
} // namespace ClientCore
