#pragma once

#include <cstdint>

// UTF-8 checks and copies over counted text. Bytes 0 to 126 are single
// characters; 0xC0-0xDF, 0xE0-0xEF and 0xF0-0xF7 lead sequences of 2, 3 and
// 4 bytes; 127, continuation bytes (0x80-0xBF) and 0xF8-0xFF are bad lead
// bytes. Overlong forms and surrogates are not rejected.

// Status flags, or-ed into the out parameter of the copies (which callers
// clear first). 0 means all is well.
enum WqUtf8Flags : uint32_t {
    WQ_UTF8_OUTPUT_FULL = 1, // the output had no room for the next character
    WQ_UTF8_BAD_INPUT = 2,   // a bad or truncated character
};

// True when every byte is part of a complete character and no byte below 32
// occurs. *valid_length (may be null) gets the byte length of the complete
// characters accepted before the end or the first error.
bool utf8_validate(const char *text, uint32_t length, uint32_t *valid_length = nullptr);

// Number of characters, counted by lead bytes (continuation bytes are not
// checked). A bad lead sets WQ_UTF8_BAD_INPUT and ends the count; a last
// character that runs past the end is counted and sets WQ_UTF8_BAD_INPUT.
uint32_t utf8_count_characters(const char *text, uint32_t length, uint32_t *flags);

// 1 to 4 for a lead byte, -1 for a bad lead.
int utf8_sequence_length(uint8_t lead);

// *head gets the number of continuation bytes at the start (at most 3),
// *tail the bytes of an unfinished last character (0 when it is complete).
// Fails when more than 3 continuation bytes, or only continuation bytes,
// begin the text.
bool utf8_find_incomplete(uint32_t *head, uint32_t *tail, const char *text, uint32_t length);

// Copies the one character at position (1 to 4 bytes, by its lead byte)
// into out when it lies wholly within the text (WQ_UTF8_BAD_INPUT otherwise,
// also for a bad lead) and fits in capacity (WQ_UTF8_OUTPUT_FULL otherwise).
// Returns its length, 0 when nothing was copied. No terminator.
uint32_t utf8_copy_char(char *out, uint32_t capacity, const char *text, uint32_t length, uint32_t position,
                        uint32_t *flags);

// Copies the text with ASCII letters upper-cased and multi-byte characters
// unchanged. Stops at a bad or truncated character (WQ_UTF8_BAD_INPUT) or
// when the next character does not fit (WQ_UTF8_OUTPUT_FULL). Returns the
// bytes written; no terminator.
uint32_t utf8_copy_upper(char *out, uint32_t capacity, const char *text, uint32_t length, uint32_t *flags);

// Copies ASCII bytes as code points up to and including a NUL; bytes from
// 128 up are skipped with WQ_UTF8_BAD_INPUT; WQ_UTF8_OUTPUT_FULL when the
// array is full before the text ends. Returns the code points written.
uint32_t utf8_copy_ascii_to_ucs4(uint32_t *out, uint32_t count, const char *text, uint32_t length,
                                 uint32_t *flags);

// Decodes to code points. An ASCII byte outside a sequence is copied (a NUL
// is copied and ends decoding); a lead byte starts a sequence stored as one
// code point once its continuation bytes are complete. A continuation byte
// outside a sequence, a bad lead, or any other byte inside a sequence sets
// WQ_UTF8_BAD_INPUT and drops what was collected (the interrupting byte is
// dropped with it); so does a sequence cut off by the end. When the array is
// full, WQ_UTF8_OUTPUT_FULL is set and decoding stops. Returns the code
// points written.
uint32_t utf8_to_code_points(uint32_t *out, uint32_t count, const char *text, uint32_t length,
                             uint32_t *flags);
