/*
 * Builds plain XOR parity packets over up to 16 RTP packets and rebuilds one missing packet from a
 * plain or RTP-encapsulated FEC packet. fec_header validates a FEC packet and locates its header
 * for the mode, collect matches each masked sequence number against the candidates, and
 * rfc5109_rebuild XORs the found packets, the FEC data and the length-recovery field back into the
 * missing packet. rfc5109_protect turns a per-packet selection mask into an oldest-first list for
 * rfc5109_generate.
 */
#include "media/media_common/fec/rfc5109.h"

#include <cstring>

#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

constexpr int kRtpHeaderBytes = 12;
constexpr int kFecHeaderBytes = 10;
constexpr int kEncapsulatedDataOffset = 16; // after the RTP header
constexpr uint16_t kMaxLengthRecovery = 1500;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// The FEC header of a packet in either mode, or null when it fails the checks.
const uint8_t *fec_header(const rtp_packet *fec, int mode)
{
    if (fec == nullptr || fec->data == nullptr)
        return nullptr;
    // Plain mode needs only the 14 header bytes; encapsulated mode also needs a parsed RTP header
    // of at least 12 bytes, the whole FEC header behind it, E set, L clear and a length recovery
    // within 1500.
    if (mode == RFC5109_MODE_PLAIN)
        return fec->length >= RFC5109_HEADER_BYTES ? fec->data : nullptr;
    if (!(fec->flags & RTP_PACKET_VALID) || fec->header_length < kRtpHeaderBytes ||
        fec->length < fec->header_length + RFC5109_HEADER_BYTES)
        return nullptr;
    const uint8_t *h = fec->data + fec->header_length;
    const bool e = (h[0] & 0x80) != 0;
    const bool l = (h[0] & 0x40) != 0;
    if (!e || l || be16(h + 8) > kMaxLengthRecovery)
        return nullptr;
    return h;
}

struct Found {
    rtp_packet *packets[RFC5109_MAX_PROTECTED];
    int found;
    int missing;
    uint16_t missing_sequence;
};

// Fills out with the candidate matching each masked sequence number; missing_sequence ends as the
// last unmatched one, which is the one rebuilt when exactly one is missing. FEC packets and
// packets without RTP_PACKET_VALID never match.
bool collect(const uint8_t *h, rtp_packet *const *candidates, int count, int mode, Found *out)
{
    out->found = out->missing = 0;
    const uint16_t base = be16(h + 2);
    const uint16_t mask = be16(h + 12);
    for (int k = 0; k < RFC5109_MAX_PROTECTED; k++) {
        if (!(mask & (0x8000u >> k)))
            continue;
        const uint16_t sequence = static_cast<uint16_t>(base + k);
        rtp_packet *match = nullptr;
        for (int i = 0; i < count && match == nullptr; i++) {
            rtp_packet *c = candidates[i];
            if (c != nullptr && (c->flags & RTP_PACKET_VALID) && !(c->flags & RTP_PACKET_IS_FEC) &&
                c->sequence_number == sequence)
                match = c;
        }
        // In encapsulated mode a matched packet shorter than an RTP header fails the whole
        // collection, since its first 12 bytes are XORed unconditionally.
        if (match != nullptr && mode == RFC5109_MODE_ENCAPSULATED && match->length < kRtpHeaderBytes)
            return false;
        if (match != nullptr) {
            out->packets[out->found++] = match;
        } else {
            out->missing++;
            out->missing_sequence = sequence;
        }
    }
    return true;
}

} // namespace

