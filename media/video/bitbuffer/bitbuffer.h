#pragma once
// A bit buffer: payload bits of several packets appended one after another
// at any bit offset, most significant bit first, into a buffer of fixed
// capacity. An append that does not fit sets the overflow flag and appends
// nothing.
//
// Appends read the source only up to the byte holding its last bit, so a
// packet payload can be handed as it is.
//
// Threads: one user at a time.
#include <cstddef>
#include <cstdint>

struct bitbuffer;

constexpr uint8_t BITBUFFER_END_MARKER_BYTE = 0xEA;
constexpr uint8_t BITBUFFER_FREED_MARKER_BYTE = 0x22;

// Capacity: size raised to the next multiple of 8 bytes.
bitbuffer *bitbuffer_create(size_t size);
void bitbuffer_destroy(bitbuffer *bb);
// Empties the buffer and clears the overflow flag.
void bitbuffer_reset(bitbuffer *bb);
// Appends bits first_bit .. end_bit - 1 of source. An append past the
// capacity, or with first_bit after end_bit, only sets the overflow flag.
void bitbuffer_append(bitbuffer *bb, const uint8_t *source, uint32_t first_bit, uint32_t end_bit);
bool bitbuffer_overflow(const bitbuffer *bb);
// Bytes holding the bits written: (bits + 7) / 8.
size_t bitbuffer_num_bytes(const bitbuffer *bb);
size_t bitbuffer_num_bits(const bitbuffer *bb);
size_t bitbuffer_capacity(const bitbuffer *bb);
const uint8_t *bitbuffer_data(const bitbuffer *bb);
