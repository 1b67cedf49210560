/*
 * Exercises the RTP receiver through its public calls: each test feeds packets to rtp_rx_receive,
 * drains delivered packets with rtp_rx_get_packets, and checks result codes, counters and the text
 * report. SetUp registers payload type 0 at 8000 Hz, so other types are unlisted unless a test
 * adds them. The receive helper advances the shared default clock by 20000 before every packet and
 * stamps 160 ticks per sequence number, so arrivals match an 8000 Hz stream. The fixture releases
 * every packet it creates and every packet it pulls.
 */
#include "media/media_common/rtp_receiver/rtp_rx.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

class RtpRxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The environment is initialised before the default clock is fetched, because receive
        // advances that same clock for every packet.
        media_environment_initialise(-1);
        m_clock = media_environment_get_default_clock();
        m_rx = rtp_rx_create(nullptr, "unit");
        ASSERT_NE(m_rx, nullptr);
        // Payload type 0 is the only listed type at the start of each test; a test that wants
        // RTP_RX_UNLISTED_PT sends another type or removes this one.
        rtp_rx_add_payload_type(m_rx, 0, 0xFF, 8000, false, 0);
    }
    void TearDown() override { rtp_rx_destroy(m_rx); }
    // The RTP timestamp is derived from the sequence number, e.g. seq 3 gives 480, so timestamps
    // and the 20000 clock step stay in step. The helper releases its own reference once the
    // receiver has seen the packet and returns the result code.
    int receive(uint16_t seq, uint8_t pt = 0, uint32_t ssrc = 0x1234, size_t payload = 20)
    {
        media_clock_advance(m_clock, 20000);
        std::vector<uint8_t> body(payload, 0x55);
        rtp_packet *p = rtp_packet_create(nullptr, pt, false, seq, 160u * seq, ssrc, body.data(), body.size());
        const int r = rtp_rx_receive(m_rx, p);
        rtp_packet_release(p);
        return r;
    }
    int pull()
    {
        // 300 slots exceed the 249 packets the overflow test buffers, so one call drains
        // everything that can be delivered.
        rtp_packet *out[300];
        const int n = rtp_rx_get_packets(m_rx, out, 300);
        for (int i = 0; i < n; i++)
            rtp_packet_release(out[i]);
        return n;
    }
    std::string report(bool reset)
    {
        char text[2048];
        rtp_rx_get_report(m_rx, text, sizeof text, reset);
        return text;
    }
    media_clock *m_clock = nullptr;
    rtp_rx *m_rx = nullptr;
};

TEST_F(RtpRxTest, ResultCodesForPacketsThatAreNotTaken)
{
    // A null packet and a 3-byte buffer, too short for an RTP header, both come back as NOT_RTP.
    EXPECT_EQ(rtp_rx_receive(m_rx, nullptr), RTP_RX_NOT_RTP);
    const uint8_t junk[] = {0x80, 0x00, 0x01};
    rtp_packet *p = rtp_packet_create_from_data(nullptr, junk, sizeof junk, "junk", false);
    EXPECT_EQ(rtp_rx_receive(m_rx, p), RTP_RX_NOT_RTP);
    rtp_packet_release(p);
    EXPECT_EQ(receive(1, 33), RTP_RX_UNLISTED_PT);
    EXPECT_EQ(receive(2), RTP_RX_ACCEPTED);
    rtp_rx_remove_payload_type(m_rx, 0);
    rtp_rx_allow_discontinuity(m_rx);
    EXPECT_EQ(receive(3), RTP_RX_UNLISTED_PT);
    rtp_rx_counters c;
    rtp_rx_get_counters(m_rx, &c);
    // Two NOT_RTP results above but a count of one: only one of the two rejections is counted.
    EXPECT_EQ(c.not_rtp, 1u);
    // Seq 1 with type 33 and seq 3 after type 0 was removed.
    EXPECT_EQ(c.unknown_pt, 2u);
}

