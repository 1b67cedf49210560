#pragma once

#include <cstddef>
#include <cstdint>

#include "media/media_common/bitstream/bitstream.h"

// The codec's bit writing, over the media layer's big-endian bit writer:
// bits go most significant first into the caller's buffer. The buffer must
// hold what is written plus 4 bytes, since the writer stores whole 32-bit
// words; writing past it stops the process (a slice writer keeps its
// slices within budget, so this is a broken invariant, not bad input).
// Callers may copy the whole record to take written bits back later.
struct h264_bit_writer {
    bitstream_writer bits;
};

void h264_bit_writer_init(h264_bit_writer *w, uint8_t *buffer, size_t capacity);

// Appends the low n bits of value (n 0..32; nothing for 0), MSB first.
void h264_bit_writer_put(h264_bit_writer *w, uint32_t value, int n);

// Exp-Golomb codes of clause 9.1.
void h264_bit_writer_put_ue(h264_bit_writer *w, uint32_t value);
void h264_bit_writer_put_se(h264_bit_writer *w, int32_t value);

// Appends bit until the position is a multiple of 8.
void h264_bit_writer_align(h264_bit_writer *w, int bit);

// rbsp_trailing_bits: a 1 and zeros up to the byte boundary.
void h264_bit_writer_trailing_bits(h264_bit_writer *w);

// Stores the pending bits (the last byte zero-padded) into the buffer.
void h264_bit_writer_flush(h264_bit_writer *w);

size_t h264_bit_writer_bits_written(const h264_bit_writer *w);

// Bytes the written bits occupy (the last one partly when not aligned).
static inline size_t h264_bit_writer_bytes(const h264_bit_writer *w)
{
    return (h264_bit_writer_bits_written(w) + 7) / 8;
}

static inline const uint8_t *h264_bit_writer_data(const h264_bit_writer *w)
{
    return w->bits.buf;
}

static inline bool h264_bit_writer_byte_aligned(const h264_bit_writer *w)
{
    return h264_bit_writer_bits_written(w) % 8 == 0;
}
