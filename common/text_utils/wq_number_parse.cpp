/*
 * Parses counted text into fixed-width integers, scaled fixed-point values and lists of 32-bit
 * values. Each width-specific parser reads into 64 bits through parseUnsignedInteger or parseInt64
 * and then checks the range of its own type, so a single overflow-checked digit loop serves all
 * widths. parseUint32List hands the text to wq_string_split, which calls takeListField once per
 * field with a shared ListState. The first bad field marks that state failed.
 */
#include "common/text_utils/wq_number_parse.h"

#include <limits>

#include "common/text_utils/wq_string_utils.h"

namespace {

constexpr uint32_t MIN_BASE = 2;
constexpr uint32_t MAX_BASE = 36;
constexpr uint32_t DECIMAL = 10;
// 4294967295 has 10 digits; a longer list field cannot fit 32 bits.
constexpr uint32_t MAX_LIST_FIELD_CHARS = 10;

// Letters run up to 35 here; parseUnsignedInteger rejects any digit that is not below its base.
int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return -1;
}

template <typename T> bool parseUnsignedAs(T *value, const char *text, uint32_t length, uint32_t base)
{
    uint64_t wide = 0;
    // The value is parsed at full width first, so one too big for T fails instead of being
    // truncated by the cast.
    if (!parseUnsignedInteger(&wide, text, length, base) || wide > std::numeric_limits<T>::max())
        return false;
    *value = static_cast<T>(wide);
    return true;
}

template <typename T> bool parseSignedAs(T *value, const char *text, uint32_t length)
{
    int64_t wide = 0;
    if (!parseInt64(&wide, text, length) || wide < std::numeric_limits<T>::min() ||
        wide > std::numeric_limits<T>::max())
        return false;
    *value = static_cast<T>(wide);
    return true;
}

// Scaling is range-checked against the width: a value that would wrap fails
// rather than coming back as some unrelated smaller number.
template <typename T> bool parseFixedPointAs(T *value, const char *text, uint32_t length, uint32_t decimals)
{
    const uint64_t maximum = std::numeric_limits<T>::max();
    uint32_t point = 0;
    // point ends at the first "." or at length. An empty integer part, as in ".5", parses as 0.
    while (point < length && text[point] != '.')
        ++point;
    uint64_t result = 0;
    if (!parseUnsignedInteger(&result, text, point, DECIMAL) || result > maximum)
        return false;
    const char *fraction = point < length ? text + point + 1 : text + length;
    uint32_t fraction_length = point < length ? length - point - 1 : 0;
    for (uint32_t place = 0; place < decimals; ++place) {
        if (result == 0 && place >= fraction_length)
            break; // only zeros are left to scale
        // result * 10 stays within T exactly when result is not above maximum / 10 rounded down.
        if (result > maximum / DECIMAL)
            return false;
        result *= DECIMAL;
        if (place < fraction_length) {
            char c = fraction[place];
            if (c < '0' || c > '9')
                return false;
            uint64_t digit = static_cast<uint64_t>(c - '0');
            // Worked case with uint8_t: "25.6" with 1 decimal gives 25, then 250, and adding 6
            // fails because 250 is above 255 - 6 = 249.
            if (result > maximum - digit)
                return false;
            result += digit;
        }
    }
    *value = static_cast<T>(result);
    return true;
}

struct ListState {
    uint32_t *values;
    uint32_t capacity;
    uint32_t count;
    bool failed;
};

void takeListField(void *user, const char *field, uint32_t length, bool quoted, bool more_follows)
{
    auto *state = static_cast<ListState *>(user);
    // Once a field has failed, every later field of the list is skipped.
    if (state->failed)
        return;
    uint32_t value = 0;
    // A full array counts as a bad field, so a list longer than capacity fails instead of being
    // cut short. Leading zeros and fields over 10 characters are refused before parsing.
    bool bad = quoted || length == 0 || length > MAX_LIST_FIELD_CHARS || (length > 1 && field[0] == '0') ||
               state->count >= state->capacity;
    for (uint32_t i = 0; !bad && i < length; ++i)
        bad = field[i] < '0' || field[i] > '9';
    // parseUint32 still rejects ten-digit fields of 2^32 or more.
    if (bad || !parseUint32(&value, field, length, DECIMAL)) {
        state->failed = true;
        return;
    }
    state->values[state->count++] = value;
}

} // namespace

