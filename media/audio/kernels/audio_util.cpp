/*
 * Implements the sample kernels: float and 16-bit format conversion, folding and expanding between
 * one and four interleaved channels, gains and ramps, peak and energy measurement, saturating sums
 * and differences, centre/difference splitting, a silence monitor and decibel helpers.
 * audio_convert_samples is the dispatcher; it compares channel counts and float flags from the
 * sample-type table and calls a format kernel, a layout kernel or both. With SSE2, the
 * float-to-16-bit, add and subtract kernels process groups of eight values in vector registers,
 * and scalar loops finish the rest with the same clamping and saturation. The only state is the
 * audio_signal_monitor record the caller passes in.
 */
#include "media/audio/kernels/audio_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "media/media_common/assert/wq_media_assert.h"

namespace {
constexpr float kS16Min = -32768.0f;
constexpr float kS16Max = 32767.0f;
constexpr float kFullScale = 32768.0f;
// Floor of audio_energy, returned for empty input, non-sample types, zero power and any level
// below it.
constexpr float kSilenceEnergy = -44.0f;

inline int16_t saturate16(int32_t v)
{
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

inline int16_t saturate16_64(int64_t v)
{
    // Gain products of a 16-bit value and a scaled gain can exceed 32 bits, so this variant clamps
    // a 64-bit value.
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

// Clamp in the order the vector code does, so NaN lands on the low bound.
inline float clamp_s16_range(float x)
{
    x = x > kS16Min ? x : kS16Min;
    // The upper bound is 32767, so full scale 32768.0 saturates to 32767.
    return x < kS16Max ? x : kS16Max;
}

inline int16_t float_to_s16_truncate(float x)
{
    // The cast truncates toward zero: -2.7 gives -2 and 2.7 gives 2.
    return static_cast<int16_t>(static_cast<int32_t>(clamp_s16_range(x)));
}

inline int16_t float_to_s16_nearest(float x)
{
    // nearbyint follows the current rounding mode, which by default rounds ties to even: 2.5 gives
    // 2 and 3.5 gives 4.
    return static_cast<int16_t>(static_cast<int32_t>(std::nearbyint(clamp_s16_range(x))));
}

uint32_t checked_channels(uint32_t type)
{
    return audio_sample_num_channels(type);
}
} // namespace

// --- sample format ------------------------------------------------------------

void audio_float_to_s16_c(const float *src, int16_t *dst, int num_values)
{
    // With 21 values, blocks is 16: the first 16 are rounded and the last 5 truncated, the same
    // split the SSE2 loop makes.
    const int blocks = num_values & ~7;
    for (int i = 0; i < blocks; ++i)
        dst[i] = float_to_s16_nearest(src[i]);
    for (int i = blocks; i < num_values; ++i)
        dst[i] = float_to_s16_truncate(src[i]);
}

void audio_float_to_s16(const float *src, int16_t *dst, int num_values)
{
#if defined(__SSE2__)
    const int blocks = num_values & ~7;
    const __m128 lo = _mm_set1_ps(kS16Min);
    const __m128 hi = _mm_set1_ps(kS16Max);
    int i = 0;
    for (; i < blocks; i += 8) {
        // max(x, lo) gives lo for NaN, as clamp_s16_range does; cvtps rounds
        // to nearest even under the default rounding mode.
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(src + i), lo), hi);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(src + i + 4), lo), hi);
        // Each group of four is converted to int32 and the two groups are packed with signed
        // saturation into eight int16 values in one store.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b)));
    }
    // The tail of fewer than eight values is truncated, matching the scalar version.
    for (; i < num_values; ++i)
        dst[i] = float_to_s16_truncate(src[i]);
#else
    audio_float_to_s16_c(src, dst, num_values);
#endif
}

void audio_s16_to_float(const int16_t *src, float *dst, int num_values)
{
    for (int i = 0; i < num_values; ++i)
        dst[i] = static_cast<float>(src[i]);
}

void audio_float_to_s16_gain(const float *src, int16_t *dst, int num_values, float g)
{
    // Only an exact 1.0 takes the rounding path; any other gain truncates every value.
    if (g == 1.0f) {
        audio_float_to_s16(src, dst, num_values);
        return;
    }
    for (int i = 0; i < num_values; ++i)
        dst[i] = float_to_s16_truncate(src[i] * g);
}

