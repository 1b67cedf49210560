/*
 * Checks the audio kernels against hand-worked values: channel up- and down-mixing for 16-bit and
 * float, float to 16-bit conversion and its vector path, gain and ramp variants, energy and peak,
 * saturating sums, centre/difference splitting, the signal monitor and decibel conversions. Many
 * kernels work in blocks of eight values with a scalar tail, so the tests pick lengths such as 9,
 * 11 and 12 to reach both paths. Channel folds are table-driven, one row per source and target
 * count with a single sample frame, and outputs are prefilled so a value left unwritten shows up
 * as a mismatch.
 */
#include "media/audio/kernels/audio_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

// One fold case: interleaved input for from channels and the exact expected output for to
// channels.
struct ChannelCase {
    const char *name;
    uint32_t from;
    uint32_t to;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
};

TEST(AudioChannelsS16Test, TableOfFolds)
{
    // clang-format off
    const ChannelCase cases[] = {
        {"2->1 rounds half up",          2, 1, {3, 4},                  {4}},
        {"3->1 truncates toward zero",   3, 1, {-10, 0, 0},             {-2}},
        {"3->2 edge case",               3, 2, {300, 0, -300},          {200, -199}},
        {"1->2 duplicates",              1, 2, {-7},                    {-7, -7}},
        {"2->3 centre is the mean",      2, 3, {100, 201},              {100, 151, 201}},
        {"1->4",                         1, 4, {5},                     {5, 5, 5, 0}},
        {"2->4",                         2, 4, {10, 20},                {10, 15, 20, 0}},
        {"3->4",                         3, 4, {1, 2, 3},               {1, 2, 3, 0}},
        {"4->3 mixes A into C",          4, 3, {1, 2, 3, 10},           {1, 12, 3}},
        {"4->1 averages LCR, adds A",    4, 1, {30, 30, 30, 5},         {35}},
        {"4->2 adds A to both sides",    4, 2, {30, 0, 60, 7},          {27, 47}},
        // Loud folds saturate instead of wrapping.
        {"4->1 saturates high",          4, 1, {32767, 32767, 32767, 32767}, {32767}},
        {"4->3 saturates low",           4, 3, {0, -32768, 0, -32768},  {0, -32768, 0}},
        {"4->2 saturates",               4, 2, {32767, 32767, 32767, 20000}, {32767, 32767}},
    };
    // clang-format on
    for (const ChannelCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Prefilling with 0x5555 makes a channel the kernel forgets to write differ from the
        // expected zeros.
        std::vector<int16_t> out(c.out.size(), 0x5555);
        audio_channels_s16(c.in.data(), c.from, out.data(), c.to, 1);
        EXPECT_EQ(out, c.out);
    }
}

struct FloatChannelCase {
    const char *name;
    uint32_t from;
    uint32_t to;
    std::vector<float> in;
    std::vector<float> out;
};

TEST(AudioChannelsFloatTest, TableOfFolds)
{
    // clang-format off
    const FloatChannelCase cases[] = {
        {"2->1",  2, 1, {1000, 3000},            {2000}},
        {"3->1",  3, 1, {300, 300, 300},         {300 * 3 * 0.333333f}},
        {"4->1 same rule as 16-bit", 4, 1, {300, 300, 300, 50}, {300 * 3 * 0.333333f + 50}},
        {"3->2",  3, 2, {300, 0, -300},          {300 * 0.666666f, -300 * 0.666666f}},
        {"4->2",  4, 2, {300, 0, -300, 10},      {300 * 0.666666f + 10, -300 * 0.666666f + 10}},
        {"1->3",  1, 3, {9},                     {9, 9, 9}},
        {"2->3",  2, 3, {10, 20},                {10, 15, 20}},
        {"4->3 same rule as 16-bit", 4, 3, {1, 2, 3, 4}, {1, 6, 3}},
        {"2->4",  2, 4, {10, 20},                {10, 15, 20, 0}},
    };
    // clang-format on
    for (const FloatChannelCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> out(c.out.size(), -1.0f);
        audio_channels_float(c.in.data(), c.from, out.data(), c.to, 1);
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_FLOAT_EQ(out[i], c.out[i]) << i;
    }
}

TEST(AudioChannelsS16Test, MonoStereoKernelAveragesAndDuplicates)
{
    const int16_t stereo[] = {-3, 0, 100, 101};
    int16_t mono[2];
    audio_channels_s16_mono_stereo(stereo, 2, mono, 1, 2);
    // The arithmetic shift floors toward minus infinity, so -3 >> 1 is -2, not -1.
    EXPECT_EQ(mono[0], -2); // (-3 + 0) >> 1, arithmetic shift
    EXPECT_EQ(mono[1], 100);
    int16_t back[4];
    audio_channels_s16_mono_stereo(mono, 1, back, 2, 2);
    EXPECT_EQ(back[0], -2);
    EXPECT_EQ(back[1], -2);
    // A source of three channels is rejected by this kernel, which handles only one and two.
    EXPECT_DEATH(audio_channels_s16_mono_stereo(mono, 3, back, 2, 1), "n_channel_src");
}

