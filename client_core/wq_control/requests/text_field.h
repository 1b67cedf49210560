#pragma once

#include <cstdint>

namespace ClientCore {
namespace WqControl {

// Copies the terminated text (null: empty) into a request field of size
// bytes (terminator included), cut to fit. The cut never falls inside a
// UTF-8 character: half a character would make the payload ill-formed,
// which ends the whole stream at the server. Returns the bytes copied.
uint32_t copyTextField(char *field, uint32_t size, const char *text);

template <uint32_t Size> uint32_t copyTextField(char (&field)[Size], const char *text)
{
    return copyTextField(field, Size, text);
}

} // namespace WqControl
} // namespace ClientCore
