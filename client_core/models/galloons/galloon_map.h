#pragma once

#include <map>
#include <string>

namespace ClientCore {
namespace Models {

class Galloon;

// The root's map from JID to galloon. An entry is made once per JID (a
// galloon already entered under it keeps it); a galloon going erases every
// entry that points at it, so no lookup by JID finds a destroyed galloon.
// The map takes no references: the root keeps the creation reference of
// list galloons itself. Events mutex for every call.
class GalloonMap {
public:
    // False when jid already had an entry (left as it was) or is empty.
    bool enter(const std::string &jid, Galloon *galloon);
    void leave(Galloon *galloon);
    // Erases the entry under jid; the galloon it pointed at, or null.
    Galloon *erase(const std::string &jid);
    Galloon *find(const std::string &jid) const;
    size_t size() const { return m_galloons.size(); }

private:
    std::map<std::string, Galloon *> m_galloons;
};

} // namespace Models
} // namespace ClientCore