rtp_packet *rfc5109_generate(rtp_context *rtp, rtp_packet *const *packets, int count)
{
    wq_media_assert(count >= 1 && count <= RFC5109_MAX_PROTECTED, "num_packets<=16");
    int n = 0;
    uint16_t mask = 0;
    const uint16_t first = packets[0]->sequence_number;
    for (int i = 0; i < count; i++) {
        const rtp_packet *p = packets[i];
        wq_media_assert((p != nullptr) && (p->data != nullptr) && (p->length > 12),
                        "(pkt!=0)&&(pkt->data!=0)&&(pkt->length>12)");
        // The uint16 difference wraps: with first 65535, sequence 2 gives offset 3, while a packet
        // older than the first gets a huge offset and trips the assert.
        const uint16_t offset = static_cast<uint16_t>(p->sequence_number - first);
        wq_media_assert(offset < RFC5109_MAX_PROTECTED, "rfc5109: sequence %u beyond the mask", offset);
        mask |= static_cast<uint16_t>(0x8000u >> offset);
        // n is the longest packet, which sets the length of the XOR payload.
        n = p->length > n ? p->length : n;
    }
    // The buffer holds the 14-byte header and n payload bytes with room to spare.
    rtp_packet *out = rtp_packet_create_empty(rtp, static_cast<size_t>(n + 19));
    wq_media_assert(out != nullptr, "out_pkt!=0");
    out->length = n + RFC5109_HEADER_BYTES;
    uint8_t x[kFecHeaderBytes] = {};
    for (int i = 0; i < count; i++) {
        const rtp_packet *p = packets[i];
        for (int j = 0; j < 8; j++)
            x[j] ^= p->data[j];
        // Length recovery worked through: lengths 100 and 60 give 88 ^ 48 = 104.
        x[8] ^= static_cast<uint8_t>((p->length - 12) >> 8);
        x[9] ^= static_cast<uint8_t>(p->length - 12);
    }
    uint8_t *d = out->data;
    // Clearing the top two bits puts 00 in the version position, which the packet parser uses to
    // mark FEC, and keeps the XORed P, X and CC bits.
    d[0] = x[0] & 0x3F;
    d[1] = x[1];
    // The first packet's sequence number and timestamp become SN base and timestamp.
    memcpy(d + 2, packets[0]->data + 2, 6);
    d[8] = x[8];
    d[9] = x[9];
    put16(d + 10, static_cast<uint16_t>(count));
    put16(d + 12, mask);
    // Shorter packets are XORed as if zero-padded to n.
    memset(d + RFC5109_HEADER_BYTES, 0, static_cast<size_t>(n));
    for (int i = 0; i < count; i++) {
        for (int j = 0; j < packets[i]->length; j++)
            d[RFC5109_HEADER_BYTES + j] ^= packets[i]->data[j];
    }
    // Flags, SSRC and pacing data are taken from the first packet.
    out->flags = packets[0]->flags | RTP_PACKET_IS_FEC;
    out->ssrc = packets[0]->ssrc;
    out->pacing_stream_id = packets[0]->pacing_stream_id;
    out->pacing_rate_kbps = packets[0]->pacing_rate_kbps;
    return out;
}

rtp_packet *rfc5109_protect(rtp_context *rtp, rtp_packet *const *list, int count)
{
    wq_media_assert(count <= RFC5109_MAX_PROTECTED, "num_packets<=16");
    if (count <= 0)
        return nullptr;
    wq_media_assert(list[0] != nullptr, "pkt0!=0");
    const uint16_t mask = list[0]->fec_mask;
    rtp_packet *selected[RFC5109_MAX_PROTECTED];
    int n = 0;
    // Walking from the end turns the newest-first list into oldest-first order; with count 3 and
    // mask 0b101, selected holds list[2] then list[0].
    for (int i = count - 1; i >= 0; i--) {
        if (mask & (1u << i))
            selected[n++] = list[i];
    }
    return n == 0 ? nullptr : rfc5109_generate(rtp, selected, n);
}

bool rfc5109_protects(const rtp_packet *fec, uint16_t sequence_number, int mode)
{
    const uint8_t *h = fec_header(fec, mode);
    if (h == nullptr)
        return false;
    // Wraps across the sequence space: base 65530 and sequence 3 give offset 9.
    const uint16_t offset = static_cast<uint16_t>(sequence_number - be16(h + 2));
    return offset < RFC5109_MAX_PROTECTED && (be16(h + 12) & (0x8000u >> offset)) != 0;
}

