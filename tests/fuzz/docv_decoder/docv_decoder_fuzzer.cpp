// docv decoder: the input is a sequence of packets, each a flags byte (bit 0
// the marker), a big-endian 16-bit length and the payload; the payloads of a
// picture are joined and decoded as a JPEG at each marker.
#include <cstddef>
#include <cstdint>

#include "media/video/docv/docv_codec.h"
#include "tests/kit/video_packet_fuzz/packet_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const video_packet_fuzz_decoder decoder = {docv_decoder_create, docv_decode_packet, docv_decoder_destroy,
                                                      [](uint8_t) -> uint8_t { return 100; }};
    video_packet_fuzz_run(decoder, data, size);
    return 0;
}
