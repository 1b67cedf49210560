#pragma once

// Comfort-noise generator (RFC 3389 receiver side): keeps the last noise
// description (a level and up to 12 reflection coefficients) and makes
// matching noise on request, smoothing from one description to the next.
// Fixed-point throughout.
//
// SID payload:
//   0       noise level in -dBov, 0..127 (values above 93 count as 93)
//   1..n    quantised reflection coefficients, one byte each (127 = 0.0)
//
// Threads: one generator per stream, one thread at a time.

#include <cstdint>

constexpr int CNG_MAX_ORDER = 12;
constexpr int CNG_MAX_SAMPLES = 640;        // most samples per cng_generate call
constexpr int16_t CNG_ERROR_TOO_MANY_SAMPLES = 6140;
constexpr int16_t CNG_ERROR_NOT_INITIALISED = 6220;

struct cng_decoder {
    uint32_t seed;
    int32_t target_energy;
    int32_t used_energy;
    int16_t target_refl[CNG_MAX_ORDER + 1]; // Q15
    int16_t used_refl[CNG_MAX_ORDER + 1];
    int16_t filter_state[CNG_MAX_ORDER + 1];
    int16_t filter_state_low[CNG_MAX_ORDER + 1];
    int16_t work[4];
    int16_t order;
    int16_t target_scale;
    int16_t used_scale;
    int16_t error_code;
    int16_t initialised;
};

// The level table: energy of each -dBov level 0..93.
extern const int32_t cng_level_table[94];

// A new generator (not yet initialised). 0, or -1 when state is NULL or
// memory is exhausted.
int WebRtcCng_CreateDec(cng_decoder **state);
// Resets to the start state (seed 7777, order 5, all else 0). 0.
int WebRtcCng_InitDec(cng_decoder *state);
// Takes a SID payload of length bytes. 0, or -1 with error_code 6220 when
// not initialised.
int cng_update_sid(cng_decoder *state, const uint8_t *sid, int length);
// samples of noise into out; new_period when a new noise period starts.
// 0, or -1 with error_code 6140 (nothing written) when samples > 640.
int cng_generate(cng_decoder *state, int16_t *out, int samples, bool new_period);
// Frees the generator. 0.
int cng_free_dec(cng_decoder *state);
