#pragma once

// Scripted entries of the server lists as their receivers hand them to the
// models' root: conference, roomlet, device-list and SIP endpoint entries
// with plain public fields. Header only; include it by path.

#include <cstdint>
#include <string>

#include "client_core/wq_control/lists/conference_list.h"
#include "client_core/wq_control/lists/roomlet_list.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_random/wq_guid.h"

namespace ListEntries {

namespace WqControl = ClientCore::WqControl;

// A GUID whose bytes are all n (n != 0 is never nil).
inline WqGuid guidOf(uint8_t n)
{
    WqGuid guid;
    for (size_t i = 0; i < sizeof guid; ++i)
        reinterpret_cast<uint8_t *>(&guid)[i] = n;
    return guid;
}

inline bool give(const WqGuid &from, WqGuid *to)
{
    *to = from;
    return !wq_guid_null(&from);
}

class ConferenceEntry : public WqControl::ConferenceListEntryInterface {
public:
    uint32_t getName(char *buffer, uint32_t size) const override { return wq_string_copy(buffer, size, name.c_str()); }
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, server.c_str());
    }
    bool getConfiguredGuid(WqGuid *guid) const override { return give(configured, guid); }
    bool getInstanceGuid(WqGuid *guid) const override { return give(instance, guid); }
    bool getRoomletGuid(WqGuid *guid) const override { return give(roomlet, guid); }

    std::string name = "Weekly";
    std::string server = "pubsub.example.net";
    WqGuid configured{};
    WqGuid instance{};
    WqGuid roomlet{};
};

class RoomletEntry : public WqControl::RoomletListEntryInterface {
public:
    uint32_t getName(char *buffer, uint32_t size) const override { return wq_string_copy(buffer, size, name.c_str()); }
    uint32_t getPubSubServer(char *buffer, uint32_t size) const override
    {
        return wq_string_copy(buffer, size, server.c_str());
    }
    bool getGuid(WqGuid *out) const override { return give(guid, out); }
    bool getCallBrandingId(WqGuid *out) const override { return give(branding, out); }
    void getPermissions(WqControl::RoomletPermissions *out) const override { *out = permissions; }
    bool isMessageBoardEnabled() const override { return true; }

    std::string name = "Design Review";
    std::string server = "pubsub.example.net";
    WqGuid guid{};
    WqGuid branding{};
    WqControl::RoomletPermissions permissions{};
};

} // namespace ListEntries
