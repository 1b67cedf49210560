#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Base64 in the standard alphabet (A-Z a-z 0-9 + /, "=" padding) and the
// URL-safe one (A-Z a-z 0-9 - _, no padding written). Only the string and
// vector forms allocate.

// Takes the encoded characters one at a time.
class Base64WriterInterface {
public:
    virtual ~Base64WriterInterface() = default;
    // Stores one character; false when it cannot be stored (encoding fails).
    virtual bool put(char character) = 0;
};

// Value 0 to 63 of one base64 character of the chosen alphabet, or -1.
int base64CharValue(char character, bool url_safe);

// Decodes until the first "=" or the end of the text; any other character
// outside the alphabet (white space included) fails. Every 4 characters give
// 3 bytes, a final group of 3 gives 2 bytes and of 2 gives 1 byte; a single
// leftover character is ignored. Running out of capacity fails. *count gets
// the bytes written (also the ones written before a failure).
bool readBase64ByteArray(uint8_t *out, uint32_t capacity, uint32_t *count, const char *text, uint32_t length,
                         bool url_safe);
// The same into a new vector; an empty vector on failure.
std::vector<uint8_t> readBase64ByteArray(const char *text, uint32_t length, bool url_safe);

// Encodes length bytes through writer; false as soon as the writer refuses a
// character.
bool writeBase64(Base64WriterInterface *writer, const void *data, uint32_t length, bool url_safe);

// Encodes into out (capacity characters, no terminator written). Returns the
// characters written, 0 when they do not all fit.
uint32_t writeBase64ByteArray(char *out, uint32_t capacity, const void *data, uint32_t length, bool url_safe);
// The same as a new string.
std::string writeBase64ByteArray(const void *data, uint32_t length, bool url_safe);
