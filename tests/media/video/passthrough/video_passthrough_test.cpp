// Video passthrough on a manual clock: ids and buckets, packet collection
// with loss and discontinuities, the traffic estimates, frames handed over
// as RTP surfaces, entry queues and their age limit, the join flags and the
// exact rule, timed takes with their offset nudges, and the refresh check.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/passthrough/video_passthrough.h"
#include "media/video/videosurface/videosurface.h"
#include "platform/threads/platform_thread.h"

namespace {

class PassthroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
        media_clock_advance(m_clock, 5000000);
        m_environment = *media_environment_get_global();
        m_environment.default_clock = m_clock;
        m_encoder_clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
        m_other_clock = media_clock_create(media_environment_get_default_block_allocator(), -1);
        const video_passthrough_create_params p{&m_environment, "test source"};
        m_id = video_passthrough_create(&p);
        ASSERT_NE(0u, m_id);
    }
    void TearDown() override
    {
        for (video_passthrough_entry *e : m_active)
            video_passthrough_release_entry(e);
        m_active.clear();
        if (m_id)
            video_passthrough_release(m_id);
        media_clock_destroy(m_clock);
        media_clock_destroy(m_encoder_clock);
        media_clock_destroy(m_other_clock);
    }
    // Joins (and keeps the access until the end) with generous limits.
    video_passthrough_entry *join(media_clock *clock, uint32_t *flags = nullptr, uint32_t bit_rate = 100000000,
                                  uint32_t packet_size = 1500, bool exact = true)
    {
        uint32_t f = 0;
        const video_passthrough_encoder_record rec{1, 3};
        video_passthrough_entry *e = video_passthrough_check_join(m_id, clock, true, bit_rate, 1000000, 100000, 0,
                                                                  packet_size, &rec, flags ? flags : &f, exact, "enc");
        if (e != nullptr)
            m_active.push_back(e);
        return e;
    }
    void end_access(video_passthrough_entry *e)
    {
        for (size_t i = 0; i < m_active.size(); i++)
            if (m_active[i] == e) {
                video_passthrough_release_entry(e);
                m_active.erase(m_active.begin() + static_cast<long>(i));
                return;
            }
    }
    bool add(uint16_t seq, bool marker, size_t payload = 1000, uint32_t ssrc = 0x5555, bool frame_start = true)
    {
        std::vector<uint8_t> bytes(payload, 0x41);
        rtp_packet *p = rtp_packet_create(nullptr, 96, marker, seq, 0, ssrc, bytes.data(), bytes.size());
        const bool kept = video_passthrough_add_packet(m_id, p, frame_start);
        rtp_packet_release(p);
        return kept;
    }
    // Ends a frame of a 640x368 picture at ts.
    void frame(uint64_t ts, uint32_t flags = 0, uint32_t feature_flags = 0, uint32_t cabac = 0)
    {
        videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_YUV420, 640, 368, false);
        s->metadata.rtp_timestamp = ts;
        s->metadata.ssrc = 0x5555;
        s->metadata.flags |= flags;
        const video_passthrough_stream_record stream{cabac, 0};
        video_passthrough_update_stats(m_id, s, &stream, 77, feature_flags);
        videosurface_destroy(s);
    }
    // A frame of n packets (the last with the marker) 3000 ticks on.
    void whole_frame(int n = 2, size_t payload = 1000, uint32_t flags = 0)
    {
        for (int i = 0; i < n; i++)
            add(m_seq++, i + 1 == n, payload);
        frame(m_ts, flags);
        m_ts += 3000;
    }
    int take(video_passthrough_entry *e, uint64_t source_time, uint64_t target, std::vector<uint64_t> *times,
             bool *reset = nullptr, int count = 16)
    {
        videosurface *s[16];
        uint64_t t[16];
        bool r = false;
        const int n = video_passthrough_get_surfaces(e, source_time, target, s, count, t, &r);
        for (int i = 0; i < n; i++) {
            if (times)
                times->push_back(t[i]);
            m_taken.push_back(s[i]->metadata.flags);
            m_taken_packets.push_back(videosurface_rtp_packets(s[i])->num_packets);
            videosurface_destroy(s[i]);
        }
        if (reset)
            *reset = r;
        return n;
    }

    media_clock *m_clock = nullptr, *m_encoder_clock = nullptr, *m_other_clock = nullptr;
    media_environment m_environment{};
    uint64_t m_id = 0;
    std::vector<video_passthrough_entry *> m_active;
    uint16_t m_seq = 100;
    uint64_t m_ts = 900000;
    std::vector<uint32_t> m_taken, m_taken_packets;
};