rtp_packet *rfc5109_rebuild(rtp_context *rtp, const rtp_packet *fec, rtp_packet *const *candidates, int count,
                            int mode)
{
    const uint8_t *h = fec_header(fec, mode);
    Found f;
    // Null for an invalid header, a too-short encapsulated match, nothing missing or two or more
    // missing.
    if (h == nullptr || !collect(h, candidates, count, mode, &f) || f.missing != 1)
        return nullptr;
    uint16_t recovery = be16(h + 8);
    int largest = 0;
    for (int i = 0; i < f.found; i++)
        largest = f.packets[i]->length > largest ? f.packets[i]->length : largest;
    rtp_packet *out;
    int length;
    if (mode == RFC5109_MODE_PLAIN) {
        // Plain mode XORed whole packets, so XORing the found packets over the FEC data yields the
        // missing packet's header and payload from offset 0.
        const int fec_data = fec->length - RFC5109_HEADER_BYTES;
        const int n = largest > fec_data ? largest : fec_data;
        out = rtp_packet_create_empty(rtp, static_cast<size_t>(n + 24));
        memset(out->data, 0, static_cast<size_t>(n + 24));
        for (int i = 0; i < f.found; i++) {
            for (int j = 0; j < f.packets[i]->length; j++)
                out->data[j] ^= f.packets[i]->data[j];
            // Length worked back: field 104 XOR (60 - 12) = 88 gives a length of 100, clamped to n
            // + 12.
            if (f.packets[i]->length > 12)
                recovery ^= static_cast<uint16_t>(f.packets[i]->length - 12);
        }
        for (int j = 0; j < fec_data; j++)
            out->data[j] ^= fec->data[RFC5109_HEADER_BYTES + j];
        length = recovery + 12 < n + 12 ? recovery + 12 : n + 12;
    } else {
        // The protected data follows the FEC packet's own RTP header, however
        // long that is; the rebuilt length never exceeds the buffer.
        const int data_offset = fec->header_length + kEncapsulatedDataOffset;
        // A FEC packet no longer than its data offset contributes no data.
        const int fec_data = fec->length > data_offset ? fec->length - data_offset : 0;
        const int n = largest > fec_data ? largest : fec_data;
        out = rtp_packet_create_empty(rtp, static_cast<size_t>(n + 24));
        memset(out->data, 0, static_cast<size_t>(n + 24));
        for (int i = 0; i < f.found; i++) {
            const rtp_packet *p = f.packets[i];
            // Found payloads are placed after a 12-byte header whatever their own header length,
            // so a rebuilt packet has a bare 12-byte RTP header.
            for (int j = 0; j < kRtpHeaderBytes; j++)
                out->data[j] ^= p->data[j];
            for (int j = p->header_length; j < p->length; j++)
                out->data[kRtpHeaderBytes + j - p->header_length] ^= p->data[j];
            recovery ^= static_cast<uint16_t>(p->length - p->header_length);
        }
        for (int j = 0; j < fec_data; j++)
            out->data[kRtpHeaderBytes + j] ^= fec->data[data_offset + j];
        // Version 2 with P, X and CC cleared; byte 1 takes the marker and payload type XOR from
        // the FEC header, and bytes 4-11 (timestamp, SSRC) come from the FEC packet's own RTP
        // header.
        out->data[0] = 0x80;
        out->data[1] ^= h[1];
        memcpy(out->data + 4, fec->data + 4, 8);
        // Recovery here XORed payload lengths, so this is the missing payload length plus 12,
        // clamped to the buffer.
        length = kRtpHeaderBytes + recovery;
        if (length > n + kRtpHeaderBytes)
            length = n + kRtpHeaderBytes;
    }
    // Both modes stamp the sequence number collect found missing.
    put16(out->data + 2, f.missing_sequence);
    out->length = length;
    rtp_packet_parse(out, true);
    return out;
}
