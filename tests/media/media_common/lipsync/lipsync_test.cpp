// Lip synchronisation: delays, skew settings, ageing, out-of-limit runs,
// switches and reports; the clock-mapping tracker; the registry.

#include "media/media_common/lipsync/timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// One second in 32.32 fixed-point NTP units, 2^32.
constexpr uint64_t kSecond = uint64_t(1) << 32;

// Milliseconds to NTP units, rounded to the nearest unit: 20 ms is 85899345.92 units and becomes
// 85899346.
uint64_t ms_ntp(double ms)
{
    return uint64_t(std::llround(ms / 1000.0 * 4294967296.0));
}

// Each test gets a manual clock, which moves only by media_clock_advance, an RTP context on that
// clock, and a lipsync state with its two output timings.
class LipsyncTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
        m_rtp = rtp_context_create(nullptr, m_clock, "lipsync test");
        lipsync_init(&m_state, m_rtp, "test");
        // lipsync_set_enabled and lipsync_set_video_delay_skew take no state, so SetUp sets them
        // and TearDown restores them; otherwise a test that changes them would leak its setting
        // into later tests.
        lipsync_set_enabled(true);
        lipsync_set_video_delay_skew(20.0f);
    }
    void TearDown() override
    {
        lipsync_set_video_delay_skew(20.0f);
        lipsync_set_enabled(true);
        rtp_context_destroy(m_rtp);
        media_clock_destroy(m_clock);
    }
    // All four pairs, step k of a steady stream: audio arrives audio_ms after
    // it was sent, video video_ms after.
    void feed(int k, double audio_ms, double video_ms, bool audio_sender = true)
    {
        // Step k is 20 ms after step 0 on every clock: 960 ticks at 48 kHz for audio and 1800 at
        // 90 kHz for video. In RTP time the playout tags sit 1 s (audio) or 0.5 s (video) after
        // the sender tags, but in NTP time they sit that much plus audio_ms or video_ms later, so
        // audio_ms and video_ms are each stream's extra delay. Video is sent 5 ms after audio.
        // With audio_sender false the audio sender pair is not refreshed.
        uint64_t base = 1000 * kSecond + uint64_t(k) * ms_ntp(20);
        if (audio_sender)
            lipsync_set_audio_sender(&m_state, base, 1000 + uint32_t(k) * 960, 48000, 0);
        lipsync_set_audio_playout(&m_state, base + kSecond + ms_ntp(audio_ms), 1000 + 48000 + uint32_t(k) * 960, 48000,
                                  7);
        lipsync_set_video_sender(&m_state, base + ms_ntp(5), 5000 + uint32_t(k) * 1800, 90000, 0);
        lipsync_set_video_playout(&m_state, base + ms_ntp(5) + kSecond / 2 + ms_ntp(video_ms),
                                  5000 + 45000 + uint32_t(k) * 1800, 90000, 9);
    }
    // The first update after the playout tags appear only resets the ages.
    void start(double audio_ms, double video_ms)
    {
        feed(0, audio_ms, video_ms);
        lipsync_update(&m_state, &m_video, &m_audio);
        EXPECT_EQ(0u, m_video.clock_rate);
        EXPECT_EQ(0u, m_audio.clock_rate);
        // Step 1 is fed so that the caller's next lipsync_update has fresh pairs to compute from.
        feed(1, audio_ms, video_ms);
    }
    double audio_wait_ms() const
    {
        // The signed cast keeps a timing earlier than the sender time negative; a timing 120 ms
        // after the sender's NTP time is 120 × 2^32 / 1000 units and returns 120.0.
        return double(int64_t(lipsync_timing_ntp(m_audio) - m_state.audio_sender.ntp_time)) * 1000.0 / kSecond;
    }
    double video_wait_ms() const
    {
        return double(int64_t(lipsync_timing_ntp(m_video) - m_state.video_sender.ntp_time)) * 1000.0 / kSecond;
    }

    media_clock *m_clock = nullptr;
    rtp_context *m_rtp = nullptr;
    lipsync m_state;
    // Value-initialised so clock_rate starts at 0, the value an update that produced no timing
    // leaves.
    lipsync_timing m_video{};
    lipsync_timing m_audio{};
};

