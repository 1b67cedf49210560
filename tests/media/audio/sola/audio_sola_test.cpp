/*
 * Checks the SOLA shorten and lengthen routines on raw 16-bit buffers and on audioframes. A 500 Hz
 * sine at 32 kHz must show no seam jumps after losing or gaining half its length. Inputs under
 * twice the change fall back to a plain cut or a repeat, and inputs shorter than the change trip
 * an assertion. The frame forms must set length, frame type, duration, timestamp and energy flag,
 * and must return the caller's sample type.
 */
#include "media/audio/sola/audio_sola.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "media/audio/frame/audioframe.h"

namespace {

std::vector<int16_t> sine(int n, double period)
{
    std::vector<int16_t> s(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        s[static_cast<size_t>(i)] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * i / period));
    return s;
}

// The largest sample-to-sample step; a sine of this period steps at most
// 8000 * 2 * pi / period, so a bad seam shows as a larger jump.
int max_step(const std::vector<int16_t> &s)
{
    int worst = 0;
    for (size_t i = 1; i < s.size(); ++i)
        worst = std::max(worst, std::abs(s[i] - s[i - 1]));
    return worst;
}

TEST(AudioSolaTest, ShortenAndLengthenKeepAPeriodicSignalSmooth)
{
    const double period = 64.0; // 500 Hz at 32 kHz
    const auto in = sine(640, period);
    // With period 64, a sine of amplitude 8000 steps by at most about 785 per sample; adding 50
    // gives a bound of 835.
    const int smooth = static_cast<int>(8000 * 2 * M_PI / period) + 50;
    std::vector<int16_t> shorter(320);
    audio_sola_shorten(in.data(), 640, 320, shorter.data());
    EXPECT_LE(max_step(shorter), smooth);
    std::vector<int16_t> longer(960);
    audio_sola_lengthen(in.data(), 640, 320, longer.data());
    EXPECT_LE(max_step(longer), smooth);
    // The start is copied unchanged in both.
    EXPECT_EQ(shorter[0], in[0]);
    EXPECT_EQ(longer[0], in[0]);
}

TEST(AudioSolaTest, ShortInputsFallBackToCutAndRepeat)
{
    const std::vector<int16_t> in = {1, 2, 3, 4, 5};
    std::vector<int16_t> cut(2);
    // Five samples cannot hold two runs of three, so only the first 5 - 3 = 2 samples are kept.
    audio_sola_shorten(in.data(), 5, 3, cut.data()); // 5 < 2 * 3
    EXPECT_EQ(cut, (std::vector<int16_t>{1, 2}));
    std::vector<int16_t> rep(8);
    // Lengthening by 3 appends the first three samples again, giving 5 + 3 = 8 samples.
    audio_sola_lengthen(in.data(), 5, 3, rep.data());
    EXPECT_EQ(rep, (std::vector<int16_t>{1, 2, 3, 4, 5, 1, 2, 3}));
    EXPECT_DEATH(audio_sola_shorten(in.data(), 2, 3, cut.data()), "num_samples>=num_to_remove");
    EXPECT_DEATH(audio_sola_lengthen(in.data(), 2, 3, rep.data()), "num_samples>=\\(num_to_add\\)");
}

TEST(AudioSolaTest, FrameForms)
{
    const auto s = sine(640, 64.0);
    audioframe *f = audioframe_create_from_s16(nullptr, s.data(), 640, 1);
    f->metadata.sample_rate = 32000;
    f->metadata.rtp_timestamp = 42;
    // 640 samples at 32 kHz are 20 ms, so 10 ms more is 320 samples: 960 in all, lasting 30 ms.
    audioframe *longer = audio_sola_lengthen_frame(f, 10.0f);
    ASSERT_NE(longer, nullptr);
    EXPECT_EQ(longer->num_samples, 960);
    EXPECT_EQ(longer->metadata.frame_type, AUDIOFRAME_TYPE_LENGTHENED);
    EXPECT_FLOAT_EQ(longer->metadata.duration_ms, 30.0f);
    EXPECT_EQ(longer->metadata.rtp_timestamp, 42u);
    EXPECT_NE(longer->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET, 0u);
    audioframe *shorter = audio_sola_shorten_frame(f, 10.0f);
    EXPECT_EQ(shorter->num_samples, 320);
    EXPECT_EQ(shorter->metadata.frame_type, AUDIOFRAME_TYPE_SHORTENED);
    EXPECT_EQ(audio_sola_shorten_frame(f, 30.0f), nullptr); // shorter than the cut

    // Other types are worked on as 16-bit mono and come back in their type.
    audioframe *fl = audioframe_convert(f, AS_FLOAT);
    // 5 ms at 32 kHz is 160 samples, so the float frame grows from 640 to 800.
    audioframe *fl_longer = audio_sola_lengthen_frame(fl, 5.0f);
    EXPECT_EQ(fl_longer->sample_type, static_cast<uint32_t>(AS_FLOAT));
    EXPECT_EQ(fl_longer->num_samples, 800);
    for (audioframe *x : {f, longer, shorter, fl, fl_longer})
        audioframe_destroy(x);
}

} // namespace
