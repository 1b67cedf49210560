/*
 * Keeps a JID-to-galloon pointer map: enter adds only a new, non-empty JID, leave drops every
 * entry for one galloon, and erase and find act on a single JID.
 */
#include "client_core/models/galloons/galloon_map.h"

namespace ClientCore {
namespace Models {

bool GalloonMap::enter(const std::string &jid, Galloon *galloon)
{
    if (jid.empty())
        return false;
    return m_galloons.emplace(jid, galloon).second;
}

void GalloonMap::leave(Galloon *galloon)
{
    // One galloon may sit under several JIDs, so every entry is checked; erase returns the next
    // iterator, which keeps the loop valid.
    for (auto it = m_galloons.begin(); it != m_galloons.end();) {
        if (it->second == galloon)
            it = m_galloons.erase(it);
        else
            ++it;
    }
}

Galloon *GalloonMap::erase(const std::string &jid)
{
    auto it = m_galloons.find(jid);
    if (it == m_galloons.end())
        return nullptr;
    Galloon *galloon = it->second;
    m_galloons.erase(it);
    return galloon;
}

Galloon *GalloonMap::find(const std::string &jid) const
{
    auto it = m_galloons.find(jid);
    return it == m_galloons.end() ? nullptr : it->second;
}

} // namespace Models
} // namespace ClientCore
