// The retiming FIFO on a manual clock: queue bounds and resets, interval
// learning, anchoring and due times, zero-delay take rules, reports.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "media/video/retiming_fifo/surface_retiming_fifo.h"
#include "tests/kit/video_compose/virtual_media.h"

namespace {

// Fixture with one FIFO per test built on the VirtualMedia environment; tests that need time to
// pass call advance90 on it.
class RetimingFifo : public ::testing::Test {
protected:
    void SetUp() override { m_fifo = surface_retiming_fifo_create(m_media.env(), "test"); }
    void TearDown() override { surface_retiming_fifo_destroy(m_fifo); }

    // Builds a 32x32 surface for the sample time and ssrc, adds any extra flags, hands it to the
    // FIFO and destroys the test's handle.
    void add(uint64_t sample_time, uint32_t ssrc = 1, uint32_t flags = 0)
    {
        videosurface *s = m_media.surface(32, 32, sample_time, ssrc);
        s->metadata.flags |= flags;
        surface_retiming_fifo_add(m_fifo, s);
        videosurface_destroy(s);
    }
    surface_retiming_fifo_state state()
    {
        surface_retiming_fifo_state st{};
        surface_retiming_fifo_get_state(m_fifo, &st);
        return st;
    }
    // Returns the sample time handed out (0 for none) and whether it was new.
    uint64_t get(uint64_t time_base, bool *is_new = nullptr, bool zero_delay = false)
    {
        // The rtp_timestamp of the handed-out surface is read back as its sample time, so tests
        // use nonzero times and keep 0 meaning none.
        uint8_t fresh = 0;
        videosurface *s = surface_retiming_fifo_get_due(m_fifo, time_base, &fresh, zero_delay);
        if (is_new != nullptr)
            *is_new = fresh != 0;
        uint64_t t = s != nullptr ? s->metadata.rtp_timestamp : 0;
        if (s != nullptr)
            videosurface_destroy(s);
        return t;
    }

