/*
 * Exercises the audioframe API through gtest: creation and its trailer guard, reference counting
 * against per-context live-frame counts, subframes, sample arithmetic, joining, format and channel
 * conversions, and creation helpers. The fixture records the default context's live-frame count in
 * SetUp and checks in TearDown that the test left it unchanged. Every frame a test creates, or
 * receives back with an extra reference, therefore needs a matching destroy. ramp_s16 fills frames
 * with consecutive values, so expected samples can be read off their index, and death tests match
 * the assertion text the library prints on bad input.
 */
#include "media/audio/frame/audioframe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Fills all n times channel-count interleaved values with start, start+1, and so on, so sample i
// holds start+i; with start 30000 and n 8, values reach 30007 without wrapping.
audioframe *ramp_s16(uint32_t type, int32_t n, uint32_t rate, int16_t start = 0)
{
    audioframe *f = audioframe_create(nullptr, type, n);
    int16_t *s = static_cast<int16_t *>(f->samples);
    for (int32_t i = 0; i < n * static_cast<int32_t>(audio_sample_num_channels(type)); ++i)
        s[i] = static_cast<int16_t>(start + i);
    f->metadata.sample_rate = rate;
    return f;
}

int16_t s16_at(const audioframe *f, int i)
{
    return static_cast<const int16_t *>(f->samples)[i];
}

class AudioframeTest : public ::testing::Test {
protected:
    // Taken per test so that frames left alive by earlier tests or other code do not count against
    // this one.
    void SetUp() override { m_live = audioframe_context_live_frames(audioframe_context_default()); }
    void TearDown() override { EXPECT_EQ(audioframe_context_live_frames(audioframe_context_default()), m_live); }

private:
    int32_t m_live = 0;
};

TEST_F(AudioframeTest, CreateSetsHeaderTrailerAndCounts)
{
    audioframe *f = audioframe_create(nullptr, AS_S16_LCR, 160);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->num_samples, 160);
    EXPECT_EQ(f->max_samples, 160);
    EXPECT_EQ(f->ref_cnt.load(), 1);
    EXPECT_EQ(f->marker, AUDIOFRAME_MARKER_ALIVE);
    // AS_S16_LCR is three 16-bit channels, so 160 samples take 160 * 6 bytes before the trailer.
    EXPECT_EQ(static_cast<uint8_t *>(f->trailer) - static_cast<uint8_t *>(f->samples), 160 * 6);
    audioframe *empty = audioframe_create(nullptr, AS_BYTES, 0);
    EXPECT_EQ(empty->trailer, empty->samples); // trailer right after the header
    audioframe_validate(empty, "empty");
    // Three single bytes put the trailer on an odd offset, so validation must not depend on the
    // trailer being aligned.
    audioframe *odd = audioframe_create(nullptr, AS_BYTES, 3); // trailer at an odd address
    audioframe_validate(odd, "odd");
    audioframe_destroy(odd);
    audioframe_destroy(empty);
    audioframe_destroy(f);
    EXPECT_DEATH(audioframe_create(nullptr, 10, 1), "true==audio_sample_type_valid\\(type\\)");
}

TEST_F(AudioframeTest, ReferencesAndContextCounts)
{
    // Contexts live until exit, as in the program.
    static audioframe_context *const ctx = audioframe_context_create(nullptr, "test context");
    audioframe *f = audioframe_create(ctx, AS_S16, 10);
    // A reference returns the same pointer and raises the count; the destroy below drops it back
    // to 1 while the frame stays usable.
    EXPECT_EQ(audioframe_reference(f), f);
    EXPECT_EQ(audioframe_reference(nullptr), nullptr);
    EXPECT_EQ(audioframe_context_live_frames(ctx), 1);
    audioframe_destroy(f);
    EXPECT_EQ(f->ref_cnt.load(), 1);
    audioframe *g = audioframe_create(ctx, AS_S16, 10);
    // The peak stays at 2 because f was still alive when g was created, even after the live count
    // fell.
    EXPECT_EQ(audioframe_context_max_live_frames(ctx), 2);
    audioframe_destroy_and_null(&g);
    EXPECT_EQ(g, nullptr);
    audioframe_destroy(f);
    audioframe_destroy(nullptr);
    EXPECT_EQ(audioframe_context_live_frames(ctx), 0);
}

TEST_F(AudioframeTest, NegativeCountIsReported)
{
    audioframe *f = audioframe_create(nullptr, AS_S16, 4);
    // A negative count is forced so both destroy and reference hit their report; it is restored
    // before the real destroy.
    f->ref_cnt = -1;
    EXPECT_DEATH(audioframe_destroy(f), "bad audioframe packet reference count -1");
    EXPECT_DEATH(audioframe_reference(f), "bad audioframe reference count -1");
    f->ref_cnt = 1;
    audioframe_destroy(f);
}

