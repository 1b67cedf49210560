/*
 * Implements file loading, a two-half multiply-with-carry random generator, a word-wise data hash,
 * hex and decimal readers, bounded formatting and lookup in "name=value;name=value" strings. The
 * generator's state is either owned by the caller or is the one static state behind wq_random.
 * Either way, a half that stops changing is refilled from the performance counter. All three
 * parameter readers share find_param_value, which walks items separated by ";".
 */
#include "media/media_common/media_environment/wq_media_util.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "common/wq_debugout/wq_debugout.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

FILE *wq_open_file(const char *path)
{
    FILE *file = fopen(path, "rb");
    if (file == nullptr)
        wq_printf("Could not open file %s\n", path);
    return file;
}

// *length is cleared first, so every failure path leaves it 0. The size comes from seeking to the
// end. A negative ftell or a failed rewind returns null, and a short fread frees the buffer, so a
// file that shrinks while being read yields null.
uint8_t *wq_load_file(const char *path, size_t *length)
{
    *length = 0;
    wq_debugout("wq_load_file");
    FILE *file = wq_open_file(path);
    if (file == nullptr)
        return nullptr;
    long size = -1;
    if (fseek(file, 0, SEEK_END) == 0)
        size = ftell(file);
    wq_debugout("wq_load_file len", static_cast<uint32_t>(size));
    if (size < 0 || fseek(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return nullptr;
    }
    // One byte beyond the file size is allocated; the reported length stays the file size.
    uint8_t *buffer = static_cast<uint8_t *>(wq_malloc(static_cast<size_t>(size) + 1, "wq_malloc"));
    if (buffer == nullptr) {
        fclose(file);
        return nullptr;
    }
    const size_t got = fread(buffer, 1, static_cast<size_t>(size), file);
    fclose(file);
    if (got != static_cast<size_t>(size)) {
        wq_free(buffer);
        return nullptr;
    }
    *length = got;
    return buffer;
}

// Folds the 64-bit counter into 32 bits by XOR of its two halves.
static uint32_t counter_word()
{
    const uint64_t counter = wq_get_performance_counter();
    return static_cast<uint32_t>(counter >> 32) ^ static_cast<uint32_t>(counter);
}

void wq_random_seed(wq_random_state *state, uint32_t z, uint32_t w)
{
    state->z = z;
    state->w = w;
}

uint32_t wq_random_next(wq_random_state *state)
{
    // Each half multiplies its low 16 bits and adds its old high 16 bits as the carry. A half that
    // maps to itself, such as 0 (36969 x 0 + 0 = 0), is replaced from the performance counter, so
    // the sequence cannot stay stuck.
    uint32_t z = 36969u * (state->z & 0xFFFFu) + (state->z >> 16);
    uint32_t w = 18000u * (state->w & 0xFFFFu) + (state->w >> 16);
    if (z == state->z)
        z = counter_word();
    if (w == state->w)
        w = static_cast<uint32_t>(wq_get_performance_counter()) ^ static_cast<uint32_t>(wq_get_performance_counter() >> 24);
    state->z = z;
    state->w = w;
    // Places z's low 16 bits above w; the addition wraps modulo 2^32.
    return (z << 16) + w;
}

uint32_t wq_random()
{
    // Starts at {0, 0}, so the first call reseeds both halves from the counter.
    static wq_random_state state = {0, 0};
    return wq_random_next(&state);
}

uint32_t wq_random_spread(uint32_t n)
{
    // Example: n = 10 gives third = 3, so each of the three draws is 0..2 and the sum lies in
    // 0..6; any n below 3 gives 0. rand() is masked to 24 bits before the modulo.
    const uint32_t third = n / 3;
    if (third == 0)
        return 0;
    uint32_t sum = 0;
    for (int i = 0; i < 3; i++)
        sum += (static_cast<uint32_t>(rand()) & 0xFFFFFFu) % third;
    return sum;
}

uint32_t wq_data_hash(const void *data, size_t length)
{
    wq_media_assert(((reinterpret_cast<uintptr_t>(data)) & (4 - 1)) == 0, "(((uintptr_t)p) & (4-1))==0");
    constexpr uint32_t m = 0x5BD1E995u;
    uint32_t h = 0xBEEF1234u;
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // Each step multiplies the input and folds it into h. Words are loaded with memcpy in native
    // byte order, so the hash differs between little- and big-endian hosts. The 1 to 3 leftover
    // bytes are mixed one at a time as separate values.
    auto mix = [&](uint32_t k) {
        k *= m;
        h = (h * m) ^ ((k ^ (k >> 24)) * m);
    };
    size_t i = 0;
    for (; i + 4 <= length; i += 4) {
        uint32_t k;
        memcpy(&k, bytes + i, 4);
        mix(k);
    }
    for (; i < length; i++)
        mix(bytes[i]);
    return h;
}

uint32_t parse_hex32(const char *text)
{
    uint32_t value = 0;
    // Reads at most 8 digits, so "123456789" gives 0x12345678. "1g" gives 1, and null or empty
    // text gives 0.
    for (int i = 0; i < 8 && text != nullptr; i++) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<uint32_t>(c - 'A' + 10);
        else
            break;
        value = (value << 4) | digit;
    }
    return value;
}

