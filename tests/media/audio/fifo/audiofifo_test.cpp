/*
 * Tests the audio fifo from both ends: frames added, frames taken out resized to a requested
 * count, format changes, capacity limits, zero-fill debt, loss measurement, concealment fades,
 * noise floor and gap statistics, the limiter, shrink and stretch, and the audio_input interface.
 * The fixture advances a manual clock and creates an 1100 ms S16 fifo without fading on that
 * environment. tone builds a 400 Hz S16 sine frame; its `first` offset lets consecutive frames
 * join into one continuous signal. add hands a frame to the fifo and then destroys the test's
 * handle. TearDown checks that the default frame context has no live frames, so any frame left
 * undestroyed by a test or the fifo fails it.
 */
#include "media/audio/fifo/audiofifo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "tests/media/audio/manual_clock_environment.h"

namespace {

// Sample i has phase 400 Hz * (first + i) / rate, so a frame with first = 320 continues exactly
// where a 320-sample frame with first = 0 ended.
audioframe *tone(uint32_t rate, int32_t n, int16_t amplitude = 8000, int32_t frame_type = 0, int64_t first = 0)
{
    audioframe *f = audioframe_create(nullptr, AS_S16, n);
    for (int32_t i = 0; i < n; ++i)
        static_cast<int16_t *>(f->samples)[i] =
            static_cast<int16_t>(amplitude * std::sin(2 * M_PI * 400.0 * static_cast<double>(first + i) / rate));
    f->metadata.sample_rate = rate;
    f->metadata.frame_type = frame_type;
    return f;
}

class AudiofifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = m_env.clock();
        // Each 10 ms frame later advances the clock by 10000, so this start is 1000 ms in the same
        // units.
        media_clock_advance(m_clock, 1000000);
        m_fifo = audiofifo_create(m_env.environment(), 1100.0f, AS_S16, false);
    }
    void TearDown() override
    {
        audiofifo_destroy(m_fifo);
        EXPECT_EQ(audioframe_context_live_frames(audioframe_context_default()), 0);
    }
    bool add(audioframe *f)
    {
        const bool ok = audiofifo_add(m_fifo, f);
        audioframe_destroy(f);
        return ok;
    }

    ManualClockEnvironment m_env;
    media_clock *m_clock = nullptr;
    audiofifo *m_fifo = nullptr;
};

TEST_F(AudiofifoTest, JoinsAndSplitsToTheRequestedSize)
{
    // Three 320-sample frames at 32 kHz, 10 ms each, 30 ms in all.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(add(tone(32000, 320, 8000, 0, i * 320)));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 30.0f);
    // 480 samples take all of the first frame and 160 of the second, counting one join and one
    // split; 160 + 320 stay queued.
    audioframe *got = audiofifo_get_frame(m_fifo, AS_S16, 32000, 480);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->num_samples, 480);
    EXPECT_FLOAT_EQ(got->metadata.duration_ms, 15.0f);
    // A 160-sample remainder is queued ahead of the third frame.
    ASSERT_EQ(m_fifo->num_frames, 2u);
    EXPECT_EQ(m_fifo->tail.prev->frame->num_samples, 160);
    EXPECT_EQ(m_fifo->tail.prev->prev->frame->num_samples, 320);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 15.0f);
    const audiofifo_statistics s = audiofifo_get_statistics(m_fifo);
    EXPECT_EQ(s.joins, 1u);
    EXPECT_EQ(s.splits, 1u);
    // Samples come out in order across the seams.
    audioframe *next = audiofifo_get_frame(m_fifo, AS_S16, 32000, 480);
    audioframe *expected = tone(32000, 480, 8000, 0, 480);
    EXPECT_EQ(std::memcmp(next->samples, expected->samples, 480 * 2), 0);
    // After 960 of the 960 samples, the fifo is empty. Asking again, or asking with rate 0, yields
    // nullptr, and the empty request counts missed samples.
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 32000, 480), nullptr);
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 0, 480), nullptr);
    EXPECT_GT(audiofifo_get_statistics(m_fifo).samples_missed, 0u);
    for (audioframe *f : {got, next, expected})
        audioframe_destroy(f);
}

