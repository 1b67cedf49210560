// Shared encoders: one entry per (description, key), the same payload for
// the same frame, buckets held by another pair, reference counting.

#include "media/audio/encoder/shared_encoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "media/audio/frame/audioframe.h"
#include "tests/media/audio/signal_measures.h"

namespace {

audio_codec_description describe(const char *name, uint32_t rate, uint32_t bit_rate, uint16_t frame_ms)
{
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = rate;
    d.bit_rate = bit_rate;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.max_channels = 1;
    return d;
}

audioframe *tone_frame(uint32_t rate, int samples, int offset)
{
    std::vector<int16_t> pcm = signal_measures::two_tones(rate, samples + offset);
    audioframe *f = audioframe_create_from_s16(nullptr, pcm.data() + offset, samples, 1);
    f->metadata.sample_rate = rate;
    return f;
}

TEST(SharedEncoderTest, OneEntryPerPairAndOneEncodingPerFrame)
{
    EXPECT_FALSE(audio_shared_encoders_enabled());
    audio_shared_encoders_set_enabled(true);
    EXPECT_TRUE(audio_shared_encoders_enabled());
    audio_shared_encoders_set_enabled(false);

    // Two copies of one description (different name pointers) share.
    char name_a[] = "opus";
    char name_b[] = "opus";
    audio_codec_description a = describe(name_a, 48000, 32000, 20);
    audio_codec_description b = describe(name_b, 48000, 32000, 20);
    const uint32_t before = audio_shared_encoder_count();
    audio_shared_encoder *first = audio_shared_encoder_get(&a, 77);
    audio_shared_encoder *second = audio_shared_encoder_get(&b, 77);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(before + 1, audio_shared_encoder_count());

    // Opus is stateful: the same frame asked twice must give the same bytes
    // (a second encoding would differ); the next frame is new.
    audioframe *f1 = tone_frame(48000, 960, 0);
    audioframe *f2 = tone_frame(48000, 960, 960);
    uint8_t p1[1500], p1_again[1500], p2[1500];
    uint32_t n1 = 0, n1_again = 0, n2 = 0;
    ASSERT_EQ(0, audio_shared_encoder_encode(first, f1, p1, sizeof p1, &n1));
    ASSERT_EQ(0, audio_shared_encoder_encode(second, f1, p1_again, sizeof p1_again, &n1_again));
    ASSERT_EQ(0, audio_shared_encoder_encode(first, f2, p2, sizeof p2, &n2));
    ASSERT_GT(n1, 0u);
    EXPECT_EQ(n1, n1_again);
    EXPECT_EQ(0, std::memcmp(p1, p1_again, n1));
    EXPECT_TRUE(n1 != n2 || std::memcmp(p1, p2, n1) != 0);
    // Too little room: nothing copied, the result stays for others.
    uint32_t small = 7;
    ASSERT_EQ(0, audio_shared_encoder_encode(first, f2, p2, 2, &small));
    EXPECT_EQ(0u, small);

    // The results keep a reference on their frames until released.
    audioframe_destroy(f1);
    audioframe_destroy(f2);
    audio_shared_encoder_release(second);
    EXPECT_EQ(before + 1, audio_shared_encoder_count());
    audio_shared_encoder_release(first);
    EXPECT_EQ(before, audio_shared_encoder_count());
}

TEST(SharedEncoderTest, OtherPairsAndUnknownCodecs)
{
    audio_codec_description d = describe("g711u", 8000, 64000, 10);
    audio_shared_encoder *e = audio_shared_encoder_get(&d, 5);
    ASSERT_NE(nullptr, e);
    // Another key or another description is another entry (or, should it
    // land in the same bucket, none).
    audio_codec_description other = describe("g711a", 8000, 64000, 10);
    audio_shared_encoder *o = audio_shared_encoder_get(&other, 5);
    audio_shared_encoder *k = audio_shared_encoder_get(&d, 6);
    EXPECT_NE(e, o);
    EXPECT_NE(e, k);
    audio_shared_encoder_release(o);
    audio_shared_encoder_release(k);

    // A codec without encode_frame codes the frame's samples.
    audioframe *f = tone_frame(8000, 160, 0);
    uint8_t out[400];
    uint32_t n = 0;
    ASSERT_EQ(0, audio_shared_encoder_encode(e, f, out, sizeof out, &n));
    EXPECT_EQ(160u, n);
    audioframe_destroy(f);
    audio_shared_encoder_release(e);

    audio_codec_description none = describe("g728", 8000, 16000, 10);
    EXPECT_EQ(nullptr, audio_shared_encoder_get(&none, 1));
    audio_shared_encoder_release(nullptr);
}

} // namespace
