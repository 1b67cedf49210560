#pragma once

#include <cstdint>

// Small strict text helpers shared by the session description, its codec
// handlers and the SDP and Jingle forms. Texts are counted; none needs a
// terminator. Unlike the general number parsers of the base layer, an empty
// text is never a number here: every parser fails on it.

// Decimal digits only, failing on an empty text, any other character or a
// value above the type's range.
bool descriptionParseU64(uint64_t *out, const char *text, uint32_t length);
bool descriptionParseU32(uint32_t *out, const char *text, uint32_t length);
bool descriptionParseU16(uint16_t *out, const char *text, uint32_t length);
bool descriptionParseU8(uint8_t *out, const char *text, uint32_t length);

// Hexadecimal digits (either case), failing as above.
bool descriptionParseHexU32(uint32_t *out, const char *text, uint32_t length);

// The value of one hexadecimal digit (either case), or -1 for any other
// character.
int descriptionHexDigit(char c);

// Equal length and equal bytes ignoring ASCII case.
bool descriptionNameEquals(const char *text, uint32_t length, const char *name, uint32_t nameLength);

// Equal length and equal bytes; name is terminated.
bool descriptionTextIs(const char *text, uint32_t length, const char *name);

// True when text begins with the terminated prefix.
bool descriptionTextStartsWith(const char *text, uint32_t length, const char *prefix);

// Copies at most capacity - 1 bytes and terminates (capacity at least 1).
void descriptionCopyText(char *destination, uint32_t capacity, const char *text, uint32_t length);

// a * b, saturated at 0xFFFFFFFF.
uint32_t descriptionSaturatingMultiply(uint32_t a, uint32_t b);

// Reads "XX:XX:..." pairs of hex digits (exactly two per field) into out,
// at most capacity bytes; returns false on a malformed text or too many
// fields. *count receives the number of bytes read.
bool descriptionParseFingerprint(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text,
                                 uint32_t length);
