#pragma once
// Most-significant-bit-first bit reading and writing over byte buffers,
// with the Exp-Golomb codes of H.264 (ue(v), se(v)). Both sides keep a
// 64-bit cache and move big-endian 32-bit words between cache and buffer.
//
// The reader never touches a byte outside [data, data + ceil(bits / 8)):
// refills near the end are bounded by the buffer and pad with zero bits, so
// it is safe on network data without slack bytes. Reads past the end give
// zero bits; the _checked reads and bitstream_reader_bits_left tell the
// caller. The writer is sized by its caller: writing past its buffer is
// fatal. Threads: a reader or writer belongs to one thread at a time.
#include <cstddef>
#include <cstdint>

struct bitstream_reader {
    const uint8_t *data;
    uint64_t length_bits;
    size_t length_bytes;
    size_t refill_position; // byte offset of the next 32-bit refill
    uint64_t cache;
    int cache_bits; // 33..64 unread bits after each operation while data lasts
};

struct bitstream_writer {
    uint8_t *buf;
    size_t buf_len;  // bytes
    size_t buf_used; // bytes written out
    uint64_t cache;
    int mb_used; // bits pending in the cache, below 32 after each operation
};

// Reader over length_bits bits of data.
void bitstream_reader_init(bitstream_reader *r, const uint8_t *data, uint64_t length_bits);
// The next n bits (1..32), MSB first.
uint32_t bitstream_read_bits(bitstream_reader *r, int n);
void bitstream_reader_skip(bitstream_reader *r, int n);
// The next n bits when at least n are left; otherwise sets *error and
// returns 0 (consuming nothing).
uint32_t bitstream_read_bits_checked(bitstream_reader *r, int n, bool *error);
// Signed Exp-Golomb value (0 for a code longer than 32 bits).
int32_t bitstream_read_se(bitstream_reader *r);
// Unsigned Exp-Golomb value clipped to maximum (a code longer than 32 bits
// gives maximum).
uint32_t bitstream_read_ue_max(bitstream_reader *r, uint32_t maximum);
// The value when it does not exceed maximum and its code lies within the
// data; otherwise sets *error and returns maximum.
uint32_t bitstream_read_ue_checked(bitstream_reader *r, uint32_t maximum, bool *error);
// Skips bits until the bits read are a multiple of n.
void bitstream_reader_align(bitstream_reader *r, int n);
// Bits left before the end (negative once reads ran past it).
int64_t bitstream_reader_bits_left(const bitstream_reader *r);
uint64_t bitstream_reader_bits_read(const bitstream_reader *r);

void bitstream_writer_init(bitstream_writer *w, uint8_t *buffer, size_t length_bytes);
// Appends the low n bits (1..32) of value, which must have no bits above n.
void bitstream_write_bits(bitstream_writer *w, uint32_t value, int n);
// value at most 0xFFFFFFFE.
void bitstream_write_ue(bitstream_writer *w, uint32_t value);
void bitstream_write_se(bitstream_writer *w, int32_t value);
// Appends `bit` (0 or 1) until a byte boundary.
void bitstream_writer_align(bitstream_writer *w, int bit);
// Stores the pending bits left-aligned after the bytes written, without
// counting them as written (later writes continue over them).
void bitstream_writer_flush(bitstream_writer *w);
uint64_t bitstream_writer_bits_written(const bitstream_writer *w);
// Removes n bytes from the front: from the bytes written first, the rest
// from the pending bits (fatal when there are not that many).
void bitstream_writer_drop_front(bitstream_writer *w, size_t n);