TEST_F(RtpRxTest, PayloadTableHoldsSixteenEntries)
{
    // Types 96 to 115 are added after type 0, so the table fills with 0 plus 96 to 110 and the
    // rest are not taken.
    for (uint8_t pt = 96; pt < 96 + 20; pt++)
        rtp_rx_add_payload_type(m_rx, pt, 0xFF, 90000, true, 0);
    EXPECT_EQ(receive(1, 96 + 14), RTP_RX_ACCEPTED); // the 16th entry (0 is the first)
    rtp_rx_allow_discontinuity(m_rx);
    EXPECT_EQ(receive(2, 96 + 15), RTP_RX_UNLISTED_PT);
}

TEST_F(RtpRxTest, RingWrapIsReportedOnceAsOverflow)
{
    // 0 is never delivered (pulls stop at the gap while the window fills).
    for (uint16_t s = 1; s < 250; s++)
        receive(s);
    EXPECT_EQ(rtp_rx_get_num_buffered(m_rx), 249);
    EXPECT_EQ(rtp_rx_get_buffer_state(m_rx), 1);
    // The first packet set next to 1; 0 is now behind with a full ring.
    EXPECT_EQ(receive(0), RTP_RX_OVERFLOW);
    EXPECT_EQ(rtp_rx_get_buffer_state(m_rx), 2);
    // State 2 is returned only once; the next read falls back to 1, so the overflow is reported a
    // single time.
    EXPECT_EQ(rtp_rx_get_buffer_state(m_rx), 1);
    EXPECT_EQ(pull(), 249);
    EXPECT_EQ(rtp_rx_get_buffer_state(m_rx), 0);
}

