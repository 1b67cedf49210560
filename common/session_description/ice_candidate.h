#pragma once

#include <cstdint>

#include "common/ip_address/ip_address.h"

// One ICE candidate of a media description (an SDP candidate line or a
// Jingle ICE-UDP candidate element). A plain value.
struct IceCandidate {
    enum Type : uint32_t {
        ICE_CANDIDATE_TYPE_HOST = 0,
        ICE_CANDIDATE_TYPE_SRFLX = 1,
        ICE_CANDIDATE_TYPE_PRFLX = 2,
        ICE_CANDIDATE_TYPE_RELAY = 3,
    };
    enum Transport : uint32_t {
        ICE_CANDIDATE_TRANSPORT_UDP = 0,
        ICE_CANDIDATE_TRANSPORT_TCP = 1,
        ICE_CANDIDATE_TRANSPORT_TCP_PASS = 2,
        ICE_CANDIDATE_TRANSPORT_TCP_ACT = 3,
    };

    char foundation[33];
    uint32_t priority;
    Type type;
    Transport transport;
    IpAddress address;
    uint16_t port;
    IpAddress relatedAddress;
    uint16_t relatedPort; // 0: no related address
    uint32_t generation;
    uint8_t generationStated;
    uint32_t maxBandwidth; // 0: none
};

// Candidates kept per component of a media description.
constexpr uint32_t ICE_MAX_CANDIDATES_PER_COMPONENT = 32;
