#pragma once

#include <cstdint>

class TextWriter;

// A fixed-size bit set over caller memory. Bit i lives in byte i / 8 under
// the mask 1 << (i % 8) (least significant bit first). Every operation
// asserts that the array was initialised (num_bits is never 0). A bit or
// start index at or beyond num_bits prints one line on standard output and
// changes nothing. No locking: the owner guards the array.
struct wq_bit_array {
    uint8_t *bits;     // WQ_BIT_ARRAY_BYTES(num_bits) bytes, not owned
    uint32_t num_bits; // never 0
};

// Bytes of caller memory a bit array of num_bits needs.
#define WQ_BIT_ARRAY_BYTES(num_bits) ((static_cast<uint32_t>(num_bits) + 7u) / 8u)

// Binds ba to buffer (WQ_BIT_ARRAY_BYTES(num_bits) bytes) and clears it.
// num_bits must not be 0 (asserted).
void wq_bit_array_init(wq_bit_array *ba, uint8_t *buffer, uint32_t num_bits);

void wq_bit_array_set(wq_bit_array *ba, uint32_t bit);
void wq_bit_array_clear(wq_bit_array *ba, uint32_t bit);
// The bit; false when out of range.
bool wq_bit_array_check(const wq_bit_array *ba, uint32_t bit);
// The bit before it is cleared; false when out of range.
bool wq_bit_array_check_and_clear(wq_bit_array *ba, uint32_t bit);

// True when a bit in first..last (inclusive) is set. last is cut to
// num_bits - 1; a first above last is an empty range.
bool wq_bit_array_check_any(const wq_bit_array *ba, uint32_t first, uint32_t last);
// Clears first..last (inclusive), last cut as above.
void wq_bit_array_clear_range(wq_bit_array *ba, uint32_t first, uint32_t last);

// True when any bit is set.
bool wq_bit_array_any(const wq_bit_array *ba);
void wq_bit_array_clear_all(wq_bit_array *ba);
uint32_t wq_bit_array_get_num_bits(const wq_bit_array *ba);

// Every bit as "0" or "1", bit 0 first, with no separator: into writer / on
// standard output followed by a line feed.
void wq_bit_array_write(TextWriter *writer, const wq_bit_array *ba);
void wq_bit_array_print(const wq_bit_array *ba);
