// G.729 Annex A on bcg729: 10 ms frames of 10 bytes; a 2-byte frame is a
// SID (Annex B), decoded as comfort noise; a lost frame is concealed by the
// library's erasure path.

// The library's headers declare C functions without C linkage.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include "platform/speech_codecs/speech_codec_backend.h"

namespace {

constexpr int kFrameSamples = 80;
constexpr int kFrameBytes = 10;
constexpr int kSidBytes = 2;

bool open(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate)
{
    if (sample_rate != 8000 || bit_rate != 8000)
        return false;
    if (codec->direction == SPEECH_CODEC_ENCODE)
        codec->state = initBcg729EncoderChannel(0); // no VAD: every frame is speech
    else
        codec->state = initBcg729DecoderChannel();
    codec->frame_samples = kFrameSamples;
    return codec->state != nullptr;
}

void close(speech_codec *codec)
{
    if (codec->direction == SPEECH_CODEC_ENCODE)
        closeBcg729EncoderChannel(static_cast<bcg729EncoderChannelContextStruct *>(codec->state));
    else
        closeBcg729DecoderChannel(static_cast<bcg729DecoderChannelContextStruct *>(codec->state));
}

int encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    if (output_room < kFrameBytes)
        return -1;
    uint8_t length = 0;
    bcg729Encoder(static_cast<bcg729EncoderChannelContextStruct *>(codec->state), pcm, output, &length);
    return length;
}

int decode(speech_codec *codec, const uint8_t *input, int length, int16_t *output)
{
    auto *state = static_cast<bcg729DecoderChannelContextStruct *>(codec->state);
    // The library reads a full frame even when erasing; give it zeros then.
    static const uint8_t kSilent[kFrameBytes] = {};
    if (length == 0)
        bcg729Decoder(state, kSilent, 0, 1, 0, 0, output);
    else if (length == kFrameBytes)
        bcg729Decoder(state, input, kFrameBytes, 0, 0, 0, output);
    else if (length == kSidBytes)
        bcg729Decoder(state, input, kSidBytes, 0, 1, 0, output);
    else
        return -1;
    return kFrameSamples;
}

} // namespace

const speech_codec_backend speech_backend_g729a = {"IPP_G729A_FP", open, close, encode, decode};
