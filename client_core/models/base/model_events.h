#pragma once

#include <cstdint>
#include <string>

#include "client_core/include/call_participation.h"
#include "client_core/models/base/model_event_base.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"
#include "protocols/wq_management_client_messages/user_profile_messages.h"

namespace ClientCore {
namespace Models {

// Who controls a local device: the active endpoint (a room system, where
// local muting does not apply), or this client, unmuted or muted.
enum MUTE_STATE : int32_t {
    MUTE_STATE_CONTROLLED_BY_ENDPOINT = 0,
    MUTE_STATE_UNMUTED = 1,
    MUTE_STATE_MUTED = 2,
};

// The family of events queued on the models' root. The concrete model
// classes they point at (SIP endpoints, calls, pairing sessions, local
// video sources, server objects) all derive from Model; an event holds one
// counted reference on each model it names, so that model outlives it.
class ModelEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED = 1,
        EVENT_TYPE_ACTIVE_CALL_CHANGED = 2,
        EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED = 3,
        EVENT_TYPE_LOCAL_SOURCE_PRESENTED = 4,
        EVENT_TYPE_AUDIO_MUTE_CHANGED = 5,
        EVENT_TYPE_AUDIO_VOLUME_CHANGED = 6,
        EVENT_TYPE_AUDIO_ECHO_STATUS_CHANGED = 7,
        EVENT_TYPE_VIDEO_MUTE_CHANGED = 8,
        EVENT_TYPE_CONNECTION_CREATED = 9,
        EVENT_TYPE_CONNECTION_DESTROYED = 10,
        EVENT_TYPE_NO_MANAGEMENT_SERVER = 11,
        EVENT_TYPE_PRE_HELLO_TIMED_OUT = 12,
        EVENT_TYPE_MANAGEMENT_SERVER_DISCOVERED = 13,
        EVENT_TYPE_CONTROL_SERVER_DISCOVERED = 14,
        EVENT_TYPE_USER_PROFILE_RECEIVED = 15,
        EVENT_TYPE_KEEPALIVE_FAILURE = 16,
        EVENT_TYPE_SERVER_STATUS = 17,
        EVENT_TYPE_NO_MORE_MODELS = 18,
        EVENT_TYPE_DESTROYED = 19,
        EVENT_TYPE_ROOMLET_SERVER_CHANGED = 20,
        // The root's own: the boards' walls are to be made or changed; it
        // is applied and dropped at the pop, never handed to the shell.
        EVENT_TYPE_BOARD_WALLS_CHANGED = 21,
    };

protected:
    explicit ModelEvent(EVENT_TYPE type) : ModelEventBase(type) {}
};

// Base of the events that name one model; references it for their life.
class ModelPointerEvent : public ModelEvent {
public:
    ~ModelPointerEvent() override;

protected:
    ModelPointerEvent(EVENT_TYPE type, Model *model);
    Model *const m_model;
};

class ActiveEndpointChangedEvent : public ModelPointerEvent {
public:
    // endpoint: a SIP endpoint model, or null.
    ActiveEndpointChangedEvent(Model *endpoint, bool becomingActive, bool local)
        : ModelPointerEvent(EVENT_TYPE_ACTIVE_ENDPOINT_CHANGED, endpoint), becomingActive(becomingActive), local(local)
    {
    }
    Model *endpoint() const { return m_model; }
    const uint8_t becomingActive;
    const uint8_t local; // the change was made by this client
};

class ActiveCallChangedEvent : public ModelPointerEvent {
public:
    // call: a call model, or null.
    ActiveCallChangedEvent(Model *call, bool local) : ModelPointerEvent(EVENT_TYPE_ACTIVE_CALL_CHANGED, call), local(local)
    {
    }
    Model *call() const { return m_model; }
    const uint8_t local;
};

class ActivePairingSessionChangedEvent : public ModelPointerEvent {
public:
    ActivePairingSessionChangedEvent(Model *pairingSession, bool active)
        : ModelPointerEvent(EVENT_TYPE_ACTIVE_PAIRING_SESSION_CHANGED, pairingSession), active(active)
    {
    }
    Model *pairingSession() const { return m_model; }
    const uint8_t active; // true started, false ended
};

class LocalSourcePresentedEvent : public ModelPointerEvent {
public:
    // source: the local video source now presented, or null for none.
    explicit LocalSourcePresentedEvent(Model *source) : ModelPointerEvent(EVENT_TYPE_LOCAL_SOURCE_PRESENTED, source) {}
    Model *source() const { return m_model; }
};

class AudioMuteChangedEvent : public ModelEvent {
public:
    explicit AudioMuteChangedEvent(int32_t muteState) : ModelEvent(EVENT_TYPE_AUDIO_MUTE_CHANGED), muteState(muteState) {}
    const int32_t muteState; // MUTE_STATE
};

