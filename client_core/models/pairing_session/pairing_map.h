#pragma once

#include <map>
#include <string>

#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class PairingSession;

// The root's map from pairing GUID to session, holding no references. Two
// sessions may be made for one GUID (a session item seen again while the
// old session is still held): the later one takes the entry, and the
// earlier one going must not take the later one's entry with it. Events
// mutex for every call.
class PairingMap {
public:
    // Enters session under guid, replacing what was there.
    void enter(const WqGuid &guid, PairingSession *session);
    // Erases the entry under guid only when it is session's.
    void leave(const WqGuid &guid, PairingSession *session);
    PairingSession *find(const WqGuid &guid) const;
    size_t size() const { return m_sessions.size(); }

private:
    static std::string key(const WqGuid &guid);
    std::map<std::string, PairingSession *> m_sessions;
};

} // namespace Models
} // namespace ClientCore
