/*
 * Strict, counted-text parsers and comparisons used by the session description code. Every numeric
 * parser rejects an empty text, any character outside its digit set and any value beyond the
 * target type. Texts are never read past length, except that name and prefix arguments are
 * terminated strings.
 */
#include "common/session_description/description_text.h"

#include <cstring>

namespace {

// Folds only ASCII A-Z; every other byte is compared unchanged.
char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool parseBounded(uint64_t *out, const char *text, uint32_t length, uint64_t maximum)
{
    if (length == 0)
        return false;
    uint64_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checks before multiplying that value * 10 + digit cannot exceed maximum. For a U8 parse
        // of "256": at the last digit, value 25 > (255 - 6) / 10 = 24, so it fails, while "255"
        // passes because 25 <= 25.
        if (value > (maximum - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

} // namespace

int descriptionHexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool descriptionParseU64(uint64_t *out, const char *text, uint32_t length)
{
    return parseBounded(out, text, length, UINT64_MAX);
}

bool descriptionParseU32(uint32_t *out, const char *text, uint32_t length)
{
    uint64_t value;
    if (!parseBounded(&value, text, length, UINT32_MAX))
        return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

bool descriptionParseU16(uint16_t *out, const char *text, uint32_t length)
{
    uint64_t value;
    if (!parseBounded(&value, text, length, UINT16_MAX))
        return false;
    *out = static_cast<uint16_t>(value);
    return true;
}

bool descriptionParseU8(uint8_t *out, const char *text, uint32_t length)
{
    uint64_t value;
    if (!parseBounded(&value, text, length, UINT8_MAX))
        return false;
    *out = static_cast<uint8_t>(value);
    return true;
}

bool descriptionParseHexU32(uint32_t *out, const char *text, uint32_t length)
{
    // At most 8 hex digits, so value * 16 cannot overflow a uint32_t. Leading zeros still count:
    // "000000001" fails.
    if (length == 0 || length > 8)
        return false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int digit = descriptionHexDigit(text[i]);
        if (digit < 0)
            return false;
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    *out = value;
    return true;
}

bool descriptionNameEquals(const char *text, uint32_t length, const char *name, uint32_t nameLength)
{
    if (length != nameLength)
        return false;
    for (uint32_t i = 0; i < length; ++i)
        if (lower(text[i]) != lower(name[i]))
            return false;
    return true;
}

bool descriptionTextIs(const char *text, uint32_t length, const char *name)
{
    size_t nameLength = std::strlen(name);
    // The length check comes first, so memcmp only compares bytes that both texts have; an empty
    // text equals only an empty name.
    return length == nameLength && (length == 0 || std::memcmp(text, name, length) == 0);
}

bool descriptionTextStartsWith(const char *text, uint32_t length, const char *prefix)
{
    size_t prefixLength = std::strlen(prefix);
    // The length check guarantees the text has at least prefixLength bytes before memcmp reads
    // them.
    return length >= prefixLength && std::memcmp(text, prefix, prefixLength) == 0;
}

void descriptionCopyText(char *destination, uint32_t capacity, const char *text, uint32_t length)
{
    if (capacity == 0)
        return;
    // Truncates to leave room for the terminator. For example, capacity 4 and length 10 copy 3
    // bytes and write the terminator at index 3.
    uint32_t n = length < capacity - 1 ? length : capacity - 1;
    if (n != 0)
        std::memcpy(destination, text, n);
    destination[n] = 0;
}

uint32_t descriptionSaturatingMultiply(uint32_t a, uint32_t b)
{
    uint64_t product = static_cast<uint64_t>(a) * b;
    // For example, 70000 * 70000 = 4900000000 exceeds UINT32_MAX, so the result is UINT32_MAX.
    return product > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(product);
}

bool descriptionParseFingerprint(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text,
                                 uint32_t length)
{
    uint32_t n = 0;
    uint32_t i = 0;
    if (length == 0)
        return false;
    while (i < length) {
        // Fails when a field has only one digit left or when out is already full, before anything
        // is written past capacity.
        if (i + 2 > length || n == capacity)
            return false;
        int high = descriptionHexDigit(text[i]);
        int low = descriptionHexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[n++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
        if (i == length)
            break;
        // After each byte there must be a colon followed by more text. "AB:0c" gives {0xAB, 0x0C}
        // and a count of 2, while "AB:" and "ABC" fail. *count is written only on success.
        if (text[i] != ':' || i + 1 == length)
            return false;
        ++i;
    }
    *count = n;
    return true;
}
