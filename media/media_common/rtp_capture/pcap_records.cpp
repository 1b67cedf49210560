/*
 * Builds the pieces of a pcap capture that an analyser reads as one SIP call: the file header, the
 * 58 bytes of record and Ethernet/IPv4/UDP headers placed before each datagram, the SIP INVITE
 * whose SDP names the codecs, and the record writer that joins them. pcap_write_record calls
 * pcap_record_header, which fills in the IPv4 header and then computes its checksum.
 * pcap_sip_invite calls pcap_codec_lines for each stream before it formats the body. No state is
 * shared, and each function works only on its arguments.
 */
#include "media/media_common/rtp_capture/pcap_records.h"

#include <cstring>

#include "common/text_utils/wq_printf/wq_printf.h"

namespace {

constexpr uint8_t kEthernet[14] = {0x00, 0x50, 0x60, 0x06, 0x48, 0xE8, 0x00, 0x10, 0xF3, 0x23, 0x72, 0x26, 0x08, 0x00};
constexpr uint8_t kAddress[4] = {10, 1, 1, 1};
constexpr uint16_t kIdentification = 0x47D5;
constexpr uint8_t kTtl = 64;
constexpr uint8_t kUdp = 17;

// le16 and le32 write the pcap header fields low byte first, while be16 writes the network-order
// IPv4 and UDP fields.
void le16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void le32(uint8_t *p, uint32_t v)
{
    le16(p, v);
    le16(p + 2, v >> 16);
}
void be16(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// A lookup needs both the stream and the name to match, so a video name asked for as audio is not
// found.
struct CodecLines {
    pcap_stream stream;
    const char *name;
    const char *lines; // %u: the payload type, as often as it appears
};

// clang-format off
const CodecLines kCodecs[] = {
    {PCAP_STREAM_AUDIO, "g722", "a=rtpmap:9 G722/8000\r\n"},
    {PCAP_STREAM_AUDIO, "g7221", "a=rtpmap:%u G7221/16000\r\n"},
    {PCAP_STREAM_AUDIO, "g7221c", "a=rtpmap:%u G7221/32000\r\n"},
    {PCAP_STREAM_AUDIO, "g728", "a=rtpmap:15 G728/8000\r\n"},
    {PCAP_STREAM_AUDIO, "g729", "a=rtpmap:18 G729/8000\r\n"},
    {PCAP_STREAM_AUDIO, "opus", "a=rtpmap:%u opus/48000/2\r\n"},
    {PCAP_STREAM_VIDEO, "h264hp", "a=rtpmap:%u H264/90000\r\n"
        "a=fmtp:%u profile-level-id=648015;max-mbps=489600;max-fs=8160;max-fps=6000\r\n"},
    {PCAP_STREAM_VIDEO, "h264", "a=rtpmap:%u H264/90000\r\n"
        "a=fmtp:%u profile-level-id=428015;max-mbps=489600;max-fs=8160;max-fps=6000\r\n"},
    {PCAP_STREAM_VIDEO, "h265", "a=rtpmap:%u H265/90000\r\n"},
    {PCAP_STREAM_VIDEO, "webm", "a=rtpmap:%u VP8/90000\r\n"},
    {PCAP_STREAM_VIDEO, "vp8", "a=rtpmap:%u VP8/90000\r\n"},
    {PCAP_STREAM_VIDEO, "vp9", "a=rtpmap:%u VP9/90000\r\n"},
    {PCAP_STREAM_VIDEO, "h264uc", "a=rtpmap:%u x-h264uc/90000\r\na=x-ssrc-range:0-31\r\n"},
    {PCAP_STREAM_VIDEO, "rtv", "a=rtpmap:%u x-rtvc1/90000\r\n"},
};
// clang-format on

} // namespace

// Adds the header as big-endian 16-bit words, folds the carries back into the low 16 bits and
// returns the complement; with an odd length the last byte is left out. For example, a sum of
// 0x12345 folds to 0x2346 and returns 0xDCB9.
uint16_t pcap_ipv4_checksum(const uint8_t *header, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(header[i] << 8 | header[i + 1]);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void pcap_file_header(uint8_t out[PCAP_FILE_HEADER_BYTES])
{
    le32(out, 0xA1B2C3D4u);
    le16(out + 4, 2);
    le16(out + 6, 4);
    le32(out + 8, 0);
    le32(out + 12, 0);
    le32(out + 16, 65535);
    le32(out + 20, 1);
}

bool pcap_record_header(uint8_t out[PCAP_RECORD_OVERHEAD], uint64_t t_us, uint16_t port, size_t n)
{
    // Rejecting n above 65535 - 28 keeps the IPv4 total length, n + 28, within its 16-bit field.
    if (n > PCAP_MAX_DATAGRAM)
        return false;
    // Example: t_us 1,500,000 becomes 1,750,000, which is written as 1 second and 750000
    // microseconds.
    const uint64_t t = t_us + PCAP_TIME_OFFSET_US;
    le32(out, static_cast<uint32_t>(t / 1000000));
    le32(out + 4, static_cast<uint32_t>(t % 1000000));
    // The 42 bytes are the frame headers: 14 Ethernet, 20 IPv4 and 8 UDP. For n = 100 both pcap
    // lengths are 142, the IPv4 total is 128 and the UDP length is 108.
    le32(out + 8, static_cast<uint32_t>(n + 42));
    le32(out + 12, static_cast<uint32_t>(n + 42));
    memcpy(out + 16, kEthernet, sizeof kEthernet);
    uint8_t *ip = out + 30;
    ip[0] = 0x45;
    ip[1] = 0x00;
    be16(ip + 2, static_cast<uint32_t>(n + 28));
    be16(ip + 4, kIdentification);
    ip[6] = ip[7] = 0;
    ip[8] = kTtl;
    ip[9] = kUdp;
    // The checksum field must be zero while the checksum is computed over the 20 header bytes; the
    // result is then written into the same field.
    ip[10] = ip[11] = 0;
    memcpy(ip + 12, kAddress, 4);
    memcpy(ip + 16, kAddress, 4);
    be16(ip + 10, pcap_ipv4_checksum(ip, 20));
    uint8_t *udp = ip + 20;
    // Source and destination port are the same, so each stream appears as one UDP flow on its own
    // port.
    be16(udp, port);
    be16(udp + 2, port);
    be16(udp + 4, static_cast<uint32_t>(n + 8));
    be16(udp + 6, 0); // no UDP checksum (allowed over IPv4)
    return true;
}

// Only the first entry that matches both stream and name is used. The payload type is passed twice
// so that entries with an fmtp line get it in both places. The result is true only when the count
// returned by the formatter is below size.
bool pcap_codec_lines(pcap_stream stream, const char *name, uint8_t pt, char *out, size_t size)
{
    for (const CodecLines &c : kCodecs) {
        if (c.stream != stream || strcmp(c.name, name) != 0)
            continue;
        const unsigned p = pt;
        const uint32_t n = wq_snprintf(out, size, c.lines, p, p);
        return n < size;
    }
    return false;
}

// Formats the SDP body into its own buffer first, so that its exact length can go into the
// Content-Length of the INVITE around it. Returns 0 when either codec is not in the table or
// either buffer is too small.
size_t pcap_sip_invite(char *out, size_t size, const char *audio_codec, const char *video_codec)
{
    char audio[256];
    char video[256];
    if (!pcap_codec_lines(PCAP_STREAM_AUDIO, audio_codec, PCAP_AUDIO_PAYLOAD_TYPE, audio, sizeof audio) ||
        !pcap_codec_lines(PCAP_STREAM_VIDEO, video_codec, PCAP_VIDEO_PAYLOAD_TYPE, video, sizeof video))
        return 0;
    char body[1024];
    const uint32_t body_length = wq_snprintf(body, sizeof body,
                                             "v=0\r\no=- 0 0 IN IP4 10.1.1.1\r\ns=\r\nc=IN IP4 10.1.1.1\r\n"
                                             "b=AS:3906\r\nt=0 0\r\nm=audio %u RTP/AVP %u\r\na=sendrecv\r\n%s"
                                             "m=video %u RTP/AVP %u\r\nb=TIAS:4000000\r\na=content:main\r\n"
                                             "a=sendrecv\r\na=rtcp-fb:* nack pli\r\na=rtcp-fb:* ccm fir\r\n%s",
                                             static_cast<unsigned>(PCAP_AUDIO_PORT),
                                             static_cast<unsigned>(PCAP_AUDIO_PAYLOAD_TYPE), audio,
                                             static_cast<unsigned>(PCAP_VIDEO_PORT),
                                             static_cast<unsigned>(PCAP_VIDEO_PAYLOAD_TYPE), video);
    // A body_length at or above the buffer size means the body did not fit.
    if (body_length >= sizeof body)
        return 0;
    const uint32_t n = wq_snprintf(out, size,
                                   "INVITE sip:test@10.1.1.1:%u SIP/2.0\r\nContent-Type: application/sdp\r\n"
                                   "Content-Length: %u\r\n\r\n%s",
                                   static_cast<unsigned>(PCAP_VIDEO_PORT), body_length, body);
    return n < size ? n : 0;
}

// The record headers are written before the datagram, so a failing datagram write leaves a partial
// record at the end of the file.
bool pcap_write_record(FILE *file, uint64_t t_us, uint16_t port, const uint8_t *data, size_t n, int rewrite_pt)
{
    uint8_t header[PCAP_RECORD_OVERHEAD];
    if (file == nullptr || !pcap_record_header(header, t_us, port, n))
        return false;
    if (fwrite(header, 1, sizeof header, file) != sizeof header)
        return false;
    // Example: a byte 1 of 0xE0 (marker set, type 96) with rewrite_pt 98 is written as 0xE2. Only
    // a two-byte copy is changed, never the caller's data, and datagrams shorter than two bytes
    // are written as given.
    if (rewrite_pt >= 0 && n >= 2) {
        const uint8_t head[2] = {data[0], static_cast<uint8_t>((data[1] & 0x80) | (rewrite_pt & 0x7F))};
        return fwrite(head, 1, 2, file) == 2 && fwrite(data + 2, 1, n - 2, file) == n - 2;
    }
    return fwrite(data, 1, n, file) == n;
}
