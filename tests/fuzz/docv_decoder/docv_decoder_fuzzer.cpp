// docv decoder: the input is a sequence of packets, each a flags byte (bit 0
// the marker), a big-endian 16-bit length and the payload; the payloads of a
// picture are joined and decoded as a JPEG at each marker.
#include <cstddef>
#include <cstdint>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/docv/docv_codec.h"
#include "media/video/videosurface/videosurface.h"

namespace {
size_t g_pictures = 0;
void output(void *, const video_decoder_output *out)
{
    if (out->surface != nullptr)
        g_pictures += static_cast<size_t>(out->surface->width > 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    video_decoder_create_params params{};
    params.output = output;
    void *decoder = docv_decoder_create(&params);
    size_t at = 0;
    uint16_t sequence = 0;
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        const size_t take = n < size - at ? n : size - at;
        rtp_packet *p = rtp_packet_create(media_environment_get_rtp_context(), 100, flags & 1, sequence++, 3000, 1,
                                          data + at, take);
        if (p != nullptr) {
            docv_decode_packet(decoder, p);
            rtp_packet_release(p);
        }
        at += take;
    }
    docv_decoder_destroy(decoder);
    return 0;
}
