#pragma once

#include <cstddef>
#include <cstdint>

// MSB-first reader over an RBSP (emulation prevention already removed).
// It never touches a byte outside [data, data + length): reads past the
// end see virtual 1 bits, so an Exp-Golomb code there ends at once instead
// of running on, and every read stays cheap. overrun() tells the slice
// layer that it consumed bits that were not in the data.
struct h264_bit_reader {
    const uint8_t *data;
    size_t length;      // bytes
    uint64_t position;  // bits consumed
    uint64_t limit;     // length * 8
};

void h264_bit_reader_init(h264_bit_reader *r, const uint8_t *data, size_t length);

// The next n bits (0..32) without consuming them.
uint32_t h264_bits_peek(const h264_bit_reader *r, int n);
static inline void h264_bits_skip(h264_bit_reader *r, int n) { r->position += (uint64_t)n; }
static inline uint32_t h264_bits_read(h264_bit_reader *r, int n)
{
    uint32_t v = h264_bits_peek(r, n);
    r->position += (uint64_t)n;
    return v;
}
static inline uint32_t h264_bits_read1(h264_bit_reader *r) { return h264_bits_read(r, 1); }

// ue(v): codes longer than 32 bits (or running into the virtual ones past
// the end) give 0xFFFFFFFF, which every caller's range check rejects.
uint32_t h264_bits_read_ue(h264_bit_reader *r);
// se(v) of a code of at most 31 leading zeros (INT32_MIN otherwise).
int32_t h264_bits_read_se(h264_bit_reader *r);
// te(v) with range max (clause 9.1.2).
uint32_t h264_bits_read_te(h264_bit_reader *r, uint32_t max);

static inline int64_t h264_bits_left(const h264_bit_reader *r) { return (int64_t)r->limit - (int64_t)r->position; }
static inline bool h264_bits_overrun(const h264_bit_reader *r) { return r->position > r->limit; }
static inline bool h264_bits_byte_aligned(const h264_bit_reader *r) { return (r->position & 7) == 0; }

// True when what is left is empty or one stop bit followed by zero bits
// (clause 7.2 more_rbsp_data() is the negation of this).
bool h264_bits_only_trailing(const h264_bit_reader *r);
