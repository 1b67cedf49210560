#pragma once

// audio_band_synthesiser: the inverse of the band splitter. One band gives a
// 16 kHz frame, two a 32 kHz frame, three a 48 kHz frame (synthesised at
// 64 kHz with a silent fourth band, then resampled); two channels (centre
// and difference) give a stereo frame. One thread at a time uses it.

#include <cstdint>

#include "platform/audio_processing/legacy_processing.h"

struct audio_bands_s16;
struct audioframe;
struct audioframe_context;
struct audioframe_resampler;
struct media_environment;

struct audio_band_synthesiser {
    media_environment *environment;
    audioframe_context *context;
    char name[64];
    uint32_t output_rate;
    uint32_t internal_rate;
    int16_t channels;
    int16_t bands;
    int16_t filter_bands;
    audioframe_resampler *resampler;
    int32_t qmf[2][3][2][AUDIO_QMF_STATE_WORDS];
};

audio_band_synthesiser *audio_band_synthesiser_create(media_environment *environment, const char *name);
void audio_band_synthesiser_destroy(audio_band_synthesiser *synthesiser);

// A new 16-bit frame at 16000 x num_bands Hz, or NULL for a NULL synthesiser
// or bands with num_bands 0.
audioframe *audio_band_synthesise(audio_band_synthesiser *synthesiser, audio_bands_s16 *bands);
