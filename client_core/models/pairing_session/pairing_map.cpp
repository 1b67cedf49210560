/*
 * Keys the map by the raw bytes of the GUID, so GUIDs with equal bytes share one entry.
 */
#include "client_core/models/pairing_session/pairing_map.h"

namespace ClientCore {
namespace Models {

std::string PairingMap::key(const WqGuid &guid)
{
    return std::string(reinterpret_cast<const char *>(&guid), sizeof guid);
}

void PairingMap::enter(const WqGuid &guid, PairingSession *session)
{
    m_sessions[key(guid)] = session;
}

void PairingMap::leave(const WqGuid &guid, PairingSession *session)
{
    auto it = m_sessions.find(key(guid));
    // Checks the owner so an earlier session leaving cannot erase the entry that a later session
    // for the same GUID took.
    if (it != m_sessions.end() && it->second == session)
        m_sessions.erase(it);
}

PairingSession *PairingMap::find(const WqGuid &guid) const
{
    auto it = m_sessions.find(key(guid));
    return it == m_sessions.end() ? nullptr : it->second;
}

} // namespace Models
} // namespace ClientCore