TEST_F(LipsyncTest, SlowerStreamSetsTheDelayAndSkewSettingShiftsIt)
{
    // The skew is audio_ms minus video_ms, and the slower stream sets the common delay. A positive
    // setting adds to video's wait, and a negative one adds its size to audio's. Case 1: audio
    // waits max(120, 80) = 120, video waits 120 + 20 = 140, and the skew is 120 − 80 = 40. Case 2:
    // video waits 120 and audio waits 120 + 30 = 150. Case 3: both wait 200, and the skew is 60 −
    // 200 = −140.
    const struct {
        float setting;
        double audio_ms, video_ms;
        double audio_wait, video_wait, skew;
    } cases[] = {
        {20.0f, 120, 80, 120, 140, 40},  // video waits for audio, plus the setting
        {-30.0f, 120, 80, 150, 120, 40}, // a negative setting delays audio
        {0.0f, 60, 200, 200, 200, -140},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.setting);
        // Re-initialised for each case so that the ages and results of the previous case do not
        // carry over.
        lipsync_init(&m_state, m_rtp, "test");
        lipsync_set_video_delay_skew(c.setting);
        start(c.audio_ms, c.video_ms);
        lipsync_update(&m_state, &m_video, &m_audio);
        ASSERT_EQ(48000u, m_audio.clock_rate);
        ASSERT_EQ(90000u, m_video.clock_rate);
        // The timings carry the sender RTP timestamps, so the waits below are measured from each
        // sender pair's NTP time.
        EXPECT_EQ(m_state.audio_sender.rtp_timestamp, m_audio.rtp_timestamp);
        EXPECT_EQ(m_state.video_sender.rtp_timestamp, m_video.rtp_timestamp);
        EXPECT_NEAR(c.audio_wait, audio_wait_ms(), 0.01);
        EXPECT_NEAR(c.video_wait, video_wait_ms(), 0.01);
        EXPECT_NEAR(c.skew, m_state.last_skew_ms, 0.01);
    }
}

TEST_F(LipsyncTest, StaleSenderPairSwitchesTheAdjustmentOff)
{
    start(120, 80);
    for (int k = 1; k <= 4; k++) {
        if (k > 1)
            feed(k, 120, 80, false); // no new audio sender report
        // Set to 1 before each update, so a 0 afterwards proves that the update wrote it rather
        // than leaving an old value.
        m_audio.clock_rate = 1;
        lipsync_update(&m_state, &m_video, &m_audio);
        // Step 1 uses the sender pair from start. Steps 2 and 3 still compute without a new audio
        // sender report, and step 4, the third without one, yields no timing.
        EXPECT_EQ(k <= 3 ? 48000u : 0u, m_audio.clock_rate) << k;
    }
    EXPECT_EQ(3u, m_state.computations);
}

TEST_F(LipsyncTest, WildSkewsKeepTheLastResultForEightRuns)
{
    start(120, 80);
    lipsync_update(&m_state, &m_video, &m_audio);
    ASSERT_EQ(48000u, m_audio.clock_rate);
    const lipsync_timing good_audio = m_audio;
    for (int k = 2; k <= 10; k++) {
        // An extra 1.5 s of video delay pushes the skew far out of limit on every step from 2 on.
        feed(k, 120, 80 + 1500); // video 1.5 s late
        lipsync_update(&m_state, &m_video, &m_audio);
        // Steps 2 to 9 are eight out-of-limit runs that keep the last good timings unchanged; the
        // ninth, at step 10, clears both.
        if (k <= 9) {
            EXPECT_EQ(48000u, m_audio.clock_rate) << k;
            EXPECT_EQ(90000u, m_video.clock_rate) << k;
            EXPECT_EQ(lipsync_timing_ntp(good_audio), lipsync_timing_ntp(m_audio)) << k;
        } else {
            EXPECT_EQ(0u, m_audio.clock_rate);
            EXPECT_EQ(0u, m_video.clock_rate);
        }
    }
    EXPECT_EQ(9u, m_state.consecutive_out_of_limit);
}

TEST_F(LipsyncTest, SwitchedOffAndReports)
{
    char text[128];
    // Before any computation, neither text has anything to show, and both calls return 0.
    EXPECT_EQ(0u, lipsync_print(&m_state, text, sizeof text));
    EXPECT_EQ(0u, lipsync_get_report(&m_state, text, sizeof text));
    start(120, 80);
    lipsync_update(&m_state, &m_video, &m_audio);
    // The manual clock moves 250 ms after the computation, and the print and the report both show
    // 250.
    media_clock_advance(m_clock, 250000); // 250 ms
    ASSERT_GT(lipsync_print(&m_state, text, sizeof text), 0u);
    EXPECT_EQ(std::string("LS: Skew 40 ms (250,0)\n"), text);
    lipsync_get_report(&m_state, text, sizeof text);
    EXPECT_EQ(std::string("LipSyncSkewMS 40\nLipSyncLastMS 250\n"), text);

    // Disabling makes the next update produce no timing and brings the computation count back to
    // 0, although one computation ran above.
    lipsync_set_enabled(false);
    feed(2, 120, 80);
    lipsync_update(&m_state, &m_video, &m_audio);
    EXPECT_EQ(0u, m_audio.clock_rate);
    EXPECT_EQ(0u, m_state.computations);
    EXPECT_EQ(1000, m_state.video_playout.age);
}