class AudioVolumeChangedEvent : public ModelEvent {
public:
    explicit AudioVolumeChangedEvent(uint8_t level) : ModelEvent(EVENT_TYPE_AUDIO_VOLUME_CHANGED), level(level) {}
    const uint8_t level; // as the media bridge reports it
};

class AudioEchoStatusChangedEvent : public ModelEvent {
public:
    explicit AudioEchoStatusChangedEvent(uint8_t status) : ModelEvent(EVENT_TYPE_AUDIO_ECHO_STATUS_CHANGED), status(status)
    {
    }
    const uint8_t status;
};

class VideoMuteChangedEvent : public ModelEvent {
public:
    explicit VideoMuteChangedEvent(int32_t muteState) : ModelEvent(EVENT_TYPE_VIDEO_MUTE_CHANGED), muteState(muteState) {}
    const int32_t muteState; // MUTE_STATE
};

// A connection between two server objects; references both ends (either
// may be null).
class ConnectionEvent : public ModelEvent {
public:
    ~ConnectionEvent() override;
    const WqGuid connection;
    Model *const source;
    Model *const sink;

protected:
    ConnectionEvent(EVENT_TYPE type, const WqGuid &connection, Model *source, Model *sink);
};

class ConnectionCreatedEvent : public ConnectionEvent {
public:
    ConnectionCreatedEvent(const WqGuid &connection, Model *source, Model *sink,
                           const WqManagementClientMessages::ConnectionParameters &parameters)
        : ConnectionEvent(EVENT_TYPE_CONNECTION_CREATED, connection, source, sink), parameters(parameters)
    {
    }
    const WqManagementClientMessages::ConnectionParameters parameters; // copied
};

class ConnectionDestroyedEvent : public ConnectionEvent {
public:
    ConnectionDestroyedEvent(const WqGuid &connection, Model *source, Model *sink)
        : ConnectionEvent(EVENT_TYPE_CONNECTION_DESTROYED, connection, source, sink)
    {
    }
};

class NoManagementServerEvent : public ModelEvent {
public:
    explicit NoManagementServerEvent(int32_t reason) : ModelEvent(EVENT_TYPE_NO_MANAGEMENT_SERVER), reason(reason) {}
    const int32_t reason; // as the hello exchange reports it
};

class PreHelloTimedOutEvent : public ModelEvent {
public:
    PreHelloTimedOutEvent() : ModelEvent(EVENT_TYPE_PRE_HELLO_TIMED_OUT) {}
    const int32_t reason = 3;
};

class ManagementServerDiscoveredEvent : public ModelEvent {
public:
    ManagementServerDiscoveredEvent(bool pubsubChanged, uint32_t lastHelloTime, const std::string &lastHelloJid,
                                    uint32_t failedCount)
        : ModelEvent(EVENT_TYPE_MANAGEMENT_SERVER_DISCOVERED), pubsubChanged(pubsubChanged),
          lastHelloTime(lastHelloTime), lastHelloJid(lastHelloJid), failedCount(failedCount)
    {
    }
    // The hello answer named another server-status publish-subscribe server or node.
    const uint8_t pubsubChanged;
    const uint32_t lastHelloTime; // seconds since 1970, 0 none
    const std::string lastHelloJid;
    const uint32_t failedCount;
};

class ControlServerDiscoveredEvent : public ModelEvent {
public:
    ControlServerDiscoveredEvent() : ModelEvent(EVENT_TYPE_CONTROL_SERVER_DISCOVERED) {}
};

class UserProfileReceivedEvent : public ModelEvent {
public:
    explicit UserProfileReceivedEvent(const WqManagementClientMessages::UserProfile &profile)
        : ModelEvent(EVENT_TYPE_USER_PROFILE_RECEIVED), profile(profile)
    {
    }
    const WqManagementClientMessages::UserProfile profile; // copied whole
};

class KeepaliveFailureEvent : public ModelEvent {
public:
    KeepaliveFailureEvent() : ModelEvent(EVENT_TYPE_KEEPALIVE_FAILURE) {}
};

class ServerStatusEvent : public ModelEvent {
public:
    explicit ServerStatusEvent(int32_t up) : ModelEvent(EVENT_TYPE_SERVER_STATUS), up(up) {}
    const int32_t up; // 1 the server announced it is up, 0 down
};

class NoMoreModelsEvent : public ModelEvent {
public:
    NoMoreModelsEvent() : ModelEvent(EVENT_TYPE_NO_MORE_MODELS) {}
};

class DestroyedEvent : public ModelEvent {
public:
    DestroyedEvent() : ModelEvent(EVENT_TYPE_DESTROYED) {}
};

class RoomletServerChangedEvent : public ModelEvent {
public:
    RoomletServerChangedEvent() : ModelEvent(EVENT_TYPE_ROOMLET_SERVER_CHANGED) {}
};

class BoardWallsChangedEvent : public ModelEvent {
public:
    BoardWallsChangedEvent() : ModelEvent(EVENT_TYPE_BOARD_WALLS_CHANGED) {}
};

} // namespace Models
} // namespace ClientCore
