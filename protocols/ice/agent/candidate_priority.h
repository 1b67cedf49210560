#pragma once

// Candidate and pair priorities (RFC 8445 section 5.1.2 and 6.1.2.3) and the
// foundations of this system's candidates.

#include <cstdint>

#include "common/session_description/ice_candidate.h"

namespace Ice {

constexpr uint32_t TYPE_PREFERENCE_HOST = 126;
constexpr uint32_t TYPE_PREFERENCE_SRFLX = 100;
constexpr uint32_t TYPE_PREFERENCE_PRFLX = 110;
constexpr uint32_t TYPE_PREFERENCE_RELAY = 20;
constexpr uint32_t LOCAL_PREFERENCE_VPN = 10000;
constexpr uint32_t LOCAL_PREFERENCE_REDUCED = 20000;
constexpr uint32_t LOCAL_PREFERENCE_DEFAULT = 65535;

// type preference x 2^24 + local preference x 2^8 + (256 - component id);
// a host candidate on a VPN interface has type preference 0.
uint32_t candidatePriority(uint32_t type, bool vpnInterface, bool reducedPreference, uint32_t componentId);

// 1 + 4 x allocation position + 0 host, 1 srflx, 2 relay, 3 prflx.
uint32_t foundationNumber(uint32_t type, uint32_t allocationIndex);

// 2^32 x min(G, D) + 2 x max(G, D) + (G > D), plus the local foundation
// number; G is the controlling side's candidate priority.
uint64_t pairPriority(uint32_t localPriority, uint32_t remotePriority, bool controlling, uint32_t localFoundation);

}  // namespace Ice
