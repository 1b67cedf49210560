/*
 * Converts between bytes and hexadecimal text, two digits per byte with the high nibble first.
 * Either case is read, and lower case is written.
 */
#include "common/text_utils/wq_hex.h"

namespace {

const char LOWER_DIGITS[] = "0123456789abcdef";

} // namespace

int hexDigitValue(char character)
{
    if (character >= '0' && character <= '9')
        return character - '0';
    if (character >= 'a' && character <= 'f')
        return character - 'a' + 10;
    if (character >= 'A' && character <= 'F')
        return character - 'A' + 10;
    return -1;
}

bool readHexByteArray(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text, uint32_t length)
{
    // Length and capacity are checked before anything is written, so those failures leave out
    // untouched. A bad digit found later fails with the earlier pairs already stored and *count
    // not set.
    if (length % 2 != 0 || length / 2 > capacity)
        return false;
    for (uint32_t i = 0; i < length; i += 2) {
        int high = hexDigitValue(text[i]);
        int low = hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i / 2] = static_cast<uint8_t>(high << 4 | low);
    }
    if (count != nullptr)
        *count = length / 2;
    return true;
}

uint32_t writeHexByteArray(char *out, uint32_t capacity, const void *data, uint32_t length)
{
    const auto *bytes = static_cast<const uint8_t *>(data);
    uint32_t written = 0;
    // Stops at whole pairs. With capacity 5 and 3 bytes, 4 characters are written and the fifth
    // place stays unused.
    for (uint32_t i = 0; i < length && capacity - written >= 2; ++i) {
        out[written++] = LOWER_DIGITS[bytes[i] >> 4];
        out[written++] = LOWER_DIGITS[bytes[i] & 15];
    }
    return written;
}