TEST(LipsyncLinkTest, LinkRecordsOfExactlyFortyEightBytes)
{
    // Only a length of exactly 48 is accepted. The 49-byte buffer lets the 49-byte call read real
    // memory, and a null buffer is refused.
    ls_link_v2a_t link{};
    link.video_playout.clock_rate = 90000;
    uint8_t bytes[49];
    std::memcpy(bytes, &link, sizeof link);
    ls_link_v2a_t out{};
    EXPECT_TRUE(ls_link_v2a_from_bytes(bytes, 48, &out));
    EXPECT_EQ(90000u, out.video_playout.clock_rate);
    EXPECT_FALSE(ls_link_v2a_from_bytes(bytes, 47, &out));
    EXPECT_FALSE(ls_link_v2a_from_bytes(bytes, 49, &out));
    EXPECT_FALSE(ls_link_v2a_from_bytes(nullptr, 48, &out));
}

TEST_F(LipsyncTest, ClockTrackerFollowsArrivalsAndRestartsOnJumps)
{
    lipsync_clock t;
    lipsync_clock_init(&t, m_rtp);
    lipsync_timing now{};
    // An empty tracker has no mapping to give.
    EXPECT_FALSE(lipsync_clock_get(&t, &now));
    uint64_t ts = 1000000;
    EXPECT_EQ(0, lipsync_clock_update(&t, ts, 90000, 3));
    for (int i = 0; i < 10; i++) {
        media_clock_advance(m_clock, 33333);
        ts += 3000;
        // Each step advances the clock 33333 µs and the timestamp 3000 ticks at 90 kHz (33.33 ms),
        // so arrivals match the timestamps.
        EXPECT_EQ(0, lipsync_clock_update(&t, ts, 90000, 3));
    }
    EXPECT_EQ(0, lipsync_clock_update(&t, ts, 90000, 3)); // the same timestamp again
    // Twelve calls were made, yet only ten updates are counted.
    EXPECT_EQ(10u, t.updates);
    ASSERT_TRUE(lipsync_clock_get(&t, &now));
    EXPECT_EQ(90000u, now.clock_rate);
    EXPECT_EQ(3u, now.extra);
    // The timestamp mapped for now stays within 30 ticks, about 0.33 ms, of the last packet's low
    // 32 bits.
    EXPECT_NEAR(double(uint32_t(ts)), double(now.rtp_timestamp), 30.0);

    // A packet 600 ms late is out of tolerance.
    media_clock_advance(m_clock, 633333);
    ts += 3000;
    // 633333 µs of clock against 3000 ticks (33.33 ms) leaves this packet 600 ms behind its
    // timestamp.
    EXPECT_EQ(1, lipsync_clock_update(&t, ts, 90000, 3));
    // More than two seconds of timestamps: a restart.
    ts += 3 * 90000;
    // 3 × 90000 ticks is 3 s of timestamps. The tracker returns 0 and starts over with no updates
    // and no mapping.
    EXPECT_EQ(0, lipsync_clock_update(&t, ts, 90000, 3));
    EXPECT_EQ(0u, t.updates);
    EXPECT_FALSE(lipsync_clock_get(&t, &now));
    // A rate below 1000 Hz is not tracked.
    EXPECT_EQ(0, lipsync_clock_update(&t, ts + 10, 500, 3));
    // A 500 Hz update leaves the factor at 0.
    EXPECT_EQ(0u, t.factor);
}

TEST(LipsyncRegistryTest, PublishLookupRemoveAndGrow)
{
    lipsync_timing r{};
    for (uint32_t i = 1; i <= 40; i++) { // many with one home slot
        r.rtp_timestamp = i;
        lipsync_publish(16 * i, i, &r);
    }
    for (uint32_t i = 1; i <= 40; i++) {
        lipsync_timing out{};
        ASSERT_TRUE(lipsync_lookup(16 * i, i, &out)) << i;
        EXPECT_EQ(i, out.rtp_timestamp);
    }
    r.rtp_timestamp = 99;
    // A second publish under the same pair of keys replaces the entry rather than adding another.
    lipsync_publish(16 * 7, 7, &r); // replaces
    lipsync_timing out{};
    ASSERT_TRUE(lipsync_lookup(16 * 7, 7, &out));
    EXPECT_EQ(99u, out.rtp_timestamp);
    lipsync_remove(16 * 7, 7);
    EXPECT_FALSE(lipsync_lookup(16 * 7, 7, &out));
    // Removing key 7 must leave key 8, which shares its home slot, reachable.
    EXPECT_TRUE(lipsync_lookup(16 * 8, 8, &out));
    lipsync_publish(0, 0, &r);
    // The pair (0, 0) is never stored.
    EXPECT_FALSE(lipsync_lookup(0, 0, &out));
    // A lookup must match both keys: 16 × 8 with 9 misses.
    EXPECT_FALSE(lipsync_lookup(16 * 8, 9, &out));
}

} // namespace
