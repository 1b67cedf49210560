#pragma once

// Fixed-point signal primitives of the comfort-noise generator.

#include <cstdint>

// floor(sqrt(value)) for value >= 0 (0 for negative values).
int32_t cng_spl_sqrt(int32_t value);

// count Gaussian random numbers of standard deviation 5793 (2^13 / sqrt(2))
// from *seed, which advances: the scaled sum of three uniform values of a
// 32-bit linear congruential generator, close to normal and bounded to
// +-17376. The deviation sets the noise level of a SID level: white noise
// at level L comes out at 19400 x 10^(-L/20) RMS, between the two readings
// of 0 dBov in use (a full-scale sine, 23170, and libavcodec's 16384), so
// peers of either reading hear it within 1.6 dB of what they sent.
void cng_spl_randn(int16_t *out, int count, uint32_t *seed);

// out[i] = (in[i] * gain) >> right_shift.
void cng_spl_scale_vector(const int16_t *in, int16_t *out, int16_t gain, int count, int right_shift);

// Predictor coefficients (order + 1 values, Q12, a[0] = 4096) of order
// reflection coefficients (Q15), by the step-up recursion.
void cng_spl_refl_to_lpc(const int16_t *refl, int order, int16_t *lpc);

// All-pole filter 1 / A(z) of order coefficients after a[0] (Q12): out[n] =
// in[n] - sum a[k] y[n-k]. The past outputs are kept across calls in
// state_high (whole samples) and state_low (their 12 fractional bits),
// most recent first, order values each. Outputs saturate to 16 bits.
void cng_spl_filter_ar(const int16_t *a, int order, const int16_t *in, int count, int16_t *state_high,
                       int16_t *state_low, int16_t *out);