TEST_F(AudiofifoTest, FormatChangeEmptiesAndFullFifoRefuses)
{
    ASSERT_TRUE(add(tone(16000, 160)));
    // The rate change from 16000 to 32000 empties the fifo, so only this frame's 10 ms remains.
    ASSERT_TRUE(add(tone(32000, 320)));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 10.0f);
    EXPECT_EQ(m_fifo->sample_rate, 32000u);
    // 1100 ms with 20 ms of slack: the 112th 10 ms frame would make 1120 + 10.
    int accepted = 1;
    while (add(tone(32000, 320)))
        ++accepted;
    EXPECT_EQ(accepted, 112);
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 1120.0f);
    EXPECT_EQ(audiofifo_get_statistics(m_fifo).frames_refused, 1u);
    audio_input *ai = audiofifo_get_input(m_fifo);
    // 1100 - 1120 gives -20 ms of space left.
    EXPECT_NEAR(ai->get_space_left_ms(ai->owner), -20.0f, 1e-3);
}

TEST_F(AudiofifoTest, ZeroFillCoversUnderrunAndIsPaidBack)
{
    audiofifo_set_max_zero_ms(m_fifo, 30.0f);
    ASSERT_TRUE(add(tone(16000, 160)));
    audioframe_destroy(audiofifo_get_frame(m_fifo, AS_S16, 16000, 160));
    // The fifo is empty, so a 10 ms zero-fill frame comes out and becomes a 10 ms debt.
    audioframe *zero = audiofifo_get_frame(m_fifo, AS_S16, 16000, 160);
    ASSERT_NE(zero, nullptr);
    EXPECT_EQ(zero->metadata.frame_type, AUDIOFRAME_TYPE_ZERO_FILL);
    EXPECT_FLOAT_EQ(m_fifo->zero_owed_ms, 10.0f);
    // The next 10 ms of real audio repays the debt and is dropped.
    ASSERT_TRUE(add(tone(16000, 160)));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 0.0f);
    EXPECT_FLOAT_EQ(m_fifo->zero_owed_ms, 0.0f);
    ASSERT_TRUE(add(tone(16000, 160)));
    EXPECT_FLOAT_EQ(audiofifo_get_fill_ms(m_fifo), 10.0f);
    // The allowance is limited: 40 ms missing gets only 30 ms of zeros, then nothing.
    audioframe_destroy(audiofifo_get_frame(m_fifo, AS_S16, 16000, 160));
    // 640 samples at 16 kHz are 40 ms, over the 30 ms allowance, so nothing is returned.
    EXPECT_EQ(audiofifo_get_frame(m_fifo, AS_S16, 16000, 640), nullptr);
    audioframe_destroy(zero);
}

TEST_F(AudiofifoTest, LossIsZeroForThreeSecondsThenMeasured)
{
    // 2.5 s of which a fifth is concealment: still 0 within the first 3 s.
    for (int i = 0; i < 250; ++i) {
        // Every fifth frame is concealment: 50 of 250 10 ms frames, 20 %.
        ASSERT_TRUE(add(tone(8000, 80, 8000, i % 5 == 0 ? AUDIOFRAME_TYPE_NO_PACKET : 0)));
        audioframe_destroy(audiofifo_get_frame(m_fifo, AS_S16, 8000, 80));
    }
    EXPECT_FLOAT_EQ(audiofifo_get_loss(m_fifo), 0.0f);
    for (int i = 0; i < 250; ++i) {
        ASSERT_TRUE(add(tone(8000, 80, 8000, i % 5 == 0 ? AUDIOFRAME_TYPE_NO_PACKET : 0)));
        audioframe_destroy(audiofifo_get_frame(m_fifo, AS_S16, 8000, 80));
    }
    EXPECT_NEAR(m_fifo->window_loss, 0.2f, 1e-3);
    // The second window's 0.2 is averaged with the first window's 0, giving 0.1; 50 + 50
    // concealment frames were added.
    EXPECT_NEAR(audiofifo_get_loss(m_fifo), 0.1f, 1e-3); // mean with the first window
    EXPECT_EQ(audiofifo_get_statistics(m_fifo).concealment_added, 100u);
    audiofifo_reset(m_fifo);
    // Reset restores the noise floor to -34 and zeroes the statistics.
    EXPECT_FLOAT_EQ(audiofifo_get_noise_floor(m_fifo), -34.0f);
    EXPECT_EQ(audiofifo_get_statistics(m_fifo).frames_added, 0u);
}

