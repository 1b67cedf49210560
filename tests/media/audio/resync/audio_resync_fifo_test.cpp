/*
 * Tests audio_resync_fifo, which takes frames from a producer through its resampler input and
 * hands out 10 or 20 ms frames on demand, shortening or lengthening its queue. The fixture runs it
 * on a manual clock and connects a Producer that records the request codes sent back to it. It
 * also takes the first get, so each test starts after the connection reset. feed pushes a
 * continuous 400 Hz tone in 10 ms frames with RTP and NTP metadata, and tick moves the clock 10 ms
 * and takes one frame, so pairing feed(10) with tick keeps the fill steady. A separate case runs
 * the producer on its own thread.
 */
#include "media/audio/resync/audio_resync_fifo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/fifo/audiofifo.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_util.h"
#include "media/media_common/media_clock/ntp_time.h"
#include "tests/media/audio/manual_clock_environment.h"
#include "platform/threads/platform_thread.h"

namespace {

// Producer and FIFO share 16 kHz, so no rate conversion happens and a 10 ms frame is 160 samples.
constexpr uint32_t kRate = 16000;
constexpr int16_t kAmplitude = 10000;

// sample is the running sample index, which keeps the tone continuous across frames and makes RTP
// timestamps count samples.
struct Producer {
    audio_output ao;
    std::vector<uint32_t> notices;
    int64_t sample = 0;
};

void on_request(void *owner, uint32_t code)
{
    static_cast<Producer *>(owner)->notices.push_back(code);
}

// The resync FIFO on a manual clock, fed by a producer of a 400 Hz tone.
class ResyncFifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = m_env.clock();
        // The clock starts one second in.
        media_clock_advance(m_clock, 1000000);
        m_fifo = audio_resync_fifo_create(m_env.environment(), kRate, "test");
        audio_output_init(&m_producer.ao);
        m_producer.ao.producer = &m_producer;
        m_producer.ao.request = on_request;
        audio_connect(&m_producer.ao, audio_resync_fifo_get_resampler(m_fifo));
        // The connection resets the FIFO on the consumer's next get.
        audioframe_destroy(audio_resync_fifo_get_10ms(m_fifo, AS_S16, false));
        EXPECT_STREQ(m_fifo->reason, "Con");
        // Cleared so that each test sees only its own request codes.
        m_producer.notices.clear();
    }
    void TearDown() override
    {
        if (m_producer.ao.connected_to != nullptr)
            audio_disconnect(&m_producer.ao);
        audio_output_destroy(&m_producer.ao);
        audio_resync_fifo_destroy(m_fifo);
        // Every frame created in the test must have been destroyed by now.
        EXPECT_EQ(audioframe_context_live_frames(audioframe_context_default()), 0);
    }

    // Pushes ms of tone in 10 ms frames.
    void feed(int ms, uint32_t flags = 0, uint64_t ntp = 0)
    {
        // ms is rounded up to whole 10 ms frames: feed(15) pushes two.
        for (int done = 0; done < ms; done += 10) {
            audioframe *f = audioframe_create(nullptr, AS_S16, kRate / 100);
            for (uint32_t i = 0; i < kRate / 100; ++i, ++m_producer.sample)
                static_cast<int16_t *>(f->samples)[i] =
                    static_cast<int16_t>(kAmplitude * std::sin(2 * M_PI * 400.0 * m_producer.sample / kRate));
            f->metadata.sample_rate = kRate;
            f->metadata.rtp_clock_rate = kRate;
            f->metadata.rtp_timestamp = static_cast<uint32_t>(m_producer.sample);
            f->metadata.flags = flags;
            f->metadata.ntp_time = ntp;
            f->metadata.lipsync_rtp = f->metadata.rtp_timestamp;
            // Every push must be accepted.
            EXPECT_TRUE(audio_output_push_frame(&m_producer.ao, f));
            audioframe_destroy(f);
        }
    }
    // One 10 ms consumer tick: the clock moves on, a frame is taken.
    audioframe *tick(bool no_adjust = false)
    {
        media_clock_advance(m_clock, 10000);
        return audio_resync_fifo_get_10ms(m_fifo, AS_S16, no_adjust);
    }
    float tick_peak(bool no_adjust = false)
    {
        audioframe *f = tick(no_adjust);
        // -1 marks a null frame, distinct from a silent frame's 0.
        const float peak = f != nullptr ? audio_peak(f->samples, AS_S16, f->num_samples) : -1.0f;
        audioframe_destroy(f);
        return peak;
    }
    float fill() { return audio_resync_fifo_get_fill_ms(m_fifo); }
    uint32_t shrinks() { return m_fifo->total.shrinks; }
    uint32_t stretches() { return m_fifo->total.stretches; }

    ManualClockEnvironment m_env;
    media_clock *m_clock = nullptr;
    audio_resync_fifo *m_fifo = nullptr;
    Producer m_producer;
};