TEST(AudioFormatTest, FloatToS16RoundsBlocksAndTruncatesTail)
{
    // 8 values in a block round to nearest even, the 3 after it truncate.
    const float in[11] = {0.5f, 1.5f, 2.5f, -0.5f, -1.5f, 40000.0f, -40000.0f, 2.6f, 2.6f, -2.6f, 1e9f};
    int16_t out[11];
    audio_float_to_s16(in, out, 11);
    const int16_t expected[11] = {0, 2, 2, 0, -2, 32767, -32768, 3, 2, -2, 32767};
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(AudioFormatTest, VectorConversionMatchesScalarDefinitionOnRandomInput)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-40000.0f, 40000.0f);
    // Lengths straddle the 8-value block and 64-value boundaries, including zero.
    for (int n : {0, 1, 7, 8, 9, 63, 64, 65, 1000}) {
        std::vector<float> in(static_cast<size_t>(n));
        for (float &x : in)
            x = dist(rng);
        // A NaN in the block must convert the same way on both paths, whatever that value is.
        if (n > 3)
            in[3] = NAN;
        // Eight extra entries filled with 0x1111 catch any write past n by either path.
        std::vector<int16_t> fast(static_cast<size_t>(n) + 8, 0x1111), ref(static_cast<size_t>(n) + 8, 0x1111);
        audio_float_to_s16(in.data(), fast.data(), n);
        audio_float_to_s16_c(in.data(), ref.data(), n);
        EXPECT_EQ(fast, ref) << n; // padding untouched too
    }
}

TEST(AudioFormatTest, GainAndRampConversions)
{
    const float in[4] = {1000, 1000, 1000, 1000};
    int16_t out[4];
    audio_float_to_s16_gain(in, out, 4, 0.5f);
    EXPECT_EQ(out[3], 500);
    // The ramp gain for sample i is start + (end - start) * i / n, so 1000 gives 0, 250, 500 and
    // 750.
    audio_float_to_s16_ramp(in, out, 4, 0.0f, 1.0f);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 250);
    EXPECT_EQ(out[3], 750);
}

TEST(AudioConvertSamplesTest, MixedFormatAndLayout)
{
    // float stereo -> 16-bit mono converts the format first.
    std::vector<float> fs(600 * 2);
    for (size_t i = 0; i < fs.size(); ++i)
        fs[i] = static_cast<float>(i % 2 == 0 ? 1001 : 2002);
    std::vector<int16_t> mono(600);
    audio_convert_samples(fs.data(), AS_FLOAT_STEREO, mono.data(), AS_S16, 600);
    // 600 samples are enough to run the vector path; the pair folds as (1001 + 2002 + 1) >> 1 =
    // 1502.
    EXPECT_EQ(mono[0], (1001 + 2002 + 1) >> 1);
    EXPECT_EQ(mono[599], (1001 + 2002 + 1) >> 1);
    // 16-bit mono -> float LCR converts the format first, then the layout.
    std::vector<float> lcr(600 * 3);
    audio_convert_samples(mono.data(), AS_S16, lcr.data(), AS_FLOAT_LCR, 600);
    // Index 3 * 599 + 2 is the third channel of the last frame, which the mono-to-LCR layout step
    // fills with the mono value.
    EXPECT_FLOAT_EQ(lcr[3 * 599 + 2], 1502.0f);
    EXPECT_DEATH(audio_convert_samples(mono.data(), 0, lcr.data(), AS_FLOAT, 1), "audio_sample_type_valid\\(src_type\\)");
}

TEST(AudioLevelTest, EnergyAndPeak)
{
    std::vector<int16_t> seven(7, 32767);
    // Seven values fill no block of eight, so even full scale reports the -44 floor that silence
    // reports.
    EXPECT_FLOAT_EQ(audio_energy(seven.data(), AS_S16, 7), -44.0f);
    std::vector<int16_t> square(160);
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = i % 2 ? 32767 : -32768;
    // An alternating full-scale square wave measures as 0, the top of the scale.
    EXPECT_NEAR(audio_energy(square.data(), AS_S16, 160), 0.0f, 0.01f);
    std::vector<int16_t> zero(160, 0);
    EXPECT_FLOAT_EQ(audio_energy(zero.data(), AS_S16, 160), -44.0f);
    // Half scale is about -6 dB, i.e. energy -3.
    std::vector<float> half(160, 16384.0f);
    EXPECT_NEAR(audio_energy(half.data(), AS_FLOAT, 160), -3.01f, 0.01f);
    std::vector<int16_t> s(16, 0);
    s[3] = -32768;
    s[12] = 100; // beyond values & ~7 for 12 values
    // With 12 values only the first 8 are scanned, so s[3] counts and s[12] does not; -32768 is
    // reported as magnitude 32767.
    EXPECT_FLOAT_EQ(audio_peak(s.data(), AS_S16, 12), 32767.0f);
    // Seven values round down to zero scanned values, so the peak is 0.
    EXPECT_FLOAT_EQ(audio_peak(s.data(), AS_S16, 7), 0.0f);
}

