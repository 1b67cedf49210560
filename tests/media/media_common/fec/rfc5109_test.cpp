/*
 * Exercises RFC 5109 XOR forward error correction: building a FEC packet over a run of RTP media
 * packets, checking which sequence numbers it covers, and rebuilding one lost packet from the FEC
 * packet plus the survivors. The fixture makes five media packets whose sequence numbers wrap from
 * 65535 to 0, so every offset from the base has to be taken modulo 65536. Plain mode is driven
 * through packets from rfc5109_generate and rfc5109_protect, and encapsulated mode through a
 * hand-built peer packet. The fec_receiver tests feed media then FEC, then read back rebuilt
 * packets and the smoothed FEC delay.
 */
#include "media/media_common/fec/rfc5109.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "common/memory_allocator/provider_basic.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/fec/fec_receiver.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/rtp/rtp_packet.h"

namespace {

class FecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_provider = MemoryAllocatorProviderBasic::create(16);
        m_allocator = media_block_allocator_create(m_provider, "fec test", 8);
        m_clock = media_clock_create(m_allocator, -1);
        m_rtp = rtp_context_create(nullptr, m_clock, "fec");
        // Five media packets of 100, 110, ..., 140 bytes.
        for (int i = 0; i < 5; i++) {
            // Payloads grow 88, 98, ..., 128 bytes, which with the 100..140-byte totals leaves 12
            // header bytes per packet. The byte pattern differs per packet, so an XOR that mixes
            // up packets would show.
            std::vector<uint8_t> payload(static_cast<size_t>(88 + 10 * i));
            for (size_t j = 0; j < payload.size(); j++)
                payload[j] = static_cast<uint8_t>(i * 37 + j);
            // Sequence numbers are 65534 + i cut to 16 bits: 65534, 65535, 0, 1, 2. Only the last
            // packet gets true as the third argument.
            m_media.push_back(rtp_packet_create(m_rtp, 96, i == 4, static_cast<uint16_t>(65534 + i), 1000, 0x55,
                                                payload.data(), payload.size()));
        }
    }
    void TearDown() override
    {
        for (rtp_packet *p : m_media)
            rtp_packet_release(p);
        // Torn down in reverse of SetUp, after the packets are released, because each object here
        // was created from the one before it.
        rtp_context_destroy(m_rtp);
        media_clock_destroy(m_clock);
        media_block_allocator_destroy(m_allocator);
        MemoryAllocatorProviderBasic::destroy(m_provider);
    }
    // Copies the packet's whole wire buffer, header included, so comparisons cover every byte.
    static std::vector<uint8_t> bytes(const rtp_packet *p) { return std::vector<uint8_t>(p->data, p->data + p->length); }
    MemoryAllocatorProviderBasic *m_provider = nullptr;
    media_block_allocator *m_allocator = nullptr;
    media_clock *m_clock = nullptr;
    rtp_context *m_rtp = nullptr;
    std::vector<rtp_packet *> m_media;
};

