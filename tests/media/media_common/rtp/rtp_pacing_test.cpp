#include "media/media_common/rtp/rtp_packet_pacing.h"

#include <vector>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// A context on a manual clock (microsecond ticks; 90 kHz = us * 90 / 1000),
// recording what leaves and when.
class RtpPacingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        m_allocator = media_block_allocator_create(m_provider, "pacing clock", 8);
        m_clock = media_clock_create(m_allocator, -1);
        m_rtp = rtp_context_create(nullptr, m_clock, "pacing");
        rtp_pacing_set_output(m_rtp, this, [](void *owner, rtp_packet *p) {
            RtpPacingTest *self = static_cast<RtpPacingTest *>(owner);
            self->m_sent.push_back({p->sequence_number, media_clock_get_90khz(self->m_clock)});
        });
        m_stream = rtp_pacing_allocate_stream_id(m_rtp);
        rtp_pacing_stream_open(m_rtp, m_stream);
    }
    void TearDown() override
    {
        rtp_pacing_stream_close(m_rtp, m_stream);
        rtp_context_destroy(m_rtp);
        media_clock_destroy(m_clock);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
        rtp_pacing_set_enabled(true);
    }
    // Schedules a packet of `bytes` bytes on the test stream.
    void send(uint16_t sequence, size_t bytes, uint32_t flags, uint16_t rate_kbps, bool marker = false)
    {
        std::vector<uint8_t> payload(bytes - 12, 0);
        rtp_packet *p = rtp_packet_create(m_rtp, 96, marker, sequence, 0, 1, payload.data(), payload.size());
        p->flags |= flags;
        p->pacing_stream_id = static_cast<uint16_t>(m_stream);
        p->pacing_rate_kbps = rate_kbps;
        rtp_scheduled_send(m_rtp, p);
        rtp_packet_release(p);
    }
    // Advances the clock by ticks of 90 kHz (rounded up to microseconds) and
    // runs the pacer.
    void advance90(uint64_t ticks)
    {
        media_clock_advance(m_clock, (ticks * 1000 + 89) / 90);
        rtp_pacing_run(m_rtp);
    }
    uint64_t next() { return rtp_pacing_stream_next_send_time(m_rtp, m_stream); }
    struct Sent {
        uint16_t sequence;
        uint64_t at;
    };
    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
    media_clock *m_clock = nullptr;
    rtp_context *m_rtp = nullptr;
    int m_stream = -1;
    std::vector<Sent> m_sent;
};

TEST_F(RtpPacingTest, AudioLeavesAtTheNextRunWhateverTheRate)
{
    EXPECT_EQ(m_stream, 30);
    send(1, 200, RTP_PACKET_IS_AUDIO, 64);
    send(2, 200, RTP_PACKET_IS_AUDIO, 64);
    rtp_pacing_run(m_rtp);
    EXPECT_TRUE(m_sent.empty());
    advance90(1);
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_EQ(m_sent[0].sequence, 1);
    EXPECT_EQ(m_sent[1].sequence, 2);
}

TEST_F(RtpPacingTest, VideoCostsItsBytesAtEightyPercentOfTheRate)
{
    send(1, 1200, RTP_PACKET_IS_VIDEO, 1000);
    EXPECT_EQ(next(), 691u); // 1200 x 0.576
    send(2, 1200, RTP_PACKET_IS_VIDEO, 1000);
    EXPECT_EQ(next(), 1382u);
    advance90(200);
    ASSERT_EQ(m_sent.size(), 1u); // the second waits for its bucket at 691
    advance90(1000);
    ASSERT_EQ(m_sent.size(), 2u);
    EXPECT_GE(m_sent[1].at, 691u);
}

