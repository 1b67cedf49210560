/*
 * Packs bit ranges of source payloads back to back into one fixed-capacity byte buffer, most
 * significant bit first. create rounds the capacity up to whole 8-byte units and places an
 * end-marker byte just past it; destroy and each append assert that the marker is intact, and
 * destroy overwrites it before freeing. append writes single bits until the write position is
 * byte-aligned, then copies up to 24 bits at a time through a big-endian word. reset rewinds the
 * bit count and clears the overflow flag; the accessors report how much was written.
 */
#include "media/video/bitbuffer/bitbuffer.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/media_environment/media_environment.h"

struct bitbuffer {
    uint8_t *buf;
    // The end marker sits at buf[num_bytes], inside the 32 spare bytes allocated past the
    // capacity.
    size_t num_bytes; // capacity
    size_t num_bits;  // written
    bool overflow;
};

namespace {

// The big-endian 32-bit word at byte index of source, with bytes at or after
// limit read as zero.
uint32_t load_word(const uint8_t *source, size_t index, size_t limit)
{
    uint32_t w = 0;
    for (size_t k = 0; k < 4; k++)
        w = (w << 8) | (index + k < limit ? source[index + k] : 0u);
    return w;
}

void check_end(const bitbuffer *bb)
{
    wq_media_assert(bb->buf[bb->num_bytes] == BITBUFFER_END_MARKER_BYTE, "bb->buf[bb->num_bytes]==END_MARKER_BYTE");
}

} // namespace

bitbuffer *bitbuffer_create(size_t size)
{
    bitbuffer *bb = static_cast<bitbuffer *>(wq_calloc(sizeof(bitbuffer), "media bitbuffer"));
    // Rounded up to a multiple of 8 bytes: 13 becomes 16.
    bb->num_bytes = (size + 7) & ~static_cast<size_t>(7);
    bb->buf = static_cast<uint8_t *>(wq_calloc(bb->num_bytes + 32, "media bitbuffer"));
    bb->buf[bb->num_bytes] = BITBUFFER_END_MARKER_BYTE;
    return bb;
}

void bitbuffer_destroy(bitbuffer *bb)
{
    if (bb == nullptr)
        return;
    check_end(bb);
    bb->buf[bb->num_bytes] = BITBUFFER_FREED_MARKER_BYTE;
    wq_free(bb->buf);
    wq_free(bb);
}

void bitbuffer_reset(bitbuffer *bb)
{
    bb->num_bits = 0;
    bb->overflow = false;
}

void bitbuffer_append(bitbuffer *bb, const uint8_t *source, uint32_t first_bit, uint32_t end_bit)
{
    // Offsets come from packet headers: a reversed pair is bad input, not a
    // broken invariant.
    if (first_bit > end_bit) {
        bb->overflow = true;
        return;
    }
    // An append that would pass the capacity sets overflow and writes nothing; bits already in the
    // buffer stay.
    const size_t capacity_bits = bb->num_bytes * 8;
    if (bb->num_bits + (end_bit - first_bit) > capacity_bits) {
        bb->overflow = true;
        return;
    }
    const size_t source_limit = (static_cast<size_t>(end_bit) + 7) / 8;
    size_t i = first_bit;
    while (i < end_bit) {
        wq_media_assert(end_bit - i + bb->num_bits <= bb->num_bytes * 8,
                        "end_bit_offset-i+bb->num_bits<=bb->num_bytes*8");
        const size_t room = capacity_bits - bb->num_bits;
        // The word path below stores four whole bytes, so it is used only when the position is
        // byte-aligned and at least 32 bits of room remain; this keeps the end marker from being
        // overwritten.
        if ((bb->num_bits & 7) != 0 || room < 32) {
            // One bit at a time until the write position is byte-aligned.
            const uint32_t bit = (source[i >> 3] >> (7 - (i & 7))) & 1u;
            uint8_t &out = bb->buf[bb->num_bits >> 3];
            const int shift = 7 - static_cast<int>(bb->num_bits & 7);
            // The target bit is cleared before setting, because bytes past num_bits may hold
            // leftovers from a previous word store.
            out = static_cast<uint8_t>((out & ~(1u << shift)) | (bit << shift));
            bb->num_bits++;
            i++;
            continue;
        }
        // Up to 24 bits through a 32-bit word.
        const size_t take = end_bit - i < 24 ? end_bit - i : 24;
        const uint32_t word = load_word(source, i >> 3, source_limit) << (i & 7);
        uint8_t *out = bb->buf + (bb->num_bits >> 3);
        // Bits past take that land in out are beyond num_bits and are overwritten by the next
        // append.
        out[0] = static_cast<uint8_t>(word >> 24);
        out[1] = static_cast<uint8_t>(word >> 16);
        out[2] = static_cast<uint8_t>(word >> 8);
        out[3] = static_cast<uint8_t>(word);
        bb->num_bits += take;
        i += take;
    }
    check_end(bb);
}

bool bitbuffer_overflow(const bitbuffer *bb) { return bb->overflow; }
size_t bitbuffer_num_bytes(const bitbuffer *bb) { return (bb->num_bits + 7) / 8; }
size_t bitbuffer_num_bits(const bitbuffer *bb) { return bb->num_bits; }
size_t bitbuffer_capacity(const bitbuffer *bb) { return bb->num_bytes; }
const uint8_t *bitbuffer_data(const bitbuffer *bb) { return bb->buf; }
