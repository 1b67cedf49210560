// The parse-only parser over arbitrary packet sequences cut into RTP
// surfaces. The input is a list of packets, each a 2-byte big-endian
// length, a flags byte (bit 0: the sequence number jumps by the next byte
// instead of 1, bit 1: a new SSRC, bit 2: the surface ends after this
// packet, bit 3: the packet arrives more than 3 s after the last) and the
// RTP payload. Single NAL units, STAP-A, FU-A, parameter sets and CAVLC
// and CABAC slices all reach the parser; stream resets and hint hand-over
// run between them.

#include <cstddef>
#include <cstdint>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/parser/h264_parser.h"
#include "media/video/mhint/mhint.h"
#include "media/video/videosurface/videosurface.h"

namespace {

void finish_surface(h264_parser *parser, videosurface **surface)
{
    if (*surface == nullptr)
        return;
    uint8_t missing = 0;
    h264_parser_parse_surface(parser, *surface, &missing);
    if ((*surface)->mh != nullptr)
        mhint_check((*surface)->mh);
    videosurface_destroy(*surface);
    *surface = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    h264_parser *parser = h264_parser_create(nullptr);
    videosurface *surface = nullptr;
    uint16_t sequence = 1000;
    uint32_t ssrc = 0x1234;
    uint64_t timestamp = 0, arrival = 0;
    size_t at = 0;
    while (at + 3 <= size) {
        size_t length = ((size_t)data[at] << 8) | data[at + 1];
        uint8_t flags = data[at + 2];
        at += 3;
        if (flags & 1) {
            if (at >= size)
                break;
            sequence = (uint16_t)(sequence + (int8_t)data[at++]);
        } else {
            sequence++;
        }
        if (flags & 2)
            ssrc++;
        arrival += (flags & 8) ? 270001 : 3003;
        if (length > size - at)
            length = size - at;
        if (surface == nullptr)
            surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 16, 16, false);
        videosurface_rtp_list *list = videosurface_rtp_packets(surface);
        rtp_packet *packet = rtp_packet_create(nullptr, 96, (flags & 4) != 0, sequence, (uint32_t)timestamp, ssrc,
                                               data + at, length);
        packet->x_timestamp = timestamp;
        packet->time = arrival;
        list->packets[list->num_packets++] = packet;
        at += length;
        if ((flags & 4) || list->num_packets == (uint32_t)MAX_RTP_SURFACE_PACKETS) {
            finish_surface(parser, &surface);
            timestamp += 3003;
        }
    }
    finish_surface(parser, &surface);
    h264_parser_destroy(parser);
    return 0;
}
