/*
 * Works out a roomlet's avatar from its name: a colour chosen from the bytes of the whole name,
 * and the first UTF-8 character as the initials. Lower-case ASCII initials are upper-cased; other
 * characters are kept as they are.
 */
#include "client_core/models/roomlet/model.h"

#include <cstring>

namespace ClientCore {
namespace Models {

namespace {
constexpr uint32_t NO_NAME_COLOUR = 0xFF02BBCC;
constexpr uint32_t COLOURS[8] = {0x04C9EF, 0x30D557, 0xD541D8, 0xFF7133, 0x00D6A2, 0xFFC300, 0xA866FF, 0xFF3D67};

// Bytes of the UTF-8 character that begins with lead.
uint32_t characterLength(unsigned char lead)
{
    // Continuation bytes and ASCII count as one byte; the lead byte's high bits give 2, 3 or 4.
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}
} // namespace

void Roomlet::computeAvatar(RoomletAvatar *avatar, const char *name)
{
    // The initials are cleared first, so an empty name leaves none and a short copy stays
    // terminated.
    std::memset(avatar->initials, 0, sizeof avatar->initials);
    size_t length = name != nullptr ? std::strlen(name) : 0;
    if (length == 0) {
        avatar->colour = NO_NAME_COLOUR;
        return;
    }
    uint32_t sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(name[i])));
    // Folds the four bytes of the sum by XOR and keeps the low three bits. For "A": sum 0x41, fold
    // 0x41, index 1, so the colour is COLOURS[1] with the alpha byte set.
    uint32_t index = ((sum ^ (sum >> 8) ^ (sum >> 16) ^ (sum >> 24)) & 0xFF) & 7;
    avatar->colour = 0xFF000000u | COLOURS[index];
    uint32_t bytes = characterLength(static_cast<unsigned char>(name[0]));
    if (bytes > length)
        bytes = static_cast<uint32_t>(length); // a character cut short: what there is
    std::memcpy(avatar->initials, name, bytes);
    // Only a one-byte initial is upper-cased; multi-byte characters are copied unchanged.
    if (bytes == 1 && avatar->initials[0] >= 'a' && avatar->initials[0] <= 'z')
        avatar->initials[0] = static_cast<char>(avatar->initials[0] - 'a' + 'A');
}

} // namespace Models
} // namespace ClientCore