TEST_F(AudioframeTest, OverwrittenTrailerFailsValidation)
{
    audioframe *f = audioframe_create(nullptr, AS_S16, 4);
    // Writing sample index 4 of a 4-sample frame lands on the trailer bytes, which the next
    // reference call checks.
    static_cast<int16_t *>(f->samples)[4] = 0; // one past the capacity
    EXPECT_DEATH(audioframe_reference(f), "audioframe validate failed audioframe reference");
    const uint16_t good = AUDIOFRAME_TRAILER_VALUE;
    // Restoring the guard value lets the frame be destroyed without another failed validation.
    std::memcpy(f->trailer, &good, 2);
    audioframe_destroy(f);
}

TEST_F(AudioframeTest, SubframeKeepsParentAliveWithProportionalDuration)
{
    audioframe *parent = ramp_s16(AS_S16, 320, 16000);
    // 320 samples at 16000 Hz give 20 ms; half of them in the subframe give 10 ms.
    audioframe_update_metadata(parent, AUDIOFRAME_UPDATE_DURATION);
    EXPECT_FLOAT_EQ(parent->metadata.duration_ms, 20.0f);
    audioframe *sub = audioframe_subframe(parent, 80, 160);
    audioframe_destroy(parent); // the subframe still holds it
    // A max_samples of 0 marks a subframe that has no storage of its own and reads the parent's
    // samples from offset 80.
    EXPECT_EQ(sub->max_samples, 0);
    EXPECT_EQ(sub->num_samples, 160);
    EXPECT_FLOAT_EQ(sub->metadata.duration_ms, 10.0f);
    EXPECT_EQ(s16_at(sub, 0), 80);
    EXPECT_EQ(parent->marker, AUDIOFRAME_MARKER_ALIVE);
    audioframe_destroy(sub);
}

TEST_F(AudioframeTest, AddSubtractAccumulate)
{
    audioframe *a = ramp_s16(AS_S16, 8, 8000, 30000);
    audioframe *b = ramp_s16(AS_S16, 8, 8000, 10000);
    a->metadata.flags = AUDIOFRAME_METADATA_ENERGY_SET | AUDIOFRAME_METADATA_SHARED_ENCODE;
    a->metadata.rtp_timestamp = 77;
    audioframe *sum = audioframe_add(a, b);
    // 30000 + 10000 exceeds the 16-bit range and saturates at 32767 rather than wrapping.
    EXPECT_EQ(s16_at(sum, 0), 32767);
    EXPECT_EQ(sum->metadata.rtp_timestamp, 77u);
    EXPECT_EQ(sum->metadata.flags & AUDIOFRAME_METADATA_ENERGY_SET, 0u);
    // With a null first frame the second is handed back; the destroy that follows drops the
    // reference this added to b.
    EXPECT_EQ(audioframe_add(nullptr, b), b);
    audioframe_destroy(b);

    audioframe *diff = audioframe_subtract(a, b);
    // a[3] is 30003 and b[3] is 10003, so the difference is 20000.
    EXPECT_EQ(s16_at(diff, 3), 20000);
    // Subtracting from null negates b, so b[1] of 10001 becomes -10001 with b's sample rate.
    audioframe *neg = audioframe_subtract(nullptr, b);
    EXPECT_EQ(s16_at(neg, 1), -10001);
    EXPECT_EQ(neg->metadata.sample_rate, 8000u);
    audioframe *shorter = ramp_s16(AS_S16, 4, 8000);
    // Mismatched lengths hand back a with an extra reference, which the following destroy
    // releases.
    EXPECT_EQ(audioframe_subtract(a, shorter), a); // different lengths: a itself
    audioframe_destroy(a);
    // b of another type is converted first.
    audioframe *bf = audioframe_convert(b, AS_FLOAT);
    audioframe *diff2 = audioframe_subtract(a, bf);
    EXPECT_EQ(diff2->sample_type, static_cast<uint32_t>(AS_S16));
    // The result keeps a's 16-bit type, and the converted b gives the same 20000 as the direct
    // subtraction.
    EXPECT_EQ(s16_at(diff2, 3), 20000);

    audioframe *acc = audioframe_create_silence(nullptr, AS_FLOAT, 8, 8000);
    audioframe_accumulate(acc, b);
    audioframe_accumulate(acc, b);
    // Two accumulations of b[2] = 10002 into a silent float frame give 20004.
    EXPECT_FLOAT_EQ(static_cast<float *>(acc->samples)[2], 20004.0f);
    audioframe *other_rate = ramp_s16(AS_S16, 8, 16000);
    EXPECT_DEATH(audioframe_accumulate(acc, other_rate), "frame->metadata.sample_rate==mix_frame->metadata.sample_rate");
    EXPECT_DEATH(audioframe_add(a, other_rate), "frame->metadata.sample_rate==frame1->metadata.sample_rate");
    for (audioframe *f : {sum, b, diff, neg, shorter, a, bf, diff2, acc, other_rate})
        audioframe_destroy(f);
}