TEST(AudioGainTest, GainsSaturateAndRamp)
{
    int16_t s[9] = {20000, -20000, 100, 100, 100, 100, 100, 100, 30000};
    audio_gain(s, AS_S16, 9, 2.0f);
    // 20000 and -20000 doubled saturate at 32767 and -32768.
    EXPECT_EQ(s[0], 32767);
    EXPECT_EQ(s[1], -32768);
    EXPECT_EQ(s[2], 200);
    EXPECT_EQ(s[8], 32767); // the value after the last block saturates too
    float f[4] = {100, 100, 100, 100};
    audio_gain_ramp(f, AS_FLOAT, 4, 1.0f, 0.0f);
    EXPECT_FLOAT_EQ(f[0], 100.0f);
    // A ramp from 1 to 0 over 4 values reaches gain 0.5 at index 2.
    EXPECT_FLOAT_EQ(f[2], 50.0f);
    int16_t r[4] = {1000, 1000, 1000, 1000};
    audio_gain_ramp(r, AS_S16, 4, 0.0f, 1.0f);
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[2], 500);
    float limited[8] = {0, 0, 30000, 0, 0, 0, 0, 0};
    float gain = 2.0f;
    audio_limit_gain(limited, AS_FLOAT, 8, &gain, 20000.0f);
    // The peak 30000 times gain 2 exceeds the 20000 limit, so gain drops to 20000 / 30000 and the
    // peak lands exactly on the limit.
    EXPECT_FLOAT_EQ(gain, 20000.0f / 30000.0f);
    EXPECT_FLOAT_EQ(limited[2], 20000.0f);
}

TEST(AudioSumTest, SaturatingSumsAndDifferences)
{
    std::vector<int16_t> a(11, 30000), b(11, 10000), c(11);
    // The first argument is the destination and gets b - a: 10000 - 30000 = -20000, checked at
    // index 10 in the tail.
    audio_subtract_s16(c.data(), b.data(), a.data(), 11);
    EXPECT_EQ(c[10], -20000);
    audio_add_s16(a.data(), b.data(), 11);
    for (int16_t v : a)
        EXPECT_EQ(v, 32767);
    std::vector<int16_t> low(9, -30000);
    // -30000 - 10000 = -40000 saturates at -32768 both in the block (index 0) and in the tail
    // (index 8).
    audio_subtract_s16(c.data(), low.data(), b.data(), 9);
    EXPECT_EQ(c[0], -32768);
    EXPECT_EQ(c[8], -32768);
}

TEST(AudioMiscTest, CentreDiffMonitorAndDecibels)
{
    const int16_t stereo[] = {100, 50, -3, 4};
    int16_t c[2], d[2];
    audio_split_centre_diff(stereo, c, d, 2);
    // Centre is (L + R) >> 1 and difference is (L - R) >> 1: 150 >> 1 = 75, 50 >> 1 = 25.
    EXPECT_EQ(c[0], 75);
    EXPECT_EQ(d[0], 25);
    EXPECT_EQ(c[1], 0);   // 1 >> 1
    EXPECT_EQ(d[1], -4);  // -7 >> 1

    audio_signal_monitor m;
    audio_signal_monitor_init(&m, "mic");
    const int16_t quiet[4] = {2, -2, 1, 0};
    // Twenty quiet updates leave the monitor active but not yet silent; the twenty-first marks it
    // silent.
    for (int i = 0; i < 20; ++i)
        audio_signal_monitor_update(&m, quiet, 4, 1000);
    EXPECT_TRUE(m.active);
    EXPECT_FALSE(m.silent);
    audio_signal_monitor_update(&m, quiet, 4, 1000);
    EXPECT_TRUE(m.silent);
    const int16_t loud[4] = {100, -100, 100, -100};
    audio_signal_monitor_update(&m, loud, 4, 8);
    EXPECT_FALSE(m.silent);
    EXPECT_GT(m.last_rms, 0.0f);

    // Amplitude uses 20 log10 and power 10 log10, so -20 dB is 0.1 in amplitude and 0.01 in power.
    EXPECT_NEAR(audio_db_to_amplitude(-20.0f), 0.1f, 1e-6);
    EXPECT_NEAR(audio_db_to_power(-20.0f), 0.01f, 1e-7);
    EXPECT_NEAR(audio_amplitude_to_db(0.5f), -6.0206f, 1e-3);
    EXPECT_NEAR(audio_power_to_db(0.5f), -3.0103f, 1e-3);
}

} // namespace
