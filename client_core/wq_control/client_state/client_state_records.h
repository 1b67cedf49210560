#pragma once

// The records of the state the user's clients share through the own
// account's nodes: the active endpoint and the call participations.

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Xmpp {

struct ActiveEndpointRecord {
    WqGuid guid{};      // nil: none
    std::string setBy;  // the full JID of the client that published it
    bool audioMuted = false;
    bool videoMuted = false;
};

// How one of the user's clients takes part in a call.
struct ParticipationRecord {
    std::string jid; // the participating client's full JID
    bool phone = false;
    WqGuid conference{};
    bool mainAudio = false;
    bool mainVideo = false;
    uint32_t layout = 0; // 0 none, 1..6 the layout names
    bool viewingPresentation = false;
    bool presenting = false;
    // Two flags that never travel on the wire; compared and copied with
    // the rest.
    bool spareA = false;
    bool spareB = false;

    bool operator==(const ParticipationRecord &other) const;
};

} // namespace Xmpp
} // namespace ClientCore