bool parseUnsignedInteger(uint64_t *value, const char *text, uint32_t length, uint32_t base)
{
    if (base < MIN_BASE || base > MAX_BASE)
        return false;
    uint64_t result = 0;
    for (uint32_t i = 0; i < length; ++i) {
        int digit = digitValue(text[i]);
        if (digit < 0 || static_cast<uint32_t>(digit) >= base)
            return false;
        // Tests result * base + digit against the 64-bit maximum without overflowing. In base 10,
        // 1844674407370955161 followed by 5 gives exactly 2^64 - 1, while followed by 6 it fails.
        if (result > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(digit)) / base)
            return false;
        result = result * base + static_cast<uint64_t>(digit);
    }
    *value = result;
    return true;
}

bool parseUint8(uint8_t *value, const char *text, uint32_t length, uint32_t base)
{
    return parseUnsignedAs(value, text, length, base);
}

bool parseUint16(uint16_t *value, const char *text, uint32_t length, uint32_t base)
{
    return parseUnsignedAs(value, text, length, base);
}

bool parseUint32(uint32_t *value, const char *text, uint32_t length, uint32_t base)
{
    return parseUnsignedAs(value, text, length, base);
}

bool parseUint64(uint64_t *value, const char *text, uint32_t length)
{
    return parseUnsignedInteger(value, text, length, DECIMAL);
}

bool parseInt64(int64_t *value, const char *text, uint32_t length)
{
    // A lone "-" leaves an empty text, which parses as magnitude 0.
    bool negative = length != 0 && text[0] == '-';
    uint32_t skip = negative ? 1 : 0;
    uint64_t magnitude = 0;
    if (!parseUnsignedInteger(&magnitude, text + skip, length - skip, DECIMAL))
        return false;
    const uint64_t largest = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // A negative number may reach 2^63, one more than the largest positive int64_t.
    if (magnitude > largest + (negative ? 1 : 0))
        return false;
    // 2^63 cannot be negated as an int64_t, so that case is mapped straight to the minimum.
    if (!negative)
        *value = static_cast<int64_t>(magnitude);
    else if (magnitude == largest + 1)
        *value = std::numeric_limits<int64_t>::min();
    else
        *value = -static_cast<int64_t>(magnitude);
    return true;
}

bool parseInt8(int8_t *value, const char *text, uint32_t length)
{
    return parseSignedAs(value, text, length);
}

bool parseInt16(int16_t *value, const char *text, uint32_t length)
{
    return parseSignedAs(value, text, length);
}

bool parseInt32(int32_t *value, const char *text, uint32_t length)
{
    return parseSignedAs(value, text, length);
}

bool parseFixedPointUint8(uint8_t *value, const char *text, uint32_t length, uint32_t decimals)
{
    return parseFixedPointAs(value, text, length, decimals);
}

bool parseFixedPointUint16(uint16_t *value, const char *text, uint32_t length, uint32_t decimals)
{
    return parseFixedPointAs(value, text, length, decimals);
}

bool parseFixedPointUint32(uint32_t *value, const char *text, uint32_t length, uint32_t decimals)
{
    return parseFixedPointAs(value, text, length, decimals);
}

bool parseFixedPointUint64(uint64_t *value, const char *text, uint32_t length, uint32_t decimals)
{
    return parseFixedPointAs(value, text, length, decimals);
}

bool parseUint32List(uint32_t *values, uint32_t capacity, const char *text, uint32_t length, char delimiter,
                     uint32_t *count)
{
    if (length == 0)
        return false;
    ListState state = {values, capacity, 0, false};
    // Each field reaches takeListField with state as its user pointer; failure is read from state
    // afterwards.
    wq_string_split(text, length, &takeListField, &state, delimiter, true);
    if (state.failed)
        return false;
    // Reached only on success; zeroing the tail makes every entry past count read 0.
    for (uint32_t i = state.count; i < capacity; ++i)
        values[i] = 0;
    if (count != nullptr)
        *count = state.count;
    return true;
}
