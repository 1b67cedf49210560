#include "media/video/h264/common/h264_bit_writer.h"

void h264_bit_writer_init(h264_bit_writer *w, uint8_t *buffer, size_t capacity)
{
    w->buffer = buffer;
    w->capacity = buffer ? capacity : 0;
    w->bytes_used = 0;
    w->accumulator = 0;
    w->pending_bits = 0;
    w->bytes_dropped = 0;
    w->overflowed = false;
}

static void store_whole_bytes(h264_bit_writer *w)
{
    while (w->pending_bits >= 8) {
        w->pending_bits -= 8;
        uint8_t byte = (uint8_t)(w->accumulator >> w->pending_bits);
        if (w->bytes_used < w->capacity)
            w->buffer[w->bytes_used++] = byte;
        else {
            w->overflowed = true;
            w->bytes_dropped++;
        }
    }
    w->accumulator &= (((uint64_t)1) << w->pending_bits) - 1;
}

void h264_bit_writer_put(h264_bit_writer *w, uint32_t value, int n)
{
    if (n <= 0)
        return;
    uint64_t bits = n >= 32 ? value : (value & ((1u << n) - 1));
    w->accumulator = (w->accumulator << n) | bits;
    w->pending_bits += n;
    store_whole_bytes(w);
}

void h264_bit_writer_put_ue(h264_bit_writer *w, uint32_t value)
{
    uint64_t code = (uint64_t)value + 1;
    int length = 0;
    while ((code >> length) > 1)
        length++;
    // length zeros, then the length + 1 bits of code
    h264_bit_writer_put(w, 0, length);
    if (length + 1 > 32) {
        h264_bit_writer_put(w, (uint32_t)(code >> 32), length + 1 - 32);
        h264_bit_writer_put(w, (uint32_t)code, 32);
    } else {
        h264_bit_writer_put(w, (uint32_t)code, length + 1);
    }
}

void h264_bit_writer_put_se(h264_bit_writer *w, int32_t value)
{
    uint32_t mapped = value > 0 ? 2u * (uint32_t)value - 1u : 2u * (uint32_t)(-(int64_t)value);
    h264_bit_writer_put_ue(w, mapped);
}

void h264_bit_writer_align(h264_bit_writer *w, int bit)
{
    int missing = (8 - w->pending_bits) & 7;
    if (missing)
        h264_bit_writer_put(w, bit ? 0xFFu : 0u, missing);
}

void h264_bit_writer_trailing_bits(h264_bit_writer *w)
{
    h264_bit_writer_put(w, 1, 1);
    h264_bit_writer_align(w, 0);
}

bool h264_bit_writer_flush(h264_bit_writer *w)
{
    if (w->pending_bits > 0) {
        int missing = 8 - w->pending_bits;
        w->accumulator <<= missing;
        w->pending_bits = 8;
        store_whole_bytes(w);
    }
    return !w->overflowed;
}

size_t h264_bit_writer_bits_written(const h264_bit_writer *w)
{
    return (w->bytes_used + w->bytes_dropped) * 8 + (size_t)w->pending_bits;
}
