/*
 * Tests the retransmission sender rtp_rtx_tx and receiver rtp_rtx_rx against a private media clock
 * that moves only when a test advances it, so round-trip and age checks are exact. Every packet
 * comes from media(), whose one-byte extension element of ID 5 has four data bytes: a base
 * sequence number at bytes 17 to 18, low byte first, a count at 19 and flags at 20. On the sender,
 * stamp writes the oldest held sequence number into that element and add keeps the packet;
 * feedback messages then acknowledge packets and make the sender pass retransmissions and probes
 * to its send function, which records them in Sent. On the receiver, put takes packets, get gives
 * them back in sequence order, and the feedback callback reports the output base and a 64-bit
 * missing mask.
 */
#include "media/media_common/rtp/rtp_retransmission.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

// The modules print diagnostics; while debugging a failure, set
// RTX_TEST_VERBOSE to see them interleaved with the test's own messages.
void CaptureQuiet()
{
    if (getenv("RTX_TEST_VERBOSE") == nullptr)
        testing::internal::CaptureStdout();
}
// The captured text is read only to end the capture and is then dropped.
void EndQuiet()
{
    if (getenv("RTX_TEST_VERBOSE") == nullptr)
        testing::internal::GetCapturedStdout();
}

constexpr int kId = 5;
constexpr uint32_t kSsrc = 0x77;

// Packets as the builder makes them in RTX mode: a one-byte extension with
// a zeroed 4-byte element of ID 5.
rtp_packet *media(rtp_context *rtp, uint16_t sequence)
{
    // 0x90 sets the extension bit; 0xBEDE with length 2 gives an 8-byte area where (5 << 4) | 3
    // marks ID 5 with four data bytes at 17 to 20, followed by three padding bytes; the payload
    // starts with the low sequence byte.
    const uint8_t bytes[] = {0x90, 96, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence),
                             0, 0, 0x10, 0, 0, 0, 0, kSsrc,
                             0xBE, 0xDE, 0, 2, (kId << 4) | 3, 0, 0, 0, 0, 0, 0, 0,
                             static_cast<uint8_t>(sequence), 0xAA, 0xBB};
    return rtp_packet_create_from_data(rtp, bytes, sizeof bytes, "media", false);
}

struct Sent {
    std::vector<std::vector<uint8_t>> packets;
};

class RtxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is made here and moves only through media_clock_advance.
        m_provider = MemoryAllocatorProviderBasic::create(16);
        m_allocator = media_block_allocator_create(m_provider, "rtx clock", 8);
        m_clock = media_clock_create(m_allocator, -1);
        m_rtp = rtp_context_create(nullptr, m_clock, "rtx");
        m_tx = rtp_rtx_tx_create(m_rtp, kId, "tx");
        // The send function copies each packet the sender sends, so the bytes can be checked
        // later.
        rtp_rtx_tx_set_send_function(m_tx, &m_sent, [](void *user, rtp_packet *p) {
            static_cast<Sent *>(user)->packets.emplace_back(p->data, p->data + p->length);
        });
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp, because each object was created from the
        // one before it.
        rtp_rtx_tx_destroy(m_tx);
        rtp_context_destroy(m_rtp);
        media_clock_destroy(m_clock);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }
    // Each packet is stamped before it is added; held() still counts it after the test drops its
    // own reference.
    void send(uint16_t first, int n)
    {
        for (int i = 0; i < n; i++) {
            rtp_packet *p = media(m_rtp, static_cast<uint16_t>(first + i));
            rtp_rtx_tx_stamp(m_tx, p);
            rtp_rtx_tx_add(m_tx, p);
            rtp_packet_release(p);
        }
    }
    // output_base and missing describe what the receiver still lacks; a handling failure stops the
    // test at once.
    void feedback(uint16_t output_base, uint64_t missing, uint32_t ssrc = kSsrc)
    {
        uint8_t m[RTP_RTX_FEEDBACK_BYTES];
        rtp_rtx_feedback_write(m, 1, output_base, ssrc, missing);
        ASSERT_TRUE(rtp_rtx_tx_handle_feedback(m_tx, m, sizeof m));
    }
    uint32_t held()
    {
        rtp_rtx_tx_stats stats;
        rtp_rtx_tx_get_stats(m_tx, &stats);
        return stats.held;
    }
    // Flags and count live in the element's data bytes at 20 and 19.
    static uint8_t flags(const std::vector<uint8_t> &p) { return p[20]; }
    static uint8_t count(const std::vector<uint8_t> &p) { return p[19]; }
    static uint16_t sequence(const std::vector<uint8_t> &p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }

    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
    media_clock *m_clock = nullptr;
    rtp_context *m_rtp = nullptr;
    rtp_rtx_tx *m_tx = nullptr;
    Sent m_sent;
};

