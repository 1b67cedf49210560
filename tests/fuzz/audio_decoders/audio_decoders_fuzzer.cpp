// Every decoder entry of the decoder list fed arbitrary payloads: the first
// byte picks the codec, then each packet is a length byte and that many
// bytes (length 0 asks for concealment). Decoders must stay inside the
// payload and the output room they are given and never claim more output
// than that room.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/frame/audioframe.h"

namespace {

struct Stream {
    const char *name;
    uint32_t rate;
    uint32_t bit_rate;
    uint16_t frame_ms;
    uint16_t frames_per_packet;
};

const Stream kStreams[] = {
    {"g711a", 8000, 64000, 10, 1},   {"g711u", 8000, 64000, 10, 1},     {"g722", 16000, 64000, 10, 2},
    {"g729a", 8000, 8000, 10, 1},    {"g7231", 8000, 6300, 30, 1},      {"amr", 8000, 12200, 20, 1},
    {"amr_wb", 16000, 18250, 20, 1}, {"speex_nb", 8000, 0, 20, 1},      {"speex_wb", 16000, 0, 20, 1},
    {"speex_uwb", 32000, 0, 20, 1},  {"opus", 48000, 32000, 20, 1},     {"opus", 16000, 32000, 20, 1},
    {"cn", 8000, 0, 20, 1},          {"cn", 48000, 0, 20, 1},           {"rfc2833", 8000, 0, 20, 1},
};
constexpr size_t kStreamCount = sizeof kStreams / sizeof kStreams[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const Stream &s = kStreams[data[0] % kStreamCount];
    audio_codec_description d{};
    d.name = s.name;
    d.sample_rate = s.rate;
    d.rtp_clock_rate = s.rate;
    d.bit_rate = s.bit_rate;
    d.frame_size_ms = s.frame_ms;
    d.frames_per_rtp_packet = s.frames_per_packet;
    d.max_channels = (data[0] & 0x80) ? 2 : 1;
    const audio_codec_entry *entry = nullptr;
    void *decoder = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
    if (!decoder)
        std::abort();
    if (entry->control) {
        audio_codec_control control{};
        control.context_present = 1;
        control.context = audioframe_context_default();
        entry->control(decoder, &control);
    }
    size_t pos = 1;
    while (pos < size) {
        size_t length = data[pos++];
        if (length > size - pos)
            length = size - pos;
        // Exact-size heap copies let the sanitizer see any over-read.
        std::vector<uint8_t> payload(data + pos, data + pos + length);
        pos += length;
        // Room of 20 ms at the stream's rate (cn makes exactly as much),
        // plus 20 ms for codecs that code 2 frames per packet.
        const uint32_t room_samples = s.rate / 25 + (length & 1 ? 0 : 5760);
        std::vector<int16_t> pcm(room_samples);
        uint32_t used = 0, bytes = 0;
        entry->process(decoder, length ? payload.data() : nullptr, uint32_t(length), &used, pcm.data(),
                       room_samples * 2, &bytes);
        if (bytes > room_samples * 2 || used > length)
            std::abort();
        if (entry->decode_frame) {
            audioframe *frame = entry->decode_frame(decoder, length ? payload.data() : nullptr, uint32_t(length),
                                                    &used);
            if (frame && frame->num_samples > frame->max_samples)
                std::abort();
            audioframe_destroy(frame);
        }
    }
    entry->destroy(decoder);
    return 0;
}
