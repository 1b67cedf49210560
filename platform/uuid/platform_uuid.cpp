/*
 * Produces, parses and compares 16-byte identifiers. Creation fills a PlatformUuid with random
 * bytes, taken from getrandom or from a test source installed through
 * platform_uuid_set_random_source, then forces the version and variant bits. Parsing checks the
 * length and the dash positions, then reads each field as hexadecimal digits into a local copy, so
 * the output is written only when the whole text is valid. The nil and equality tests compare raw
 * bytes.
 */
#include "platform/uuid/platform_uuid.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

// data3 keeps its low 12 random bits and gets 4 in its top nibble; data4[0] keeps its low 6 bits
// and gets binary 10 in its top two.
constexpr uint16_t kVersionMask = 0x0fff;
constexpr uint16_t kVersion4 = 0x4000;      // top nibble of data3
constexpr uint8_t kVariantMask = 0x3f;
constexpr uint8_t kVariantRfc4122 = 0x80;   // top two bits of data4[0]: 10

// Source and user are published together through one pointer, so a reader takes both from the same
// install.
struct RandomSourceSlot {
    PlatformUuidRandomSource source;
    void *user;
};

std::atomic<const RandomSourceSlot *> g_source{nullptr};
// The one slot that every install rewrites; g_source points at it or is null.
RandomSourceSlot g_source_storage;

bool system_random_bytes(void *buffer, size_t length)
{
    uint8_t *out = static_cast<uint8_t *>(buffer);
    // getrandom may return fewer bytes than requested, so the loop continues until length reaches
    // 0. EINTR retries; any other error fails the whole request.
    while (length > 0) {
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads digits hexadecimal digits at text into value; false on a non-digit.
bool read_hex(const char *text, int digits, uint32_t *value)
{
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int d = hex_value(text[i]);
        if (d < 0)
            return false;
        // Shifts in one nibble per digit, most significant first; for example "1A" gives 0x1, then
        // 0x1A = 26.
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

bool platform_uuid_random_bytes(void *buffer, size_t length)
{
    // The acquire load pairs with the release store in platform_uuid_set_random_source, so the
    // slot's fields are seen as they were written.
    const RandomSourceSlot *slot = g_source.load(std::memory_order_acquire);
    if (slot != nullptr)
        return slot->source(slot->user, buffer, length);
    return system_random_bytes(buffer, length);
}

void platform_uuid_set_random_source(PlatformUuidRandomSource source, void *user)
{
    if (source == nullptr) {
        g_source.store(nullptr, std::memory_order_release);
        return;
    }
    g_source_storage.source = source;
    g_source_storage.user = user;
    g_source.store(&g_source_storage, std::memory_order_release);
}

int32_t platform_uuid_create(PlatformUuid *uuid)
{
    PlatformUuid fresh;
    // All 16 bytes are filled at once across data1 to data4.
    if (!platform_uuid_random_bytes(&fresh, sizeof fresh)) {
        // On failure the output is set to nil rather than left as it was.
        platform_uuid_create_nil(uuid);
        return PLATFORM_UUID_NO_ENTROPY;
    }
    fresh.data3 = static_cast<uint16_t>((fresh.data3 & kVersionMask) | kVersion4);
    fresh.data4[0] = static_cast<uint8_t>((fresh.data4[0] & kVariantMask) | kVariantRfc4122);
    *uuid = fresh;
    return PLATFORM_UUID_OK;
}

void platform_uuid_create_nil(PlatformUuid *uuid)
{
    std::memset(uuid, 0, sizeof *uuid);
}

//  0        9    14   19   24
//  xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx
//  data1    d2   d3   d4[0..1] d4[2..7]
int32_t platform_uuid_from_string(const char *text, PlatformUuid *uuid)
{
    // A null text yields nil and OK, unlike an invalid text, which leaves the output untouched.
    if (text == nullptr) {
        platform_uuid_create_nil(uuid);
        return PLATFORM_UUID_OK;
    }
    // Bounded look at the text: it must end exactly after 36 characters.
    size_t length = strnlen(text, PLATFORM_UUID_TEXT_LENGTH + 1);
    // strnlen stops after 37 characters, so both a 35-character text and a much longer one fail
    // here without reading past the 37th character.
    if (length != PLATFORM_UUID_TEXT_LENGTH)
        return PLATFORM_UUID_INVALID_STRING;
    // Dashes must sit at offsets 8, 13, 18 and 23; the hex reads below skip those positions.
    if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-')
        return PLATFORM_UUID_INVALID_STRING;

    PlatformUuid parsed;
    uint32_t value;
    if (!read_hex(text, 8, &value))
        return PLATFORM_UUID_INVALID_STRING;
    parsed.data1 = value;
    if (!read_hex(text + 9, 4, &value))
        return PLATFORM_UUID_INVALID_STRING;
    parsed.data2 = static_cast<uint16_t>(value);
    if (!read_hex(text + 14, 4, &value))
        return PLATFORM_UUID_INVALID_STRING;
    parsed.data3 = static_cast<uint16_t>(value);
    // data4 comes as two-character pairs: two before the last dash (19, 21) and six after it (24
    // to 34).
    static const int kData4Offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(text + kData4Offsets[i], 2, &value))
            return PLATFORM_UUID_INVALID_STRING;
        parsed.data4[i] = static_cast<uint8_t>(value);
    }
    *uuid = parsed;
    return PLATFORM_UUID_OK;
}

bool platform_uuid_is_nil(const PlatformUuid *uuid)
{
    // Compares against a zero-initialised constant of the same layout.
    static const PlatformUuid kNil = {};
    return std::memcmp(uuid, &kNil, sizeof kNil) == 0;
}

bool platform_uuid_equal(const PlatformUuid *a, const PlatformUuid *b)
{
    return std::memcmp(a, b, sizeof *a) == 0;
}
