#include "media/video/h264/cabac/h264_cabac.h"

// The encoding engine of clause 9.3.4 with a 26-bit window: low holds
// codILow shifted left by bits_left, so a renormalisation only decrements
// bits_left, and 16 finished bits leave the window at a time. Bit 26 is the
// position of the standard's first PutBit, which it never writes; a carry
// into it vanishes from the 32-bit pending word after two chunks.

namespace {

const uint32_t kWindow = 1u << 26;

void write_pending(h264_cabac_encoder *e)
{
    for (int i = e->buffered; i >= 0; i--)
        h264_bit_writer_put(e->writer, (e->pending >> (8 * i)) & 0xFFu, 8);
    e->pending = 0;
    e->buffered = -1;
}

void append_chunk(h264_cabac_encoder *e, uint32_t chunk)
{
    if (e->buffered >= 3)
        write_pending(e);
    e->pending = (e->pending << 16) | (chunk & 0xFFFFu);
    e->buffered += 2;
}

// A carry out of the window: into the newest pending byte; the held-back
// 0xFFFF chunks turn into zero chunks.
void carry(h264_cabac_encoder *e)
{
    e->pending += 1;
    while (e->outstanding) {
        append_chunk(e, 0);
        e->outstanding--;
    }
}

void output_chunk(h264_cabac_encoder *e)
{
    uint32_t chunk = e->low >> 10;
    e->low = (e->low & 0x3FFu) << 16;
    e->bits_left += 16;
    if (chunk == 0xFFFFu) {
        e->outstanding++;
        return;
    }
    while (e->outstanding) {
        append_chunk(e, 0xFFFFu);
        e->outstanding--;
    }
    append_chunk(e, chunk);
}

inline void add_to_low(h264_cabac_encoder *e, uint32_t value)
{
    e->low += value;
    if (e->low >= kWindow) {
        e->low -= kWindow;
        carry(e);
    }
}

inline void check_output(h264_cabac_encoder *e)
{
    if (e->bits_left <= 0)
        output_chunk(e);
}

} // namespace

void h264_cabac_encode_init(h264_cabac_encoder *e, h264_bit_writer *writer)
{
    e->writer = writer;
    e->low = 0;
    e->range = 510;
    e->pending = 0;
    e->bits_left = 17;
    e->outstanding = 0;
    e->buffered = -1;
}

void h264_cabac_encode_decision(h264_cabac_encoder *e, int bin, h264_cabac_context *context)
{
    uint32_t state = context->state;
    uint32_t lps = h264_cabac_range_lps[state][(e->range >> 6) & 3];
    e->range -= lps;
    if ((bin != 0) == (context->mps != 0)) {
        context->state = h264_cabac_next_state_mps[state];
        if (e->range < 256) {
            e->range <<= 1;
            e->bits_left--;
        }
    } else {
        add_to_low(e, e->range << e->bits_left);
        if (state == 0)
            context->mps = (uint8_t)(1 - context->mps);
        context->state = h264_cabac_next_state_lps[state];
        int shift = h264_cabac_renorm_shift[lps >> 3];
        e->range = lps << shift;
        e->bits_left -= shift;
    }
    check_output(e);
}

void h264_cabac_encode_bypass(h264_cabac_encoder *e, int bin)
{
    e->bits_left--;
    if (bin)
        add_to_low(e, e->range << e->bits_left);
    check_output(e);
}

void h264_cabac_encode_terminate(h264_cabac_encoder *e, int bin)
{
    e->range -= 2;
    if (bin) {
        add_to_low(e, e->range << e->bits_left);
        e->range = 256;  // codIRange = 2, renormalised by 7 shifts
        e->bits_left -= 7;
    } else if (e->range < 256) {
        e->range <<= 1;
        e->bits_left--;
    }
    check_output(e);
}

void h264_cabac_encode_eg_suffix(h264_cabac_encoder *e, uint32_t value, int k)
{
    while (k < 32 && value >= (1u << k)) {
        h264_cabac_encode_bypass(e, 1);
        value -= 1u << k;
        k++;
    }
    h264_cabac_encode_bypass(e, 0);
    while (k-- > 0)
        h264_cabac_encode_bypass(e, (int)((value >> k) & 1));
}

void h264_cabac_encode_unary(h264_cabac_encoder *e, uint32_t value, h264_cabac_context *first,
                             h264_cabac_context *second)
{
    for (uint32_t i = 0; i <= value; i++) {
        h264_cabac_context *c = i == 0 ? first : i == 1 ? second : second + 1;
        h264_cabac_encode_decision(e, i < value, c);
    }
}

void h264_cabac_encode_truncated_unary(h264_cabac_encoder *e, uint32_t value, int max, h264_cabac_context *first,
                                       h264_cabac_context *rest)
{
    for (int i = 0; i < max; i++) {
        int bin = (uint32_t)i < value;
        h264_cabac_encode_decision(e, bin, i == 0 ? first : rest);
        if (!bin)
            break;
    }
}

void h264_cabac_encode_abs_level(h264_cabac_encoder *e, uint32_t value, h264_cabac_context *first,
                                 h264_cabac_context *rest)
{
    // TU prefix with cMax 14, then UEG0 of value - 14
    h264_cabac_encode_truncated_unary(e, value, 14, first, rest);
    if (value >= 14)
        h264_cabac_encode_eg_suffix(e, value - 14, 0);
}

void h264_cabac_encode_mvd(h264_cabac_encoder *e, int32_t value, h264_cabac_context *base, int first_inc)
{
    uint32_t magnitude = value < 0 ? (uint32_t)(-(int64_t)value) : (uint32_t)value;
    static const int kIncrements[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    for (int i = 0; i < 9; i++) {
        int bin = (uint32_t)i < magnitude;
        h264_cabac_encode_decision(e, bin, &base[i == 0 ? first_inc : kIncrements[i]]);
        if (!bin)
            break;
    }
    if (magnitude >= 9)
        h264_cabac_encode_eg_suffix(e, magnitude - 9, 3);
    if (magnitude)
        h264_cabac_encode_bypass(e, value < 0);
}

void h264_cabac_encode_finish(h264_cabac_encoder *e)
{
    // Clause 9.3.4.5 writes, after the renormalisation: PutBit(low >> 9 & 1)
    // and the two bits ((low >> 7) & 3) | 1, the last of which is the rbsp
    // stop bit. In the window that is every bit from 25 down to bits_left + 8,
    // then a 1.
    int count = 26 - (e->bits_left + 8);  // bits of low still to go out
    uint32_t bits = (e->low >> (e->bits_left + 8)) & ((1u << count) - 1);
    bits = (bits << 1) | 1;
    count++;
    if (count >= 16) {
        uint32_t chunk = bits >> (count - 16);
        count -= 16;
        bits &= (1u << count) - 1;
        if (chunk == 0xFFFFu) {
            e->outstanding++;
        } else {
            while (e->outstanding) {
                append_chunk(e, 0xFFFFu);
                e->outstanding--;
            }
            append_chunk(e, chunk);
        }
    }
    write_pending(e);
    while (e->outstanding) {
        h264_bit_writer_put(e->writer, 0xFFFFu, 16);
        e->outstanding--;
    }
    h264_bit_writer_put(e->writer, bits, count);
    h264_bit_writer_align(e->writer, 0);
    e->low = 0;
    e->bits_left = 8;
}
