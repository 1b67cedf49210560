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
#include "tests/kit/h264/fuzz_packets.h"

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
    h264_fuzz_reader reader = h264_fuzz_reader_start(data, size);
    h264_fuzz_packet in;
    uint64_t timestamp = 0, arrival = 0;
    while (h264_fuzz_next_packet(&reader, &in)) {
        arrival += (in.flags & 8) ? 270001 : 3003;
        if (surface == nullptr)
            surface = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_RTP, 16, 16, false);
        videosurface_rtp_list *list = videosurface_rtp_packets(surface);
        rtp_packet *packet = rtp_packet_create(nullptr, 96, (in.flags & 4) != 0, in.sequence,
                                               (uint32_t)timestamp, in.ssrc, in.payload, in.length);
        packet->x_timestamp = timestamp;
        packet->time = arrival;
        list->packets[list->num_packets++] = packet;
        if ((in.flags & 4) || list->num_packets == (uint32_t)MAX_RTP_SURFACE_PACKETS) {
            finish_surface(parser, &surface);
            timestamp += 3003;
        }
    }
    finish_surface(parser, &surface);
    h264_parser_destroy(parser);
    return 0;
}
