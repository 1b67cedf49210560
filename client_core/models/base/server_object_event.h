#pragma once

#include <cstdint>

#include "client_core/include/call_participation.h"
#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

// The event family of server objects (calls and endpoints): one type
// number per kind, one class per type. The classes of the types the root
// queues on a call are defined here; the server-object model
// (client_core/models/server_object/events.h) defines those of the base,
// and the call and endpoint models their own.
class ServerObjectEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_MEDIA_STREAMS_CHANGED = 0,
        EVENT_TYPE_INFO_CHANGED = 1,
        EVENT_TYPE_ROOMLET_ASSOCIATION_CHANGED = 2,
        EVENT_TYPE_CONFERENCE_PARAMETERS_CHANGED = 3,
        EVENT_TYPE_CONFERENCE_INFO_CHANGED = 4,
        EVENT_TYPE_STATE_CHANGED = 5,
        EVENT_TYPE_CALL_PARTICIPATION_ADDED = 6,
        EVENT_TYPE_CALL_PARTICIPATION_REMOVED = 7,
        EVENT_TYPE_CALL_PARTICIPATION_MODIFIED = 8,
        EVENT_TYPE_SESSION_CONNECTED = 9,
        EVENT_TYPE_SESSION_FAILED = 10,
        EVENT_TYPE_MEDIA_FAILED = 11,
        EVENT_TYPE_RESOURCE_CREATION_STATUS = 12,
        EVENT_TYPE_RESOURCE_CONNECTION_STATUS = 13,
        EVENT_TYPE_ACTIVATE_FAILED = 14,
        EVENT_TYPE_OUTGOING_CALL_STATE_CHANGED = 15,
        EVENT_TYPE_CONFERENCE_LOOKUP_ALREADY_KNOWN = 16,
        EVENT_TYPE_AUTHENTICATION_FAILURE = 17,
        // 18 is not used.
        EVENT_TYPE_CUSTOM_INVITE_TEXT_CHANGED = 19,
        EVENT_TYPE_CUSTOM_INVITE_FAILURE = 20,
        EVENT_TYPE_BACKCHANNEL_REQUEST = 21,
    };

    explicit ServerObjectEvent(int32_t type) : ModelEventBase(type) {}
};

// A participation of one of the user's own clients in a call; the event
// owns its copy of the record.
class ServerObjectEventCallParticipation : public ServerObjectEvent {
public:
    const CallParticipationRecord participation;

protected:
    ServerObjectEventCallParticipation(int32_t type, const CallParticipationRecord &participation)
        : ServerObjectEvent(type), participation(participation)
    {
    }
};

class ServerObjectEventCallParticipationAdded : public ServerObjectEventCallParticipation {
public:
    explicit ServerObjectEventCallParticipationAdded(const CallParticipationRecord &participation)
        : ServerObjectEventCallParticipation(EVENT_TYPE_CALL_PARTICIPATION_ADDED, participation)
    {
    }
};

class ServerObjectEventCallParticipationRemoved : public ServerObjectEventCallParticipation {
public:
    explicit ServerObjectEventCallParticipationRemoved(const CallParticipationRecord &participation)
        : ServerObjectEventCallParticipation(EVENT_TYPE_CALL_PARTICIPATION_REMOVED, participation)
    {
    }
};

class ServerObjectEventCallParticipationModified : public ServerObjectEventCallParticipation {
public:
    explicit ServerObjectEventCallParticipationModified(const CallParticipationRecord &participation)
        : ServerObjectEventCallParticipation(EVENT_TYPE_CALL_PARTICIPATION_MODIFIED, participation)
    {
    }
};

} // namespace Models
} // namespace ClientCore
