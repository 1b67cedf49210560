#pragma once

#include <cstdint>

// Bounded number parsing from counted text (no terminator needed). Every
// parser returns true on success and writes *value only then; nothing is
// printed. No blanks, signs other than the documented "-", or prefixes are
// accepted.

// Digits of base (2 to 36; letters in either case stand for 10 to 35). Base
// 0, 1 or above 36 fails. An empty text is 0. Any value that does not fit in
// 64 bits fails.
bool parseUnsignedInteger(uint64_t *value, const char *text, uint32_t length, uint32_t base);

// As parseUnsignedInteger, failing above 255, 65535 and 4294967295.
bool parseUint8(uint8_t *value, const char *text, uint32_t length, uint32_t base = 10);
bool parseUint16(uint16_t *value, const char *text, uint32_t length, uint32_t base = 10);
bool parseUint32(uint32_t *value, const char *text, uint32_t length, uint32_t base = 10);

// Decimal, 64 bits.
bool parseUint64(uint64_t *value, const char *text, uint32_t length);

// An optional leading "-", then decimal digits; a lone "-" (like an empty
// text) is 0. Fails outside the signed range of the width (-2^63 to 2^63 - 1
// for 64 bits).
bool parseInt64(int64_t *value, const char *text, uint32_t length);
bool parseInt8(int8_t *value, const char *text, uint32_t length);
bool parseInt16(int16_t *value, const char *text, uint32_t length);
bool parseInt32(int32_t *value, const char *text, uint32_t length);

// Decimal fixed point scaled by 10^decimals: an integer part, optionally
// followed by "." and a fraction. Missing fraction digits count as 0 and
// digits beyond the decimals-th are not looked at; a non-digit among the
// first decimals places fails. "1.5" with 3 decimals is 1500, "2" with 2
// decimals is 200. Fails when the integer part or the scaled value does not
// fit the width.
bool parseFixedPointUint8(uint8_t *value, const char *text, uint32_t length, uint32_t decimals);
bool parseFixedPointUint16(uint16_t *value, const char *text, uint32_t length, uint32_t decimals);
bool parseFixedPointUint32(uint32_t *value, const char *text, uint32_t length, uint32_t decimals);
bool parseFixedPointUint64(uint64_t *value, const char *text, uint32_t length, uint32_t decimals);

// A delimiter-separated list of decimal 32-bit values into values[0 ..
// capacity - 1]. A field fails the whole list when it is quoted, empty,
// longer than 10 characters, has a leading "0" while longer than one
// character, holds a non-digit, is 2^32 or more, or would exceed the
// capacity; an empty text fails. On success the unused entries are set to 0
// and *count (may be null) gets the number of values. On failure the array
// may hold part of the list.
bool parseUint32List(uint32_t *values, uint32_t capacity, const char *text, uint32_t length, char delimiter,
                     uint32_t *count = nullptr);
