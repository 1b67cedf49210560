#pragma once
// Start codes of H.263 and H.261 streams, found bit by bit: H.263's 17-bit
// group-of-blocks start code (16 zeros and a one; with group number 0 it is
// the picture start code) and H.261's 16-bit one (15 zeros and a one).
// Neither can occur inside the coded data, so every match is a start.
#include <cstddef>
#include <cstdint>

enum h26x_stream { H26X_STREAM_H263 = 0, H26X_STREAM_H261 = 1 };

// Bit offsets of the start codes (picture and GOB) in bits [first_bit,
// end_bit) of data, in order, at most max of them; returns how many.
int h26x_find_start_codes(int stream, const uint8_t *data, size_t first_bit, size_t end_bit, uint32_t *offsets,
                          int max);

// The group number that follows the start code at bit, or -1 past the end.
int h26x_group_number(int stream, const uint8_t *data, size_t end_bit, size_t bit);

// The first picture start code at or after first_bit, or -1.
int64_t h26x_find_picture_start(int stream, const uint8_t *data, size_t first_bit, size_t end_bit);

// The GOB list the packetisers take: offsets of the GOB starts of one coded
// picture of bits bits, the first set to 0 (it holds the picture header),
// closed by the picture's end; returns the number of GOBs (entries - 1), or 0
// when the picture does not begin with a start code.
int h26x_gob_list(int stream, const uint8_t *data, size_t bits, uint32_t *list, int max_gobs);
