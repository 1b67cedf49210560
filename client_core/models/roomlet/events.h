#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/model_event_base.h"
#include "client_core/models/roomlet/records.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Model;
class RoomletParticipant;

// One change of a roomlet for the GUI. Events that name a participant or a
// call hold one reference on it for their life, so that what they name is
// still there when they are popped, however the member list went on.
class RoomletEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ADD = 0,
        EVENT_TYPE_REMOVE = 1,
        EVENT_TYPE_INFO_CHANGED = 2,
        EVENT_TYPE_STATE_CHANGED = 3,
        EVENT_TYPE_CALL_ADDED = 4,
        EVENT_TYPE_CALL_REMOVED = 5,
    };
    int32_t getType() const { return type; }

protected:
    explicit RoomletEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

class RoomletEventMember : public RoomletEvent {
public:
    ~RoomletEventMember() override;
    RoomletParticipant *getParticipant() const { return m_participant; }

protected:
    RoomletEventMember(EVENT_TYPE type, RoomletParticipant *participant);

private:
    RoomletParticipant *const m_participant;
};

class RoomletEventAdd : public RoomletEventMember {
public:
    explicit RoomletEventAdd(RoomletParticipant *participant) : RoomletEventMember(EVENT_TYPE_ADD, participant) {}
};

class RoomletEventRemove : public RoomletEventMember {
public:
    explicit RoomletEventRemove(RoomletParticipant *participant) : RoomletEventMember(EVENT_TYPE_REMOVE, participant)
    {
    }
};

class RoomletEventInfoChanged : public RoomletEvent {
public:
    RoomletEventInfoChanged(const char *name, const WqGuid &brandingGuid, const RoomletPermissions &permissions,
                            bool messageBoardEnabled);
    // From a list entry: its name, branding GUID (nil when none), rights and
    // board flag.
    explicit RoomletEventInfoChanged(const WqControl::RoomletListEntryInterface &entry);
    char name[ROOMLET_NAME_SIZE];
    WqGuid brandingGuid;
    RoomletPermissions permissions;
    bool messageBoardEnabled;
};

class RoomletEventStateChanged : public RoomletEvent {
public:
    RoomletEventStateChanged() : RoomletEvent(EVENT_TYPE_STATE_CHANGED) {}
    // Filled by the pop.
    int32_t newState = ROOMLET_STATE_CREATING;
    int32_t oldState = ROOMLET_STATE_CREATING;
};

class RoomletEventCall : public RoomletEvent {
public:
    RoomletEventCall(EVENT_TYPE type, Model *call);
    ~RoomletEventCall() override;
    Model *getCall() const { return m_call; }

private:
    Model *const m_call;
};

} // namespace Models
} // namespace ClientCore
