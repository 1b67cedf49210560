// Transmitter -> impairments -> receiver, one scenario per row.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_diagnostics/media_diagnostics.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "tests/media/media_common/rtp_receiver/rtp_path_harness.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"

namespace {

using RtpPathTest::Path;
using RtpPathTest::run_of;
using RtpPathTest::Wire;

// One row of the parameterised test: name becomes the suffix of the test name, video picks the
// Path's clock rate and timestamp step, and run drives the impairment on a fresh Path and checks
// the outcome.
struct Scenario {
    const char *name;
    bool video;
    std::function<void(Path &)> run;
};

// Keeps media packets only, so that an index counts media packets; with FEC packets interleaved,
// media[9] is not the same packet as w[9].
std::vector<Wire> media_only(const std::vector<Wire> &w)
{
    std::vector<Wire> out;
    for (const Wire &x : w)
        if (!x.fec)
            out.push_back(x);
    return out;
}

// Forty packets in order, each pulled on arrival: all must be accepted and handed out as one
// unbroken run, with nothing dropped, late or foreign.
void in_order(Path &p)
{
    p.send(40);
    const std::vector<Wire> w = p.take();
    for (const Wire &x : w)
        EXPECT_EQ(p.deliver(x), RTP_RX_ACCEPTED);
    EXPECT_EQ(p.sequences(), run_of(w[0].sequence, 40));
    const rtp_rx_counters c = p.counters();
    EXPECT_EQ(c.packets_received, 40u);
    EXPECT_EQ(c.dropped + c.late + c.wrong_ssrc, 0u);
}

// Every 20th packet arrives five places late. The first displacements cost
// the packet (the reorder estimate starts at 0); the estimate learns, and
// the later ones are all waited for.
void reordered_by_five(Path &p)
{
    p.send(300);
    std::vector<Wire> w = p.take();
    std::vector<Wire> order;
    for (size_t i = 0; i < w.size(); i++) {
        // In each block of twenty, the packet at position 10 is held back and inserted right after
        // position 15, so it arrives five places late; the order runs 9, 11, 12, 13, 14, 15, 10,
        // 16. Each held packet is put back, so all 300 still arrive.
        if (i % 20 == 10)
            continue;
        order.push_back(w[i]);
        if (i % 20 == 15)
            order.push_back(w[i - 5]);
    }
    uint32_t late_before_last_third = 0;
    for (size_t i = 0; i < order.size(); i++) {
        p.deliver(order[i]);
        // Snapshot after 200 arrivals; a late packet after this point would mean the estimate had
        // not yet learned to wait.
        if (i == 200)
            late_before_last_third = p.counters().late;
    }
    const rtp_rx_counters c = p.counters();
    EXPECT_GE(c.late, 1u);
    EXPECT_EQ(c.late, late_before_last_third) << "a learned estimate waits for five places";
    // Every one of the 300 packets is accounted for, either handed out or counted late.
    EXPECT_EQ(p.m_delivered.size() + c.late, 300u);
    // Casting the difference to int16_t keeps the order check right across a sequence wrap: a
    // negative value means each delivered number comes after the one before it.
    for (size_t i = 1; i < p.m_delivered.size(); i++)
        EXPECT_LT(static_cast<int16_t>(p.m_delivered[i - 1].sequence - p.m_delivered[i].sequence), 0) << i;
    EXPECT_GT(c.reorder_estimate, 640u);
}

void late_one_to_seven(Path &p)
{
    p.send(20);
    const std::vector<Wire> w = p.take();
    for (const Wire &x : w)
        p.deliver(x);
    // After all twenty are out, copies of packets 19 down to 13 arrive again; each is judged late,
    // none is handed out a second time and nothing stays buffered.
    for (int d = 1; d <= 7; d++)
        EXPECT_EQ(p.deliver(w[20 - static_cast<size_t>(d)]), RTP_RX_LATE) << d;
    EXPECT_EQ(p.counters().late, 7u);
    EXPECT_EQ(p.m_delivered.size(), 20u);
    EXPECT_EQ(rtp_rx_get_num_buffered(p.m_rx), 0);
}

void wrap(Path &p)
{
    // Starting at 65530, the twenty numbers run through 65535 to 13; run_of wraps the same way,
    // and the wrap must not count as loss.
    rtp_packet_builder_set_sequence_number(rtp_tx_get_packet_builder(p.m_tx), 65530);
    p.send(20);
    for (const Wire &x : p.take())
        p.deliver(x);
    EXPECT_EQ(p.sequences(), run_of(65530, 20));
    EXPECT_EQ(p.counters().dropped, 0u);
}

// Packets of another SSRC from a second transmitter, numbered after the
// stream's own.
std::vector<Wire> other_ssrc(int n, uint16_t first)
{
    // A second Path, used only for its transmitter; the returned Wires hold their own byte copies,
    // so they outlive it.
    Path other(false, 0xB0B0B0B0);
    rtp_packet_builder_set_sequence_number(rtp_tx_get_packet_builder(other.m_tx), first);
    other.send(n);
    return other.take();
}

void three_of_a_new_ssrc(Path &p)
{
    p.send(10);
    const std::vector<Wire> a = p.take();
    for (const Wire &x : a)
        p.deliver(x);
    // Three foreign packets are refused and do not move the stream: its SSRC stays, and its next
    // ten continue the same run.
    for (const Wire &x : other_ssrc(3, 1000))
        EXPECT_EQ(p.deliver(x), RTP_RX_WRONG_SSRC);
    p.send(10);
    for (const Wire &x : p.take())
        p.deliver(x);
    const rtp_rx_counters c = p.counters();
    EXPECT_EQ(c.wrong_ssrc, 3u);
    EXPECT_EQ(c.ssrc, 0xA0A0A0A0u);
    EXPECT_EQ(p.sequences(), run_of(a[0].sequence, 20));
}

void four_of_a_new_ssrc(Path &p)
{
    p.send(10);
    for (const Wire &x : p.take())
        p.deliver(x);
    const std::vector<Wire> b = other_ssrc(6, 1000);
    // All four report WRONG_SSRC, but the fourth also switches the stream to the new SSRC, so only
    // three are counted.
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(p.deliver(b[static_cast<size_t>(i)]), RTP_RX_WRONG_SSRC);
    EXPECT_EQ(p.counters().ssrc, 0xB0B0B0B0u);
    EXPECT_EQ(p.counters().wrong_ssrc, 3u); // the fourth switched instead
    EXPECT_EQ(p.deliver(b[4]), RTP_RX_ACCEPTED);
    EXPECT_EQ(p.deliver(b[5]), RTP_RX_ACCEPTED);
    ASSERT_EQ(p.m_delivered.size(), 16u);
    // The first four foreign packets are not lost: after the ten originals, new-SSRC packets 1000
    // to 1005 come out in order.
    for (size_t i = 10; i < 16; i++) {
        EXPECT_EQ(p.m_delivered[i].ssrc, 0xB0B0B0B0u);
        EXPECT_EQ(p.m_delivered[i].sequence, 1000 + i - 10);
    }
}

// Video frames of four packets, FEC every four packets: one lost packet is
// rebuilt before its frame is given up.
void fec_repairs_a_single_loss(Path &p)
{
    rtp_tx_set_fec_interval(p.m_tx, 4);
    p.send(24, 4);
    const std::vector<Wire> w = p.take();
    ASSERT_EQ(w.size(), 24u + 5u);
    const std::vector<Wire> media = media_only(w);
    // media[9] is the second packet of the third four-packet frame.
    const uint16_t lost = media[9].sequence;
    std::vector<uint8_t> original;
    for (const Wire &x : w) {
        if (!x.fec && x.sequence == lost)
            continue;
        p.deliver(x);
    }
    const rtp_rx_counters c = p.counters();
    EXPECT_EQ(c.fec_rebuilt, 1u);
    EXPECT_EQ(c.fec_packets, 5u);
    EXPECT_EQ(c.dropped, 0u);
    EXPECT_EQ(p.sequences(), run_of(media[0].sequence, 24));
    ASSERT_EQ(p.m_delivered.size(), 24u);
    EXPECT_TRUE(p.m_delivered[9].rebuilt);
    // The payload is taken from byte 12 on, after the 12-byte header of a wire with no prefix, and
    // compared with the rebuilt copy.
    const std::vector<uint8_t> payload(media[9].bytes.begin() + 12, media[9].bytes.end());
    EXPECT_EQ(p.m_delivered[9].payload, payload);
}

// The real packet arriving after its rebuilt copy replaces it and takes the
// repair back out of the count.
void fec_repair_then_the_real_packet(Path &p)
{
    rtp_tx_set_fec_interval(p.m_tx, 4);
    p.send(16, 4);
    const std::vector<Wire> w = p.take();
    const uint16_t lost = media_only(w)[9].sequence;
    Wire real;
    for (const Wire &x : w) {
        if (!x.fec && x.sequence == lost) {
            real = x;
            continue;
        }
        // Pull up to the loss, so that the receiver waits right at it.
        p.deliver(x, p.m_delivered.size() < 9);
    }
    // The size is read before each delivery, so pulling stopped once nine packets were out and the
    // rebuilt packet is still buffered when the real one comes.
    EXPECT_EQ(p.counters().fec_rebuilt, 1u);
    p.deliver(real, false);
    // The real packet was delivered without a pull, so the count is checked while it sits in place
    // of the rebuilt one; the pull then hands out all sixteen.
    EXPECT_EQ(p.counters().fec_rebuilt, 0u);
    p.pull();
    EXPECT_EQ(p.m_delivered.size(), 16u);
}

void rtx_recovers_a_loss(Path &p)
{
    // Both ends are set up for retransmission with the same value 5; the callback packs the
    // receiver's request into a feedback message and hands it straight to the transmitter, whose
    // resend lands in the Path's wire list.
    rtp_packet_builder_set_rtx_extension(rtp_tx_get_packet_builder(p.m_tx), true, 5);
    rtp_rx_set_rtx(p.m_rx, true, 5, 0);
    rtp_rx_set_rtx_callback(
        p.m_rx,
        [](void *user, uint16_t base, uint32_t ssrc, uint32_t low, uint32_t high) {
            uint8_t m[RTP_RTX_FEEDBACK_BYTES];
            // The two 32-bit words are joined, high over low, into one 64-bit field.
            rtp_rtx_feedback_write(m, 1, base, ssrc, static_cast<uint64_t>(high) << 32 | low);
            rtp_tx_handle_rtx_feedback(static_cast<Path *>(user)->m_tx, m, sizeof m);
        },
        &p);
    p.send(20);
    const std::vector<Wire> w = p.take();
    for (size_t i = 0; i < w.size(); i++)
        if (i != 5)
            p.deliver(w[i]);
    EXPECT_EQ(p.m_delivered.size(), 5u) << "the window waits for the missing packet";
    EXPECT_EQ(rtp_rx_get_reorder_delay(p.m_rx), 9000u); // sends the feedback
    // Only the resent copy of the missing packet is on the wire; delivering it lets the held
    // packets out behind it as one run of twenty.
    const std::vector<Wire> again = p.take();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].sequence, w[5].sequence);
    p.deliver(again[0]);
    EXPECT_EQ(p.sequences(), run_of(w[0].sequence, 20));
    EXPECT_EQ(p.counters().dropped, 0u);
}

