#pragma once

#include <cstdint>
#include <string>

#include "client_core/models/base/server_object_event.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_control_messages/records.h"
#include "protocols/wq_media_messages_v2/records.h"

namespace ClientCore {
namespace WqControl {
class DeviceListEntryInterface;
} // namespace WqControl

namespace Models {

class MediaStream;
class Model;

// Type 0. A whole stream set of the object: a replacement under the active
// GUID in advertisement.call, or (nil call GUID) the withdrawal of the
// streams the device list no longer reports. Applied when popped.
class ServerObjectEventMediaStreamsChanged : public ServerObjectEvent {
public:
    // Empty: nil call GUID, count 0.
    ServerObjectEventMediaStreamsChanged() : ServerObjectEvent(EVENT_TYPE_MEDIA_STREAMS_CHANGED) {}
    explicit ServerObjectEventMediaStreamsChanged(const WqMediaMessagesV2::StreamAdvertisement &advertisement)
        : ServerObjectEvent(EVENT_TYPE_MEDIA_STREAMS_CHANGED), advertisement(advertisement)
    {
    }
    WqMediaMessagesV2::StreamAdvertisement advertisement;
};

// Type 1. A new display name (from the device list), or (name not valid)
// the SIP endpoint's information, which its own event class derived from
// this one carries.
class ServerObjectEventInfoChanged : public ServerObjectEvent {
public:
    ServerObjectEventInfoChanged() : ServerObjectEvent(EVENT_TYPE_INFO_CHANGED), nameValid(false) {}
    explicit ServerObjectEventInfoChanged(const char *name)
        : ServerObjectEvent(EVENT_TYPE_INFO_CHANGED), nameValid(true), name(name != nullptr ? name : "")
    {
    }
    bool nameValid;
    std::string name;
    uint32_t endpointInfoValid = 0;
};

// Type 2. The roomlet the call belongs to now (null: none); the event holds
// a reference on it.
class ServerObjectEventRoomletAssociationChanged : public ServerObjectEvent {
public:
    explicit ServerObjectEventRoomletAssociationChanged(Model *roomlet);
    ~ServerObjectEventRoomletAssociationChanged() override;
    Model *const roomlet;
};

// Type 3. A conference participation's parameters, copied from its
// device-list entry, or zero throughout.
class ServerObjectEventConferenceParametersChanged : public ServerObjectEvent {
public:
    ServerObjectEventConferenceParametersChanged();
    explicit ServerObjectEventConferenceParametersChanged(const WqControl::DeviceListEntryInterface *entry);
    WqControlMessages::ConferenceParticipationParameters parameters;
};

// Type 5. Both states are written by the subclass when it applies the event.
class ServerObjectEventStateChanged : public ServerObjectEvent {
public:
    ServerObjectEventStateChanged() : ServerObjectEvent(EVENT_TYPE_STATE_CHANGED) {}
    int32_t newState = -1;
    int32_t oldState = -1;
};

// Type 9.
class ServerObjectEventSessionConnected : public ServerObjectEvent {
public:
    ServerObjectEventSessionConnected() : ServerObjectEvent(EVENT_TYPE_SESSION_CONNECTED) {}
};

// Types 10 and 11.
class ServerObjectEventSessionFailed : public ServerObjectEvent {
public:
    explicit ServerObjectEventSessionFailed(uint32_t reason)
        : ServerObjectEvent(EVENT_TYPE_SESSION_FAILED), reason(reason)
    {
    }
    const uint32_t reason;
};

class ServerObjectEventMediaFailed : public ServerObjectEvent {
public:
    explicit ServerObjectEventMediaFailed(uint32_t reason) : ServerObjectEvent(EVENT_TYPE_MEDIA_FAILED), reason(reason)
    {
    }
    const uint32_t reason;
};

// Type 14: the SIP endpoint list withdrew every GUID of an endpoint.
class ServerObjectEventActivateFailed : public ServerObjectEvent {
public:
    ServerObjectEventActivateFailed() : ServerObjectEvent(EVENT_TYPE_ACTIVATE_FAILED) {}
};

// Type 16: another call already has the conference; the event holds a
// reference on that call.
class ServerObjectEventConferenceLookupAlreadyKnown : public ServerObjectEvent {
public:
    explicit ServerObjectEventConferenceLookupAlreadyKnown(Model *call);
    ~ServerObjectEventConferenceLookupAlreadyKnown() override;
    Model *const call;
};

// Type 21: the server added, changed or removed a back channel on one of
// the object's streams. stream is filled when the event is popped.
class ServerObjectEventBackchannelRequest : public ServerObjectEvent {
public:
    ServerObjectEventBackchannelRequest(const WqGuid &streamGuid, bool requested, bool control)
        : ServerObjectEvent(EVENT_TYPE_BACKCHANNEL_REQUEST), streamGuid(streamGuid), requested(requested),
          control(control)
    {
    }
    const WqGuid streamGuid;
    MediaStream *stream = nullptr;
    const bool requested; // annotation
    const bool control;
};

} // namespace Models
} // namespace ClientCore