void audio_float_to_s16_ramp(const float *src, int16_t *dst, int num_values, float g0, float g1)
{
    if (num_values <= 0)
        return;
    // The step is per value and g1 itself is never applied. With 4 values, g0 = 0 and g1 = 1, the
    // gains are 0, 0.25, 0.5 and 0.75.
    const float step = (g1 - g0) / static_cast<float>(num_values);
    for (int i = 0; i < num_values; ++i)
        dst[i] = float_to_s16_truncate(src[i] * (g0 + step * static_cast<float>(i)));
}

// --- channel layouts ------------------------------------------------------------

void audio_channels_float(const float *src, uint32_t sc, float *dst, uint32_t dc, int num_samples)
{
    wq_media_assert(sc >= 1 && sc <= 4 && dc >= 1 && dc <= 4, "bad channel conversion %u->%u", sc, dc);
    const int n = num_samples;
    if (sc == dc) {
        // memmove rather than memcpy, so equal-count copies tolerate overlapping buffers.
        std::memmove(dst, src, sizeof(float) * static_cast<size_t>(n) * sc);
        return;
    }
    const float third = 0.333333f;
    const float two_thirds = 0.666666f;
    for (int i = 0; i < n; ++i) {
        const float *s = src + static_cast<size_t>(i) * sc;
        float *d = dst + static_cast<size_t>(i) * dc;
        // The key joins both counts, so 4 -> 2 is case 42; equal counts never reach here because
        // they returned above.
        switch (sc * 10 + dc) {
        case 21: d[0] = (s[0] + s[1]) * 0.5f; break;
        case 31: d[0] = (s[0] + s[1] + s[2]) * third; break;
        // A is added after L, C and R are averaged: L = C = R = 300 and A = 100 give 400.
        case 41: d[0] = (s[0] + s[1] + s[2]) * third + s[3]; break;
        case 12: d[0] = d[1] = s[0]; break;
        case 32:
            // Each side keeps two thirds of itself and takes a third of C: L = 300, C = 600, R = 0
            // give 400 and 200.
            d[0] = s[0] * two_thirds + s[1] * third;
            d[1] = s[2] * two_thirds + s[1] * third;
            break;
        case 42:
            d[0] = s[0] * two_thirds + s[1] * third + s[3];
            d[1] = s[2] * two_thirds + s[1] * third + s[3];
            break;
        case 13: d[0] = d[1] = d[2] = s[0]; break;
        case 23: d[0] = s[0]; d[1] = (s[0] + s[1]) * 0.5f; d[2] = s[1]; break;
        case 43: d[0] = s[0]; d[1] = s[1] + s[3]; d[2] = s[2]; break;
        // Expansion to four channels always leaves A at 0, so A is never synthesised from other
        // channels.
        case 14: d[0] = d[1] = d[2] = s[0]; d[3] = 0.0f; break;
        case 24: d[0] = s[0]; d[1] = (s[0] + s[1]) * 0.5f; d[2] = s[1]; d[3] = 0.0f; break;
        case 34: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 0.0f; break;
        }
    }
}

