/*
 * Reads an RTP payload's first NAL unit, or the first unit inside a STAP-A, and when it is a PACSI
 * hands the bytes after its header byte to h264_decode_pacsi to fill a summary; the packet form
 * carries that summary in and out through the receiver's six info bytes.
 */
#include "media/video/h264/pacsi/h264_pacsi_probe.h"

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/pacsi/h264_pacsi_format.h"

void h264_pacsi_probe(const rtp_packet *packet, h264_pacsi_summary *summary)
{
    if (!packet || !summary || packet->length < packet->header_length)
        return;
    const uint8_t *payload = packet->data + packet->header_length;
    size_t size = (size_t)(packet->length - packet->header_length);
    if (size <= 5)
        return;
    if (packet->flags & RTP_PACKET_IS_FEC) {
        summary->has_pacsi = 0;
        return;
    }
    const uint8_t *unit = payload;
    size_t unit_size = size;
    if ((payload[0] & 0x1F) == 24) {
        size_t n = ((size_t)payload[1] << 8) | payload[2];
        // n is the first aggregated unit's 16-bit length and must fit the bytes after the STAP-A
        // header and length field (size - 3), so unit[0] and later reads stay inside the payload.
        if (n < 1 || n > size - 3)
            return;
        unit = payload + 3;
        unit_size = n;
    }
    if ((unit[0] & 0x1F) != H264_NAL_PACSI)
        return;
    h264_decode_pacsi(unit + 1, unit_size - 1, packet->ssrc, packet->x_timestamp, nullptr, summary);
}

static_assert(sizeof(h264_pacsi_summary) == H264_PACSI_PROBE_INFO_BYTES, "the summary is the receiver's info bytes");

void h264_pacsi_probe_packet(rtp_packet *packet, uint8_t info[H264_PACSI_PROBE_INFO_BYTES])
{
    if (!info)
        return;
    // Seeding from info keeps the earlier values on every early return, which leave the summary
    // untouched.
    h264_pacsi_summary summary = {info[0], info[1], info[2], info[3], info[4], info[5]};
    h264_pacsi_probe(packet, &summary);
    const uint8_t bytes[H264_PACSI_PROBE_INFO_BYTES] = {summary.has_pacsi,   summary.idr,     summary.base,
                                                        summary.layout_seen, summary.present, summary.prid};
    for (int i = 0; i < H264_PACSI_PROBE_INFO_BYTES; i++)
        info[i] = bytes[i];
}