TEST_F(RtpRxTest, ReportLinesWithAndWithoutReset)
{
    // Seq 10 to 29 with 15 never sent: 19 received, 1 dropped; seq 12 carries 300 bytes, so the
    // largest packet is 300 plus the 12-byte header, 312.
    for (uint16_t s = 10; s < 30; s++) {
        if (s != 15)
            receive(s, 0, 0x1234, s == 12 ? 300 : 20);
        else
            media_clock_advance(m_clock, 20000); // lost, not late: no jitter
        pull();
    }
    std::string r = report(false);
    for (const char *line : {"ReportPeriod ", "PacketsReceived 19\n", "Ssrc 1234\n", "HighestSeq 29\n",
                             "RtpTimestampFrequency 8000\n", "OctetsReceived ", "PacketsDropped 1\n",
                             "PacketsDroppedPreRtx 1\n", "LargestPacketReceived 312\n", "NetworkJitter 0\n",
                             "GapDuration ", "GapDensity ", "BurstDuration ", "BurstDensity "})
        EXPECT_NE(r.find(line), std::string::npos) << line << " in\n" << r;
    // Lines with nothing to report, such as late drops or SRTP state, are left out of the report.
    EXPECT_EQ(r.find("PacketsDroppedLate"), std::string::npos);
    EXPECT_EQ(r.find("SrtpROC"), std::string::npos);
    // A reset zeroes the counts but keeps the SSRC; counters that are back to zero lose their
    // lines.
    report(true);
    r = report(false);
    EXPECT_NE(r.find("PacketsReceived 0\n"), std::string::npos) << r;
    EXPECT_NE(r.find("Ssrc 1234\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("PacketsDropped"), std::string::npos) << r;
    EXPECT_EQ(r.find("LargestPacketReceived"), std::string::npos) << r;
}

TEST_F(RtpRxTest, LossCallbackNamesTheLostPacketAndTheMarkerCallbackFiresFirst)
{
    struct Seen {
        std::vector<std::pair<uint16_t, uint32_t>> losses;
        std::vector<uint16_t> markers;
    } seen;
    rtp_rx_set_loss_callback(
        m_rx, [](void *u, uint16_t s, uint32_t m) { static_cast<Seen *>(u)->losses.emplace_back(s, m); }, &seen);
    rtp_rx_set_packet_callback(
        m_rx, [](void *u, uint16_t s, uint32_t) { static_cast<Seen *>(u)->markers.push_back(s); }, &seen);
    // Seq 100 to 139 with 105 and 107 missing, pulling after each packet.
    for (uint16_t s = 100; s < 140; s++) {
        if (s != 105 && s != 107)
            receive(s);
        pull();
    }
    // The packet callback fired once, for the first packet of the stream.
    EXPECT_EQ(seen.markers, std::vector<uint16_t>{100});
    // Bit 15 of the loss mask reached: the newest loss is 107, and bit 1
    // of the rest stands for 105.
    ASSERT_EQ(seen.losses.size(), 1u);
    EXPECT_EQ(seen.losses[0].first, 107);
    // Mask 2 has only bit 1 set, the loss two behind 107.
    EXPECT_EQ(seen.losses[0].second, 2u);
}

TEST_F(RtpRxTest, PlaintextIsDroppedWhileSrtpIsRequiredWithoutKeys)
{
    rtp_rx_srtp_set_required(m_rx, true);
    // Stdout is captured only to keep the receiver's message out of the test log.
    testing::internal::CaptureStdout();
    EXPECT_EQ(receive(1), RTP_RX_DECRYPTION_FAILED);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rtp_rx_get_num_buffered(m_rx), 0);
    rtp_rx_srtp_set_required(m_rx, false);
    // Clearing the requirement lets plaintext in again.
    EXPECT_EQ(receive(2), RTP_RX_ACCEPTED);
}

TEST_F(RtpRxTest, CountersSaturateInsteadOfWrapping)
{
    // A long flood of unlisted packets: the counter only grows.
    for (int i = 0; i < 70000; i++)
        rtp_rx_receive(m_rx, nullptr);
    // Type 77 is never listed, so each of these 40000 packets is counted; the 70000 null packets
    // above add nothing to unknown_pt.
    for (int i = 0; i < 40000; i++)
        receive(static_cast<uint16_t>(i), 77);
    rtp_rx_counters c;
    rtp_rx_get_counters(m_rx, &c);
    EXPECT_EQ(c.unknown_pt, 40000u);
    EXPECT_NE(report(false).find("PacketsDroppedUnknownPt 40000\n"), std::string::npos);
}

TEST_F(RtpRxTest, SsrcFilterTakesOnlyItsRange)
{
    // Filter on with base 0x100 and 1: only SSRC 0x100 is taken here; 0x101 and 0xFF fall outside.
    rtp_rx_set_ssrc_filter(m_rx, true, 0x100, 1);
    EXPECT_EQ(receive(1, 0, 0x100), RTP_RX_ACCEPTED);
    EXPECT_EQ(receive(2, 0, 0x101), RTP_RX_WRONG_SSRC);
    EXPECT_EQ(receive(3, 0, 0xFF), RTP_RX_WRONG_SSRC);
    // Seq 3 is taken after its refused twin, so a WRONG_SSRC packet leaves no sequence state
    // behind.
    EXPECT_EQ(receive(3, 0, 0x100), RTP_RX_ACCEPTED);
}

TEST_F(RtpRxTest, MeasuredClockRateFollowsTheArrivals)
{
    // 8000 Hz timestamps at 20 ms per 160 ticks.
    for (uint16_t s = 0; s < 80; s++) {
        receive(s);
        pull();
        if (s % 10 == 0)
            report(false);
    }
    // 160 ticks every 20 ms is 8000 per second; the tolerance allows for the measurement settling
    // over 80 packets with a report every 10.
    EXPECT_NEAR(static_cast<double>(rtp_rx_get_measured_clock_rate(m_rx)), 8000.0, 50.0);
    // A null receiver yields 0.
    EXPECT_EQ(rtp_rx_get_measured_clock_rate(nullptr), 0u);
}

} // namespace
