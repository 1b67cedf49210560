// H.261 depacketiser and decoder: the input is a sequence of packets, each a
// flags byte (bit 0 the marker; RFC 4587 payloads),
// a big-endian 16-bit length and the payload.
#include <cstddef>
#include <cstdint>

#include "media/video/h263/h26x_codec.h"
#include "tests/kit/video_packet_fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const video_packet_fuzz_decoder decoder = {ipp_h261_decoder_create, ipp_h261_decode_packet,
                                                      ipp_h261_decoder_destroy,
                                                      [](uint8_t) -> uint8_t { return 31; }};
    video_packet_fuzz_run(decoder, data, size);
    return 0;
}