void srtp_round_trip(Path &p)
{
    const std::vector<uint8_t> k = RtpPathTest::test_key(1);
    ASSERT_TRUE(rtp_tx_srtp_add_key(p.m_tx, 0, true, RtpPathTest::kProfileAes128Sha80, k.data(), k.size()));
    ASSERT_TRUE(rtp_rx_srtp_add_key(p.m_rx, 0, true, RtpPathTest::kProfileAes128Sha80, k.data(), k.size()));
    p.send(10);
    for (const Wire &x : p.take())
        p.deliver(x);
    ASSERT_EQ(p.m_delivered.size(), 10u);
    for (size_t i = 0; i < 10; i++) {
        ASSERT_EQ(p.m_delivered[i].payload.size(), 24u);
        // The payloads match what send wrote (m_sent * 7 in byte 0) and are 24 bytes long, so
        // nothing of the SRTP wrapping is left in them.
        EXPECT_EQ(p.m_delivered[i].payload[0], static_cast<uint8_t>(i * 7)) << i;
    }
    EXPECT_EQ(p.counters().decryption_failed, 0u);
}

void srtp_wrong_key(Path &p)
{
    const std::vector<uint8_t> a = RtpPathTest::test_key(1);
    // Keys from different seeds differ from their first byte on, so every packet is refused.
    const std::vector<uint8_t> b = RtpPathTest::test_key(2);
    ASSERT_TRUE(rtp_tx_srtp_add_key(p.m_tx, 0, true, RtpPathTest::kProfileAes128Sha80, a.data(), a.size()));
    ASSERT_TRUE(rtp_rx_srtp_add_key(p.m_rx, 0, true, RtpPathTest::kProfileAes128Sha80, b.data(), b.size()));
    rtp_rx_set_diagnostics(p.m_rx, true, 0x5150, 7);
    p.send(250); // 5 s of audio
    for (const Wire &x : p.take())
        EXPECT_EQ(p.deliver(x), RTP_RX_DECRYPTION_FAILED);
    const rtp_rx_counters c = p.counters();
    EXPECT_EQ(c.decryption_failed, 250u);
    EXPECT_EQ(c.packets_received, 0u);
    EXPECT_TRUE(p.m_delivered.empty());
    char report[2048];
    rtp_rx_get_report(p.m_rx, report, sizeof report, false);
    EXPECT_NE(strstr(report, "PacketsDroppedDecryptionFailed 250\n"), nullptr) << report;
    char events[2048];
    media_diagnostics_print(events, sizeof events, false);
    const std::string text(events);
    EXPECT_NE(text.find(" 52 3 0 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 50 3 100 "), std::string::npos) << text;
}

