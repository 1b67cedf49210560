/*
 * Reads RBSP bits most significant first. Peek builds a 64-bit window from the byte at the bit
 * position, read and skip advance the position, and the Exp-Golomb readers build on both. The
 * position may pass limit; reads there see 1 bits and h264_bits_left goes negative.
 */
#include "media/video/h264/decoder/h264_bit_reader.h"

void h264_bit_reader_init(h264_bit_reader *r, const uint8_t *data, size_t length)
{
    r->data = data;
    r->length = length;
    r->position = 0;
    r->limit = (uint64_t)length * 8;
}

uint32_t h264_bits_peek(const h264_bit_reader *r, int n)
{
    if (n <= 0)
        return 0;
    uint64_t byte = r->position >> 3;
    int shift = (int)(r->position & 7);
    // Gather 8 bytes around the position; bytes past the end read as 0xFF.
    uint64_t window = 0;
    // Fast path when all eight bytes lie inside the data. After a shift of up to 7, at least 57
    // valid bits remain, which is enough for n up to 32.
    if (byte + 8 <= r->length) {
        const uint8_t *p = r->data + byte;
        for (int i = 0; i < 8; i++)
            window = (window << 8) | p[i];
    } else {
        for (int i = 0; i < 8; i++) {
            uint64_t at = byte + (uint64_t)i;
            window = (window << 8) | (at < r->length ? r->data[at] : 0xFFu);
        }
    }
    return (uint32_t)((window << shift) >> (64 - n));
}

uint32_t h264_bits_read_ue(h264_bit_reader *r)
{
    uint32_t peek = h264_bits_peek(r, 32);
    if (peek == 0) {
        r->position += 32;
        return 0xFFFFFFFFu;
    }
    int zeros = __builtin_clz(peek);
    if (zeros < 16) {
        // Codes of up to 31 bits fit in the peek. Example: bits 00111 give zeros 2, length 5 and
        // code 7, so the value is 6.
        int length = 2 * zeros + 1;
        uint32_t code = peek >> (32 - length);
        r->position += (uint64_t)length;
        return code - 1;
    }
    // Longer codes skip the zeros and the marker bit, then read the suffix. With at most 31 zeros
    // the value stays at or below 0xFFFFFFFE.
    r->position += (uint64_t)zeros + 1;
    uint32_t suffix = h264_bits_read(r, zeros);
    return (uint32_t)(((1ull << zeros) - 1) + suffix);
}

int32_t h264_bits_read_se(h264_bit_reader *r)
{
    uint32_t k = h264_bits_read_ue(r);
    if (k == 0xFFFFFFFFu)
        return INT32_MIN;
    int64_t v = (k & 1) ? (int64_t)(k >> 1) + 1 : -(int64_t)(k >> 1);
    return (int32_t)v;
}

uint32_t h264_bits_read_te(h264_bit_reader *r, uint32_t max)
{
    if (max == 1)
        return 1u - h264_bits_read1(r);
    return h264_bits_read_ue(r);
}

bool h264_bits_only_trailing(const h264_bit_reader *r)
{
    int64_t left = h264_bits_left(r);
    if (left <= 0)
        return true;
    // the last 1 bit of the data is the stop bit; anything after the
    // position up to it means more data
    size_t last = r->length;
    while (last > 0 && r->data[last - 1] == 0)
        last--;
    if (last == 0)
        return true;
    uint8_t b = r->data[last - 1];
    int trailing = __builtin_ctz(b);
    // The bit index counts from the MSB. Example: a last nonzero byte 0x80 at index 9 has ctz 7,
    // so the stop bit is bit 72.
    uint64_t stop_bit = (uint64_t)(last - 1) * 8 + (uint64_t)(7 - trailing);
    return r->position >= stop_bit;
}