int32_t wq_parse_number(const char *text)
{
    if (text == nullptr || text[0] == '\0')
        return 0;
    // Only a lowercase "0x" followed by at least one more character selects hex. "0x" alone or
    // "0X10" goes to atoi and yields 0. Hex values above 0x7FFFFFFF become negative on
    // two's-complement targets.
    if (strlen(text) > 2 && text[0] == '0' && text[1] == 'x')
        return static_cast<int32_t>(parse_hex32(text + 2));
    return atoi(text);
}

size_t wq_media_snprintf(char *buffer, size_t size, const char *format, ...)
{
    if (buffer == nullptr || size == 0)
        return 0;
    va_list args;
    va_start(args, format);
    const uint32_t length = wq_vsnprintf(buffer, size, format, args);
    va_end(args);
    // When wq_vsnprintf reports 12 characters for size 8, the return is 7, the count that fits
    // before the terminator.
    return length < size ? length : size - 1;
}

// Whole-name match: a name that merely ends another ("fps" in "max_fps=")
// must not pick up that item's value.
static const char *find_param_value(const char *params, const char *name)
{
    if (params == nullptr || name == nullptr || name[0] == '\0')
        return nullptr;
    const size_t name_length = strlen(name);
    const char *item = params;
    // Example: in "max_fps=30;fps=25", the name "fps" fails at "max_fps", the walk jumps past ";"
    // and "25" is returned. An empty params string yields null.
    while (*item != '\0') {
        if (strncmp(item, name, name_length) == 0 && item[name_length] == '=')
            return item + name_length + 1;
        const char *separator = strchr(item, ';');
        if (separator == nullptr)
            break;
        item = separator + 1;
    }
    return nullptr;
}

bool parse_param_int(const char *params, const char *name, int *out)
{
    const char *value = find_param_value(params, name);
    if (value == nullptr)
        return false;
    constexpr size_t kValueMax = 31;
    char text[kValueMax + 1];
    size_t n = 0;
    // The copy stops at ";", at the end or after 31 characters, so a longer value is read from its
    // first 31 characters only. Text that atoi cannot read still returns true, with 0.
    while (n < kValueMax && value[n] != '\0' && value[n] != ';') {
        text[n] = value[n];
        n++;
    }
    text[n] = '\0';
    *out = atoi(text);
    return true;
}

bool parse_param_bool(const char *params, const char *name, bool *out)
{
    int value = 0;
    if (!parse_param_int(params, name, &value))
        return false;
    *out = value != 0;
    return true;
}

bool parse_param_short(const char *params, const char *name, int16_t *out)
{
    int value = 0;
    if (!parse_param_int(params, name, &value))
        return false;
    *out = static_cast<int16_t>(value & 0xFFFF);
    return true;
}
