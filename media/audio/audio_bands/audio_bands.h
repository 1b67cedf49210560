#pragma once

// audio_bands: one 10 ms block split into bands of 16 kHz each (band 0 is
// 0-8 kHz, band 1 8-16 kHz, band 2 16-24 kHz), for one or two channels, in a
// 16-bit or a float form. The echo canceller, the noise suppressor and the
// gain control work on these bands. Band b of channel c starts at
// (b + 4c) * samples_per_band. A value on the caller's stack.

#include <cstdint>

constexpr int SPLIT_AUDIO_MAX_BANDS = 4;
constexpr int SPLIT_AUDIO_MAX_CHANNELS = 2;
constexpr int SPLIT_AUDIO_MAX_SAMPLES_PER_BAND = 320;
constexpr int SPLIT_AUDIO_SAMPLES_PER_BAND = 160;

struct audio_bands_s16 {
    int16_t num_bands;        // 0..3 (0: nothing was split)
    int16_t num_channels;     // 1 or 2
    int16_t samples_per_band; // 160
    int16_t *bands[SPLIT_AUDIO_MAX_BANDS]; // channel 0, for the library calls
    int16_t samples[SPLIT_AUDIO_MAX_BANDS * SPLIT_AUDIO_MAX_CHANNELS * SPLIT_AUDIO_MAX_SAMPLES_PER_BAND];
};

struct audio_bands_float {
    int16_t num_bands;
    int16_t num_channels;
    int16_t samples_per_band;
    float *bands[SPLIT_AUDIO_MAX_BANDS];
    float samples[SPLIT_AUDIO_MAX_BANDS * SPLIT_AUDIO_MAX_CHANNELS * SPLIT_AUDIO_MAX_SAMPLES_PER_BAND];
};

// Sets the counts (nothing split) and clears the pointers.
void audio_bands_s16_init(audio_bands_s16 *bands);
void audio_bands_float_init(audio_bands_float *bands);

// The samples of (band, channel); NULL beyond num_bands or num_channels.
int16_t *audio_bands_s16_get(audio_bands_s16 *bands, int band, int channel);
float *audio_bands_float_get(audio_bands_float *bands, int band, int channel);

// Points bands[] at channel 0's bands (unused entries NULL).
void audio_bands_s16_fill_pointers(audio_bands_s16 *bands);
void audio_bands_float_fill_pointers(audio_bands_float *bands);

// Copies the counts and every band of every channel, converting the samples.
// A source with num_bands 0 is a fatal assertion.
void audio_bands_s16_to_float(const audio_bands_s16 *src, audio_bands_float *dst);
void audio_bands_float_to_s16(const audio_bands_float *src, audio_bands_s16 *dst);
void audio_bands_float_copy(const audio_bands_float *src, audio_bands_float *dst);
