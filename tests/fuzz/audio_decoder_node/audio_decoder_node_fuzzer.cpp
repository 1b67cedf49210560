// The decoder node's packet intake over arbitrary datagrams: each record is
// a length byte and that many bytes, taken as one received datagram (RTP
// header, extensions, payloads of any configured type), followed by a run
// whose request bits come from the record's first byte. The node must stay
// inside every packet and never fail on what the network sends.
#include <cstdint>
#include <cstring>

#include "media/audio/decoder_node/audio_decoder.h"
#include "media/audio/connection/audio_connection.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

audio_codec_description describe(const char *name, uint32_t rate, uint32_t clock, uint16_t stream)
{
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = clock;
    d.bit_rate = 32000;
    d.frame_size_ms = 20;
    d.frames_per_rtp_packet = 1;
    d.stream_type_index = stream;
    d.max_channels = 2;
    return d;
}

bool take(void *, audioframe *frame) { return frame->num_samples >= 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    media_environment_initialise(-1);
    audio_decoder *node = audio_decoder_create(nullptr, "fuzz");
    static const audio_codec_description streams[] = {
        describe("g711u", 8000, 8000, 0),  describe("g722", 16000, 8000, 0), describe("opus", 48000, 48000, 0),
        describe("cn", 8000, 8000, 1),     describe("rfc2833", 8000, 8000, 2),
    };
    const uint8_t pts[] = {0, 9, 111, 13, 101};
    for (size_t i = 0; i < sizeof pts; i++)
        audio_decoder_configure(node, pts[i], &streams[i]);
    audio_decoder_set_rfc6464_id(node, 1);
    audio_input sink{};
    audio_input_init(&sink);
    sink.add_frame = take;
    audio_connect(audio_decoder_get_output(node, 0), &sink);
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at++];
        if (length > size - at)
            break;
        rtp_packet *p = rtp_packet_create_from_data(nullptr, data + at, length, "fuzz", false);
        const uint32_t requests = length > 0 ? data[at] & 3u : 3u;
        at += length;
        media_clock_advance(media_environment_get_default_clock(), 20000);
        if (p != nullptr) {
            audio_decoder_packet_rx(node, p);
            rtp_packet_release(p);
        }
        audio_decoder_run(node, requests);
    }
    char report[2048];
    audio_decoder_report(node, report, sizeof report, true);
    audio_disconnect(audio_decoder_get_output(node, 0));
    audio_input_destroy(&sink);
    audio_decoder_destroy(node);
    return 0;
}
