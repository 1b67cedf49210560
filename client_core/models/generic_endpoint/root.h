#pragma once

#include <string>

#include "client_core/models/galloons/records.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Galloon;
class GenericEndpoint;
class SipEndpoint;

// What generic endpoints need of the models' root: the shell's galloon and
// SIP endpoint factories, the set of generic endpoints and pairing-session
// creation. UserModels implements it; tests use a fake. "Events mutex":
// called with it held.
class GenericEndpointRootInterface {
public:
    virtual ~GenericEndpointRootInterface() = default;
    // Events mutex. Made through the shell's factories, with usage count 1,
    // the reference of holder; null when none can be made.
    virtual Galloon *newGalloon(const GalloonListEntryInterface *entry, const void *holder) = 0;
    virtual SipEndpoint *newSipEndpoint(const WqControl::SipEndpointListEntryInterface *entry,
                                        const void *holder) = 0;
    // Events mutex. The root's set of generic endpoints.
    virtual void genericEndpointJoined(GenericEndpoint *endpoint) = 0;
    virtual void genericEndpointLeft(GenericEndpoint *endpoint) = 0;
    // Without the mutex. A pairing session of the galloon jid in roomlet.
    virtual void createPairingSession(const std::string &galloonJid, const WqGuid &roomlet) = 0;
};

} // namespace Models
} // namespace ClientCore