// With keys in use, forged packets (no valid tag) change nothing: no SSRC
// switch, no replaced packet, nothing delivered.
void forged_packets_change_nothing(Path &p)
{
    const std::vector<uint8_t> k = RtpPathTest::test_key(3);
    ASSERT_TRUE(rtp_tx_srtp_add_key(p.m_tx, 0, true, RtpPathTest::kProfileAes128Sha80, k.data(), k.size()));
    ASSERT_TRUE(rtp_rx_srtp_add_key(p.m_rx, 0, true, RtpPathTest::kProfileAes128Sha80, k.data(), k.size()));
    p.send(12);
    const std::vector<Wire> w = p.take();
    // No pulls, so the ten genuine packets stay buffered while the forgeries arrive.
    for (size_t i = 0; i < 10; i++)
        p.deliver(w[i], false);
    // Copies of held packets with another payload, then packets of the next
    // numbers, then four of a new SSRC: none carries a valid tag.
    for (size_t i = 0; i < 4; i++) {
        Wire f = w[i];
        // Byte 20 lies in the payload; these reuse numbers that are already held, so any verdict
        // but ACCEPTED will do.
        f.bytes[20] ^= 0xFF;
        EXPECT_NE(p.deliver(f, false), RTP_RX_ACCEPTED);
    }
    for (size_t i = 10; i < 12; i++) {
        Wire f = w[i];
        // The last byte is part of the SRTP authentication tag.
        f.bytes.back() ^= 0x01;
        EXPECT_EQ(p.deliver(f, false), RTP_RX_DECRYPTION_FAILED);
    }
    for (int i = 0; i < 4; i++) {
        Wire f = w[static_cast<size_t>(i)];
        f.bytes[8] = 0xEE; // SSRC
        EXPECT_EQ(p.deliver(f, false), RTP_RX_DECRYPTION_FAILED);
    }
    // None of the forgeries changed state: same SSRC, no foreign count, still ten received and ten
    // buffered, and the pull yields the original payloads.
    const rtp_rx_counters c = p.counters();
    EXPECT_EQ(c.ssrc, 0xA0A0A0A0u);
    EXPECT_EQ(c.wrong_ssrc, 0u);
    EXPECT_EQ(c.packets_received, 10u);
    EXPECT_EQ(rtp_rx_get_num_buffered(p.m_rx), 10);
    p.pull();
    ASSERT_EQ(p.m_delivered.size(), 10u);
    for (size_t i = 0; i < 10; i++)
        EXPECT_EQ(p.m_delivered[i].payload[0], static_cast<uint8_t>(i * 7)) << i;
}

