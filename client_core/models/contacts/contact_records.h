#pragma once

#include <cstdint>
#include <cstring>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/contact.h"

namespace ClientCore {
namespace Models {

// How a contact is reached. Types 1 to 4 are also the favourites list's
// protocol values; meeting addresses (roomlets) exist only in the model.
enum ContactMethodType : uint32_t {
    CONTACT_METHOD_TYPE_UNTYPED = 0,
    CONTACT_METHOD_TYPE_XMPP = 1,
    CONTACT_METHOD_TYPE_SIP = 2,
    CONTACT_METHOD_TYPE_PHONE = 3,
    CONTACT_METHOD_TYPE_MAILTO = 4,
    CONTACT_METHOD_TYPE_MEETING = 5,
};

// Which sources reported a method: a bit set; a method whose set becomes
// empty is deleted.
enum ContactMethodSource : uint32_t {
    CONTACT_SOURCE_OWN_ACCOUNT = 0x1,
    CONTACT_SOURCE_FAVOURITES = 0x2, // also chat peers, subscription requests, participants
    CONTACT_SOURCE_DIRECTORY = 0x4,
    CONTACT_SOURCE_ROSTER = 0x8,
    CONTACT_SOURCE_PARTICIPANT_LIST = 0x10,
};

// Presence of a contact (m_presence); mapContactPresence turns the roster's
// values into these.
enum ContactPresence : uint32_t {
    CONTACT_PRESENCE_UNKNOWN = 0,
    CONTACT_PRESENCE_UNAVAILABLE = 1,
    CONTACT_PRESENCE_DO_NOT_DISTURB = 2,
    CONTACT_PRESENCE_AVAILABLE = 3,
};

// Roster scale: 0 unavailable, 1 xa, 2 away, 3 dnd, 4 available, 5 chat;
// anything above 5 is unknown.
uint32_t mapContactPresence(uint32_t rosterPresence);

// Model method type to favourites protocol type: 0 to 4 keep their number;
// false for a meeting (which the favourites list cannot hold).
bool contactMethodTypeToProtocol(uint32_t type, uint32_t *protocol);
// Protocol type to model type: 1 to 4 keep their number, the rest give 0.
uint32_t contactMethodTypeFromProtocol(uint32_t protocol);

// One entry of the favourites list as the contact writes and reads it.
struct FavouriteRecord {
    WqGuid guid;
    WqManagementClientMessages::Contact contact;
};

inline void clearFavouriteRecord(FavouriteRecord *record)
{
    std::memset(record, 0, sizeof *record);
}

// Orders GUIDs by their bytes, for ordered sets.
struct GuidLess {
    bool operator()(const WqGuid &a, const WqGuid &b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// The initials and colour drawn for a contact without a picture.
struct PictureRecord {
    char initials[16]; // UTF-8, terminated, at most 3 characters
    bool phoneIcon;
    uint32_t colour; // 0xAARRGGBB
    int32_t lastWord;
};

} // namespace Models
} // namespace ClientCore
