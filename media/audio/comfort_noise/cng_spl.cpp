/*
 * Fixed-point helpers that the comfort-noise generator chains: seeded Gaussian noise, vector
 * scaling, conversion of reflection coefficients to predictor coefficients, an all-pole filter
 * that shapes the noise, and an integer square root for levels.
 */
#include "media/audio/comfort_noise/cng_spl.h"

#include <cstring>

int32_t cng_spl_sqrt(int32_t value)
{
    if (value <= 0)
        return 0;
    uint32_t v = static_cast<uint32_t>(value);
    uint32_t result = 0;
    // Digit-by-digit root, with bit starting at the largest power of four not above v. For 10: bit
    // 4 gives result 4 and v 6; bit 1 gives result 3 and v 1; floor(sqrt(10)) is 3.
    uint32_t bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= result + bit) {
            v -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
        bit >>= 2;
    }
    return static_cast<int32_t>(result);
}

void cng_spl_randn(int16_t *out, int count, uint32_t *seed)
{
    uint32_t s = *seed;
    for (int i = 0; i < count; i++) {
        int32_t sum = 0;
        for (int j = 0; j < 3; j++) {
            // A 32-bit linear congruential step whose high 16 bits are centred on zero; the seed
            // is written back, so the next call continues the sequence.
            s = s * 69069u + 1u;
            sum += static_cast<int32_t>(s >> 16) - 32768;
        }
        // Three uniforms of variance 2^32 / 12 have standard deviation 2^15;
        // 181 / 1024 takes it to 2^13 / sqrt(2).
        out[i] = static_cast<int16_t>((sum * 181) / 1024);
    }
    *seed = s;
}

void cng_spl_scale_vector(const int16_t *in, int16_t *out, int16_t gain, int count, int right_shift)
{
    for (int i = 0; i < count; i++)
        out[i] = static_cast<int16_t>((int32_t(in[i]) * gain) >> right_shift);
}

void cng_spl_refl_to_lpc(const int16_t *refl, int order, int16_t *lpc)
{
    // next holds the updated coefficients, so lpc[m - i + 1] is read before it is overwritten; its
    // 16 slots allow an order of at most 15.
    int16_t next[16];
    lpc[0] = 4096;
    if (order <= 0)
        return;
    // A Q15 reflection shifted right by 3 is Q12, the scale of lpc[0] = 4096 (1.0).
    lpc[1] = static_cast<int16_t>(refl[0] >> 3);
    for (int m = 1; m < order; m++) {
        for (int i = 1; i <= m; i++)
            next[i] = static_cast<int16_t>(lpc[i] + ((int32_t(lpc[m - i + 1]) * refl[m]) >> 15));
        next[m + 1] = static_cast<int16_t>(refl[m] >> 3);
        std::memcpy(lpc + 1, next + 1, sizeof(int16_t) * static_cast<size_t>(m + 1));
    }
}

void cng_spl_filter_ar(const int16_t *a, int order, const int16_t *in, int count, int16_t *state_high,
                       int16_t *state_low, int16_t *out)
{
    // Clamping y to these Q12 bounds keeps y >> 12 within int16.
    constexpr int64_t kMax = int64_t(32767) << 12;
    constexpr int64_t kMin = -(int64_t(32768) * 4096);
    for (int n = 0; n < count; n++) {
        // y in Q12 sample units.
        int64_t y = int64_t(in[n]) * 4096;
        for (int k = 0; k < order; k++) {
            int64_t past = int64_t(state_high[k]) * 4096 + state_low[k];
            y -= (int64_t(a[k + 1]) * past) >> 12;
        }
        if (y > kMax)
            y = kMax;
        if (y < kMin)
            y = kMin;
        for (int k = order - 1; k > 0; k--) {
            state_high[k] = state_high[k - 1];
            state_low[k] = state_low[k - 1];
        }
        if (order > 0) {
            state_high[0] = static_cast<int16_t>(y >> 12);
            // The shift floors and the mask leaves a non-negative remainder, so high * 4096 + low
            // rebuilds y exactly: -5000 splits into -2 and 3192.
            state_low[0] = static_cast<int16_t>(y & 0xfff);
        }
        out[n] = static_cast<int16_t>(y >> 12);
    }
}