// Only the FEC rows run as video, where frames of four packets share one 90 kHz timestamp.
const Scenario kScenarios[] = {
    {"InOrder", false, in_order},
    {"ReorderedByFive", false, reordered_by_five},
    {"LateOneToSeven", false, late_one_to_seven},
    {"Wrap", false, wrap},
    {"ThreeOfANewSsrc", false, three_of_a_new_ssrc},
    {"FourOfANewSsrc", false, four_of_a_new_ssrc},
    {"FecRepairsASingleLoss", true, fec_repairs_a_single_loss},
    {"FecRepairThenTheRealPacket", true, fec_repair_then_the_real_packet},
    {"RtxRecoversALoss", false, rtx_recovers_a_loss},
    {"SrtpRoundTrip", false, srtp_round_trip},
    {"SrtpWrongKey", false, srtp_wrong_key},
    {"ForgedPacketsChangeNothing", false, forged_packets_change_nothing},
};

class RtpPathScenarioTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(RtpPathScenarioTest, Runs)
{
    // The scenario's output, including the Path's destructor in the inner scope, is captured and
    // shown on stderr only if the test failed.
    testing::internal::CaptureStdout();
    {
        Path p(GetParam().video);
        GetParam().run(p);
    }
    const std::string printed = testing::internal::GetCapturedStdout();
    if (HasFailure())
        fprintf(stderr, "%s", printed.c_str());
}

// Each instance is named after its row, such as Scenarios/RtpPathScenarioTest.Runs/InOrder.
INSTANTIATE_TEST_SUITE_P(Scenarios, RtpPathScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return std::string(i.param.name); });

} // namespace