TEST_F(AudiofifoTest, ConcealmentFadeLevels)
{
    audiofifo *fading = audiofifo_create(nullptr, 1100.0f, AS_S16, true);
    // The first real frames climb from -30 dB by 2 dB per frame from the second on.
    std::vector<float> levels;
    auto push = [&](int32_t type) {
        audioframe *f = tone(16000, 160, 8000, type);
        ASSERT_TRUE(audiofifo_add(fading, f));
        audioframe_destroy(f);
        levels.push_back(fading->fade_db);
    };
    // Levels 0 to 15 rise from -30 by 2 dB per frame, reaching 0 at index 15; index 16 stays at 0.
    for (int i = 0; i < 17; ++i)
        push(0);
    EXPECT_FLOAT_EQ(levels[0], -30.0f);
    EXPECT_FLOAT_EQ(levels[1], -28.0f);
    EXPECT_FLOAT_EQ(levels[15], 0.0f);
    for (int i = 0; i < 5; ++i)
        push(AUDIOFRAME_TYPE_NO_PACKET);
    // Two concealment frames keep the level, then -2 dB per frame.
    EXPECT_FLOAT_EQ(levels[17], 0.0f);
    EXPECT_FLOAT_EQ(levels[18], 0.0f);
    EXPECT_FLOAT_EQ(levels[19], -2.0f);
    EXPECT_FLOAT_EQ(levels[21], -6.0f);
    push(0);
    push(0);
    EXPECT_FLOAT_EQ(levels[22], -6.0f);
    EXPECT_FLOAT_EQ(levels[23], -4.0f);
    // 15 real frames below 0 dB (indices 0 to 14), concealment frames 19 to 21, and real frames 22
    // and 23 add up to 20.
    EXPECT_EQ(audiofifo_get_statistics(fading).concealment_faded, 15u + 3u + 2u);
    // The faded frames are quieter and say so in their energy.
    audioframe *first = audiofifo_get_frame(fading, AS_S16, 16000, 160);
    // The first frame was faded to -30 dB, so its energy falls well below that of the unfaded
    // tone.
    EXPECT_LT(first->metadata.energy, -15.0f);
    EXPECT_NE(first->metadata.flags & AUDIOFRAME_METADATA_EXTRA, 0u);
    audioframe_destroy(first);
    audiofifo_destroy(fading);
}

TEST_F(AudiofifoTest, NoiseFloorFollowsQuietFramesAndGapsAreCounted)
{
    // Twenty quiet frames, amplitude 300, with 10 ms of clock between them; the floor settles near
    // their own energy.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(add(tone(8000, 80, 300)));
        media_clock_advance(m_clock, 10000);
    }
    audioframe *probe = tone(8000, 80, 300);
    audioframe_update_metadata(probe, AUDIOFRAME_UPDATE_ENERGY);
    EXPECT_NEAR(audiofifo_get_noise_floor(m_fifo), probe->metadata.energy, 0.1);
    audioframe_destroy(probe);
    EXPECT_TRUE(audiofifo_has_real_frame(m_fifo));
    // The last real frame came 10 ms ago; 120 ms more bring concealment only.
    for (int i = 0; i < 12; ++i) {
        media_clock_advance(m_clock, 10000);
        ASSERT_TRUE(add(tone(8000, 80, 300, AUDIOFRAME_TYPE_NO_PACKET)));
    }
    const audiofifo_statistics s = audiofifo_get_statistics(m_fifo);
    EXPECT_EQ(s.gaps_51_100, 5u);
    EXPECT_EQ(s.gaps_101_200, 3u);
    EXPECT_EQ(audiofifo_ms_since_real(m_fifo), 130u);
    EXPECT_EQ(audiofifo_ms_since_add(m_fifo), 0u);
}

TEST_F(AudiofifoTest, LimiterHoldsFloatAudioBelowTheLimit)
{
    // A float fifo with the limit at 20000. level_gain is set to 1, and three frames alternate
    // between +30000 and -30000.
    audiofifo *f = audiofifo_create(nullptr, 1000.0f, AS_FLOAT, false);
    audiofifo_set_limiter(f, true, 20000.0f);
    f->level_gain = 1.0f;
    for (int i = 0; i < 3; ++i) {
        audioframe *loud = audioframe_create(nullptr, AS_FLOAT, 160);
        for (int k = 0; k < 160; ++k)
            static_cast<float *>(loud->samples)[k] = (k % 2 ? 1 : -1) * 30000.0f;
        loud->metadata.sample_rate = 16000;
        ASSERT_TRUE(audiofifo_add(f, loud));
        audioframe_destroy(loud);
    }
    audioframe *a = audiofifo_get_frame(f, AS_S16, 16000, 160);
    audioframe *b = audiofifo_get_frame(f, AS_S16, 16000, 160);
    // The gain settles at 0.8 * 20000 / 30000, about 0.533.
    EXPECT_FLOAT_EQ(f->level_gain, 0.8f * 20000.0f / 30000.0f);
    EXPECT_LE(audio_peak(b->samples, AS_S16, 160), 20000.0f);
    EXPECT_GT(audio_peak(a->samples, AS_S16, 160), 20000.0f); // the first frame ramps down into the limit
    audioframe_destroy(a);
    audioframe_destroy(b);
    audiofifo_destroy(f);
}

