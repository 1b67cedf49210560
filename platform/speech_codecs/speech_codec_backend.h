#pragma once

// What each library backend of speech_codec provides.

#include "platform/speech_codecs/speech_codec.h"

struct speech_codec_backend {
    const char *kit_name;
    // Fills codec->state and codec->frame_samples; false when the rates are
    // not served or the library fails.
    bool (*open)(speech_codec *codec, uint32_t sample_rate, uint32_t bit_rate);
    void (*close)(speech_codec *codec);
    int (*encode)(speech_codec *codec, const int16_t *pcm, uint8_t *output, int output_room);
    // Called with output room for at least one frame.
    int (*decode)(speech_codec *codec, const uint8_t *input, int length, int16_t *output);
};

struct speech_codec {
    const speech_codec_backend *backend;
    speech_codec_direction direction;
    void *state;
    int frame_samples;
    int mode;          // backend's own choice (G.711 law, AMR mode)
    int16_t last[320]; // G.711/G.722: previous frame, repeated faded for a lost one
};

extern const speech_codec_backend speech_backend_g711a;
extern const speech_codec_backend speech_backend_g711u;
extern const speech_codec_backend speech_backend_g722;
extern const speech_codec_backend speech_backend_g729a;
extern const speech_codec_backend speech_backend_g7231;
extern const speech_codec_backend speech_backend_amr;
extern const speech_codec_backend speech_backend_amr_wb;
