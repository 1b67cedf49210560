#pragma once

// The packet list the H.264 RTP fuzz targets read their input as: packets,
// each a 2-byte big-endian length, a flags byte and the RTP payload (cut to
// what is left of the input). Flag bit 0: the sequence number jumps by the
// signed byte that follows the flags instead of rising by 1; bit 1: the
// next SSRC; the other bits are the target's own.

#include <cstddef>
#include <cstdint>

struct h264_fuzz_packet {
    const uint8_t *payload;
    size_t length;
    uint8_t flags;
    uint16_t sequence;
    uint32_t ssrc;
};

struct h264_fuzz_reader {
    const uint8_t *data;
    size_t size;
    size_t at;
    uint16_t sequence;  // of the packet before the first
    uint32_t ssrc;
};

inline h264_fuzz_reader h264_fuzz_reader_start(const uint8_t *data, size_t size)
{
    return h264_fuzz_reader{data, size, 0, 1000, 0x1234};
}

// The next packet; false at the end of the input.
inline bool h264_fuzz_next_packet(h264_fuzz_reader *r, h264_fuzz_packet *p)
{
    if (r->at + 3 > r->size)
        return false;
    size_t length = ((size_t)r->data[r->at] << 8) | r->data[r->at + 1];
    uint8_t flags = r->data[r->at + 2];
    r->at += 3;
    if (flags & 1) {
        if (r->at >= r->size)
            return false;
        r->sequence = (uint16_t)(r->sequence + (int8_t)r->data[r->at++]);
    } else {
        r->sequence++;
    }
    if (flags & 2)
        r->ssrc++;
    if (length > r->size - r->at)
        length = r->size - r->at;
    *p = h264_fuzz_packet{r->data + r->at, length, flags, r->sequence, r->ssrc};
    r->at += length;
    return true;
}
