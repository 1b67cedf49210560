#pragma once

#include <cstddef>
#include <cstdint>

// The operating system's UUID functions, as the GUID code expects them:
// create a random identifier, the nil identifier, parse the standard text
// form, compare. Backed by getrandom(2) and a parser of our own.
//
// Memory order: data1..data3 are native (little-endian) integers, as in the
// platform GUID structure, NOT the big-endian byte order of RFC 4122 uuid_t.
// The text form prints data1, data2, data3 as numbers, then the eight data4
// bytes, so the two orders must never be copied into each other unswapped.
struct PlatformUuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

static_assert(sizeof(PlatformUuid) == 16, "PlatformUuid must be 16 bytes");

// Status codes, with the values the calling code knows from the native API.
constexpr int32_t PLATFORM_UUID_OK = 0;
constexpr int32_t PLATFORM_UUID_INVALID_STRING = 1709;  // text is not a UUID
constexpr int32_t PLATFORM_UUID_NO_ENTROPY = 1824;      // no random bytes

// Characters of the standard text form xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx.
constexpr size_t PLATFORM_UUID_TEXT_LENGTH = 36;

// A random version-4, variant-1 identifier (RFC 4122 section 4.4). Returns
// PLATFORM_UUID_OK, or PLATFORM_UUID_NO_ENTROPY with the output set nil. Any
// thread.
int32_t platform_uuid_create(PlatformUuid *uuid);

// Sets the nil identifier (all zero).
void platform_uuid_create_nil(PlatformUuid *uuid);

// Parses exactly 36 characters of the standard form (hexadecimal digits in
// either case, dashes after 8, 12, 16 and 20 digits) of a terminated text; a
// null text gives the nil identifier. Returns PLATFORM_UUID_OK, or
// PLATFORM_UUID_INVALID_STRING leaving the output untouched.
int32_t platform_uuid_from_string(const char *text, PlatformUuid *uuid);

// True for the nil identifier.
bool platform_uuid_is_nil(const PlatformUuid *uuid);

// True when both are the same 16 bytes.
bool platform_uuid_equal(const PlatformUuid *a, const PlatformUuid *b);

// length bytes from the system's cryptographic random source (getrandom,
// retried on interruption). Returns false when the source fails. Any thread.
bool platform_uuid_random_bytes(void *buffer, size_t length);

// A replacement byte source for tests of the creation path: called in place of
// the system source while installed; null restores it. Install before other
// threads create identifiers.
typedef bool (*PlatformUuidRandomSource)(void *user, void *buffer, size_t length);
void platform_uuid_set_random_source(PlatformUuidRandomSource source, void *user);