TEST_F(RtxTest, StampCarriesTheOldestHeldSequenceNumber)
{
    rtp_packet *first = media(m_rtp, 10);
    rtp_rtx_tx_stamp(m_tx, first);
    // With nothing held, the stamp carries the packet's own number, 10.
    EXPECT_EQ(first->data[17], 10); // own number while nothing is held
    rtp_rtx_tx_add(m_tx, first);
    rtp_packet *second = media(m_rtp, 11);
    rtp_rtx_tx_stamp(m_tx, second);
    // 10 is still held, so the newer packet carries 10 as its base.
    EXPECT_EQ(second->data[17], 10);
    rtp_packet_release(first);
    rtp_packet_release(second);
}

TEST_F(RtxTest, FeedbackAcknowledgesRetransmitsAndProbes)
{
    // 100 to 109 are held at time 0; 40 ms later, base 103 acknowledges 100 to 102, and mask 0x5
    // sets bits 0 and 2, so 103 and 105 are missing.
    send(100, 10);
    media_clock_advance(m_clock, 40000);
    feedback(103, 0x5); // acknowledges 100..102; 103 and 105 missing
    EXPECT_EQ(held(), 7u);
    ASSERT_EQ(m_sent.packets.size(), 2u);
    EXPECT_EQ(sequence(m_sent.packets[0]), 103);
    EXPECT_EQ(sequence(m_sent.packets[1]), 105);
    EXPECT_EQ(flags(m_sent.packets[0]), RTP_RTX_FLAG_RETRANSMISSION);
    EXPECT_EQ(count(m_sent.packets[0]), 1);
    // The round trip is the 40000 microseconds between sending and feedback.
    EXPECT_FLOAT_EQ(rtp_rtx_tx_rtt_us(m_tx), 40000.0f);
    // A second offer within half the round trip is not sent; later it is.
    feedback(103, 0x1);
    EXPECT_EQ(m_sent.packets.size(), 2u);
    // 25000 microseconds is more than half of the 40000 round trip, so 103 is sent again with
    // count 2.
    media_clock_advance(m_clock, 25000);
    feedback(103, 0x1);
    ASSERT_EQ(m_sent.packets.size(), 3u);
    EXPECT_EQ(count(m_sent.packets[2]), 2);
    // Any other base sends a probe of the oldest held packet.
    feedback(90, 0); // behind the oldest: not an acknowledgement
    ASSERT_EQ(m_sent.packets.size(), 4u);
    EXPECT_EQ(flags(m_sent.packets[3]), RTP_RTX_FLAG_RESET);
    // The probe is 103, the oldest packet still held.
    EXPECT_EQ(sequence(m_sent.packets[3]), 103);
    // Wrong SSRC and malformed messages change nothing.
    feedback(106, 0, 0x99);
    EXPECT_EQ(held(), 7u);
    uint8_t bad[RTP_RTX_FEEDBACK_BYTES];
    rtp_rtx_feedback_write(bad, 1, 106, kSsrc, 0);
    // A changed byte 1 makes the message invalid, and a short length is refused too.
    bad[1] = 5;
    EXPECT_FALSE(rtp_rtx_tx_handle_feedback(m_tx, bad, sizeof bad));
    EXPECT_FALSE(rtp_rtx_tx_handle_feedback(m_tx, bad, 31));
    char report[256];
    rtp_rtx_tx_report(m_tx, report, sizeof report);
    // RtxPackets 3 matches the three packets sent with the retransmission flag, not the four sent
    // in all.
    EXPECT_NE(std::string(report).find("RtxBuffered 7\nRtxPackets 3\n"), std::string::npos) << report;
    EXPECT_NE(std::string(report).find("RtxRtt "), std::string::npos);
    EXPECT_GT(rtp_rtx_tx_take_bytes(m_tx), 0u);
}

TEST_F(RtxTest, TooManyHeldPacketsResetTheBuffer)
{
    testing::internal::CaptureStdout();
    // 600 packets stay under the 750 limit and only print.
    send(0, 600);
    EXPECT_EQ(held(), 600u); // 501..750 only print
    send(600, 151);
    EXPECT_EQ(held(), 751u);
    // With 751 held, one more makes the sender drop all of them and then keep only this packet.
    send(751, 1); // more than 750 held: reset, then this one
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("lots of packets"), std::string::npos);
    EXPECT_EQ(held(), 1u);
    EXPECT_NE(out.find("reset state"), std::string::npos);
    // A gap in the sequence also resets.
    CaptureQuiet();
    // A jump from 752 to 2000 also resets, leaving only the new packet.
    send(2000, 1);
    EndQuiet();
    EXPECT_EQ(held(), 1u);
    send(2001, 1);
    EXPECT_EQ(held(), 2u);
}

struct Feedback {
    int calls = 0;
    uint16_t output_base = 0;
    uint64_t missing = 0;
};

