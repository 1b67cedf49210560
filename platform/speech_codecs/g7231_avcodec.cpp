// G.723.1 at 6.3 kbit/s on libavcodec's g723_1 encoder and decoder: 30 ms
// frames of 240 samples and 24 bytes. The decoder skips packets shorter
// than a frame without output, so a lost frame is handed over as a 6.3
// kbit/s frame whose first pitch lag (bits 26..32) is out of range: the
// decoder takes it as a bad frame and runs its own concealment.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

#include <cstring>

#include "platform/speech_codecs/speech_codec_backend.h"

namespace {

constexpr int kFrameSamples = 240;
constexpr int kFrameBytes = 24;

// Per-codec libavcodec objects, owned together and released by free_state; context holds an
// encoder or a decoder depending on direction, while frame and packet are reused across calls.
struct g7231_state {
    AVCodecContext *context;
    AVFrame *frame;
    AVPacket *packet;
};

// Releases the objects that were allocated, so open's failure paths can call it on a partly built
// state.
void free_state(g7231_state *s)
{
    if (!s)
        return;
    av_packet_free(&s->packet);
    av_frame_free(&s->frame);
    avcodec_free_context(&s->context);
    delete s;
}

bool open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    if (sample_rate != 8000 || bit_rate != 6300)
        return false;
    bool encoder = codec->direction == SPEECH_CODEC_ENCODE;
    // The same codec id serves both directions; only the lookup function differs.
    const AVCodec *av = encoder ? avcodec_find_encoder(AV_CODEC_ID_G723_1) : avcodec_find_decoder(AV_CODEC_ID_G723_1);
    if (!av)
        return false;
    auto *s = new g7231_state{};
    s->context = avcodec_alloc_context3(av);
    s->frame = av_frame_alloc();
    s->packet = av_packet_alloc();
    if (!s->context || !s->frame || !s->packet) {
        free_state(s);
        return false;
    }
    // Mono 16-bit PCM at 8 kHz and 6.3 kbit/s, matching the rates accepted above.
    s->context->sample_rate = 8000;
    s->context->sample_fmt = AV_SAMPLE_FMT_S16;
    s->context->bit_rate = 6300;
    av_channel_layout_default(&s->context->ch_layout, 1);
    if (avcodec_open2(s->context, av, nullptr) < 0) {
        free_state(s);
        return false;
    }
    codec->state = s;
    codec->frame_samples = kFrameSamples;
    return true;
}

void close(speech_codec *codec)
{
    free_state(static_cast<g7231_state *>(codec->state));
}

int encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    auto *s = static_cast<g7231_state *>(codec->state);
    if (output_room < kFrameBytes)
        return -1;
    // The frame is unreferenced first because it is reused on every call; av_frame_get_buffer then
    // gives it a fresh buffer for 240 mono samples in data[0].
    av_frame_unref(s->frame);
    s->frame->nb_samples = kFrameSamples;
    s->frame->format = AV_SAMPLE_FMT_S16;
    s->frame->sample_rate = 8000;
    if (av_channel_layout_copy(&s->frame->ch_layout, &s->context->ch_layout) < 0 ||
        av_frame_get_buffer(s->frame, 0) < 0)
        return -1;
    std::memcpy(s->frame->data[0], pcm, sizeof(int16_t) * kFrameSamples);
    if (avcodec_send_frame(s->context, s->frame) < 0)
        return -1;
    // One frame in must give one packet out; if the encoder yields none yet, the call reports -1.
    if (avcodec_receive_packet(s->context, s->packet) < 0)
        return -1;
    int size = s->packet->size;
    if (size > output_room) {
        av_packet_unref(s->packet);
        return -1;
    }
    std::memcpy(output, s->packet->data, static_cast<size_t>(size));
    av_packet_unref(s->packet);
    return size;
}

int decode(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    auto *s = static_cast<g7231_state *>(codec->state);
    // The decoder reads past the frame end (its bit reader needs padding).
    uint8_t padded[kFrameBytes + AV_INPUT_BUFFER_PADDING_SIZE] = {};
    // A lost frame is still sent as a full 24-byte frame: zeros except bytes 3 and 4 set to all
    // ones, so the decoder takes its bad-frame path instead of skipping the packet.
    int size = kFrameBytes;
    if (length == 0) {
        padded[3] = 0xff;
        padded[4] = 0xff;
    } else if (length == kFrameBytes) {
        std::memcpy(padded, input, kFrameBytes);
    } else {
        return -1;
    }
    if (av_new_packet(s->packet, size) < 0)
        return -1;
    std::memcpy(s->packet->data, padded, static_cast<size_t>(size));
    // The packet is unreferenced right after sending, whatever the result, so the next call's
    // av_new_packet starts from an empty packet.
    int r = avcodec_send_packet(s->context, s->packet);
    av_packet_unref(s->packet);
    if (r < 0)
        return -1;
    if (avcodec_receive_frame(s->context, s->frame) < 0)
        return -1;
    // Output is clipped to one frame and any shortfall is filled with zeros, so the call always
    // returns 240 samples.
    int samples = s->frame->nb_samples < kFrameSamples ? s->frame->nb_samples : kFrameSamples;
    std::memcpy(output, s->frame->data[0], sizeof(int16_t) * static_cast<size_t>(samples));
    for (int i = samples; i < kFrameSamples; i++)
        output[i] = 0;
    av_frame_unref(s->frame);
    return kFrameSamples;
}

} // namespace

const speech_codec_backend speech_backend_g7231 = {"IPP_G723.1", open, close, encode, decode};