void audio_channels_s16(const int16_t *src, uint32_t sc, int16_t *dst, uint32_t dc, int num_samples)
{
    wq_media_assert(sc >= 1 && sc <= 4 && dc >= 1 && dc <= 4, "bad channel conversion %u->%u", sc, dc);
    const int n = num_samples;
    if (sc == dc) {
        std::memmove(dst, src, sizeof(int16_t) * static_cast<size_t>(n) * sc);
        return;
    }
    for (int i = 0; i < n; ++i) {
        const int16_t *s = src + static_cast<size_t>(i) * sc;
        int16_t *d = dst + static_cast<size_t>(i) * dc;
        // Sums in 32 bits; division truncates toward zero.
        const int32_t l = s[0];
        // c is 0 for a mono source; none of the sc == 1 cases read it.
        const int32_t c = sc >= 2 ? s[1] : 0;
        switch (sc * 10 + dc) {
        // Adding 1 before the arithmetic shift rounds halves upward: 1 and 2 give 2, and -1 and -2
        // give -1.
        case 21: d[0] = static_cast<int16_t>((l + s[1] + 1) >> 1); break;
        // Division truncates toward zero after the +2 bias, so 1, 1, 0 gives 1, but -1, -1, -1
        // gives 0. The average of three 16-bit values stays in range, so no saturation is needed.
        case 31: d[0] = static_cast<int16_t>((l + c + s[2] + 2) / 3); break;
        // Adding A can leave the range: an average of 30000 plus A = 30000 saturates to 32767.
        case 41: d[0] = saturate16((l + c + s[2] + 2) / 3 + s[3]); break;
        case 12: d[0] = d[1] = s[0]; break;
        case 32:
            // Integer form of the float weights: L = 300 and C = 600 give (600 + 600 + 2) / 3 =
            // 400.
            d[0] = static_cast<int16_t>((c + 2 * l + 2) / 3);
            d[1] = static_cast<int16_t>((c + 2 * s[2] + 2) / 3);
            break;
        case 42:
            d[0] = saturate16((c + 2 * l + 2) / 3 + s[3]);
            d[1] = saturate16((c + 2 * s[2] + 2) / 3 + s[3]);
            break;
        case 13: d[0] = d[1] = d[2] = s[0]; break;
        case 23: d[0] = s[0]; d[1] = static_cast<int16_t>((l + s[1] + 1) >> 1); d[2] = s[1]; break;
        case 43: d[0] = s[0]; d[1] = saturate16(c + s[3]); d[2] = s[2]; break;
        case 14: d[0] = d[1] = d[2] = s[0]; d[3] = 0; break;
        case 24: d[0] = s[0]; d[1] = static_cast<int16_t>((l + s[1] + 1) >> 1); d[2] = s[1]; d[3] = 0; break;
        case 34: d[0] = s[0]; d[1] = s[1]; d[2] = s[2]; d[3] = 0; break;
        }
    }
}

void audio_channels_s16_mono_stereo(const int16_t *src, uint32_t sc, int16_t *dst, uint32_t dc, int num_samples)
{
    wq_media_assert((sc > 0) && (sc <= 2), "(n_channel_src>0) && (n_channel_src<=2)");
    wq_media_assert((dc > 0) && (dc <= 2), "(n_channel_dst>0) && (n_channel_dst<=2)");
    if (sc == dc) {
        std::memmove(dst, src, sizeof(int16_t) * static_cast<size_t>(num_samples) * sc);
    } else if (sc == 1) {
        for (int i = 0; i < num_samples; ++i)
            dst[2 * i] = dst[2 * i + 1] = src[i];
    } else {
        for (int i = 0; i < num_samples; ++i)
            dst[i] = static_cast<int16_t>((static_cast<int32_t>(src[2 * i]) + src[2 * i + 1]) >> 1);
    }
}