class RtxRxTest : public RtxTest {
protected:
    void SetUp() override
    {
        RtxTest::SetUp();
        m_rx = rtp_rtx_rx_create(m_rtp, kId,
                                 [](void *user, uint16_t base, uint32_t, uint32_t low, uint32_t high) {
                                     Feedback *f = static_cast<Feedback *>(user);
                                     f->calls++;
                                     f->output_base = base;
                                     f->missing = static_cast<uint64_t>(high) << 32 | low;
                                 },
                                 &m_feedback, "rx");
    }
    void TearDown() override
    {
        rtp_rtx_rx_destroy(m_rx);
        RtxTest::TearDown();
    }
    // A received packet with element {base, count, flags}.
    void put(uint16_t sequence, uint16_t base, uint8_t flags = 0, bool authenticated = true)
    {
        rtp_packet *p = media(m_rtp, sequence);
        // The base goes low byte first into 17 to 18; RTP_PACKET_SRTP_DONE marks the packet as
        // authenticated.
        p->data[17] = static_cast<uint8_t>(base); // element data follows its ID byte at 16
        p->data[18] = static_cast<uint8_t>(base >> 8);
        p->data[20] = flags;
        if (authenticated)
            p->flags |= RTP_PACKET_SRTP_DONE;
        rtp_rtx_rx_put(m_rx, p);
        rtp_packet_release(p);
    }
    // Takes every packet the receiver releases until it returns null, keeping their sequence
    // numbers in order.
    std::vector<uint16_t> drain()
    {
        std::vector<uint16_t> out;
        while (rtp_packet *p = rtp_rtx_rx_get(m_rx)) {
            out.push_back(p->sequence_number);
            rtp_packet_release(p);
        }
        return out;
    }
    rtp_rtx_rx *m_rx = nullptr;
    Feedback m_feedback;
};

TEST_F(RtxRxTest, ReleasesInOrderAcrossTheWrapAndWaitsForHeldPackets)
{
    CaptureQuiet();
    // 65535 wraps to 0; packet 1 carries base 65534, so 0 is still held by the sender and the
    // receiver waits for it.
    put(65534, 65534);
    put(65535, 65534);
    put(1, 65534); // 0 is missing but still held by the sender
    EXPECT_EQ(drain(), std::vector<uint16_t>({65534, 65535}));
    rtp_rtx_rx_feedback(m_rx);
    EXPECT_EQ(m_feedback.output_base, 0);
    // Output base 0 with bit 0 set asks for packet 0.
    EXPECT_EQ(m_feedback.missing & 0x3, 0x1u);
    // The retransmitted 0 fills the gap, so 0 and then 1 come out.
    put(0, 65534, RTP_RTX_FLAG_RETRANSMISSION);
    EXPECT_EQ(drain(), std::vector<uint16_t>({0, 1}));
    // The sender gave 2 up (its window moved on): skip it.
    put(3, 3);
    EXPECT_EQ(drain(), std::vector<uint16_t>({3}));
    EndQuiet();
}

TEST_F(RtxRxTest, ResetDropsOlderPacketsAndTheCarrier)
{
    CaptureQuiet();
    put(10, 10);
    put(12, 10);
    put(13, 10);
    // A reset with base 20 drops 10, 12 and 13 and also the carrier, so nothing is held; 21 then
    // waits until 20 arrives again.
    put(20, 20, RTP_RTX_FLAG_RESET);
    EXPECT_EQ(rtp_rtx_rx_held(m_rx), 0u);
    put(21, 20);
    put(20, 20, RTP_RTX_FLAG_RETRANSMISSION);
    EXPECT_EQ(drain(), std::vector<uint16_t>({20, 21}));
    EndQuiet();
}

TEST_F(RtxRxTest, UnauthenticatedPacketsChangeNothingWhileKeysAreInUse)
{
    CaptureQuiet();
    // Packets without the authenticated flag are ignored, so neither the forged reset nor the
    // forged media changes the two held packets.
    rtp_rtx_rx_set_require_authenticated(m_rx, true);
    put(10, 10);
    put(11, 10);
    put(500, 500, RTP_RTX_FLAG_RESET, false); // forged reset
    put(12, 10, 0, false);                    // forged media
    EXPECT_EQ(rtp_rtx_rx_held(m_rx), 2u);
    EXPECT_EQ(drain(), std::vector<uint16_t>({10, 11}));
    EndQuiet();
}

TEST_F(RtxTest, ElementClearRestoresAuthenticatedBytes)
{
    rtp_packet *p = media(m_rtp, 7);
    p->data[19] = 3;
    p->data[20] = RTP_RTX_FLAG_RETRANSMISSION;
    uint8_t saved[2];
    // Clearing saves the count and flags bytes and zeroes them; restoring writes the saved bytes
    // back.
    ASSERT_TRUE(rtp_rtx_element_clear(p, kId, saved));
    EXPECT_EQ(p->data[19], 0);
    EXPECT_EQ(p->data[20], 0);
    rtp_rtx_element_restore(p, kId, saved);
    EXPECT_EQ(p->data[19], 3);
    EXPECT_EQ(p->data[20], RTP_RTX_FLAG_RETRANSMISSION);
    rtp_packet_release(p);
}

} // namespace