TEST_F(ResyncFifoTest, PrefillsThenFadesIn)
{
    EXPECT_FLOAT_EQ(tick_peak(), 0.0f); // nothing queued: silence
    feed(70);
    EXPECT_FLOAT_EQ(tick_peak(), 0.0f); // still below 80 ms
    // feed(20) brings the queue to 90 ms, past the 80 ms prefill, so the fade-in starts.
    feed(20);
    std::vector<float> peaks;
    for (int i = 0; i < 30; ++i) {
        feed(10);
        peaks.push_back(tick_peak());
    }
    // The fade starts at no more than 5% of full level, never falls over the next 19 ticks, and is
    // back to full level within 1% by tick 25.
    EXPECT_LE(peaks[0], 0.05f * kAmplitude + 1);
    for (int i = 1; i < 20; ++i)
        EXPECT_GE(peaks[static_cast<size_t>(i)], peaks[static_cast<size_t>(i - 1)]) << i;
    EXPECT_NEAR(peaks[25], kAmplitude, kAmplitude * 0.01);
    EXPECT_EQ(m_fifo->total.prefill_silences, 3u);
}

TEST_F(ResyncFifoTest, SteadyFeedSettlesWithoutFurtherAdjustments)
{
    feed(80);
    for (int i = 0; i < 500; ++i) { // 5 s: the queue is cut from 80 ms to its steady level
        feed(10);
        audioframe_destroy(tick());
    }
    const uint32_t settled_shrinks = shrinks();
    const uint32_t settled_stretches = stretches();
    // Starting from 80 ms, the queue must have been shortened at least once.
    EXPECT_GT(settled_shrinks, 0u);
    for (int i = 0; i < 1000; ++i) { // 10 s more: nothing changes
        feed(10);
        audioframe_destroy(tick());
        // Measured after the get: the queue holds one frame more before it.
        ASSERT_GE(fill(), 10.0f);
        ASSERT_LE(fill(), 40.0f);
    }
    // After settling, there are no further adjustments.
    EXPECT_EQ(shrinks(), settled_shrinks);
    EXPECT_EQ(stretches(), settled_stretches);
}

TEST_F(ResyncFifoTest, BurstyArrivalsLengthenTheQueue)
{
    uint32_t underruns_after_10s = 0;
    for (int i = 0; i < 2000; ++i) { // 20 s of 150 ms bursts every 150 ms
        // Fifteen ticks take 150 ms, so input matches output on average, but the queue nearly
        // empties just before each burst.
        if (i % 15 == 0)
            feed(150);
        audioframe_destroy(tick());
        if (i == 1000)
            underruns_after_10s = m_fifo->total.underrun_gets;
    }
    // Lengthened until the 1.5 % centile is past the low threshold; then the
    // bursts no longer run the queue dry.
    EXPECT_GE(stretches(), 1u);
    // The measured low edge ends in [25, 40) ms.
    EXPECT_GE(m_fifo->left_edge_ms, 25.0f);
    EXPECT_LT(m_fifo->left_edge_ms, 40.0f);
    // There are no new underruns in the second 10 s.
    EXPECT_EQ(m_fifo->total.underrun_gets, underruns_after_10s);
    EXPECT_EQ(shrinks(), 0u);
}

TEST_F(ResyncFifoTest, LongQueueIsShortenedAndVeryLongQueueDrained)
{
    feed(80);
    for (int i = 0; i < 40; ++i) {
        feed(10);
        audioframe_destroy(tick());
    }
    feed(600); // far too long, but under the 1000 ms drain limit
    const float before = fill();
    // At least 550 ms is queued.
    ASSERT_GE(before, 550.0f);
    const uint32_t shrinks_before = shrinks();
    for (int i = 0; i < 200; ++i) {
        feed(10);
        audioframe_destroy(tick());
    }
    EXPECT_GT(shrinks(), shrinks_before);
    // The fill must have dropped by at least 10 ms for each shrink, with 15 ms of slack; feed(10)
    // plus tick leaves the rest unchanged.
    EXPECT_LT(fill(), before - 10.0f * (shrinks() - shrinks_before) + 15.0f);
    // Tops the queue up to about 1110 ms in whole frames: a fill of 520 gives feed(590).
    feed(static_cast<int>(1110.0f - fill()) / 10 * 10);
    ASSERT_GT(fill(), 1000.0f);
    audioframe_destroy(tick());
    EXPECT_LE(fill(), 1000.0f); // drained at once
    EXPECT_GT(m_fifo->total.gets, 0u);
}