TEST_F(FecTest, PlainPacketOverFivePacketsRebuildsEachByteExact)
{
    rtp_packet *fec = rfc5109_generate(m_rtp, m_media.data(), 5);
    ASSERT_NE(fec, nullptr);
    EXPECT_EQ(fec->length, 154);
    EXPECT_EQ(fec->data[0] & 0xC0, 0); // E and L clear
    EXPECT_EQ((fec->data[2] << 8) | fec->data[3], 65534);     // SN base (the run wraps 65535 -> 0)
    EXPECT_EQ((fec->data[10] << 8) | fec->data[11], 5);       // count
    // 0xF800 sets the top five bits, one per packet at offsets 0 to 4 from the base, by the same
    // 0x8000 >> offset rule that encapsulated() uses below.
    EXPECT_EQ((fec->data[12] << 8) | fec->data[13], 0xF800);  // mask
    // The same bytes parsed from the wire are a FEC packet.
    rtp_packet *wire = rtp_packet_create_from_data(m_rtp, fec->data, static_cast<size_t>(fec->length), "wire", false);
    EXPECT_TRUE(wire->flags & RTP_PACKET_IS_FEC);
    // Each of the five is dropped in turn and must come back byte-identical from the other four,
    // so both sides of the 65535 -> 0 wrap are exercised.
    for (int lost = 0; lost < 5; lost++) {
        SCOPED_TRACE(lost);
        std::vector<rtp_packet *> candidates;
        for (int i = 0; i < 5; i++) {
            if (i != lost)
                candidates.push_back(m_media[static_cast<size_t>(i)]);
        }
        EXPECT_TRUE(rfc5109_protects(wire, m_media[static_cast<size_t>(lost)]->sequence_number, RFC5109_MODE_PLAIN));
        rtp_packet *rebuilt = rfc5109_rebuild(m_rtp, wire, candidates.data(), 4, RFC5109_MODE_PLAIN);
        ASSERT_NE(rebuilt, nullptr);
        EXPECT_EQ(bytes(rebuilt), bytes(m_media[static_cast<size_t>(lost)]));
        EXPECT_EQ(rebuilt->sequence_number, m_media[static_cast<size_t>(lost)]->sequence_number);
        rtp_packet_release(rebuilt);
    }
    // Two missing: nothing.
    rtp_packet *three[3] = {m_media[0], m_media[1], m_media[2]};
    EXPECT_EQ(rfc5109_rebuild(m_rtp, wire, three, 3, RFC5109_MODE_PLAIN), nullptr);
    // Sequence 4 is (4 - 65534) mod 65536 = 6 past the base, beyond the five mask bits, so it is
    // not covered.
    EXPECT_FALSE(rfc5109_protects(wire, 4, RFC5109_MODE_PLAIN));
    rtp_packet_release(wire);
    rtp_packet_release(fec);
}

TEST_F(FecTest, ProtectSelectsByTheNewestPacketsMask)
{
    // Newest first; the mask (1 << 3) - 1 protects the newest three.
    rtp_packet *list[5] = {m_media[4], m_media[3], m_media[2], m_media[1], m_media[0]};
    // The newest packet's fec_mask decides how many of the list to cover; 0x7 picks three, and the
    // older two are left out.
    m_media[4]->fec_mask = 0x7;
    rtp_packet *fec = rfc5109_protect(m_rtp, list, 5);
    ASSERT_NE(fec, nullptr);
    // The three newest carry 2, 1 and 0, so the base is the oldest of them, 0, and the mask 0xE000
    // has three top bits set.
    EXPECT_EQ((fec->data[2] << 8) | fec->data[3], 0); // oldest selected: 65534 + 2
    EXPECT_EQ((fec->data[10] << 8) | fec->data[11], 3);
    EXPECT_EQ((fec->data[12] << 8) | fec->data[13], 0xE000);
    rtp_packet_release(fec);
    // An empty list yields no packet.
    EXPECT_EQ(rfc5109_protect(m_rtp, list, 0), nullptr);
}

