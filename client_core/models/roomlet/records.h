#pragma once

#include <cstdint>

#include "client_core/wq_control/lists/roomlet_list.h"
#include "common/wq_random/wq_guid.h"

namespace ClientCore {
namespace Models {

class Contact;

// Where a roomlet stands: being created (no GUID yet), its creation failed,
// it exists on the server, or its member list names the signed-in user.
enum ROOMLET_STATE : int32_t {
    ROOMLET_STATE_CREATING = 0,
    ROOMLET_STATE_CREATE_FAILED = 1,
    ROOMLET_STATE_EXISTS = 2,
    ROOMLET_STATE_MEMBER = 3,
};

// What a roomlet without a picture shows: up to one UTF-8 character and a
// colour (0xAARRGGBB).
struct RoomletAvatar {
    char initials[8];
    uint32_t colour;
};

constexpr uint32_t ROOMLET_NAME_SIZE = 256;
constexpr uint32_t ROOMLET_URI_SIZE = 128;
constexpr uint32_t ROOMLET_PASSCODE_SIZE = 64;
constexpr uint32_t ROOMLET_SERVER_SIZE = 256;

// What the roomlet editor hands to create and edit. flag means "the URI is
// exact" for create and "a URI is given" for edit. passcodeChanged: the
// user changed the passcode field (edit only); an edit that leaves it
// alone does not send it, so it cannot clear the roomlet's passcode.
struct RoomletDetails {
    char name[ROOMLET_NAME_SIZE];       // UTF-8
    uint8_t flag;
    char uri[ROOMLET_URI_SIZE];         // UTF-8
    char passcode[ROOMLET_PASSCODE_SIZE]; // Latin-1
    bool passcodeChanged;
};

// The user's rights in the roomlet, as the list entry gives them.
using RoomletPermissions = WqControl::RoomletPermissions;

// One contact the editor invites.
struct RoomletInvitation {
    Contact *contact;
    uint32_t reserved;
};

// Invitations kept while the roomlet has no GUID yet.
constexpr uint32_t ROOMLET_MAX_PENDING_INVITATIONS = 32;

// How a roomlet is made: from an entry of the user's roomlet list, or empty
// with the given GUID (nil for one the user is creating).
struct RoomletCreation {
    const WqControl::RoomletListEntryInterface *entry = nullptr;
    WqGuid guid = {};
};

} // namespace Models
} // namespace ClientCore
