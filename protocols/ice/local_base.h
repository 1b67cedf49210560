#pragma once

// One local base of an ICE component: a socket of the owner, with its TURN
// server and long-term credentials.

#include <cstdint>

#include "common/ip_address/ip_address.h"

namespace Ice {

constexpr uint32_t LOCAL_BASE_CREDENTIAL_BYTES = 128;

// Transport values of a base.
constexpr uint32_t LOCAL_BASE_TRANSPORT_UDP = 0;
constexpr uint32_t LOCAL_BASE_TRANSPORT_TCP_ACCEPTED = 2;

struct LocalBase {
    IpAddress address;
    uint16_t port;
    uint8_t vpnInterface;
    uint8_t reducedPreference;
    uint32_t transport;            // 0 UDP; anything else counts as TCP
    IpAddress turnServerAddress;
    uint16_t turnServerPort;       // 0: no TURN server for this base
    char turnUserName[LOCAL_BASE_CREDENTIAL_BYTES];
    uint32_t turnUserNameLength;
    char turnPassword[LOCAL_BASE_CREDENTIAL_BYTES];  // never logged
    uint32_t turnPasswordLength;
    uint8_t microsoftEdge;         // the TURN server speaks the Microsoft forms
};

}  // namespace Ice
