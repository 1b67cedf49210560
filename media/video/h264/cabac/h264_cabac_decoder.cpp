/*
 * Decodes bins from slice bytes for the syntax-element parsers. decode_init must run first,
 * because it sets the marker that every refill checks and loads the first offset. Decision, bypass
 * and terminate share range, value, bits and the caller's position. The suffix, unary, level and
 * mvd routines are built from decision and bypass calls in bin order.
 */
#include "media/video/h264/cabac/h264_cabac.h"

#include <cstdio>
#include <cstdlib>

// The decoding engine of clause 9.3.3.2 with codIOffset = value >> bits:
// a renormalisation only decrements bits, and 16 bits are read whenever
// bits reaches 0 or less.

namespace {

// Stops the process when the record was not set up by h264_cabac_decode_init or its marker word
// was overwritten.
void check_marker(const h264_cabac_decoder *d)
{
    if (d->marker != H264_CABAC_DECODER_MARKER) {
        fprintf(stderr, "assertion failed: dep->marker==0xbeef\n");
        abort();
    }
}

uint32_t read_byte(h264_cabac_decoder *d)
{
    size_t p = *d->position;
    *d->position = p + 1;
    return p < d->end ? d->data[p] : 0x77u;
}

uint32_t read_16(h264_cabac_decoder *d)
{
    size_t p = *d->position;
    *d->position = p + 2;
    if (p + 2 < d->end)
        return ((uint32_t)d->data[p] << 8) | d->data[p + 1];
    return 0x7777u;
}

inline void refill(h264_cabac_decoder *d)
{
    if (d->bits <= 0) {
        check_marker(d);
        d->value = (d->value << 16) | read_16(d);
        d->bits += 16;
    }
}

} // namespace

void h264_cabac_decode_init(h264_cabac_decoder *d, size_t length, const uint8_t *data, size_t start,
                            size_t *position)
{
    d->marker = H264_CABAC_DECODER_MARKER;
    d->end = (uint32_t)length;
    d->data = data;
    d->position = position;
    *position = start;
    uint32_t first = read_byte(d);
    d->value = (first << 16) | read_16(d);
    // 24 bits are loaded and 15 of them lie below the offset, which leaves the 9-bit codIOffset
    // that engine initialisation reads.
    d->bits = 15;
    d->range = 510;
}

int h264_cabac_decode_decision(h264_cabac_decoder *d, h264_cabac_context *context)
{
    uint32_t state = context->state;
    uint32_t lps = h264_cabac_range_lps[state][(d->range >> 6) & 3];
    d->range -= lps;
    int bin;
    // This tests offset < range without shifting value down. For example, range 300 selects column
    // (300 >> 6) & 3 = 0 of the LPS table.
    if (d->value < (d->range << d->bits)) {
        bin = context->mps;
        context->state = h264_cabac_next_state_mps[state];
        if (d->range < 256) {
            d->range <<= 1;
            d->bits--;
        }
    } else {
        // Subtracting before the shift keeps value aligned with the old bits. Lowering bits by the
        // shift then brings that many new bits into the offset.
        d->value -= d->range << d->bits;
        bin = 1 - context->mps;
        if (state == 0)
            context->mps = (uint8_t)(1 - context->mps);
        context->state = h264_cabac_next_state_lps[state];
        int shift = h264_cabac_renorm_shift[lps >> 3];
        d->range = lps << shift;
        d->bits -= shift;
    }
    refill(d);
    return bin;
}

int h264_cabac_decode_bypass(h264_cabac_decoder *d)
{
    // Lowering bits first doubles the offset and takes in one more bit, so the compare below uses
    // the unchanged range.
    d->bits--;
    refill(d);
    uint32_t scaled = d->range << d->bits;
    if (d->value >= scaled) {
        d->value -= scaled;
        return 1;
    }
    return 0;
}

int h264_cabac_decode_terminate(h264_cabac_decoder *d)
{
    d->range -= 2;
    if (d->value >= (d->range << d->bits))
        return 1;
    if (d->range < 256) {
        d->range <<= 1;
        d->bits--;
        refill(d);
    }
    return 0;
}

uint32_t h264_cabac_decode_eg_suffix(h264_cabac_decoder *d, int k)
{
    uint32_t value = 0;
    int prefix = 0;
    while (prefix < 32 && h264_cabac_decode_bypass(d)) {
        // Each 1 in the prefix adds 2^k and widens the suffix by one bin. For example, k 0 with
        // bins 1 1 0 and then suffix bins 0 1 gives 1 + 2 + 1 = 4. The & 31 keeps shift counts
        // below 32.
        value += 1u << (k & 31);
        k++;
        prefix++;
    }
    while (k-- > 0)
        value += (uint32_t)h264_cabac_decode_bypass(d) << (k & 31);
    return value;
}

uint32_t h264_cabac_decode_unary(h264_cabac_decoder *d, h264_cabac_context *first)
{
    uint32_t count = 0;
    while (count < 128 && h264_cabac_decode_decision(d, count == 0 ? first : first + 1))
        count++;
    return count;
}

uint32_t h264_cabac_decode_truncated_unary(h264_cabac_decoder *d, h264_cabac_context *context, int max)
{
    uint32_t count = 0;
    while ((int)count < max && h264_cabac_decode_decision(d, context))
        count++;
    return count;
}

uint32_t h264_cabac_decode_abs_level(h264_cabac_decoder *d, h264_cabac_context *context)
{
    uint32_t ones = h264_cabac_decode_truncated_unary(d, context, 13);
    // The caller's first bin counts as 1, so two 1s followed by a 0 give 3.
    if (ones < 13)
        return 1 + ones;
    // Thirteen 1s here plus the caller's bin make up the 14-bin prefix.
    return 14 + h264_cabac_decode_eg_suffix(d, 0);
}

int32_t h264_cabac_decode_mvd(h264_cabac_decoder *d, h264_cabac_context *base)
{
    static const int kIncrements[8] = {3, 4, 5, 6, 6, 6, 6, 6};
    uint32_t magnitude = 1;
    // magnitude starts at 1 for the caller's bin. A 0 in base[3] leaves it at 1, while eight 1s
    // reach 9 and add a UEG3 suffix.
    while (magnitude < 9 && h264_cabac_decode_decision(d, &base[kIncrements[magnitude - 1]]))
        magnitude++;
    if (magnitude >= 9)
        magnitude += h264_cabac_decode_eg_suffix(d, 3);
    return h264_cabac_decode_bypass(d) ? -(int32_t)magnitude : (int32_t)magnitude;
}
