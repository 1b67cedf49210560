/*
 * A thin layer over the media bitstream writer that adds checks on put's bit count and fixed
 * alignment bits.
 */
#include "media/video/h264/common/h264_bit_writer.h"

void h264_bit_writer_init(h264_bit_writer *w, uint8_t *buffer, size_t capacity)
{
    bitstream_writer_init(&w->bits, buffer, capacity);
}

void h264_bit_writer_put(h264_bit_writer *w, uint32_t value, int n)
{
    if (n <= 0)
        return;
    // Masking keeps bits above n out of the stream and avoids the undefined shift 1u << 32. For
    // example, value 0x1F with n 4 writes 1111, and any n above 32 writes 32 bits.
    bitstream_write_bits(&w->bits, n >= 32 ? value : value & ((1u << n) - 1), n > 32 ? 32 : n);
}

void h264_bit_writer_put_ue(h264_bit_writer *w, uint32_t value)
{
    bitstream_write_ue(&w->bits, value);
}

void h264_bit_writer_put_se(h264_bit_writer *w, int32_t value)
{
    bitstream_write_se(&w->bits, value);
}

void h264_bit_writer_align(h264_bit_writer *w, int bit)
{
    bitstream_writer_align(&w->bits, bit ? 1 : 0);
}

void h264_bit_writer_trailing_bits(h264_bit_writer *w)
{
    bitstream_write_bits(&w->bits, 1, 1);
    bitstream_writer_align(&w->bits, 0);
}

void h264_bit_writer_flush(h264_bit_writer *w)
{
    bitstream_writer_flush(&w->bits);
}

size_t h264_bit_writer_bits_written(const h264_bit_writer *w)
{
    return (size_t)bitstream_writer_bits_written(&w->bits);
}
