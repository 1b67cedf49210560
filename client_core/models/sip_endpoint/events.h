#pragma once

#include <cstdint>

#include "client_core/models/server_object/events.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_parameters.h"

namespace ClientCore {
namespace Models {

// Type 1 as a SIP endpoint queues it: the name (when nameValid) and the
// device's SIP information (when endpointInfoValid).
class SipEndpointEventInfoChanged : public ServerObjectEventInfoChanged {
public:
    explicit SipEndpointEventInfoChanged(const WqManagementClientMessages::SipParameters *parameters)
    {
        sip = {};
        if (parameters) {
            sip = *parameters;
            endpointInfoValid = 1;
        }
    }
    WqManagementClientMessages::SipParameters sip;
};

// Type 12: the outcome of a resource creation; the configured GUID of the
// new resource, nil when the creation failed.
class ServerObjectEventResourceCreationStatus : public ServerObjectEvent {
public:
    explicit ServerObjectEventResourceCreationStatus(const WqGuid &guid)
        : ServerObjectEvent(EVENT_TYPE_RESOURCE_CREATION_STATUS), guid(guid)
    {
    }
    const WqGuid guid;
};

// Type 13: whether the device reports a connection to the service.
class ServerObjectEventResourceConnectionStatus : public ServerObjectEvent {
public:
    explicit ServerObjectEventResourceConnectionStatus(bool connected)
        : ServerObjectEvent(EVENT_TYPE_RESOURCE_CONNECTION_STATUS), connected(connected)
    {
    }
    const bool connected;
};

} // namespace Models
} // namespace ClientCore
