#include "media/video/h263/start_codes.h"

namespace {

int bit_at(const uint8_t *data, size_t bit) { return (data[bit >> 3] >> (7 - (bit & 7))) & 1; }

uint32_t read_bits(const uint8_t *data, size_t end_bit, size_t bit, int count, bool *ok)
{
    uint32_t v = 0;
    if (bit + static_cast<size_t>(count) > end_bit) {
        *ok = false;
        return 0;
    }
    for (int i = 0; i < count; i++)
        v = v << 1 | static_cast<uint32_t>(bit_at(data, bit + static_cast<size_t>(i)));
    *ok = true;
    return v;
}

int zeros_of(int stream) { return stream == H26X_STREAM_H261 ? 15 : 16; }
int group_bits(int stream) { return stream == H26X_STREAM_H261 ? 4 : 5; }

} // namespace

int h26x_find_start_codes(int stream, const uint8_t *data, size_t first_bit, size_t end_bit, uint32_t *offsets,
                          int max)
{
    const int zeros = zeros_of(stream);
    int found = 0, run = 0;
    size_t bit = first_bit;
    // Byte steps over runs of non-zero bytes keep the scan cheap.
    while (bit < end_bit && found < max) {
        if ((bit & 7) == 0 && bit + 8 <= end_bit && data[bit >> 3] != 0 && run == 0) {
            const uint8_t b = data[bit >> 3];
            // a byte that ends in zeros may start a run
            int trailing = 0;
            while (trailing < 8 && ((b >> trailing) & 1) == 0)
                trailing++;
            run = trailing;
            bit += 8;
            continue;
        }
        if (bit_at(data, bit)) {
            // extra zeros before the code are stuffing, not part of it
            if (run >= zeros)
                offsets[found++] = static_cast<uint32_t>(bit - static_cast<size_t>(zeros));
            run = 0;
        } else {
            run++;
        }
        bit++;
    }
    return found;
}

int h26x_group_number(int stream, const uint8_t *data, size_t end_bit, size_t bit)
{
    bool ok;
    const uint32_t v = read_bits(data, end_bit, bit + static_cast<size_t>(zeros_of(stream)) + 1, group_bits(stream), &ok);
    return ok ? static_cast<int>(v) : -1;
}

int64_t h26x_find_picture_start(int stream, const uint8_t *data, size_t first_bit, size_t end_bit)
{
    size_t at = first_bit;
    uint32_t offset;
    while (h26x_find_start_codes(stream, data, at, end_bit, &offset, 1) == 1) {
        if (h26x_group_number(stream, data, end_bit, offset) == 0)
            return offset;
        at = offset + 1;
    }
    return -1;
}

int h26x_gob_list(int stream, const uint8_t *data, size_t bits, uint32_t *list, int max_gobs)
{
    if (max_gobs < 1)
        return 0;
    uint32_t starts[64];
    const int n = h26x_find_start_codes(stream, data, 0, bits, starts, 64);
    if (n == 0 || starts[0] != 0 || h26x_group_number(stream, data, bits, 0) != 0)
        return 0;
    int gobs = 0;
    list[gobs++] = 0;
    // H.263's first GOB has no header of its own; H.261's has one right
    // after the picture header, which travels with it.
    const int from = stream == H26X_STREAM_H261 ? 2 : 1;
    for (int i = from; i < n && gobs < max_gobs; i++) {
        const int gn = h26x_group_number(stream, data, bits, starts[i]);
        if (gn <= 0 || (stream == H26X_STREAM_H263 && gn == 31))
            continue; // another picture, or the end of the sequence
        list[gobs++] = starts[i];
    }
    list[gobs] = static_cast<uint32_t>(bits);
    return gobs;
}
