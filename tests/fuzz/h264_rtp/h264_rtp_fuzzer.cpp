// The decoder's RTP entry over arbitrary packet sequences. The input is a
// list of packets, each a 2-byte big-endian length, a flags byte (bit 0:
// the sequence number jumps by the next byte instead of 1, bit 1: a new
// SSRC, bit 2: retransmission, bit 3: a sub-stream packet) and the RTP
// payload. Single NAL units, STAP-A and FU-A payloads, losses, duplicates
// and resets all reach the depacketiser, the reassembly and the decoder.
// Every input runs twice: as a single-layer stream and as a multi-layer
// one, where PACSI units and per-SSRC sequence numbers count.

#include <cstddef>
#include <cstdint>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h264/decoder/h264_decoder.h"
#include "tests/kit/h264/fuzz_packets.h"

namespace {

void release_output(void *, const h264_decoder_output *out)
{
    h264_decoded_picture_release(out->picture);
}

uint64_t fixed_clock(void *)
{
    return 0;
}

void run(const uint8_t *data, size_t size, const char *codec)
{
    h264_decoder_create_params params = {};
    params.output = release_output;
    params.flags = 1;
    params.codec_name = codec;
    params.name = "fuzz";
    params.clock = fixed_clock;
    h264_decoder *dec = h264_decoder_create(&params);
    h264_fuzz_reader reader = h264_fuzz_reader_start(data, size);
    h264_fuzz_packet packet;
    uint64_t timestamp = 0, arrival = 0;
    while (h264_fuzz_next_packet(&reader, &packet)) {
        h264_rtp_input in = {};
        in.payload = packet.payload;
        in.size = packet.length;
        in.sequence = packet.sequence;
        // bit 3: a sub-stream packet, on an SSRC of its own (bits 6-7)
        in.ssrc = (packet.flags & 8) ? packet.ssrc + 1 + (packet.flags >> 6) : packet.ssrc;
        in.timestamp = timestamp += 3000;
        in.arrival = arrival += 3000;
        in.flags = ((packet.flags & 4) ? (uint32_t)RTP_PACKET_RTX : 0u) |
                   ((packet.flags & 8) ? (uint32_t)RTP_PACKET_SUB_STREAM : 0u);
        h264_decoder_decode_payload_packet(dec, &in);
    }
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    run(data, size, "h264");
    run(data, size, "h264uc");
    return 0;
}
