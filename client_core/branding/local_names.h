#pragma once

#include <cstdint>
#include <cstring>

namespace ClientCore {
namespace Branding {

// Elements of a brand file are matched by local name alone.
inline bool isName(const char *name, uint32_t length, const char *expected)
{
    return std::strlen(expected) == length && std::memcmp(name, expected, length) == 0;
}

} // namespace Branding
} // namespace ClientCore