void audio_convert_samples(const void *src, uint32_t src_type, void *dst, uint32_t dst_type, int num_samples)
{
    wq_media_assert(audio_sample_type_valid(src_type), "audio_sample_type_valid(src_type)");
    wq_media_assert(audio_sample_type_valid(dst_type), "audio_sample_type_valid(dest_type)");
    const uint32_t sc = checked_channels(src_type);
    const uint32_t dc = checked_channels(dst_type);
    const bool sf = audio_sample_is_float_type(src_type);
    const bool df = audio_sample_is_float_type(dst_type);
    // Equal counts need at most a format change. Same format copies whole samples by byte size,
    // covering all channels; otherwise one format kernel runs over samples times channels.
    if (sc == dc) {
        const int values = num_samples * static_cast<int>(sc);
        if (sf == df)
            std::memmove(dst, src, static_cast<size_t>(num_samples) * audio_sample_bytes_per_sample(src_type));
        else if (sf)
            audio_float_to_s16(static_cast<const float *>(src), static_cast<int16_t *>(dst), values);
        else
            audio_s16_to_float(static_cast<const int16_t *>(src), static_cast<float *>(dst), values);
        return;
    }
    if (sf && df) {
        audio_channels_float(static_cast<const float *>(src), sc, static_cast<float *>(dst), dc, num_samples);
        return;
    }
    if (!sf && !df) {
        audio_channels_s16(static_cast<const int16_t *>(src), sc, static_cast<int16_t *>(dst), dc, num_samples);
        return;
    }
    // Mixed format and layout: through a bounded stack buffer, chunk by chunk.
    constexpr int kChunk = 256;
    // Float to 16-bit converts the format first, so channel mixing happens in integers with
    // saturation. The temp buffer holds 256 samples of up to four channels.
    if (sf) {
        int16_t temp[kChunk * AUDIO_MAX_CHANNELS];
        const float *s = static_cast<const float *>(src);
        int16_t *d = static_cast<int16_t *>(dst);
        // 600 samples run as chunks of 256, 256 and 88. Every full chunk is 256 * sc values, a
        // multiple of 8, so only the last chunk can have a truncated tail, just as one call over
        // the whole buffer would.
        for (int done = 0; done < num_samples; done += kChunk) {
            const int n = std::min(kChunk, num_samples - done);
            audio_float_to_s16(s + static_cast<size_t>(done) * sc, temp, n * static_cast<int>(sc));
            audio_channels_s16(temp, sc, d + static_cast<size_t>(done) * dc, dc, n);
        }
    } else {
        // 16-bit to float converts first, which is exact, and then mixes in float.
        float temp[kChunk * AUDIO_MAX_CHANNELS];
        const int16_t *s = static_cast<const int16_t *>(src);
        float *d = static_cast<float *>(dst);
        for (int done = 0; done < num_samples; done += kChunk) {
            const int n = std::min(kChunk, num_samples - done);
            audio_s16_to_float(s + static_cast<size_t>(done) * sc, temp, n * static_cast<int>(sc));
            audio_channels_float(temp, sc, d + static_cast<size_t>(done) * dc, dc, n);
        }
    }
}

void audio_stereo_s16_to_mono_float(const int16_t *src, float *dst, int num_samples)
{
    for (int i = 0; i < num_samples; ++i)
        dst[i] = static_cast<float>((static_cast<int32_t>(src[2 * i]) + src[2 * i + 1]) / 2);
}

// --- gains ----------------------------------------------------------------------

void audio_gain(void *samples, uint32_t type, int num_samples, float g)
{
    if (g == 1.0f)
        return;
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    if (audio_sample_is_float_type(type)) {
        float *s = static_cast<float *>(samples);
        for (int i = 0; i < values; ++i)
            s[i] *= g;
    } else if (audio_sample_is_s16_type(type)) {
        int16_t *s = static_cast<int16_t *>(samples);
        // The gain is truncated to 1/1024 steps: g = 0.5 gives q = 512, so 1000 becomes 500. Any g
        // below 1/1024 gives q = 0 and silence. The shift floors, so -1 stays -1.
        const int32_t q = static_cast<int32_t>(g * 1024.0f);
        for (int i = 0; i < values; ++i)
            s[i] = saturate16_64((static_cast<int64_t>(s[i]) * q) >> 10);
    }
}

void audio_gain_ramp(void *samples, uint32_t type, int num_samples, float g0, float g1)
{
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    if (values <= 0)
        return;
    if (audio_sample_is_float_type(type)) {
        float *s = static_cast<float *>(samples);
        // The step is per interleaved value, as in audio_float_to_s16_ramp, so g1 is never
        // reached.
        const float step = (g1 - g0) / static_cast<float>(values);
        for (int i = 0; i < values; ++i)
            s[i] *= g0 + static_cast<float>(i) * step;
    } else if (audio_sample_is_s16_type(type)) {
        int16_t *s = static_cast<int16_t *>(samples);
        int64_t gain = static_cast<int64_t>(g0 * 65536.0f);
        // Q16 fixed point: for 4 values, g0 = 0 and g1 = 1, the gain runs 0, 16384, 32768, 49152,
        // and 1000 becomes 0, 250, 500, 750.
        const int64_t step = static_cast<int64_t>((g1 - g0) / static_cast<float>(values) * 65536.0f);
        for (int i = 0; i < values; ++i) {
            s[i] = saturate16_64((static_cast<int64_t>(s[i]) * gain) >> 16);
            gain += step;
        }
    }
}