TEST_F(PassthroughTest, IdsShareBucketsByTheirLowBits)
{
    // The next 511 ids use other buckets; the 512th meets m_id's.
    for (int i = 0; i < 511; i++) {
        const uint64_t id = video_passthrough_create(nullptr);
        ASSERT_NE(0u, id) << i;
        EXPECT_NE(m_id % 512, id % 512);
        video_passthrough_release(id);
    }
    EXPECT_EQ(0u, video_passthrough_create(nullptr));
    video_passthrough_release(m_id);
    m_id = 0;
    // With the bucket free again, ids wrap round to it.
    for (int i = 0; i < 511; i++)
        video_passthrough_release(video_passthrough_create(nullptr));
    m_id = video_passthrough_create(nullptr);
    EXPECT_NE(0u, m_id);
    // A released id is gone.
    const uint64_t gone = video_passthrough_create(nullptr);
    video_passthrough_release(gone);
    EXPECT_FALSE(video_passthrough_acquire(gone));
    EXPECT_FALSE(video_passthrough_get_stats(gone, nullptr, nullptr, nullptr));
}

TEST_F(PassthroughTest, WithoutEntriesNothingIsKept)
{
    EXPECT_FALSE(add(1, true));
    frame(900000);
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, take(e, 900000, 900000, nullptr));
    EXPECT_TRUE(add(2, true));
}

TEST_F(PassthroughTest, FramesHandedOverWithLossAndDiscontinuity)
{
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    whole_frame(3);
    // a gap of two packets
    m_seq += 2;
    whole_frame(2);
    // the last packet without its marker
    add(m_seq++, false);
    frame(m_ts);
    m_ts += 3000;
    // back in order
    whole_frame(1);
    // All four are due when the source time is 600 ticks past the last.
    std::vector<uint64_t> times;
    EXPECT_EQ(4, take(e, m_ts - 3000 + 600, m_ts - 3000 + 600, &times));
    ASSERT_EQ((std::vector<uint32_t>{3, 2, 1, 1}), m_taken_packets);
    const std::vector<bool> complete = {true, false, false, true};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(complete[i], (m_taken[i] & VIDEOSURFACE_FLAG_COMPLETE_FRAME) != 0) << i;
    }
    // The gap is a discontinuity: a refresh falls due (the first one at once).
    video_passthrough_refresh_result r;
    video_passthrough_refresh_check(m_id, &r);
    EXPECT_TRUE(r.refresh_due);
    EXPECT_EQ(1u, r.entries);
    video_passthrough_refresh_check(m_id, &r);
    EXPECT_FALSE(r.refresh_due) << "the flags were cleared";
}

TEST_F(PassthroughTest, EstimatesFromTheFrames)
{
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    uint32_t rate = 0, mbps = 0, mbpf = 0;
    ASSERT_TRUE(video_passthrough_get_stats(m_id, &rate, &mbps, &mbpf));
    // 30 frames a second of 2 x 1000-byte packets: 480000 bit/s.
    for (int i = 0; i < 40; i++)
        whole_frame(2, 1000);
    ASSERT_TRUE(video_passthrough_get_stats(m_id, &rate, &mbps, &mbpf));
    EXPECT_EQ(40u * 23, mbpf);
    EXPECT_NEAR(480000.0, rate, 480000 * 0.1);
    EXPECT_NEAR(40.0 * 23 * 30, mbps, 40 * 23 * 30 * 0.1);
    // The frame-size and bit-rate limits now refuse a small encoder.
    end_access(e);
    uint32_t flags = 0;
    video_passthrough_entry *small = join(m_other_clock, &flags, 100000, 500, true);
    ASSERT_NE(nullptr, small);
    EXPECT_EQ(VP_FLAG_BITRATE | VP_FLAG_PACKET_SIZE, flags);
    EXPECT_FALSE(video_passthrough_entry_can_join(small));
}

