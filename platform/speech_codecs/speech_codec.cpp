/*
 * Creates codecs by looking up a kit name in a fixed table of backends and forwards each call to
 * that backend's functions. The wrapper checks what the backends rely on: the direction matches
 * the call, the output holds a frame, and input is present for a non-empty frame, so backends only
 * check coded lengths and room for coded bytes. The codec struct is zeroed at creation, so state
 * and the stored last frame start empty.
 */
#include "platform/speech_codecs/speech_codec.h"

#include <cstdlib>
#include <cstring>

#include "platform/speech_codecs/speech_codec_backend.h"

namespace {

const speech_codec_backend *const kBackends[] = {
    &speech_backend_g711a, &speech_backend_g711u, &speech_backend_g722, &speech_backend_g729a,
    &speech_backend_g7231, &speech_backend_amr,   &speech_backend_amr_wb,
};

} // namespace

speech_codec *speech_codec_create(const char *kit_name, speech_codec_direction direction, uint32_t sample_rate,
                                  uint32_t bit_rate)
{
    if (!kit_name)
        return nullptr;
    for (const speech_codec_backend *backend : kBackends) {
        if (std::strcmp(backend->kit_name, kit_name) != 0)
            continue;
        auto *codec = static_cast<speech_codec *>(std::calloc(1, sizeof(speech_codec)));
        if (!codec)
            return nullptr;
        codec->backend = backend;
        codec->direction = direction;
        if (!backend->open(codec, sample_rate, bit_rate) || codec->frame_samples <= 0) {
            std::free(codec);
            return nullptr;
        }
        return codec;
    }
    return nullptr;
}

void speech_codec_destroy(speech_codec *codec)
{
    if (!codec)
        return;
    codec->backend->close(codec);
    std::free(codec);
}

int speech_codec_frame_samples(const speech_codec *codec)
{
    return codec->frame_samples;
}

int speech_codec_encode(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room)
{
    // The backends cast state by direction, so a call in the wrong direction is refused here
    // before it reaches them.
    if (codec->direction != SPEECH_CODEC_ENCODE)
        return -1;
    return codec->backend->encode(codec, pcm, output, output_room);
}

int speech_codec_decode(speech_codec *codec, const uint8_t *input, int length, int frame_type, int16_t *output,
                        int output_room_samples)
{
    (void)frame_type;
    if (codec->direction != SPEECH_CODEC_DECODE || output_room_samples < codec->frame_samples || length < 0)
        return -1;
    if (length > 0 && !input)
        return -1;
    return codec->backend->decode(codec, input, length, output);
}