void audio_limit_gain(void *samples, uint32_t type, int num_samples, float *gain, float ceiling)
{
    // A unity gain is never limited, even when the peak already exceeds the ceiling.
    if (*gain == 1.0f)
        return;
    const float peak = audio_peak(samples, type, num_samples);
    float used = *gain;
    // Peak 20000, gain 2 and ceiling 30000 give 40000 > 30000, so 1.5 is used and stored. A peak
    // of 0 gives a product of 0, so with a non-negative ceiling the division is not reached.
    if (peak * used > ceiling)
        used = ceiling / peak;
    audio_gain(samples, type, num_samples, used);
    *gain = used;
}

// --- levels -----------------------------------------------------------------------

float audio_peak(const void *samples, uint32_t type, int num_samples)
{
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    if (audio_sample_is_s16_type(type)) {
        const int16_t *s = static_cast<const int16_t *>(samples);
        int32_t peak = 0;
        // Only whole groups of 8 are scanned: 10 values examine 8. abs(-32768) is 32768, which min
        // lowers to 32767.
        for (int i = 0; i < (values & ~7); ++i)
            peak = std::max(peak, std::min(32767, std::abs(static_cast<int32_t>(s[i]))));
        return static_cast<float>(peak);
    }
    if (audio_sample_is_float_type(type)) {
        const float *s = static_cast<const float *>(samples);
        float peak = 0.0f;
        // Float scans whole groups of 4, so a tail of up to 3 values is ignored.
        for (int i = 0; i < (values & ~3); ++i)
            peak = std::max(peak, std::fabs(s[i]));
        return peak;
    }
    return 0.0f;
}

float audio_energy(const void *samples, uint32_t type, int num_samples)
{
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    double mean = 0.0;
    if (audio_sample_is_s16_type(type)) {
        const int counted = values & ~7;
        if (counted < 8)
            return kSilenceEnergy;
        const int16_t *s = static_cast<const int16_t *>(samples);
        int64_t sum = 0;
        for (int i = 0; i < counted; ++i) {
            // Shifting by 3 keeps each square below 2^24. Multiplying the sum by 64 restores the
            // scale: x = 8000 gives 1000, squared 1e6, times 64 = 8000^2.
            const int32_t x = s[i] >> 3;
            sum += x * x;
        }
        // Dividing by 32768^2 makes a full-scale signal a mean square of 1.0.
        mean = static_cast<double>(sum) * 64.0 / (32768.0 * 32768.0) / counted;
    } else if (audio_sample_is_float_type(type)) {
        if (values <= 0)
            return kSilenceEnergy;
        const float *s = static_cast<const float *>(samples);
        double sum = 0.0;
        for (int i = 0; i < values; ++i)
            sum += static_cast<double>(s[i]) * s[i];
        mean = sum / (static_cast<double>(kFullScale) * kFullScale) / values;
    } else {
        return kSilenceEnergy;
    }
    // A mean square of 0.01 gives -10. A mean square of 0 gives log10 of 0, a non-finite value,
    // which the next check turns into -44.
    const double e = 5.0 * std::log10(mean);
    if (!std::isfinite(e) || e < kSilenceEnergy)
        return kSilenceEnergy;
    // Only the 16-bit result is capped at 0; a float signal above full scale can return a positive
    // level.
    return audio_sample_is_s16_type(type) && e > 0.0 ? 0.0f : static_cast<float>(e);
}

// --- sums and differences -----------------------------------------------------------

void audio_add_float(float *a, const float *b, int num_values)
{
    for (int i = 0; i < num_values; ++i)
        a[i] += b[i];
}

void audio_add_s16(int16_t *a, const int16_t *b, int num_values)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= num_values; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        // adds_epi16 saturates per lane, the same result the scalar tail gets from saturate16.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(a + i), _mm_adds_epi16(x, y));
    }
#endif
    for (; i < num_values; ++i)
        a[i] = saturate16(static_cast<int32_t>(a[i]) + b[i]);
}

void audio_subtract_float(float *c, const float *a, const float *b, int num_values)
{
    for (int i = 0; i < num_values; ++i)
        c[i] = a[i] - b[i];
}

void audio_subtract_s16(int16_t *c, const int16_t *a, const int16_t *b, int num_values)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= num_values; i += 8) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        // subs_epi16 saturates per lane like the scalar tail. Each value is read before c is
        // written, so c may equal a or b.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(c + i), _mm_subs_epi16(x, y));
    }
#endif
    for (; i < num_values; ++i)
        c[i] = saturate16(static_cast<int32_t>(a[i]) - b[i]);
}

