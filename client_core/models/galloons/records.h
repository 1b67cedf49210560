#pragma once

#include <cstdint>
#include <string>

namespace ClientCore {
namespace Models {

// Whom a galloon lookup asks for: a JID (kind 0) or a numeric UID (kind 1).
struct GalloonAddress {
    enum KIND : int32_t {
        KIND_JID = 0,
        KIND_UID = 1,
    };
    std::string jid;
    uint32_t uid = 0;
    int32_t kind = KIND_JID;
};

// One entry of the user's galloon list as its receiver hands it over.
class GalloonListEntryInterface {
public:
    virtual ~GalloonListEntryInterface() = default;
    virtual std::string getName() const = 0;
    virtual std::string getJid() const = 0;
};

// The creation record of the shell's galloon factory: the list entry the
// galloon comes from, or null for one that is looked up.
struct GalloonCreation {
    const GalloonListEntryInterface *entry = nullptr;
};

} // namespace Models
} // namespace ClientCore