TEST_F(AudiofifoTest, ShrinkAndStretchChangeTheQueueByTheStep)
{
    // Ten continuous 10 ms frames, 100 ms. A 10 ms shrink leaves 90 ms and marks the last frame
    // shortened; two 10 ms stretches bring it to 110 ms.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(add(tone(16000, 160, 8000, 0, i * 160)));
    ASSERT_TRUE(audiofifo_shrink(m_fifo, 10.0f, true));
    EXPECT_NEAR(audiofifo_get_fill_ms(m_fifo), 90.0f, 1e-3);
    EXPECT_EQ(m_fifo->tail.prev->frame->metadata.frame_type, AUDIOFRAME_TYPE_SHORTENED);
    ASSERT_TRUE(audiofifo_stretch(m_fifo, 10.0f, true));
    ASSERT_TRUE(audiofifo_stretch(m_fifo, 10.0f, false));
    EXPECT_NEAR(audiofifo_get_fill_ms(m_fifo), 110.0f, 1e-3);
    const audiofifo_statistics s = audiofifo_get_statistics(m_fifo);
    EXPECT_EQ(s.shrinks, 1u);
    EXPECT_EQ(s.stretches, 2u);
    // Too little queued: shrink refuses, stretch falls back to zero data.
    audioframe_destroy(audiofifo_get_frame(m_fifo, AS_S16, 16000, 1760 - 80));
    EXPECT_FALSE(audiofifo_shrink(m_fifo, 10.0f, true));
    EXPECT_TRUE(audiofifo_stretch(m_fifo, 10.0f, true));
    EXPECT_NEAR(audiofifo_get_fill_ms(m_fifo), 15.0f, 1e-3);
    EXPECT_EQ(audiofifo_get_statistics(m_fifo).zero_fill_frames, 1u);
}

TEST_F(AudiofifoTest, InputEndAndQueries)
{
    audio_input *ai = audiofifo_get_input(m_fifo);
    audiofifo_set_announced_rate(m_fifo, 48000);
    audiofifo_set_preferred_type(m_fifo, AS_FLOAT);
    audio_format_descriptor d{};
    // The announced rate is reported as valid; the preferred type is filled in but marked invalid.
    ai->format_query(ai->owner, &d);
    EXPECT_EQ(d.rate_valid, 1);
    EXPECT_EQ(d.type_valid, 0); // no producer connected
    EXPECT_EQ(d.sample_rate, 48000u);
    EXPECT_EQ(d.sample_type, static_cast<uint32_t>(AS_FLOAT));
    for (uint32_t i = 0; i < 20; ++i)
        ai->notify(ai->owner, AUDIO_NOTIFY_LATE, 0, i, 20, 0, 0, 0, 0);
    ai->notify(ai->owner, AUDIO_NOTIFY_FORMAT, 0, 1, 2, 0, 0, 0, 0);
    audiofifo_late_notification late[16];
    // Of 20 late notifications, 16 are returned, the first sixteen since late[15] has a = 15. The
    // second take returns none, so the four beyond 16 are not kept. The format notification is not
    // counted as late.
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, late, 16), 16u);
    EXPECT_EQ(late[15].a, 15);
    EXPECT_EQ(late[15].b, 20);
    EXPECT_EQ(audiofifo_take_late_notifications(m_fifo, late, 16), 0u);
    // -44 while empty; after a tone frame arrives through the input interface, it reports that
    // frame's energy.
    EXPECT_FLOAT_EQ(audiofifo_get_oldest_energy(m_fifo), -44.0f);
    audioframe *f = tone(8000, 80);
    ASSERT_TRUE(ai->add_frame(ai->owner, f));
    audioframe_destroy(f);
    EXPECT_GT(audiofifo_get_oldest_energy(m_fifo), -20.0f);
    audiofifo_clock_mapping mapping{};
    EXPECT_FALSE(audiofifo_get_owner_mapping(m_fifo, &mapping));
    // Sizes above 2000 ms abort with that check's text.
    EXPECT_DEATH(audiofifo_create(nullptr, 2001.0f, AS_S16, false), "fifo_size_ms<=2000");
}

} // namespace
