#pragma once

#include <cstdint>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {

// What one of the user's own clients publishes about its part in a call.
// Records compare and copy whole, the two spare flags included (they are
// never on the wire).
struct CallParticipationRecord {
    std::string jid;          // full JID of the participating client
    bool phone = false;       // the client is a phone-type client
    WqGuid conference{};      // the GUID of the participating media session's server object
    bool mainAudio = false;
    bool mainVideo = false;
    uint32_t layout = 0;      // 0 none, 1..6 the layouts of the media messages
    bool viewingPresentation = false;
    bool presenting = false;
    bool spare1 = false;
    bool spare2 = false;
};

} // namespace ClientCore
