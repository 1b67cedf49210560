#pragma once

#include <cstdint>

#include "client_core/include/call_participation.h"
#include "client_core/models/base/model_event_base.h"

namespace ClientCore {
namespace Models {

// The event family of server objects (calls and endpoints). Only the types
// the root queues on a call are defined here; the server-object model adds
// the rest of the family.
class ServerObjectEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_CALL_PARTICIPATION_ADDED = 6,
        EVENT_TYPE_CALL_PARTICIPATION_REMOVED = 7,
        EVENT_TYPE_CALL_PARTICIPATION_MODIFIED = 8,
    };

protected:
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
