#pragma once

// Sample kernels of the audio pipeline: 16-bit and float conversion, channel
// layouts, gains and ramps, peak and level, saturating sums and differences,
// centre/difference splitting, a silence monitor and decibel conversions.
// Float samples use the 16-bit scale (+-32768). Counts named num_samples are
// samples per channel; num_values are samples times channels. Every kernel
// is pure, takes no lock and may run on any thread. Whole blocks of 8 values
// go through vector code where it exists; results equal the scalar
// definitions given here.

#include <cstdint>

#include "media/audio/kernels/audio_sample_type.h"

// --- sample format ------------------------------------------------------------

// float -> 16-bit, saturated to -32768..32767 (NaN gives -32768). Values in
// whole blocks of 8 round to nearest (ties to even); the last num_values % 8
// are truncated toward zero.
void audio_float_to_s16(const float *src, int16_t *dst, int num_values);
// The scalar definition of audio_float_to_s16, kept as the tests' oracle.
void audio_float_to_s16_c(const float *src, int16_t *dst, int num_values);
// 16-bit -> float, exact.
void audio_s16_to_float(const int16_t *src, float *dst, int num_values);
// float -> 16-bit of x * g truncated and saturated; g == 1 is the plain
// conversion above.
void audio_float_to_s16_gain(const float *src, int16_t *dst, int num_values, float g);
// float -> 16-bit with a gain ramp: value i uses g0 + (g1 - g0) * i / n.
void audio_float_to_s16_ramp(const float *src, int16_t *dst, int num_values, float g0, float g1);

// --- channel layouts ------------------------------------------------------------

// Channel conversion between 1..4 channels (LCRA order). Folds of fewer
// output channels than input channels mix the fourth channel A in at full
// level (4 -> 3 into C, 4 -> 2 into both sides, 4 -> 1 after averaging L, C
// and R), the same rule for float and 16-bit; 16-bit results saturate.
// Equal counts copy. Channel counts outside 1..4 are a fatal assertion.
void audio_channels_float(const float *src, uint32_t src_channels, float *dst, uint32_t dst_channels,
                          int num_samples);
void audio_channels_s16(const int16_t *src, uint32_t src_channels, int16_t *dst, uint32_t dst_channels,
                        int num_samples);
// 16-bit mono <-> stereo for the audio I/O path: copies equal counts,
// duplicates mono, averages stereo with (L + R) >> 1. Counts must be 1 or 2
// ("(n_channel_src>0) && (n_channel_src<=2)", "(n_channel_dst>0) && (n_channel_dst<=2)").
void audio_channels_s16_mono_stereo(const int16_t *src, uint32_t src_channels, int16_t *dst,
                                    uint32_t dst_channels, int num_samples);
// Any sample type to any other except AS_BYTES (types must be valid:
// "audio_sample_type_valid(src_type)", "audio_sample_type_valid(dest_type)").
// With different channel counts, float -> 16-bit converts the format first,
// 16-bit -> float the format last. src and dst must not overlap.
void audio_convert_samples(const void *src, uint32_t src_type, void *dst, uint32_t dst_type, int num_samples);
// Stereo 16-bit -> mono float: (L + R) / 2 in integer division.
void audio_stereo_s16_to_mono_float(const int16_t *src, float *dst, int num_samples);

// --- gains ----------------------------------------------------------------------

// In-place gain. g == 1 changes nothing. float: multiply; 16-bit: q = g * 1024
// truncated, x * q >> 10, saturated.
void audio_gain(void *samples, uint32_t type, int num_samples, float g);
// In-place ramp from g0 to g1 across all values. 16-bit: Q16 gain starting at
// g0 * 65536 stepping by (g1 - g0) / values * 65536, x * gain >> 16
// saturated; float: g0 + i * (g1 - g0) / values.
void audio_gain_ramp(void *samples, uint32_t type, int num_samples, float g0, float g1);
// Limits the level: when *gain is 1 nothing happens; otherwise, with the peak
// p, the gain used is ceiling / p when p * *gain would exceed the ceiling,
// else *gain; it is applied and stored in *gain.
void audio_limit_gain(void *samples, uint32_t type, int num_samples, float *gain, float ceiling);

// --- levels -----------------------------------------------------------------------

// Largest |value|: 16-bit over the first values & ~7 (fewer than 8 give 0;
// -32768 counts as 32767); float over the first values & ~3.
float audio_peak(const void *samples, uint32_t type, int num_samples);
// Level as 5 * log10 of the mean square relative to full scale, -44..0, -44
// for silence. 16-bit: over the first values & ~7 with (x >> 3)^2 * 64, fewer
// than 8 values give -44; float: over all values.
float audio_energy(const void *samples, uint32_t type, int num_samples);

// --- sums and differences -----------------------------------------------------------

// a += b; 16-bit saturating.
void audio_add_float(float *a, const float *b, int num_values);
void audio_add_s16(int16_t *a, const int16_t *b, int num_values);
// c = a - b; 16-bit saturating. c may be a.
void audio_subtract_float(float *c, const float *a, const float *b, int num_values);
void audio_subtract_s16(int16_t *c, const int16_t *a, const int16_t *b, int num_values);
// The same on a whole buffer of a float or 16-bit type.
void audio_add_samples(void *a, const void *b, uint32_t type, int num_samples);
void audio_subtract_samples(void *c, const void *a, const void *b, uint32_t type, int num_samples);

// --- centre and difference ------------------------------------------------------------

// c = (L + R) >> 1 and d = (L - R) >> 1 of a stereo 16-bit signal.
void audio_split_centre_diff(const int16_t *stereo, int16_t *centre, int16_t *diff, int num_samples);

// --- silence monitor ----------------------------------------------------------------------

struct audio_signal_monitor {
    const char *name;
    uint32_t silent_count;    // consecutive silent blocks
    uint32_t blocks;          // blocks seen
    uint32_t samples;         // samples accumulated for the RMS
    double sum_squares;
    double largest_block_sum;
    float last_rms;
    float threshold_low;      // 7.5, carried
    float threshold_high;     // 50.0, carried
    bool silent;              // more than 20 silent blocks in a row
    bool active;
};

void audio_signal_monitor_init(audio_signal_monitor *monitor, const char *name);
// A block is silent when every sample's square is below 5 (an empty block
// is silent). Once more than period samples are accumulated the RMS is
// stored and the sums restart.
void audio_signal_monitor_update(audio_signal_monitor *monitor, const int16_t *samples, int count, int period);

// --- decibels ---------------------------------------------------------------------------

float audio_db_to_amplitude(float db); // 10^(dB/20)
float audio_db_to_power(float db);     // 10^(dB/10)
float audio_amplitude_to_db(float amplitude);
float audio_power_to_db(float power);
