/*
 * Splits one coded H.263 or H.261 picture into RTP payload ranges from its GOB bit offsets, and
 * writes and parses the payload headers. Each planner walks the GOB list once. It grows a group
 * from its first GOB while the span stays within budget, then emits the group whole or in pieces
 * into out. It stops without error once max pieces are filled.
 */
#include "media/video/h263/rtp_payload.h"

#include <algorithm>

namespace {

// Rounds a bit offset up to whole bytes: 17 bits give 3.
uint32_t bytes_up(uint32_t bits) { return (bits + 7) / 8; }

} // namespace

int h263_plan_pieces(const uint32_t *gob, int gobs, int limit, h263_piece *out, int max)
{
    int n = 0;
    const uint32_t group_room = limit > 4 ? static_cast<uint32_t>(limit - 4) : 0;
    const uint32_t piece_room = limit > 12 ? static_cast<uint32_t>(limit - 12) : 1;
    for (int i = 0; i < gobs;) {
        const uint32_t s = bytes_up(gob[i]);
        int j = i + 1;
        // Group bounds are byte offsets rounded up. gob[j + 1] is read only while j < gobs, so it
        // stays within the list's gobs + 1 entries.
        while (j < gobs && bytes_up(gob[j + 1]) - s <= group_room)
            j++;
        // The max keeps e from falling below s when the start rounds up past the end.
        const uint32_t e = std::max(s, bytes_up(gob[j]));
        if (e - s + 4 + 8 <= static_cast<uint32_t>(limit)) {
            if (e > s && n < max)
                out[n++] = {s, e, true};
        } else {
            for (uint32_t at = s; at < e && n < max;) {
                uint32_t len = std::min(piece_room, e - at);
                // Trimming 8 bytes off a longer piece keeps a short tail from standing alone. For
                // example, 1195 bytes at limit 1200 go as 1180, 7 and 8 bytes.
                if (e - at - len < 8 && len > 8)
                    len -= 8;
                out[n++] = {at, at + len, at == s};
                at += len;
            }
        }
        i = j;
    }
    return n;
}

int h261_plan_pieces(const uint32_t *gob, int gobs, int limit, h261_piece *out, int max)
{
    int n = 0;
    if (limit <= 6)
        return 0;
    const uint32_t budget = static_cast<uint32_t>(limit - 6);
    for (int i = 0; i < gobs;) {
        int j = i + 1;
        while (j < gobs && bytes_up(gob[j + 1]) - gob[i] / 8 <= budget)
            j++;
        const uint32_t end = gob[j];
        bool first = true;
        for (uint32_t at = gob[i]; at < end && n < max;) {
            const uint32_t stop = std::min(end, at + budget * 8);
            // A piece may start and end mid-byte, so both partial bytes count. Bits 8003 to 16003
            // at limit 1006 take bytes 1000 to 2000, which is 1001 bytes.
            const uint32_t bytes = bytes_up(stop) - at / 8;
            if (static_cast<uint32_t>(limit) >= bytes + 4)
                out[n++] = {at, stop, first ? 0 : i};
            first = false;
            at = stop;
        }
        i = j;
    }
    return n;
}

void rfc2190_write_mode_a(uint8_t *p, int source_format, bool intra)
{
    p[0] = 0; // F 0, P 0, SBIT 0, EBIT 0
    p[1] = static_cast<uint8_t>((source_format & 7) << 5 | (intra ? 0 : 1) << 4);
    p[2] = 0;
    p[3] = 0;
}

void rfc2190_write_mode_b(uint8_t *p, int source_format, bool intra)
{
    p[0] = 0x80; // F 1
    p[1] = static_cast<uint8_t>((source_format & 7) << 5);
    p[2] = 0;
    p[3] = 0;
    p[4] = static_cast<uint8_t>((intra ? 0 : 1) << 7);
    p[5] = p[6] = p[7] = 0;
}

void rfc4629_write_header(uint8_t *p, bool zero_prefix_removed)
{
    p[0] = zero_prefix_removed ? 0x04 : 0;
    p[1] = 0;
}

void rfc4587_write_header(uint8_t *p, int sbit, int ebit, int gobn)
{
    p[0] = static_cast<uint8_t>((sbit & 7) << 5 | (ebit & 7) << 2 | 1);
    p[1] = static_cast<uint8_t>((gobn & 15) << 4);
    p[2] = 0;
    p[3] = 0;
}

bool rfc2190_payload_bits(const uint8_t *p, size_t length, uint32_t *first_bit, uint32_t *end_bit)
{
    if (length < 3)
        return false;
    const bool f = (p[0] & 0x80) != 0;
    if (length <= (f ? 9u : 5u))
        return false;
    // SBIT and EBIT trim the first and last payload bytes. Mode A with length 100, SBIT 3 and EBIT
    // 2 gives bits 35 to 798.
    const uint32_t header = f ? 8 : 4;
    *first_bit = header * 8 + ((p[0] >> 3) & 7);
    *end_bit = static_cast<uint32_t>(length * 8) - (p[0] & 7);
    return *end_bit > *first_bit;
}

bool rfc4629_payload(const uint8_t *p, size_t length, bool *zero_prefix, size_t *offset)
{
    if (length < 3)
        return false;
    *zero_prefix = (p[0] & 0x04) != 0;
    const size_t vrc = (p[0] & 0x02) ? 1 : 0;
    // PLEN spans the low bit of the first byte and the top five bits of the second. Bytes 0x05 and
    // 0x28 give 37, so the offset is 39.
    const size_t plen = static_cast<size_t>((p[0] & 1) << 5 | p[1] >> 3);
    *offset = RFC4629_HEADER_BYTES + vrc + plen;
    return *offset < length;
}
