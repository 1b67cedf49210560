#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

class Contact;

// The colour a roomlet call shows without a name (ARGB).
constexpr uint32_t ROOMLET_PICTURE_DEFAULT_COLOUR = 0xFF02BBCC;
constexpr uint32_t ROOMLET_PICTURE_INITIALS_SIZE = 8;

// The picture of a roomlet call: the first character of its name and a
// colour picked from the name's bytes, so that one roomlet always looks
// the same on every client.
struct RoomletPicture {
    char initials[ROOMLET_PICTURE_INITIALS_SIZE] = ""; // one UTF-8 character, zero-terminated
    uint32_t colour = ROOMLET_PICTURE_DEFAULT_COLOUR;
};

// name may be null or empty (the default colour and no initials). ASCII
// letters are upper-cased; other characters are kept as they are.
RoomletPicture computeRoomletPicture(const char *name);

// What the shell shows as a call's picture: a roomlet call's picture, or
// up to three other participants of any other call (no references; the
// participant list keeps them current).
struct PointToPointInfo {
    bool roomletCall = false;
    RoomletPicture picture;
    Contact *contacts[3] = {nullptr, nullptr, nullptr};
};

} // namespace Models
} // namespace ClientCore
