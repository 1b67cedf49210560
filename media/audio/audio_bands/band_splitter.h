#pragma once

// audio_band_splitter: turns one 10 ms frame into 16 kHz bands. The frame
// is resampled to an internal rate of 16, 32 or 64 kHz (from the configured
// rate, or the frame's own rate when none is configured) and split with QMF
// filters into one, two or four bands, of which at most three are kept (the
// 24-32 kHz band is dropped). Stereo frames become a centre channel
// (L + R) / 2 and a difference channel (L - R) / 2. The filter states carry
// over between calls; one thread at a time uses a splitter.

#include <cstdint>

#include "platform/audio_processing/legacy_processing.h"

struct audio_bands_s16;
struct audioframe;
struct audioframe_context;
struct audioframe_resampler;
struct media_environment;

struct audio_band_splitter {
    media_environment *environment;
    audioframe_context *context;
    char name[64];
    uint32_t input_rate;      // of the frames last seen
    uint32_t internal_rate;   // 16000, 32000 or 64000
    uint32_t configured_rate; // 0: follow the frames
    audioframe_resampler *resampler;
    // Per channel: the pairs for the 2-band split (and the low half of the
    // 4-band split), the high half, and the first 4-band stage.
    int32_t qmf[2][3][2][AUDIO_QMF_STATE_WORDS];
};

audio_band_splitter *audio_band_splitter_create(media_environment *environment, const char *name,
                                                uint32_t configured_rate);
void audio_band_splitter_destroy(audio_band_splitter *splitter);

// Splits frame (10 ms, 16-bit or float, one or two channels) into bands.
// bands->num_bands is 0 when nothing could be split (NULL arguments, a frame
// that is not 10 ms long, a conversion failure).
void audio_band_split(audio_band_splitter *splitter, audioframe *frame, audio_bands_s16 *bands);