// An RTP-encapsulated FEC packet as a peer would send it: RTP header, the
// FEC header with E set, a level header with the mask at payload bytes
// 12-13, two spare bytes, then the XOR of the payloads.
rtp_packet *encapsulated(rtp_context *rtp, const std::vector<rtp_packet *> &media, uint16_t recovery_override,
                         bool e_bit)
{
    // The XOR area is sized by the longest payload; shorter payloads leave the tail bytes
    // untouched, as if padded with zeros.
    size_t longest = 0;
    for (const rtp_packet *p : media)
        longest = std::max(longest, static_cast<size_t>(p->length - p->header_length));
    std::vector<uint8_t> payload(16 + longest, 0);
    uint16_t recovery = 0;
    uint16_t mask = 0;
    const uint16_t base = media[0]->sequence_number;
    for (const rtp_packet *p : media) {
        // Bytes 0-1 collect the XOR of each packet's first two header bytes, and recovery the XOR
        // of the payload lengths: 88^98^108^118^128 = 160 here. XOR with the four survivors'
        // lengths gives back the lost one, for example 160^88^98^118^128 = 108.
        payload[0] ^= p->data[0];
        payload[1] ^= p->data[1];
        recovery ^= static_cast<uint16_t>(p->length - p->header_length);
        // The 16-bit difference keeps the wrapped numbers in order: sequence 2 is (2 - 65534) mod
        // 65536 = 4 past the base, which gives bit 0x0800.
        mask |= static_cast<uint16_t>(0x8000u >> static_cast<uint16_t>(p->sequence_number - base));
        for (int j = p->header_length; j < p->length; j++)
            payload[16 + j - p->header_length] ^= p->data[j];
    }
    // 0x3F clears the top two bits and only E is set back, so L stays clear, as it must for the
    // short 16-bit mask.
    payload[0] = static_cast<uint8_t>((e_bit ? 0x80 : 0) | (payload[0] & 0x3F));
    payload[2] = static_cast<uint8_t>(base >> 8);
    payload[3] = static_cast<uint8_t>(base);
    // Zero means no override and keeps the computed recovery; the tests pass 1500 or 1501 to plant
    // a false length.
    if (recovery_override != 0)
        recovery = recovery_override;
    payload[8] = static_cast<uint8_t>(recovery >> 8);
    payload[9] = static_cast<uint8_t>(recovery);
    payload[12] = static_cast<uint8_t>(mask >> 8);
    payload[13] = static_cast<uint8_t>(mask);
    rtp_packet *fec = rtp_packet_create(rtp, 127, false, 9, 1000, 0x55, payload.data(), payload.size());
    // Marked as FEC by hand, because this packet was built with rtp_packet_create and was not
    // parsed.
    fec->flags |= RTP_PACKET_IS_FEC;
    return fec;
}

TEST_F(FecTest, EncapsulatedModeRebuildsAndChecksItsHeader)
{
    rtp_packet *fec = encapsulated(m_rtp, m_media, 0, true);
    // m_media[2] (sequence 0) is left out and must be rebuilt from these four.
    std::vector<rtp_packet *> candidates = {m_media[0], m_media[1], m_media[3], m_media[4]};
    rtp_packet *rebuilt = rfc5109_rebuild(m_rtp, fec, candidates.data(), 4, RFC5109_MODE_ENCAPSULATED);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(bytes(rebuilt), bytes(m_media[2]));
    rtp_packet_release(rebuilt);
    struct Case {
        const char *name;
        uint16_t recovery;
        bool e;
    } refused[] = {{"E bit clear", 0, false}, {"length recovery above 1500", 1501, true}};
    for (const Case &c : refused) {
        SCOPED_TRACE(c.name);
        rtp_packet *bad = encapsulated(m_rtp, m_media, c.recovery, c.e);
        EXPECT_FALSE(rfc5109_protects(bad, m_media[2]->sequence_number, RFC5109_MODE_ENCAPSULATED));
        EXPECT_EQ(rfc5109_rebuild(m_rtp, bad, candidates.data(), 4, RFC5109_MODE_ENCAPSULATED), nullptr);
        rtp_packet_release(bad);
    }
    // A lying length recovery (1500) is clamped to the rebuilt buffer.
    rtp_packet *liar = encapsulated(m_rtp, m_media, 1500, true);
    rtp_packet *clamped = rfc5109_rebuild(m_rtp, liar, candidates.data(), 4, RFC5109_MODE_ENCAPSULATED);
    ASSERT_NE(clamped, nullptr);
    // 1500 passes the limit, but the rebuilt length must still fit the packet's capacity and a
    // bound set by the 128-byte longest payload.
    EXPECT_LE(clamped->length, clamped->capacity);
    EXPECT_LE(clamped->length, 12 + 128 + 12);
    rtp_packet_release(clamped);
    rtp_packet_release(liar);
    rtp_packet_release(fec);
}

