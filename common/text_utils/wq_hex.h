#pragma once

#include <cstdint>

// Hexadecimal byte arrays (two digits per byte).

// Value 0 to 15 of one hexadecimal digit (either case), or -1.
int hexDigitValue(char character);

// Decodes pairs of digits (either case). Needs an even length not above
// twice the capacity; any other character fails. *count (may be null) gets
// the bytes written on success.
bool readHexByteArray(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text, uint32_t length);

// Writes two lower-case digits per byte while two characters of room remain
// (no terminator). Returns the characters written.
uint32_t writeHexByteArray(char *out, uint32_t capacity, const void *data, uint32_t length);
