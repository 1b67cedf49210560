#pragma once

// What an ICE component sends and reports through: the media bridge's
// per-component object. The component itself sends nothing. The part its
// TURN client uses is TurnClientOwner.

#include <cstdint>

#include "common/ip_address/ip_address.h"
#include "protocols/ice/turn/client_owner.h"

namespace Ice {

// Every call is made with the agent mutex held, as for TurnClientOwner.
class ComponentOwner : public TurnClientOwner {
public:
    // A Data indication carried data that is not STUN.
    virtual void relayedDataReceived(const uint8_t *data, uint32_t length, const IpAddress &peer, uint16_t peerPort) = 0;

protected:
    ~ComponentOwner() = default;
};

}  // namespace Ice
