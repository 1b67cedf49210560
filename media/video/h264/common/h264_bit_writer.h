#pragma once

#include <cstddef>
#include <cstdint>

// Stand-in for the media layer's big-endian bit writer, with the contract
// the codec relies on, until the media common module provides it: bits go
// most significant first into a caller's buffer of fixed capacity. A
// writer that runs out of room drops the further bits and remembers it
// (overflowed); it never writes past the buffer. Callers may copy the whole
// record to take written bits back later (the buffer and capacity stay).
struct h264_bit_writer {
    uint8_t *buffer;
    size_t capacity;    // bytes
    size_t bytes_used;  // whole bytes stored in the buffer
    uint64_t accumulator;
    int pending_bits;   // bits in the accumulator not yet stored (0..7 between calls)
    size_t bytes_dropped;  // bytes that did not fit
    bool overflowed;
};

void h264_bit_writer_init(h264_bit_writer *w, uint8_t *buffer, size_t capacity);

// Appends the low n bits of value (n 0..32), most significant first.
void h264_bit_writer_put(h264_bit_writer *w, uint32_t value, int n);

// Exp-Golomb codes of clause 9.1: ue(v) for 0..2^32-2, se(v).
void h264_bit_writer_put_ue(h264_bit_writer *w, uint32_t value);
void h264_bit_writer_put_se(h264_bit_writer *w, int32_t value);

// Appends bit until the position is a multiple of 8.
void h264_bit_writer_align(h264_bit_writer *w, int bit);

// rbsp_trailing_bits: a 1 and zeros up to the byte boundary.
void h264_bit_writer_trailing_bits(h264_bit_writer *w);

// Stores the pending bits (the last byte zero-padded). Returns false when
// the writer overflowed at any point.
bool h264_bit_writer_flush(h264_bit_writer *w);

// Bits written so far, dropped ones included.
size_t h264_bit_writer_bits_written(const h264_bit_writer *w);

static inline bool h264_bit_writer_byte_aligned(const h264_bit_writer *w)
{
    return w->pending_bits == 0;
}