TEST_F(ResyncFifoTest, NoAdjustNearlyEmptyGivesNullAndSilenceNotice)
{
    feed(80);
    // 80 samples at 16 kHz is 5 ms, so the fill is no longer a multiple of 10.
    audioframe *head = audioframe_create_silence(nullptr, AS_S16, 80, kRate); // 5 ms more
    ASSERT_TRUE(audio_output_push_frame(&m_producer.ao, head));
    audioframe_destroy(head);
    // Seven no-adjust ticks take 70 of the 85 ms, leaving 15.
    for (int i = 0; i < 7; ++i)
        audioframe_destroy(tick(true));
    EXPECT_FLOAT_EQ(fill(), 15.0f);
    m_producer.notices.clear();
    // With 15 ms queued, a no-adjust get returns null, and the producer is told
    // RESYNC_NOTIFY_SILENCE.
    EXPECT_EQ(tick(true), nullptr);
    ASSERT_FALSE(m_producer.notices.empty());
    EXPECT_EQ(m_producer.notices.back(), RESYNC_NOTIFY_SILENCE);
    // No-adjust gets never shrink or stretch the queue.
    EXPECT_EQ(shrinks() + stretches(), 0u);
}

TEST_F(ResyncFifoTest, StaleDurationIsCorrectedOn20msGets)
{
    // Four 20 ms frames whose stored duration says 19, flagged as set so the FIFO counts by that
    // value.
    for (int i = 0; i < 4; ++i) {
        audioframe *f = audioframe_create_silence(nullptr, AS_S16, 320, kRate);
        f->metadata.duration_ms = 19.0f; // stale: 320 samples are 20 ms
        f->metadata.flags = AUDIOFRAME_METADATA_DURATION_SET;
        ASSERT_TRUE(audio_output_push_frame(&m_producer.ao, f));
        audioframe_destroy(f);
    }
    feed(10); // 86 ms by the stored durations: enough to start
    // Stdout is captured to catch the correction message.
    testing::internal::CaptureStdout();
    // A 20 ms get needs the clock to move 20 ms.
    media_clock_advance(m_clock, 20000);
    audioframe *got = audio_resync_fifo_get_20ms(m_fifo, AS_S16, true);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->num_samples, 320);
    // The duration is corrected from the sample count: 320 / 16000 = 20 ms.
    EXPECT_FLOAT_EQ(got->metadata.duration_ms, 20.0f);
    EXPECT_NE(out.find("Correcting frame duration 19.000000->20.000000"), std::string::npos) << out;
    audioframe_destroy(got);
}

TEST_F(ResyncFifoTest, LipSyncErrorAndClockMapping)
{
    constexpr uint32_t kNet = AUDIOFRAME_METADATA_DECODED | AUDIOFRAME_METADATA_FROM_NETWORK;
    // Capture times 100 ms after playout: audio plays early, so lengthen.
    const uint64_t ntp_ahead = media_clock_get_ntp(m_clock) + static_cast<uint64_t>(ntp_fraction_from_ms(400));
    feed(100, kNet | AUDIOFRAME_METADATA_NTP_TIME_SET, ntp_ahead);
    audioframe *f = tick(true);
    ASSERT_NE(f, nullptr);
    // A no-adjust get carries a lip-sync pair.
    EXPECT_NE(f->metadata.flags & AUDIOFRAME_METADATA_LIPSYNC_PAIR_SET, 0u);
    EXPECT_NEAR(static_cast<int32_t>(f->metadata.lipsync_pair[0]), 390, 2);
    audioframe_destroy(f);
    audio_resync_mapping mapping{};
    // A clock mapping is available, at the producer's RTP clock rate.
    EXPECT_TRUE(audio_resync_fifo_get_mapping(m_fifo, &mapping));
    EXPECT_EQ(mapping.rtp_clock_rate, kRate);
    // The audiofifo's owner hook gives the same mapping.
    audiofifo_clock_mapping via_fifo{};
    // The audiofifo's owner hook gives the same mapping.
    EXPECT_TRUE(audiofifo_get_owner_mapping(m_fifo->fifo, &via_fifo));
    EXPECT_EQ(via_fifo.rtp_timestamp, mapping.rtp_timestamp);

    f = tick(false);
    // A normal get carries no lip-sync value.
    EXPECT_EQ(f->metadata.lipsync_pair[0], 0u);
    audioframe_destroy(f);
    EXPECT_GT(m_fifo->period.lipsync_max, 15.0f);
}