TEST_F(AudioframeTest, JoinRules)
{
    audioframe *a = ramp_s16(AS_S16, 80, 8000);
    audioframe *b = ramp_s16(AS_S16, 160, 8000, 1000);
    std::fill_n(static_cast<int16_t *>(a->samples), 80, int16_t(0));
    a->metadata.frame_type = 4;
    a->metadata.rtp_timestamp = 1;
    a->metadata.flags = AUDIOFRAME_METADATA_LEVEL_FROM_SENDER | AUDIOFRAME_METADATA_SILENT;
    b->metadata.rtp_timestamp = 2;
    b->metadata.rtp_clock_rate = 8000;
    b->metadata.ntp_time = 99;
    b->metadata.flags = AUDIOFRAME_METADATA_DECODED | AUDIOFRAME_METADATA_FROM_NETWORK;
    audioframe *j = audioframe_join(a, b);
    // 80 samples of a plus 160 of b; b's first sample 1000 sits at index 80.
    ASSERT_EQ(j->num_samples, 240);
    EXPECT_EQ(s16_at(j, 80), 1000);
    // RTP and NTP timing come from the later frame, frame_type is reset, and duration is 10 ms
    // plus 20 ms at 8000 Hz.
    EXPECT_EQ(j->metadata.rtp_timestamp, 2u);
    EXPECT_EQ(j->metadata.ntp_time, 99u);
    EXPECT_EQ(j->metadata.frame_type, 0);
    EXPECT_FLOAT_EQ(j->metadata.duration_ms, 30.0f);
    const uint32_t flags = j->metadata.flags;
    // LEVEL_FROM_SENDER is dropped while SILENT from a and FROM_NETWORK from b both survive the
    // join.
    EXPECT_EQ(flags & AUDIOFRAME_METADATA_LEVEL_FROM_SENDER, 0u);
    EXPECT_NE(flags & AUDIOFRAME_METADATA_SILENT, 0u);
    EXPECT_NE(flags & AUDIOFRAME_METADATA_FROM_NETWORK, 0u);
    // duration-weighted energy: a is silent (-44) for 10 ms, b for 20 ms
    EXPECT_NEAR(j->metadata.energy, (-44.0f * 10 + b->metadata.energy * 20) / 30, 1e-4);

    audioframe *c = ramp_s16(AS_S16, 80, 16000);
    // Frames of different rates are not joined: c comes back with a reference, as it does from a
    // null first frame, hence c appears three times in the destroy list.
    EXPECT_EQ(audioframe_join(a, c), c); // different rates: the second frame
    EXPECT_EQ(audioframe_join(nullptr, c), c);
    for (audioframe *f : {a, b, c, c, c, j})
        audioframe_destroy(f);
}

