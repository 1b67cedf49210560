#pragma once

#include <cstddef>
#include <cstdint>

// The 16-byte identifier of every server object (calls, conferences,
// roomlets, messages, participants). The layout of the platform GUID: the
// three numeric fields are held little-endian in memory, so the bytes
// 00 01 02 ... 0f print as 03020100-0504-0706-0809-0a0b0c0d0e0f. The nil
// GUID (all zero) means "absent" in message records.
struct WqGuid {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

static_assert(sizeof(WqGuid) == 16, "WqGuid must be 16 bytes");

// Characters of the text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", and the
// smallest buffer that holds it with its terminator.
constexpr uint32_t WQ_GUID_TEXT_LENGTH = 36;
constexpr uint32_t WQ_GUID_TEXT_BUFFER_SIZE = WQ_GUID_TEXT_LENGTH + 1;

// Status of wq_guid_create: 0 on success, otherwise the platform's failure.
constexpr int32_t WQ_GUID_OK = 0;

// All functions are re-entrant; GUID arguments must not be null.

// A new random (version 4) GUID. Returns WQ_GUID_OK or the platform's status;
// on failure the GUID is nil.
int32_t wq_guid_create(WqGuid *guid);

// Sets the nil GUID.
void wq_guid_clear(WqGuid *guid);

// True for the nil GUID.
bool wq_guid_null(const WqGuid *guid);

// True when both hold the same 16 bytes.
bool wq_guid_equal(const WqGuid *a, const WqGuid *b);

// 32-bit FNV-1a of the 16 bytes in memory order.
uint32_t wq_guid_hash(const WqGuid *guid);

// Hash of the text form: each of the 32 hexadecimal digits, in order, XORed
// in shifted left by 4 x (digit index mod 8).
uint32_t wq_guid_string_hash(const WqGuid *guid);

// Writes the 36-character lower-case text form and a terminator. size must be
// at least WQ_GUID_TEXT_BUFFER_SIZE; a smaller buffer is left untouched and a
// warning naming buffer_name, its size and the caller's file and line goes to
// standard output. Returns true when written. Use WQ_GUID_TO_STRING for an
// array buffer.
bool guid_to_string(char *buffer, size_t size, const WqGuid *guid, const char *buffer_name,
                    const char *file, unsigned line);

#define WQ_GUID_TO_STRING(array, guid) guid_to_string((array), sizeof(array), (guid), #array, __FILE__, __LINE__)

// Parses the standard 36-character form (hexadecimal in either case) of a
// terminated text. Returns false and leaves the GUID nil when the text is not
// one.
bool wq_guid_from_string(WqGuid *guid, const char *text);

// The same for a text of given length (no terminator needed). Longer than 37
// characters fails; a 37-character text is cut to its first 36.
bool wq_guid_from_string_n(WqGuid *guid, const char *text, size_t length);

// Writes the 16 bytes in stored order as "%02x%02x%02x%02x-%02x%02x-..."
// (8-4-4-4-12 digits) and a terminator. Returns false, writing nothing, unless
// count is 16 and size is at least WQ_GUID_TEXT_BUFFER_SIZE.
bool wq_guid_bytes_to_string(char *buffer, size_t size, const uint8_t *bytes, size_t count);

// Parses pairs of hexadecimal digits into successive bytes, with dashes
// allowed only after exactly 4, 6, 8 and 10 bytes. Returns the number of bytes
// read (16 for a whole identifier; callers check it), or -1 when capacity is
// below 16, a character is out of place or fewer than four dashes were seen.
int wq_guid_bytes_from_string(uint8_t *bytes, size_t capacity, const char *text);
