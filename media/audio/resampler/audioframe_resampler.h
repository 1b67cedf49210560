#pragma once

// audioframe_resampler: one Speex resampler state (quality 3, interleaved
// processing) that converts whole frames or 10 ms buffers between two rates.
// The state persists across calls so that filter history carries over; it is
// re-tuned when the rates change and re-created when the channel count
// changes, and dropped while the rates are equal. No lock: one thread at a
// time (the owner's) uses a record.

#include <cstdint>

struct audioframe;
struct audioframe_context;
struct media_environment;
struct SpeexResamplerState_; // the Speex state type

struct audioframe_resampler {
    media_environment *environment;
    audioframe_context *context;
    SpeexResamplerState_ *speex_resampler_state; // NULL while none
    uint32_t in_rate;
    uint32_t out_rate;
    uint32_t channels;
};

constexpr int AUDIO_RESAMPLER_QUALITY = 3;

// A record without a state (NULL environment: the global one).
audioframe_resampler *audioframe_resampler_create(media_environment *environment);
// Destroys the state and frees the record; NULL is ignored.
void audioframe_resampler_free(audioframe_resampler *record);
// Prepares the state for in -> out with channels. Equal rates drop it. Zero
// rates are fatal ("in_rate!=0", "out_rate!=0"). A failed creation or re-tune
// leaves no state (rates zeroed); the next call tries again.
void audio_resampler_set_rates(audioframe_resampler *record, uint32_t in_rate, uint32_t out_rate,
                               uint32_t channels);
// The frame at out_rate: a new frame of the same type (metadata copied,
// sample_rate = out_rate) holding at most out * n / in samples; equal rates
// give a new reference to the frame; NULL gives NULL.
audioframe *audioframe_resampler_resample(audioframe_resampler *record, audioframe *frame, uint32_t out_rate);
// 10 ms of interleaved samples: in_rate / 100 in, out_rate / 100 out (the
// result). Equal rates copy.
int audioframe_resampler_resample_s16_10ms(audioframe_resampler *record, const int16_t *samples, uint32_t in_rate,
                                           int16_t *out, uint32_t out_rate, uint32_t channels);
int audioframe_resampler_resample_float_10ms(audioframe_resampler *record, const float *samples, uint32_t in_rate,
                                             float *out, uint32_t out_rate, uint32_t channels);
// Resamples frame and accumulates it into mix_frame (same sample type).
void audioframe_resampler_resample_and_mix(audioframe_resampler *record, audioframe *frame, uint32_t out_rate,
                                           audioframe *mix_frame);
// Resamples 10 ms of float samples and adds them into mix (out_rate / 100
// samples per channel).
void audioframe_resampler_mix_float_10ms(audioframe_resampler *record, const float *samples, uint32_t in_rate,
                                         float *mix, uint32_t out_rate, uint32_t channels);
