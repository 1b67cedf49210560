// G.711 A-law and mu-law and G.722 on spandsp. Neither codec has a
// concealment of its own: a lost frame repeats the previous one at half
// level (then quarter, and so on), which hides a single loss far better than
// silence.

#include <spandsp.h>

#include <cstring>

#include "platform/speech_codecs/speech_codec_backend.h"

namespace {

// One byte per sample, so a 10 ms frame is also 80 coded bytes; encode checks output room and
// decode checks length against this same count.
constexpr int kG711FrameSamples = 80;  // 10 ms at 8 kHz
constexpr int kG722FrameSamples = 160; // 10 ms at 16 kHz
constexpr int kG722BytesPerFrame = 80; // 64 kbit/s

// Fades the stored frame in place and emits it, so successive losses keep halving: a sample of
// 1000 plays as 500, then 250, then 125. Integer division rounds toward zero, so enough losses
// reach silence. Before any good frame, last is still the zeroed buffer from creation and the
// output is silence.
int conceal(speech_codec *codec, int16_t *output)
{
    for (int i = 0; i < codec->frame_samples; i++) {
        codec->last[i] = static_cast<int16_t>(codec->last[i] / 2);
        output[i] = codec->last[i];
    }
    return codec->frame_samples;
}

// Stores the decoded frame for conceal; frame_samples is 80 or 160, both within the 320 samples of
// last.
void remember(speech_codec *codec, const int16_t *output)
{
    std::memcpy(codec->last, output, sizeof(int16_t) * codec->frame_samples);
}

bool g711_open(speech_codec *codec, int law, uint32_t sample_rate, uint32_t bit_rate)
{
    if (sample_rate != 8000 || bit_rate != 64000)
        return false;
    // One g711 state serves both directions, so open and close need not look at codec->direction,
    // unlike G.722.
    codec->state = g711_init(nullptr, law);
    codec->frame_samples = kG711FrameSamples;
    return codec->state != nullptr;
}

bool g711a_open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    return g711_open(codec, G711_ALAW, sample_rate, bit_rate);
}

bool g711u_open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    return g711_open(codec, G711_ULAW, sample_rate, bit_rate);
}

void g711_close(speech_codec *codec)
{
    g711_free(static_cast<g711_state_t *>(codec->state));
}

int g711_encode_frame(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    if (output_room < kG711FrameSamples)
        return -1;
    return g711_encode(static_cast<g711_state_t *>(codec->state), output, pcm, kG711FrameSamples);
}

int g711_decode_frame(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    if (length == 0)
        return conceal(codec, output);
    // Only a full 80-byte frame is decoded; it then becomes the frame that later losses fade.
    if (length != kG711FrameSamples)
        return -1;
    int n = g711_decode(static_cast<g711_state_t *>(codec->state), output, input, length);
    remember(codec, output);
    return n;
}

bool g722_open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    // Only the 64 kbit/s mode has the one-byte-per-sample-pair layout RTP
    // carries.
    if (sample_rate != 16000 || bit_rate != 64000)
        return false;
    // Encoder and decoder are separate spandsp states, so the direction chosen here decides which
    // type codec->state holds and which free function close must call.
    if (codec->direction == SPEECH_CODEC_ENCODE)
        codec->state = g722_encode_init(nullptr, 64000, 0);
    else
        codec->state = g722_decode_init(nullptr, 64000, 0);
    codec->frame_samples = kG722FrameSamples;
    return codec->state != nullptr;
}

void g722_close(speech_codec *codec)
{
    if (codec->direction == SPEECH_CODEC_ENCODE)
        g722_encode_free(static_cast<g722_encode_state_t *>(codec->state));
    else
        g722_decode_free(static_cast<g722_decode_state_t *>(codec->state));
}

int g722_encode_frame(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    if (output_room < kG722BytesPerFrame)
        return -1;
    // 160 samples at 64 kbit/s give 80 bytes, the count checked against output_room above.
    return g722_encode(static_cast<g722_encode_state_t *>(codec->state), output, pcm, kG722FrameSamples);
}

int g722_decode_frame(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    if (length == 0)
        return conceal(codec, output);
    if (length != kG722BytesPerFrame)
        return -1;
    int n = g722_decode(static_cast<g722_decode_state_t *>(codec->state), output, input, length);
    // A decode yielding other than 160 samples is refused rather than stored, since conceal and
    // remember copy exactly frame_samples.
    if (n != kG722FrameSamples)
        return -1;
    remember(codec, output);
    return n;
}

} // namespace

// Backend tables looked up by kit name; the A-law and mu-law entries differ only in open, which
// picks the law.
const speech_codec_backend speech_backend_g711a = {"IPP_G711A", g711a_open, g711_close, g711_encode_frame,
                                                   g711_decode_frame};
const speech_codec_backend speech_backend_g711u = {"IPP_G711U", g711u_open, g711_close, g711_encode_frame,
                                                   g711_decode_frame};
const speech_codec_backend speech_backend_g722 = {"IPP_G722", g722_open, g722_close, g722_encode_frame,
                                                  g722_decode_frame};