TEST_F(PassthroughTest, JoinFlagsAndTheExactRule)
{
    // A CABAC stream with a feature outside the accepted word.
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    for (int i = 0; i < 3; i++) {
        add(m_seq++, true);
        frame(m_ts, 0, 0x80000, 1);
        m_ts += 3000;
    }
    end_access(e);
    const struct {
        const char *name;
        uint32_t accepted;
        bool exact_allowed;
        uint32_t mode, encoder_flags;
        uint32_t flags;
        bool can_join, exact;
    } cases[] = {
        {"CABAC and features, not accepted", 0, true, 0, 3, VP_FLAG_CABAC | VP_FLAG_RX_FEATURES, false, true},
        {"accepted: an exact join", VP_FLAG_CABAC | VP_FLAG_RX_FEATURES, true, 0, 3,
         VP_FLAG_CABAC | VP_FLAG_RX_FEATURES, true, true},
        {"exact not allowed", VP_FLAG_CABAC | VP_FLAG_RX_FEATURES, false, 0, 3, VP_FLAG_CABAC | VP_FLAG_RX_FEATURES,
         true, false},
        {"a CABAC encoder, no loss repair", VP_FLAG_RX_FEATURES, true, 1, 1, VP_FLAG_RX_FEATURES | VP_FLAG_TX_LOSS,
         false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        video_passthrough_params p{};
        p.accepted_present = 1;
        p.accepted_flags = c.accepted;
        video_passthrough_set_params(m_id, &p);
        // a new entry takes the source's mask
        video_passthrough_check_join(m_id, m_other_clock, false, 0, 0, 0, 0, 0, nullptr, nullptr, false, "");
        uint32_t flags = 0;
        const video_passthrough_encoder_record rec{c.mode, c.encoder_flags};
        video_passthrough_entry *pe = video_passthrough_check_join(m_id, m_other_clock, true, 100000000, 1000000, 100000,
                                                                   0, 1500, &rec, &flags, c.exact_allowed, "other");
        ASSERT_NE(nullptr, pe);
        EXPECT_EQ(c.flags, flags);
        EXPECT_EQ(c.can_join, video_passthrough_entry_can_join(pe));
        EXPECT_EQ(c.exact, video_passthrough_entry_exact(pe));
        video_passthrough_release_entry(pe);
    }
    // Without an encoder record the loss-repair flag is always set.
    uint32_t flags = 0;
    video_passthrough_entry *pe =
        video_passthrough_check_join(m_id, m_other_clock, true, 100000000, 1000000, 100000, 0, 1500, nullptr, &flags, true, "");
    ASSERT_NE(nullptr, pe);
    EXPECT_TRUE(flags & VP_FLAG_TX_LOSS);
    EXPECT_TRUE(flags & VP_FLAG_CABAC);
    video_passthrough_release_entry(pe);
}

TEST_F(PassthroughTest, TimedTakeAndOffsetNudges)
{
    const struct {
        const char *name;
        int64_t lead; // source time minus the taken position
        int64_t offset_change;
    } cases[] = {
        {"30000 ahead", 30000, -3000}, {"5000 ahead", 5000, -300}, {"500 ahead", 500, 0},
        {"5000 behind", -5000, 300},   {"30000 behind", -30000, 3000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        video_passthrough_entry *e = join(m_encoder_clock);
        ASSERT_NE(nullptr, e);
        const uint64_t first = m_ts;
        for (int i = 0; i < 4; i++)
            whole_frame(1);
        // The first take fixes the offset: target - source time = 1000000.
        std::vector<uint64_t> times;
        ASSERT_EQ(1, take(e, first, first + 1000000, &times, nullptr, 1));
        EXPECT_EQ(first + 1000000, times[0]);
        // Now one more with the source time c.lead past the taken frame;
        // the target is exactly the next frame's output time.
        times.clear();
        const uint64_t next = first + 3000;
        ASSERT_EQ(1, take(e, static_cast<uint64_t>(static_cast<int64_t>(next) + c.lead), next + 1000000, &times,
                          nullptr, 1));
        EXPECT_EQ(next + 1000000, times[0]);
        // The third frame shows the offset's move in its output time.
        times.clear();
        const uint64_t third = first + 6000;
        ASSERT_EQ(1, take(e, third, third + 1000000 + 5000, &times, nullptr, 1));
        EXPECT_EQ(static_cast<int64_t>(third + 1000000) + c.offset_change, static_cast<int64_t>(times[0]));
        video_passthrough_flush(m_id);
        end_access(e);
        video_passthrough_check_join(m_id, m_encoder_clock, false, 0, 0, 0, 0, 0, nullptr, nullptr, false, "");
    }
}

TEST_F(PassthroughTest, NotDueFramesWaitAndTimesNeverGoBack)
{
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    const uint64_t first = m_ts;
    for (int i = 0; i < 3; i++)
        whole_frame(1);
    std::vector<uint64_t> times;
    // Target 600 ticks early for the first frame: still taken; the next two
    // are not due yet.
    EXPECT_EQ(1, take(e, first + 600, first + 600, &times));
    // The next frame is 2000 ticks early: not due, even as the first of a call.
    EXPECT_EQ(0, take(e, first + 600, first + 1000, &times));
    // Later frames of a call must be 600 ticks late: at first + 6000 only
    // the second frame goes, at first + 6600 the third as well.
    EXPECT_EQ(1, take(e, first + 600, first + 6000, &times));
    EXPECT_EQ(1, take(e, first + 600, first + 6600, &times));
    ASSERT_EQ(3u, times.size());
    EXPECT_EQ(first + 3000, times[1]);
    EXPECT_LT(times[0], times[1]);
    EXPECT_LT(times[1], times[2]);
}

TEST_F(PassthroughTest, IdleEntriesLoseTheirQueue)
{
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    whole_frame(1);
    media_clock_advance(m_clock, 1100000);
    whole_frame(1); // more than a second since the first was queued
    bool reset = false;
    EXPECT_EQ(0, take(e, m_ts, m_ts, nullptr, &reset));
    EXPECT_TRUE(reset);
    whole_frame(1);
    EXPECT_EQ(1, take(e, m_ts, m_ts, nullptr, &reset));
    EXPECT_FALSE(reset);

    // An inactive entry that idles for a second is removed by another join.
    whole_frame(1);
    end_access(e);
    media_clock_advance(m_clock, 1100000);
    join(m_other_clock);
    video_passthrough_refresh_result r;
    video_passthrough_refresh_check(m_id, &r);
    EXPECT_EQ(1u, r.entries);
}

TEST_F(PassthroughTest, RefreshCheck)
{
    video_passthrough_entry *e = join(m_encoder_clock);
    ASSERT_NE(nullptr, e);
    video_passthrough_refresh_result r;
    video_passthrough_refresh_check(m_id, &r);
    EXPECT_FALSE(r.refresh_due) << "nothing asked";
    EXPECT_EQ(1u, r.entries);
    EXPECT_EQ(1u, r.exact_entries);
    EXPECT_EQ(1400u, r.smallest_packet_size);
    const struct {
        const char *name;
        uint64_t advance_us;
        bool request, ask;
        bool due;
    } steps[] = {
        {"a key-frame request", 0, true, false, true},
        // the one before was long ago: a second refresh may follow at once
        {"0.5 s later", 500000, true, false, true},
        {"0.5 s later again", 500000, true, false, false},
        {"a second after the last", 600000, false, false, true},
        {"the decoder's ask waits two seconds", 1500000, false, true, false},
        {"... and then goes", 600000, false, false, true},
        {"nothing asked", 3000000, false, false, false},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.name);
        media_clock_advance(m_clock, st.advance_us);
        if (st.request)
            video_passthrough_entry_request_key_frame(e);
        if (st.ask)
            video_passthrough_ask_refresh(m_id);
        video_passthrough_refresh_check(m_id, &r);
        EXPECT_EQ(st.due, r.refresh_due);
    }
    // An intra frame queued for the entry clears its request.
    video_passthrough_entry_request_key_frame(e);
    whole_frame(1, 1000, VIDEOSURFACE_FLAG_INTRA);
    media_clock_advance(m_clock, 2000000);
    video_passthrough_refresh_check(m_id, &r);
    EXPECT_FALSE(r.refresh_due);
}

// The decoder side and two encoders on their own threads: every surface an
// encoder takes is an RTP surface of whole frames, and nothing leaks (the
// sanitizer builds check the references).
TEST_F(PassthroughTest, DecoderAndEncodersOnTheirThreads)
{
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<uint64_t> source_time{0};
    auto encoder = [&](media_clock *clock) {
        while (!done.load()) {
            uint32_t flags = 0;
            const video_passthrough_encoder_record rec{1, 3};
            video_passthrough_entry *e = video_passthrough_check_join(m_id, clock, true, 100000000, 1000000, 100000, 0,
                                                                      1500, &rec, &flags, true, "thread");
            if (e == nullptr)
                continue;
            videosurface *s[16];
            uint64_t t[16];
            bool reset;
            const uint64_t now = source_time.load();
            const int n = video_passthrough_get_surfaces(e, now, now, s, 16, t, &reset);
            for (int i = 0; i < n; i++) {
                if (s[i]->fmt == VIDEOSURFACE_PIXEL_FORMAT_RTP && videosurface_rtp_packets(s[i])->num_packets == 2)
                    taken++;
                videosurface_destroy(s[i]);
            }
            video_passthrough_release_entry(e);
            platform_thread_sleep_ms(1);
        }
        video_passthrough_check_join(m_id, clock, false, 0, 0, 0, 0, 0, nullptr, nullptr, false, "");
    };
    PlatformJoinableThread *a = platform_thread_start_joinable([&] { encoder(m_encoder_clock); });
    PlatformJoinableThread *b = platform_thread_start_joinable([&] { encoder(m_other_clock); });
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    for (int i = 0; i < 300; i++) {
        whole_frame(2);
        source_time = m_ts;
        video_passthrough_refresh_result r;
        video_passthrough_refresh_check(m_id, &r);
        if (i % 50 == 0)
            platform_thread_sleep_ms(2);
    }
    done = true;
    platform_thread_join(a);
    platform_thread_join(b);
    EXPECT_GT(taken.load(), 0);
}

TEST(PassthroughFlagNames, Table)
{
    const struct {
        uint32_t flags;
        const char *text;
    } cases[] = {
        {0x81, "Disabled,Bitrate,"},
        {0, ""},
        {VP_FLAG_CABAC | VP_FLAG_RX_FEATURES | VP_FLAG_FRAGMENTED, "Cabac,RXFF,Frag,"},
        {0x8000 | 0x1, "Disabled,NoLarge,"},
        {0x4000000 | 0x200 | 0x100, "MBPS,FS,FRATE,"},
    };
    for (const auto &c : cases) {
        char text[256];
        EXPECT_EQ(static_cast<int>(strlen(c.text)), video_passthrough_flag_names(c.flags, text, sizeof text));
        EXPECT_STREQ(c.text, text);
    }
    char small[10];
    video_passthrough_flag_names(0x81, small, sizeof small);
    EXPECT_STREQ("Disabled,", small);
}

} // namespace
