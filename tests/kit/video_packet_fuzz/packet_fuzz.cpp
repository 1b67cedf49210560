/*
 * Turns raw fuzz input into a stream of RTP packets for one decoder instance, created before the
 * first packet and destroyed after the last, with pictures reported through output.
 */
#include "tests/kit/video_packet_fuzz/packet_fuzz.h"

#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/videosurface/videosurface.h"

namespace {

// Reads every picture handed out, so that a bad surface shows.
size_t g_pictures = 0;

void output(void *, const video_decoder_output *out)
{
    // Null surfaces are skipped.
    if (out->surface != nullptr)
        g_pictures += static_cast<size_t>(out->surface->width > 0);
}

} // namespace

void video_packet_fuzz_run(const video_packet_fuzz_decoder &decoder, const uint8_t *data, size_t size)
{
    video_decoder_create_params params{};
    params.output = output;
    void *instance = decoder.create(&params);
    size_t at = 0;
    uint16_t sequence = 0;
    // A header needs three bytes, so a shorter tail of the input is ignored.
    while (at + 3 <= size) {
        const uint8_t flags = data[at];
        const size_t n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
        at += 3;
        // A length past the end is cut short: with a length of 500 and 20 bytes left, 20 are
        // taken, and the loop then stops.
        const size_t take = n < size - at ? n : size - at;
        rtp_packet *p = rtp_packet_create(media_environment_get_rtp_context(), decoder.payload_type(flags), flags & 1,
                                          sequence++, 3000, 1, data + at, take);
        // A packet that fails to be created is skipped, but its bytes are still consumed.
        if (p != nullptr) {
            decoder.decode_packet(instance, p);
            rtp_packet_release(p);
        }
        at += take;
    }
    decoder.destroy(instance);
}