TEST_F(AudioframeTest, ConvertMetadataAndFrameConversions)
{
    audioframe *f = ramp_s16(AS_S16_STEREO, 4, 48000);
    f->metadata.flags = AUDIOFRAME_METADATA_SHARED_ENCODE | AUDIOFRAME_METADATA_NTP_TIME_SET;
    // Converting to the frame's own type returns f with an extra reference, released by the next
    // destroy.
    EXPECT_EQ(audioframe_convert(f, AS_S16_STEREO), f);
    audioframe_destroy(f);
    audioframe *mono = audioframe_limit_channels_s16(f, 1);
    EXPECT_EQ(mono->sample_type, static_cast<uint32_t>(AS_S16));
    // Stereo frame 0 holds 0 and 1, folded with a rounding add before the shift.
    EXPECT_EQ(s16_at(mono, 0), 1); // (0 + 1 + 1) >> 1
    // SHARED_ENCODE is cleared by the channel reduction while NTP_TIME_SET is kept.
    EXPECT_EQ(mono->metadata.flags, AUDIOFRAME_METADATA_NTP_TIME_SET);

    audioframe *lcra = audioframe_lcra_place(mono, 5);
    EXPECT_EQ(lcra->sample_type, static_cast<uint32_t>(AS_FLOAT_LCRA));
    // Index 4 is the first channel of the second LCRA frame; mono[1] is (2 + 3 + 1) >> 1 = 3,
    // scaled by 0.3333.
    EXPECT_FLOAT_EQ(static_cast<float *>(lcra->samples)[4], 3 * 0.3333f);
    // Index 7 is the fourth channel of that frame, left at zero by this placement.
    EXPECT_FLOAT_EQ(static_cast<float *>(lcra->samples)[7], 0.0f);
    audioframe *back = audioframe_lcra_extract(lcra, 5);
    EXPECT_NEAR(static_cast<float *>(back->samples)[1], 3 * 3 * 0.3333f, 1e-4);
    audioframe *a_only = audioframe_lcra_place(mono, 4);
    audioframe *a_back = audioframe_lcra_extract(a_only, 4);
    // Placing and extracting with 4 gives back the mono samples unchanged.
    EXPECT_FLOAT_EQ(static_cast<float *>(a_back->samples)[2], static_cast<float>(s16_at(mono, 2)));
    EXPECT_DEATH(audioframe_lcra_extract(mono, 1), "frame->sample_type==AS_FLOAT_LCRA");

    audioframe *fl = audioframe_convert(f, AS_FLOAT_STEREO);
    audioframe *scaled = audioframe_convert_and_scale(fl, AS_S16, 1.0f, 1.0f);
    EXPECT_EQ(scaled->sample_type, static_cast<uint32_t>(AS_S16));
    // Stereo frame 3 holds 6 and 7, and the scaled 16-bit mono result is 6.
    EXPECT_EQ(s16_at(scaled, 3), 6);
    // Unit gain hands back f itself with a reference, released by the next destroy.
    EXPECT_EQ(audioframe_gain(f, 1.0f), f);
    audioframe_destroy(f);
    audioframe *louder = audioframe_gain(f, 2.0f);
    // Sample 7 holds 7, doubled to 14.
    EXPECT_EQ(s16_at(louder, 7), 14);

    audioframe_update_metadata(f, AUDIOFRAME_UPDATE_DURATION | AUDIOFRAME_UPDATE_ENERGY);
    // Four samples at 48000 Hz last 4000/48000 ms, about 0.083 ms.
    EXPECT_NEAR(f->metadata.duration_ms, 4000.0f / 48000.0f, 1e-6);
    EXPECT_TRUE(audioframe_verify_energy(f, "fresh"));
    f->metadata.energy = -1.0f;
    // Overwriting the stored energy makes it disagree with a fresh computation.
    EXPECT_FALSE(audioframe_verify_energy(f, "stale"));
    audioframe *no_rate = audioframe_create(nullptr, AS_S16, 1);
    // A frame created without a sample rate cannot have its duration derived.
    EXPECT_DEATH(audioframe_update_metadata(no_rate, AUDIOFRAME_UPDATE_DURATION), "frame->metadata.sample_rate!=0");
    for (audioframe *x : {f, mono, lcra, back, a_only, a_back, fl, scaled, louder, no_rate})
        audioframe_destroy(x);
}

TEST_F(AudioframeTest, CreationHelpers)
{
    const int16_t c[2] = {100, -5};
    const int16_t d[2] = {20, 3};
    audioframe *f = audioframe_create_from_centre_diff(nullptr, c, d, 2);
    // Left and right are (c + d) >> 1 and (c - d) >> 1: 120 >> 1 = 60, 80 >> 1 = 40, -2 >> 1 = -1,
    // -8 >> 1 = -4.
    EXPECT_EQ(s16_at(f, 0), 60);
    EXPECT_EQ(s16_at(f, 1), 40);
    EXPECT_EQ(s16_at(f, 2), -1);
    EXPECT_EQ(s16_at(f, 3), -4);
    const float fl[6] = {1, 2, 3, 4, 5, 6};
    audioframe *g = audioframe_create_from_float(nullptr, fl, 2, 3);
    // Six floats over 2 samples means three channels, so the frame comes out as LCR.
    EXPECT_EQ(g->sample_type, static_cast<uint32_t>(AS_FLOAT_LCR));
    audioframe *h = audioframe_create_from_s16(nullptr, c, 2, 7);
    EXPECT_EQ(h->sample_type, static_cast<uint32_t>(AS_S16));
    const uint32_t id = audio_source_id_next();
    // Consecutive calls hand out consecutive ids.
    EXPECT_EQ(audio_source_id_next(), id + 1);
    for (audioframe *x : {f, g, h})
        audioframe_destroy(x);
}

} // namespace