TEST_F(RtpPacingTest, StreamsFarAheadPayLessAndLongLeadLater)
{
    struct Case {
        uint32_t flags;
        size_t bytes;
        std::vector<uint64_t> costs;
    } cases[] = {
        // 16 kbps: 36 ticks per byte; 1000 bytes cost 36000 (0.4 s).
        {RTP_PACKET_IS_VIDEO, 1000, {36000, 18000, 9000, 0, 0}},
        // Long lead, 2500 bytes cost 90000: steps at 0.95, 1.9 and 2.85 s.
        {RTP_PACKET_IS_VIDEO | RTP_PACKET_LONG_LEAD, 2500, {90000, 45000, 45000, 22500, 22500, 22500, 22500, 0}},
    };
    uint16_t sequence = 1;
    for (const Case &c : cases) {
        rtp_pacing_stream_close(m_rtp, m_stream);
        rtp_pacing_stream_open(m_rtp, m_stream);
        uint64_t before = next();
        for (size_t i = 0; i < c.costs.size(); i++) {
            send(sequence++, c.bytes, c.flags, 16);
            EXPECT_EQ(next() - before, c.costs[i]) << "packet " << i;
            before = next();
        }
    }
    // However far ahead the schedule runs, nothing is placed beyond one
    // wheel span: advancing one span sends every packet, in order.
    m_sent.clear();
    advance90(RTP_PACING_BUCKET_TICKS * RTP_PACING_BUCKETS);
    ASSERT_EQ(m_sent.size(), 13u);
    // Each stream opening's packets leave in their own order (both start at
    // the wheel time, so the two runs interleave).
    uint16_t last_first = 0, last_second = 0;
    for (const Sent &sent : m_sent) {
        uint16_t &last = sent.sequence <= 5 ? last_first : last_second;
        EXPECT_GT(sent.sequence, last);
        last = sent.sequence;
    }
}

TEST_F(RtpPacingTest, FrameIntervalHoldsAFrameUntilItsMarker)
{
    // Unpaced packets go to the wheel's next bucket; 300 ticks always reach it.
    const uint64_t kRun = 300;
    rtp_pacing_stream_set_interval(m_rtp, m_stream, 40);
    send(1, 100, RTP_PACKET_IS_VIDEO, 0, true); // a first frame end
    advance90(kRun);
    ASSERT_EQ(m_sent.size(), 1u);
    send(2, 100, RTP_PACKET_IS_VIDEO, 0);
    send(3, 100, RTP_PACKET_IS_VIDEO, 0);
    advance90(10 * 90); // well within 40 ms of the last frame end: held
    EXPECT_EQ(m_sent.size(), 1u);
    send(4, 100, RTP_PACKET_IS_VIDEO, 0, true);
    advance90(kRun);
    ASSERT_EQ(m_sent.size(), 4u);
    EXPECT_EQ(m_sent[1].sequence, 2);
    EXPECT_EQ(m_sent[3].sequence, 4);
    // After the interval has passed a packet is sent without its marker.
    advance90(50 * 90);
    send(5, 100, RTP_PACKET_IS_VIDEO, 0);
    advance90(kRun);
    EXPECT_EQ(m_sent.size(), 5u);
    // Held packets of a closed stream are released, not sent.
    send(6, 100, RTP_PACKET_IS_VIDEO, 0, true);
    advance90(kRun);
    send(7, 100, RTP_PACKET_IS_VIDEO, 0);
    advance90(kRun);
    EXPECT_EQ(m_sent.size(), 6u);
    rtp_pacing_stream_close(m_rtp, m_stream);
    uint64_t in_use = 0;
    rtp_context_get_packet_counts(m_rtp, &in_use, nullptr);
    EXPECT_EQ(in_use, 0u);
    EXPECT_EQ(m_sent.size(), 6u);
    rtp_pacing_stream_open(m_rtp, m_stream);
}

TEST_F(RtpPacingTest, SwitchedOffEverythingIsUnpaced)
{
    rtp_pacing_set_enabled(false);
    send(1, 1200, RTP_PACKET_IS_VIDEO, 100);
    send(2, 1200, RTP_PACKET_IS_VIDEO, 100);
    advance90(1);
    EXPECT_EQ(m_sent.size(), 2u);
}

TEST_F(RtpPacingTest, MisuseEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(rtp_pacing_stream_open(m_rtp, m_stream), "s->used==false");
    EXPECT_DEATH(rtp_pacing_stream_open(m_rtp, RTP_MAX_TX_STREAM), "index<RTP_MAX_TX_STREAM");
    EXPECT_DEATH(send(1, 100, 0, 0), "RTP_PACKET_IS_AUDIO");
}

} // namespace