TEST_F(FecTest, ReceiverRebuildsOnRequestAndMeasuresItsDelay)
{
    fec_receiver *r = fec_receiver_create(m_allocator, m_rtp, 90000);
    for (int i = 0; i < 5; i++) {
        // Times are zeroed so that the FEC arriving 20 ms later gives a known gap; m_media[2] is
        // held back as the lost packet.
        m_media[static_cast<size_t>(i)]->time = 0;
        if (i != 2) {
            // Media packets make receive return false, while the FEC packet below makes it return
            // true.
            EXPECT_FALSE(fec_receiver_receive(r, m_media[static_cast<size_t>(i)]));
        }
    }
    EXPECT_EQ(fec_receiver_rebuild(r, m_media[2]->sequence_number), nullptr); // no FEC yet
    rtp_packet *fec = rfc5109_generate(m_rtp, m_media.data(), 5);
    rtp_packet *wire = rtp_packet_create_from_data(m_rtp, fec->data, static_cast<size_t>(fec->length), "wire", false);
    media_clock_advance(m_clock, 20000); // arrives 20 ms (1800 ticks) after the media
    EXPECT_TRUE(fec_receiver_receive(r, wire));
    rtp_packet *rebuilt = fec_receiver_rebuild(r, m_media[2]->sequence_number);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(rebuilt->flags & RTP_PACKET_FEC_REBUILT);
    EXPECT_EQ(bytes(rebuilt), bytes(m_media[2]));
    rtp_packet_release(rebuilt);
    fec_receiver_stats stats;
    fec_receiver_get_stats(r, &stats);
    EXPECT_EQ(stats.fec_packets, 1u);
    EXPECT_EQ(stats.media_packets, 4u);
    // Not every protected packet was there: no measurement yet.
    EXPECT_EQ(stats.measurements, 0u);

    // Smoothing: a larger sample is taken at once (x 18 / 16), a smaller one
    // pulls it 15/16 of the way down.
    fec_receiver *s = fec_receiver_create(m_allocator, m_rtp, 90000);
    fec_receiver_add_delay_sample(s, 1600);
    fec_receiver_get_stats(s, &stats);
    // 1600 * 18 / 16 = 1800. At a 90000 rate, get_delay returns the 90 kHz value as it is.
    EXPECT_EQ(stats.smoothed_delay_90khz, 1800u);
    EXPECT_EQ(fec_receiver_get_delay(s), 1800u);
    fec_receiver_add_delay_sample(s, 160);
    fec_receiver_get_stats(s, &stats);
    // The new sample becomes 160 * 18 / 16 = 180. Then (15 * 180 + 1800 + 8) / 16 = 4508 / 16 =
    // 281 by integer division, where the + 8 rounds to nearest.
    EXPECT_EQ(stats.smoothed_delay_90khz, (15u * 180 + 1800 + 8) / 16);
    // A null receiver gives 0 and does not fail.
    EXPECT_EQ(fec_receiver_get_delay(nullptr), 0u);
    fec_receiver_destroy(s);

    // Clearing drops the stored packets, so the same rebuild that worked above now finds nothing.
    fec_receiver_clear(r);
    EXPECT_EQ(fec_receiver_rebuild(r, m_media[2]->sequence_number), nullptr);
    fec_receiver_destroy(r);
    rtp_packet_release(wire);
    rtp_packet_release(fec);
}

TEST_F(FecTest, ReceiverMeasuresWhenEveryProtectedPacketArrived)
{
    fec_receiver *r = fec_receiver_create(m_allocator, m_rtp, 48000);
    for (rtp_packet *p : m_media) {
        // Every media packet gets the same clock reading, so the FEC packet arriving 900 ticks
        // later yields one sample of 900.
        p->time = media_clock_get_90khz(m_clock);
        fec_receiver_receive(r, p);
    }
    media_clock_advance(m_clock, 10000); // 900 ticks later
    rtp_packet *fec = rfc5109_generate(m_rtp, m_media.data(), 5);
    EXPECT_TRUE(fec_receiver_receive(r, fec));
    fec_receiver_stats stats;
    fec_receiver_get_stats(r, &stats);
    EXPECT_EQ(stats.measurements, 1u);
    EXPECT_EQ(stats.successful_measurements, 1u);
    // 900 * 18 / 16 = 16200 / 16 = 1012 after integer division.
    EXPECT_EQ(stats.smoothed_delay_90khz, 900u * 18 / 16);
    // get_delay scales the 90 kHz value to the receiver's 48000 rate: 48000 * 1012 / 90000 = 539.
    EXPECT_EQ(fec_receiver_get_delay(r), 48000u * (900 * 18 / 16) / 90000);
    rtp_packet_release(fec);
    fec_receiver_destroy(r);
}

} // namespace
