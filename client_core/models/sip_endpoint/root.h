#pragma once

#include <cstdint>

#include "client_core/models/server_object/root.h"
#include "client_core/wq_control/media_requests/resource_requests.h"
#include "client_core/wq_control/media_session/session_interface.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"
#include "protocols/wq_management_client_messages/resources/resource_messages.h"

namespace ClientCore {
namespace Models {

class SipEndpoint;

// What SIP endpoints need of the models' root beyond what every server
// object needs: the set of SIP endpoints, the active endpoint and call,
// the shared active endpoint, the mute states, the endpoint list, the
// resource requests, media sessions and the screen-share source of the
// media bridge. UserModels implements it; tests use a fake. "Events
// mutex": called with it held; everything else without it.
class SipEndpointRootInterface : public ServerObjectRootInterface {
public:
    // Events mutex. The set of the user's SIP endpoints.
    virtual void sipEndpointJoined(SipEndpoint *endpoint) = 0;
    virtual void sipEndpointLeft(SipEndpoint *endpoint) = 0;
    // Events mutex. The active endpoint (null: none), whether this client
    // chose it, and the active call (null: none).
    virtual ServerObject *activeEndpoint() = 0;
    virtual bool activeEndpointLocal() = 0;
    virtual ServerObject *activeCall() = 0;
    // Events mutex. Adds the endpoint to the root's SIP endpoint list.
    virtual void addToEndpointList(SipEndpoint *endpoint) = 0;

    // Publishes the user's active endpoint through the own-account state:
    // the active GUID, or none when null.
    virtual void publishActiveEndpoint(const WqGuid *activeGuid) = 0;
    // Recomputes the audio and video mute states and queues their events.
    virtual void updateMuteStates() = 0;

    // Requests to the management server; false when not sent (then no
    // handler is called).
    virtual bool sendResourceCreate(const WqManagementClientMessages::ResourceCreate &create,
                                    WqControl::SipEndpointCreateResponseHandler *handler) = 0;
    virtual bool sendResourceModify(const WqManagementClientMessages::ResourceModify &modify) = 0;
    virtual bool sendResourceDestroy(const WqGuid &configuredGuid) = 0;
    virtual bool sendActivate(const WqGuid &configuredGuid) = 0;
    virtual bool sendDeactivate(const WqGuid &activeGuid) = 0;
    virtual bool sendConnectionConfigure(const WqManagementClientMessages::ConnectionConfigure &configure) = 0;

    // The media session of activeGuid, made when there is none, reporting
    // to handler; null when none can be made. flag is passed on to the
    // session's creation.
    virtual WqControl::MediaSessionInterface *findOrCreateMediaSession(const WqControl::MediaSessionSettings &settings,
                                                                       const WqGuid &activeGuid,
                                                                       WqControl::MediaSessionEventHandler *handler,
                                                                       bool flag) = 0;
    // The media bridge shares this window, or this monitor (the other 0).
    virtual void setScreenShareOptions(uint64_t window, uint64_t monitor) = 0;
};

} // namespace Models
} // namespace ClientCore