    VirtualMedia m_media;
    surface_retiming_fifo *m_fifo = nullptr;
};

// The queue holds 32. Each further add at a repeated time is refused and counted, and once 128
// overflows have been counted the next one empties the queue and counts a reset.
TEST_F(RetimingFifo, OverflowCountsAndResetsAfter128)
{
    uint64_t t = 1000000;
    for (int i = 0; i < 32; i++, t += 3000)
        add(t);
    EXPECT_EQ(state().queued, 32);
    EXPECT_EQ(state().overflow_count, 0u);
    // Repeated sample times: a stream stalled at the consumer, not one that
    // jumped ahead.
    add(t);
    EXPECT_EQ(state().queued, 32);
    EXPECT_EQ(state().overflow_count, 1u);
    for (int i = 1; i < 128; i++)
        add(t);
    EXPECT_EQ(state().overflow_count, 128u);
    int resets = state().resets;
    add(t); // the 129th overflow
    EXPECT_EQ(state().queued, 0);
    EXPECT_EQ(state().resets, resets + 1);
    // Only surfaces that made it into the queue count as added.
    EXPECT_EQ(state().surfaces_added, 32u);
}

// The first get anchors two default periods behind the oldest sample: offset = 900000 - 5000000 -
// 2 * 3003. A jump of 450000 ticks, 5 s at 90 kHz, leaves only the new surface queued with a reset
// pending. The next get re-anchors on it with the same 6006 margin and marks it fresh.
TEST_F(RetimingFifo, JumpAheadReanchorsTwoFramesLater)
{
    uint64_t t = 900000;
    for (int i = 0; i < 5; i++, t += 3000)
        add(t);
    uint64_t tb = 5000000;
    get(tb);
    EXPECT_EQ(state().offset, 900000 - static_cast<int64_t>(tb) - 6006);
    EXPECT_EQ(state().timing_reset_pending, 0);
    uint64_t jumped = t + 450000; // 5 s ahead
    add(jumped);
    EXPECT_EQ(state().timing_reset_pending, 1);
    EXPECT_EQ(state().queued, 1);
    bool fresh = false;
    tb += 3000;
    get(tb, &fresh);
    EXPECT_TRUE(fresh);
    EXPECT_EQ(state().offset, static_cast<int64_t>(jumped) - static_cast<int64_t>(tb) - 6006);
}

// Each case flushes and starts from 100000: going back to 99000 or changing the ssrc resets, and a
// forward step of 360000 ticks is still accepted while 360001 resets.
TEST_F(RetimingFifo, SampleTimeGoingBackAndSsrcChangeReset)
{
    struct Case {
        uint64_t next;
        uint32_t ssrc;
        bool resets;
    } cases[] = {{103000, 1, false}, {99000, 1, true}, {103000, 2, true}, {460000, 1, false}, {460001, 1, true}};
    for (const Case &c : cases) {
        surface_retiming_fifo_flush(m_fifo);
        add(100000);
        int before = state().resets;
        add(c.next, c.ssrc);
        EXPECT_EQ(state().resets != before, c.resets) << c.next << " ssrc " << c.ssrc;
    }
}

// Before any surface the period is 3003. Thirty-three adds 3000 apart, with a get after every
// fourth to keep the queue under its bound, settle it at 3000, with the due threshold a quarter of
// that, 750.
TEST_F(RetimingFifo, SteadyThirtyFramesASecondLearnsThePeriod)
{
    EXPECT_EQ(surface_retiming_fifo_frame_period(m_fifo), 3003);
    uint64_t t = 100000;
    for (int i = 0; i < 33; i++, t += 3000) {
        add(t);
        if (i % 4 == 3)
            get(2000000 + static_cast<uint64_t>(i) * 3000); // keep the queue short
    }
    surface_retiming_fifo_state st = state();
    EXPECT_EQ(st.frame_period, 3000);
    EXPECT_EQ(st.irregular, 0);
    EXPECT_EQ(st.average_interval, 3000);
    EXPECT_EQ(st.due_threshold, 750);
}

// Intervals alternating 3000 and 4500 do not mark the stream irregular before 31 adds; by 40 they
// do, and the period then follows the average with a due threshold of two thirds of it.
TEST_F(RetimingFifo, MixedIntervalsTurnIrregularAndUseTheAverage)
{
    uint64_t t = 100000;
    bool irregular_before_31 = false;
    for (int i = 0; i < 40; i++) {
        add(t);
        if (i < 31 && state().irregular)
            irregular_before_31 = true;
        t += (i % 2 == 0) ? 3000 : 4500;
        if (i % 4 == 3)
            get(2000000 + static_cast<uint64_t>(i) * 3000);
    }
    surface_retiming_fifo_state st = state();
    EXPECT_FALSE(irregular_before_31);
    EXPECT_EQ(st.irregular, 1);
    EXPECT_EQ(st.frame_period, st.average_interval);
    EXPECT_GT(st.average_interval, 3000);
    EXPECT_LT(st.average_interval, 4500);
    EXPECT_EQ(st.due_threshold, 2 * st.average_interval / 3);
}

TEST_F(RetimingFifo, HandsOutFramesInOrderAndSettlesOnTheWantedDelay)
{
    // A 30 fps stream arriving on time, sampled by a 30 fps consumer. The
    // anchor starts two frames (67 ms) deep; the jitter buffer then resets
    // the delay to its 20 ms floor and keeps it there.
    uint64_t t = 700000;
    uint64_t tb = 3000000;
    uint64_t last = 0;
    int frames = 0;
    for (int i = 0; i < 90; i++) {
        add(t + static_cast<uint64_t>(i) * 3000);
        bool fresh = false;
        uint64_t got = get(tb, &fresh);
        if (fresh && got != 0) {
            EXPECT_GE(got, last) << "get " << i;
            if (got != last)
                frames++;
            last = got;
        }
        // Consumer and source move together, 3000 ticks per step, so each get should see about one
        // new frame; the expected depth of 1800 ticks is 20 ms at 90 kHz.
        m_media.advance90(3000);
        tb += 3000;
    }
    EXPECT_GE(frames, 80);
    surface_retiming_fifo_state st = state();
    EXPECT_GE(st.jitter_decisions, 3);
    EXPECT_NEAR(st.buffer_depth, 1800, 1350);
}

TEST_F(RetimingFifo, ZeroDelayTakeRules)
{
    struct Case {
        int queued;
        int gets;
        int taken_last; // how many the last get took
    } cases[] = {{1, 1, 1}, {2, 1, 1}, {3, 4, 1}, {3, 5, 2}, {4, 1, 3}, {6, 1, 5}};
    // Each case refills the queue before every get and measures what the last get removed. With
    // four or more queued it takes all but one (4 takes 3, 6 takes 5), and with one or two it
    // takes one. With three it takes one until the fifth get takes two.
    for (const Case &c : cases) {
        surface_retiming_fifo *f = surface_retiming_fifo_create(m_media.env(), "zd");
        surface_retiming_fifo_state st{};
        uint64_t t = 100000;
        int before = 0, after = 0;
        for (int g = 0; g < c.gets; g++) {
            surface_retiming_fifo_get_state(f, &st);
            while (st.queued < c.queued) {
                videosurface *s = m_media.surface(16, 16, t);
                t += 3000;
                surface_retiming_fifo_add(f, s);
                videosurface_destroy(s);
                surface_retiming_fifo_get_state(f, &st);
            }
            before = st.queued;
            videosurface *got = surface_retiming_fifo_get_due(f, 5000000, nullptr, true);
            if (got != nullptr)
                videosurface_destroy(got);
            surface_retiming_fifo_get_state(f, &st);
            after = st.queued;
        }
        EXPECT_EQ(before - after, c.taken_last) << c.queued << " queued, get " << c.gets;
        surface_retiming_fifo_destroy(f);
    }
}

TEST_F(RetimingFifo, LipSyncErrorFromNtpAndLinkTimes)
{
    // The picture's NTP time is 40 ms ahead of the link between its sample
    // time and the audio clock: it is late by 40 ms against its audio.
    uint64_t now_ntp = media_clock_get_ntp(m_media.clock());
    videosurface *s = m_media.surface(16, 16, 100000);
    s->metadata.flags |= VIDEOSURFACE_FLAG_LIPSYNC_LINK_VALID;
    // NTP times are 32.32 fixed point, so 40 ms is (40 << 32) / 1000; the link time equals the
    // sample time, so the 40 ms is the whole error.
    s->metadata.ntp_time = now_ntp + (40ull << 32) / 1000 + 1;
    s->metadata.lipsync_link_time = 100000;
    surface_retiming_fifo_add(m_fifo, s);
    videosurface_destroy(s);
    get(3000000);
    EXPECT_NEAR(state().lipsync_error_ms, 40.0f, 0.5f);
    char text[256];
    int n = surface_retiming_fifo_report(m_fifo, text, sizeof text);
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(text).substr(0, 28), "BMF: CNT 1 LS 40 (ERR 40->40");
}

TEST_F(RetimingFifo, ReportsNothingBeforeTheFirstSurface)
{
    char text[256] = "x";
    // The report is empty and returns 0 until a surface arrives; after one surface the error
    // fields show their starting 2000 and -2000.
    EXPECT_EQ(surface_retiming_fifo_report(m_fifo, text, sizeof text), 0);
    add(100000);
    int n = surface_retiming_fifo_report(m_fifo, text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(n)),
              "BMF: CNT 1 LS 0 (ERR 2000->-2000) UNCOMP 0\nVJB: 0->0->0 BA 0\n");
}

} // namespace
