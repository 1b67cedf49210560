// Whiteboard decoder: the input is a sequence of packet payloads, each
// preceded by one length byte; every payload goes through the decoder as
// the payload of an RTP packet.
#include <cstddef>
#include <cstdint>

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/videosurface/whiteboard_message.h"
#include "media/video/whiteboard/whiteboard_codec.h"

namespace {
size_t g_messages = 0;
void output(void *, const video_decoder_output *out)
{
    if (out->surface != nullptr && out->surface->fmt == VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD)
        g_messages += static_cast<videosurface_whiteboard_list *>(out->surface->raw)->size();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    video_decoder_create_params params{};
    params.output = output;
    const video_decoder_fns *fns = whiteboard_decoder_fns();
    void *decoder = fns->create(&params);
    size_t at = 0;
    while (at < size) {
        const size_t n = data[at++];
        const size_t take = n < size - at ? n : size - at;
        rtp_packet *p = rtp_packet_create(media_environment_get_rtp_context(), 96, true, 1, 0, 1, data + at, take);
        if (p != nullptr) {
            const video_decoder_decode_args args = {{0, 0}, p};
            fns->decode(decoder, &args);
            rtp_packet_release(p);
        }
        at += take;
    }
    fns->destroy(decoder);
    return 0;
}
