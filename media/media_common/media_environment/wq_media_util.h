#pragma once
// Small helpers of the media stack: files, random numbers, a data hash and
// readers of numbers and name=value parameters. Any thread.
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Reads a whole file into a buffer from the environment's provider (free it
// with wq_free); *length gets its size. Null (and length 0) when the file
// cannot be opened ("Could not open file %s\n" is printed), read or held.
uint8_t *wq_load_file(const char *path, size_t *length);

// The file opened for reading, or null after printing "Could not open file
// %s\n".
FILE *wq_open_file(const char *path);

// Multiply-with-carry generator state; a stuck state (as from zero) reseeds
// itself from the performance counter.
struct wq_random_state {
    uint32_t z;
    uint32_t w;
};
void wq_random_seed(wq_random_state *state, uint32_t z, uint32_t w);
uint32_t wq_random_next(wq_random_state *state);
// The process-wide state (no lock: concurrent callers may see a value twice).
uint32_t wq_random();
// The sum of three values below n / 3 from the C library's rand(): lies
// below n and clusters around its middle; 0 when n / 3 is 0.
uint32_t wq_random_spread(uint32_t n);

// A 32-bit hash of 4-byte aligned data (unaligned data is fatal); of no data
// 0xBEEF1234. Detects changes of video and layout data; not for security.
uint32_t wq_data_hash(const void *data, size_t length);

// Up to 8 hexadecimal digits, stopping at the first other character.
uint32_t parse_hex32(const char *text);
// "0x..." (longer than 2 characters) as hexadecimal, otherwise the decimal
// value as atoi reads it; 0 for an empty or null text.
int32_t wq_parse_number(const char *text);

// Formats with the program's printf engine; returns the characters stored
// (clipped to size - 1).
size_t wq_media_snprintf(char *buffer, size_t size, const char *format, ...);

// Parameter strings "name=value;name=value". A name matches only as a whole
// item name (at the start or after ";", followed by "="); the value is the
// text up to ";" or the end (at most 31 characters) read with atoi. When the
// name is not found the output is left as it was and false is returned.
bool parse_param_int(const char *params, const char *name, int *out);
bool parse_param_bool(const char *params, const char *name, bool *out);
bool parse_param_short(const char *params, const char *name, int16_t *out);
