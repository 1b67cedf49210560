/*
 * Picks a roomlet's picture from its name. The colour comes from a sum of the name's bytes folded
 * to three bits that index an eight-entry palette. The initials are the name's first UTF-8
 * character, upper-cased.
 */
#include "client_core/models/call/picture.h"

#include <cstring>

#include "common/text_utils/wq_utf8.h"

namespace ClientCore {
namespace Models {

namespace {

const uint32_t PALETTE[8] = {0x04C9EF, 0x30D557, 0xD541D8, 0xFF7133, 0x00D6A2, 0xFFC300, 0xA866FF, 0xFF3D67};
constexpr uint32_t OPAQUE = 0xFF000000;

} // namespace

RoomletPicture computeRoomletPicture(const char *name)
{
    RoomletPicture picture;
    // A null or empty name keeps the struct's defaults: the default colour and empty initials.
    if (name == nullptr || name[0] == '\0')
        return picture;
    // The sum of the bytes as signed chars, folded to one byte.
    int32_t sum = 0;
    for (const char *p = name; *p != '\0'; ++p)
        sum += static_cast<int8_t>(*p);
    uint32_t d = static_cast<uint32_t>(sum);
    // Example: for "Ab" the sum is 65 + 98 = 163. No higher bits are set, so the fold leaves 163,
    // and 163 & 7 selects palette entry 3. Bytes of 0x80 and above count as negative, so the sum
    // can go negative and wrap when cast.
    d = d ^ (d >> 8) ^ (d >> 16) ^ (d >> 24);
    picture.colour = PALETTE[d & 7] | OPAQUE;

    uint32_t length = static_cast<uint32_t>(std::strlen(name));
    char first[4];
    uint32_t flags = 0;
    uint32_t n = utf8_copy_char(first, sizeof first, name, length, 0, &flags);
    flags = 0;
    // Passing sizeof - 1 caps written at 7, so the terminator always lands inside initials.
    uint32_t written = utf8_copy_upper(picture.initials, sizeof picture.initials - 1, first, n, &flags);
    picture.initials[written] = '\0';
    return picture;
}

} // namespace Models
} // namespace ClientCore