void audio_add_samples(void *a, const void *b, uint32_t type, int num_samples)
{
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    // Types that are neither float nor 16-bit, such as AS_BYTES or invalid values, are left
    // unchanged.
    if (audio_sample_is_float_type(type))
        audio_add_float(static_cast<float *>(a), static_cast<const float *>(b), values);
    else if (audio_sample_is_s16_type(type))
        audio_add_s16(static_cast<int16_t *>(a), static_cast<const int16_t *>(b), values);
}

void audio_subtract_samples(void *c, const void *a, const void *b, uint32_t type, int num_samples)
{
    const int values = num_samples * static_cast<int>(audio_sample_num_channels(type));
    if (audio_sample_is_float_type(type))
        audio_subtract_float(static_cast<float *>(c), static_cast<const float *>(a), static_cast<const float *>(b),
                             values);
    else if (audio_sample_is_s16_type(type))
        audio_subtract_s16(static_cast<int16_t *>(c), static_cast<const int16_t *>(a),
                           static_cast<const int16_t *>(b), values);
}

// --- centre and difference ------------------------------------------------------------

void audio_split_centre_diff(const int16_t *stereo, int16_t *centre, int16_t *diff, int num_samples)
{
    for (int i = 0; i < num_samples; ++i) {
        const int32_t l = stereo[2 * i];
        const int32_t r = stereo[2 * i + 1];
        // Halving keeps both outputs within 16 bits: (32767 - -32768) >> 1 is 32767. The shift
        // floors, so L = 3 and R = 0 give centre 1 and diff 1, and the lowest bit of L is not
        // recoverable from the pair.
        centre[i] = static_cast<int16_t>((l + r) >> 1);
        diff[i] = static_cast<int16_t>((l - r) >> 1);
    }
}

// --- silence monitor ----------------------------------------------------------------------

void audio_signal_monitor_init(audio_signal_monitor *monitor, const char *name)
{
    *monitor = audio_signal_monitor{};
    monitor->name = name;
    monitor->threshold_low = 7.5f;
    monitor->threshold_high = 50.0f;
    // A fresh monitor counts as active and not silent until 21 silent blocks arrive.
    monitor->active = true;
}

void audio_signal_monitor_update(audio_signal_monitor *m, const int16_t *samples, int count, int period)
{
    bool silent = true;
    double block_sum = 0.0;
    for (int i = 0; i < count; ++i) {
        const int32_t x = samples[i];
        // Squares of 0..4 count as silence, so any value with magnitude 3 or more marks the block
        // as signal.
        if (x * x >= 5)
            silent = false;
        block_sum += static_cast<double>(x) * x;
    }
    // One non-silent block resets the run. silent turns on at the 21st silent block in a row, and
    // active is always its opposite.
    m->silent_count = silent ? m->silent_count + 1 : 0;
    m->silent = m->silent_count > 20;
    m->active = m->silent_count <= 20;
    m->blocks++;
    // A negative count is treated as 0 for the RMS sums, though each call still counts as a block.
    m->samples += static_cast<uint32_t>(count > 0 ? count : 0);
    m->sum_squares += block_sum;
    m->largest_block_sum = std::max(m->largest_block_sum, block_sum);
    // With a period of 48000 and blocks of 480, the 101st block brings the count to 48480 and
    // publishes the RMS. largest_block_sum restarts with the other sums.
    if (static_cast<int64_t>(m->samples) > period) {
        m->last_rms = static_cast<float>(std::sqrt(m->sum_squares / m->samples));
        m->samples = 0;
        m->sum_squares = 0.0;
        m->largest_block_sum = 0.0;
    }
}

// --- decibels ---------------------------------------------------------------------------

float audio_db_to_amplitude(float db)
{
    // -6 dB gives about 0.501 and 0 dB gives 1.
    return std::pow(10.0f, db / 20.0f);
}

float audio_db_to_power(float db)
{
    return std::pow(10.0f, db / 10.0f);
}

float audio_amplitude_to_db(float amplitude)
{
    // An amplitude of 0 gives negative infinity, and a negative amplitude gives NaN.
    return 20.0f * std::log10(amplitude);
}

float audio_power_to_db(float power)
{
    return 10.0f * std::log10(power);
}
