/*
 * Computes the numbers ICE uses to rank candidates and pairs, and gives each allocation's
 * candidates distinct foundations. Each is a pure function with no shared state.
 */
#include "protocols/ice/agent/candidate_priority.h"

#include <algorithm>

namespace Ice {

uint32_t candidatePriority(uint32_t type, bool vpnInterface, bool reducedPreference, uint32_t componentId)
{
    uint32_t typePreference = 0;
    switch (type) {
    case IceCandidate::ICE_CANDIDATE_TYPE_HOST:
        // A host candidate on a VPN interface gets type preference 0, which ranks it below even
        // relayed candidates.
        typePreference = vpnInterface ? 0 : TYPE_PREFERENCE_HOST;
        break;
    case IceCandidate::ICE_CANDIDATE_TYPE_SRFLX:
        typePreference = TYPE_PREFERENCE_SRFLX;
        break;
    case IceCandidate::ICE_CANDIDATE_TYPE_PRFLX:
        typePreference = TYPE_PREFERENCE_PRFLX;
        break;
    case IceCandidate::ICE_CANDIDATE_TYPE_RELAY:
        typePreference = TYPE_PREFERENCE_RELAY;
        break;
    default:
        break;
    }
    const uint32_t localPreference =
        vpnInterface ? LOCAL_PREFERENCE_VPN : (reducedPreference ? LOCAL_PREFERENCE_REDUCED : LOCAL_PREFERENCE_DEFAULT);
    // For a host candidate with default preference on component 1: 126<<24 + 65535<<8 + 255 =
    // 2130706431. Only the low eight bits of the component id are used.
    return (typePreference << 24) + (localPreference << 8) + (256u - (componentId & 0xFFu));
}

uint32_t foundationNumber(uint32_t type, uint32_t allocationIndex)
{
    uint32_t offset = 0;
    switch (type) {
    case IceCandidate::ICE_CANDIDATE_TYPE_SRFLX:
        offset = 1;
        break;
    case IceCandidate::ICE_CANDIDATE_TYPE_RELAY:
        offset = 2;
        break;
    case IceCandidate::ICE_CANDIDATE_TYPE_PRFLX:
        offset = 3;
        break;
    default:
        break;
    }
    // Each allocation index owns four consecutive numbers. For example, a relay candidate at index
    // 2 gives 1 + 8 + 2 = 11.
    return 1 + 4 * allocationIndex + offset;
}

uint64_t pairPriority(uint32_t localPriority, uint32_t remotePriority, bool controlling, uint32_t localFoundation)
{
    const uint64_t g = controlling ? localPriority : remotePriority;
    const uint64_t d = controlling ? remotePriority : localPriority;
    // The local foundation number is added on top of the formula's value. Pairs of equal priority
    // therefore still differ by foundation.
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0) + localFoundation;
}

}  // namespace Ice