TEST_F(ResyncFifoTest, ProducerChangesAndReport)
{
    feed(100);
    for (int i = 0; i < 3; ++i)
        audioframe_destroy(tick());
    audio_disconnect(&m_producer.ao);
    audioframe_destroy(tick()); // no producer: reset to idle
    EXPECT_STREQ(m_fifo->reason, "NCon");
    // The reset leaves no frames queued.
    EXPECT_EQ(m_fifo->count, 0u);
    audio_connect(&m_producer.ao, audio_resync_fifo_get_resampler(m_fifo));
    // Reconnecting resets again on the next get, with reason Con.
    audioframe_destroy(tick());
    EXPECT_STREQ(m_fifo->reason, "Con");
    EXPECT_FALSE(audio_resync_fifo_check_space(m_fifo, 10.0f) && m_fifo->elapsed_ms >= 100.0f);
    char report[1024];
    // The report returns the length it wrote.
    const size_t n = audio_resync_fifo_report(m_fifo, report, sizeof report);
    ASSERT_GT(n, 0u);
    const std::string text(report, n);
    // The report begins with "RFifo B=0 " and contains the rate pair, the rst field with Con, and
    // the LS part.
    EXPECT_EQ(text.rfind("RFifo B=0 ", 0), 0u) << text;
    EXPECT_NE(text.find(" SR 16000->16000 "), std::string::npos) << text;
    EXPECT_NE(text.find("rst 3 Con "), std::string::npos) << text;
    EXPECT_NE(text.find("LS "), std::string::npos) << text;
    char tiny[8];
    // An 8-byte buffer gets the 7 characters that fit.
    EXPECT_EQ(audio_resync_fifo_report(m_fifo, tiny, sizeof tiny), 7u);
}

TEST_F(ResyncFifoTest, FollowsTheProducersRate)
{
    audioframe *f = audioframe_create_silence(nullptr, AS_S16, 480, 48000);
    // Rate 0 passes frames through, so the producer's 48 kHz is seen.
    audio_resync_fifo_set_sample_rate(m_fifo, 0); // pass through to learn the rate
    ASSERT_TRUE(audio_output_push_frame(&m_producer.ao, f));
    audioframe_destroy(f);
    // Following the input sets the FIFO to 48 kHz and resets it with reason SR.
    audio_resync_fifo_follow_input_rate(m_fifo);
    EXPECT_EQ(audio_resync_fifo_get_rate(m_fifo), 48000u);
    EXPECT_STREQ(m_fifo->reason, "SR");
}

} // namespace

namespace {

// A producer thread pushing into a resync FIFO while the consumer pulls, on
// the real clock: frames must flow and nothing may race.
struct ThreadedProducer {
    audio_output ao;
    // Atomic because the consumer loop polls it while the producer thread sets it.
    std::atomic<bool> done{false};
    int frames = 0;
};

// Pushes 300 10 ms frames with 1000 in the first sample, counts the accepted ones, sleeps 1 ms
// every tenth frame so pushes interleave with gets, then sets done.
void produce(void *argument)
{
    auto *p = static_cast<ThreadedProducer *>(argument);
    for (int i = 0; i < 300; ++i) {
        audioframe *f = audioframe_create_silence(nullptr, AS_S16, kRate / 100, kRate);
        static_cast<int16_t *>(f->samples)[0] = 1000;
        if (audio_output_push_frame(&p->ao, f))
            p->frames++;
        audioframe_destroy(f);
        if (i % 10 == 0)
            platform_thread_sleep_ms(1);
    }
    p->done = true;
}

TEST(ResyncFifoThreadTest, ProducerAndConsumerOnTwoThreads)
{
    // Created with a null environment.
    audio_resync_fifo *fifo = audio_resync_fifo_create(nullptr, kRate, "threads");
    ThreadedProducer producer;
    audio_output_init(&producer.ao);
    audio_connect(&producer.ao, audio_resync_fifo_get_resampler(fifo));
    audioframe_destroy(audio_resync_fifo_get_10ms(fifo, AS_S16, false)); // takes the connect reset
    ASSERT_TRUE(platform_thread_start(produce, &producer));
    int gets = 0;
    int after_done = 0;
    // The loop keeps pulling for 500 more gets after the producer has finished.
    while (after_done < 500) {
        if (producer.done)
            ++after_done;
        audioframe *f = audio_resync_fifo_get_10ms(fifo, AS_S16, false);
        audioframe_destroy(f);
        ++gets;
        // Every 20th get also builds a report, which reads the counters while the producer may be
        // pushing.
        if (gets % 20 == 0) {
            char report[512];
            audio_resync_fifo_report(fifo, report, sizeof report);
        }
    }
    EXPECT_GT(producer.frames, 0);
    // Although 3 s were pushed in total, the fill ends under 1120 ms.
    EXPECT_LT(audio_resync_fifo_get_fill_ms(fifo), 1120.0f);
    audio_disconnect(&producer.ao);
    audio_output_destroy(&producer.ao);
    audio_resync_fifo_destroy(fifo);
}

} // namespace
