/*
 * Drives the RTP transmitter through its packet builder and records every packet handed to the
 * send callback as a Wire, keeping any prefix bytes (TURN channel header, FEC prefix) ahead of the
 * RTP data. The send helper timestamps packets in 160-tick steps from 1000 and fills each payload
 * with a per-packet byte. Tests then check FEC placement and masks, the header extension in the
 * FEC prefix, TURN framing and its channel range, SRTP trailer and failure reporting, dump file
 * records, RTX feedback and lip-sync skew. media() drops FEC packets so its indices count media
 * packets only.
 */
#include "media/media_common/rtp_transmitter/rtp_tx.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp/rtp_retransmission.h"
#include "media/media_common/rtp_capture/rtp_file.h"

namespace {

constexpr int kProfileAes128Sha80 = 1; // srtp_profile_aes128_cm_sha1_80

// Copy of one sent packet; bytes begins at the first prefix byte, so the RTP header starts at
// bytes[prefix].
struct Wire {
    std::vector<uint8_t> bytes; // from the start of the prefix
    int prefix;
    bool fec;
    uint16_t fec_mask;
};

// 30 bytes of key material; each byte is seed + 3*i truncated to 8 bits, e.g. seed 1 gives 1, 4,
// 7, so different seeds give different keys.
std::vector<uint8_t> key(uint8_t seed)
{
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); i++)
        k[i] = static_cast<uint8_t>(seed + 3 * i);
    return k;
}

class RtpTxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_environment_initialise(-1);
        m_tx = rtp_tx_create(nullptr, "test tx");
        ASSERT_NE(m_tx, nullptr);
        rtp_tx_set_ssrc(m_tx, 0x01020304);
        // The copy starts used_prefix_bytes before data so tests can inspect the prefix, and the
        // Wire owns its bytes independently of the packet.
        rtp_tx_set_send_callback(m_tx, &m_sent, [](void *owner, rtp_packet *p) {
            Wire w;
            w.bytes.assign(p->data - p->used_prefix_bytes, p->data + p->length);
            w.prefix = p->used_prefix_bytes;
            w.fec = (p->flags & RTP_PACKET_IS_FEC) != 0;
            w.fec_mask = p->fec_mask;
            static_cast<std::vector<Wire> *>(owner)->push_back(w);
        });
    }
    void TearDown() override { rtp_tx_destroy(m_tx); }

    // m_count runs across calls, so timestamps keep rising, e.g. the third packet gets 1320 and
    // fill byte 0x42; the & 0x3F keeps fills between 0x40 and 0x7F. ntp is passed through as the
    // capture time.
    void send(int n, int payload = 40, uint64_t ntp = 0)
    {
        rtp_packet_builder *pb = rtp_tx_get_packet_builder(m_tx);
        for (int i = 0; i < n; i++) {
            rtp_packet_builder_set_timestamp(pb, 1000u + 160u * static_cast<uint32_t>(m_count), ntp);
            uint8_t *d = rtp_packet_data(pb, payload);
            memset(d, 0x40 + (m_count & 0x3F), static_cast<size_t>(payload));
            rtp_packet_bytes_written(pb, payload);
            rtp_packet_complete(pb, false, true, nullptr, 0);
            m_count++;
        }
    }
    std::vector<Wire> media() const
    {
        std::vector<Wire> out;
        for (const Wire &w : m_sent)
            if (!w.fec)
                out.push_back(w);
        return out;
    }
    rtp_tx *m_tx = nullptr;
    std::vector<Wire> m_sent;
    int m_count = 0;
};

TEST_F(RtpTxTest, FecIntervalFourStartsTheWindowThenProtectsEachGroupOfFour)
{
    rtp_tx_set_fec_interval(m_tx, 4);
    // 12 media packets; packet 4 only starts the window, so two FEC packets follow, 14 in all.
    send(12);
    // Packet 4 starts the window (no FEC yet); packets 8 and 12 are each
    // followed by one FEC packet over the last four.
    ASSERT_EQ(m_sent.size(), 14u);
    std::vector<size_t> fec_at;
    for (size_t i = 0; i < m_sent.size(); i++) {
        if (m_sent[i].fec)
            fec_at.push_back(i);
    }
    // Index 8 follows media packet 8; media 9 to 12 take indices 9 to 12 and their FEC lands at
    // 13.
    EXPECT_EQ(fec_at, (std::vector<size_t>{8, 13}));
    const std::vector<Wire> m = media();
    for (size_t i = 0; i < m.size(); i++)
        EXPECT_EQ(m[i].fec_mask, (i + 1) % 4 == 0 ? 15 : 0) << i;
    // The FEC packet protects four packets (bytes 10-11 of the FEC header
    // behind the 5-byte prefix).
    const Wire &fec = m_sent[8];
    ASSERT_GE(fec.bytes.size(), 5u + 14u);
    // 0xC0 is the first FEC prefix byte when no header extension is set.
    EXPECT_EQ(fec.bytes[0], 0xC0);
    EXPECT_EQ(fec.bytes[5 + 10] << 8 | fec.bytes[5 + 11], 4);
}

TEST_F(RtpTxTest, FecIntervalAboveSixteenIsClampedToTheWindow)
{
    rtp_tx_set_fec_interval(m_tx, 40);
    // The interval of 40 is held to the 16-packet window: 48 packets give FEC after 32 and 48.
    send(48);
    rtp_tx_counters c;
    rtp_tx_get_counters(m_tx, &c);
    EXPECT_EQ(c.fec_packets_sent, 2u); // packets 32 and 48; 16 only starts the window
    EXPECT_EQ(c.fec_window_count, 16);
    // The 16th media packet carries all 16 mask bits.
    EXPECT_EQ(media()[15].fec_mask, 0xFFFF);
}

TEST_F(RtpTxTest, HeaderExtensionOneFillsTheFecPrefix)
{
    const uint8_t e[4] = {1, 2, 3, 4};
    // Extension id 1 with four bytes; with interval 2 over 4 packets, packet 2 only starts the
    // window and one FEC packet follows packet 4.
    ASSERT_TRUE(rtp_tx_set_header_extension(m_tx, 1, e, 4));
    rtp_tx_set_fec_interval(m_tx, 2);
    send(4);
    ASSERT_EQ(m_sent.size(), 5u);
    ASSERT_TRUE(m_sent[4].fec);
    EXPECT_EQ(std::vector<uint8_t>(m_sent[4].bytes.begin(), m_sent[4].bytes.begin() + 5),
              (std::vector<uint8_t>{0xC0, 1, 2, 3, 4}));
}

TEST_F(RtpTxTest, HeaderExtensionOutsideTheOneByteFormIsRefused)
{
    const uint8_t e[17] = {};
    // Ids 0 and 15 are refused, as are 17 bytes; 16 bytes with id 3 is the largest accepted.
    EXPECT_FALSE(rtp_tx_set_header_extension(m_tx, 0, e, 4));
    EXPECT_FALSE(rtp_tx_set_header_extension(m_tx, 15, e, 4));
    EXPECT_FALSE(rtp_tx_set_header_extension(m_tx, 3, e, 17));
    EXPECT_TRUE(rtp_tx_set_header_extension(m_tx, 3, e, 16));
}

TEST_F(RtpTxTest, TurnChannelPrefixesChannelDataAndCanBeRemoved)
{
    // 0x4000 is the lowest channel number taken; the prefix is the channel number, then the length
    // of everything after those 4 bytes.
    rtp_tx_set_turn_channel(m_tx, 0x4000);
    send(1);
    ASSERT_EQ(m_sent.size(), 1u);
    const Wire &w = m_sent[0];
    ASSERT_EQ(w.prefix, 4);
    const size_t rest = w.bytes.size() - 4;
    EXPECT_EQ(w.bytes[0], 0x40);
    EXPECT_EQ(w.bytes[1], 0x00);
    EXPECT_EQ(static_cast<size_t>(w.bytes[2] << 8 | w.bytes[3]), rest);
    EXPECT_EQ(w.bytes[4], 0x80); // the RTP header follows

    // 0x3FFF is below the channel range, so the channel is cleared to 0 and later packets carry no
    // prefix.
    rtp_tx_set_turn_channel(m_tx, 0x3FFF);
    EXPECT_EQ(rtp_tx_get_turn_channel(m_tx), 0);
    send(1);
    EXPECT_EQ(m_sent[1].prefix, 0);
}

TEST_F(RtpTxTest, TurnChannelNumbersOutsideTheChannelRangeAreNotTaken)
{
    // Only 0x4000 to 0x7FFF are taken; 0x8000 leaves the channel at 0.
    rtp_tx_set_turn_channel(m_tx, 0x8000);
    EXPECT_EQ(rtp_tx_get_turn_channel(m_tx), 0);
    rtp_tx_set_turn_channel(m_tx, 0x7FFF);
    EXPECT_EQ(rtp_tx_get_turn_channel(m_tx), 0x7FFF);
    rtp_tx_set_turn_channel(m_tx, 0x4001);
    EXPECT_EQ(rtp_tx_get_turn_channel(m_tx), 0x4001);
}

TEST_F(RtpTxTest, FecThroughATurnChannelIsHeaderThenFecPrefixThenFecPacket)
{
    rtp_tx_set_turn_channel(m_tx, 0x4123);
    // Interval 1 over 2 packets: packet 1 starts the window and one FEC packet follows packet 2.
    rtp_tx_set_fec_interval(m_tx, 1);
    send(2);
    ASSERT_EQ(m_sent.size(), 3u);
    const Wire &fec = m_sent[2];
    ASSERT_TRUE(fec.fec);
    // 4 bytes of channel header plus 5 bytes of FEC prefix.
    ASSERT_EQ(fec.prefix, 9);
    EXPECT_EQ(fec.bytes[0], 0x41);
    EXPECT_EQ(fec.bytes[1], 0x23);
    // The channel length covers the FEC prefix and packet, everything after the first 4 bytes.
    EXPECT_EQ(static_cast<size_t>(fec.bytes[2] << 8 | fec.bytes[3]), fec.bytes.size() - 4);
    EXPECT_EQ(fec.bytes[4], 0xC0);
}

TEST_F(RtpTxTest, SrtpProtectsAndReservesTheTrailer)
{
    const std::vector<uint8_t> k = key(1);
    ASSERT_TRUE(rtp_tx_srtp_add_key(m_tx, 0, true, kProfileAes128Sha80, k.data(), k.size()));
    send(1, 40);
    ASSERT_EQ(m_sent.size(), 1u);
    // 12-byte header, 40-byte payload and the 10-byte authentication tag of the SHA1-80 profile.
    EXPECT_EQ(m_sent[0].bytes.size(), 12u + 40u + 10u);
    // The payload is encrypted: its 40 bytes are no longer the plain fill (one byte alone
    // matches the fill by chance once in 256 runs, all forty never do).
    const std::vector<uint8_t> plainPayload(40, 0x40);
    EXPECT_NE(std::vector<uint8_t>(m_sent[0].bytes.begin() + 12, m_sent[0].bytes.begin() + 52), plainPayload);
    // After the reset packets go out unprotected, with no trailer.
    rtp_tx_srtp_reset(m_tx);
    send(1, 40);
    EXPECT_EQ(m_sent[1].bytes.size(), 12u + 40u);
}

TEST_F(RtpTxTest, ProtectionFailureDropsAndIsReportedUntilReset)
{
    const std::vector<uint8_t> k = key(2);
    // A key for another SSRC only: this stream's packets cannot be protected.
    ASSERT_TRUE(rtp_tx_srtp_add_key(m_tx, 0x0BADF00D, false, kProfileAes128Sha80, k.data(), k.size()));
    send(1);
    // A packet that cannot be protected is dropped, so the callback never runs.
    EXPECT_TRUE(m_sent.empty());
    char report[512];
    rtp_tx_get_report(m_tx, report, sizeof report, false);
    EXPECT_NE(strstr(report, "EncryptionFailed 1\n"), nullptr) << report;
    // A reset report still shows the count it clears; the next report has no EncryptionFailed
    // line, while the lip-sync lines remain.
    rtp_tx_get_report(m_tx, report, sizeof report, true);
    EXPECT_NE(strstr(report, "EncryptionFailed 1\n"), nullptr) << report;
    rtp_tx_get_report(m_tx, report, sizeof report, false);
    EXPECT_EQ(strstr(report, "EncryptionFailed"), nullptr) << report;
    EXPECT_NE(strstr(report, "LipSyncRTP "), nullptr) << report;
    EXPECT_NE(strstr(report, "LipSyncNTP "), nullptr) << report;
}

TEST_F(RtpTxTest, DumpFileRecordsUntilStoppedAndRefusesPaths)
{
    char folder[] = "/tmp/rtp_tx_dump_XXXXXX";
    // mkdtemp gives a fresh folder; the data folder is set with a trailing slash so the file name
    // is appended directly.
    ASSERT_NE(mkdtemp(folder), nullptr);
    wq_media_set_data_folder((std::string(folder) + "/").c_str());
    // Names that climb out of the data folder or into a subfolder are refused.
    EXPECT_FALSE(rtp_tx_set_dump_file(m_tx, "../escape.rtp"));
    EXPECT_FALSE(rtp_tx_set_dump_file(m_tx, "sub/dir.rtp"));
    ASSERT_TRUE(rtp_tx_set_dump_file(m_tx, "sent.rtp"));
    send(3, 20, 0xE0000000ABCD0000ull);
    // nullptr stops recording, so the two packets sent next are not in the file.
    EXPECT_TRUE(rtp_tx_set_dump_file(m_tx, nullptr));
    send(2, 20);
    const std::string path = std::string(folder) + "/sent.rtp";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(4096);
    bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
    fclose(f);
    size_t offset = 0;
    int records = 0;
    rtp_file_record r;
    while (rtp_file_read_record(bytes.data(), bytes.size(), &offset, &r) == RTP_FILE_RECORD) {
        // 12-byte header plus the 20-byte payload.
        EXPECT_EQ(r.length, 32u);
        EXPECT_EQ(r.capture_time, 0xE0000000ABCD0000ull); // the packet's NTP capture time
        records++;
    }
    EXPECT_EQ(records, 3);
    unlink(path.c_str());
    rmdir(folder);
}

TEST_F(RtpTxTest, RtxFeedbackAcknowledgesThenAsksForResynchronisation)
{
    rtp_packet_builder *pb = rtp_tx_get_packet_builder(m_tx);
    // RTX mode on with 5; every completed packet is held until acknowledged.
    rtp_packet_builder_set_rtx_extension(pb, true, 5);
    send(10);
    rtp_rtx_tx_stats stats;
    ASSERT_TRUE(rtp_tx_get_rtx_stats(m_tx, &stats));
    EXPECT_EQ(stats.held, 10u);
    ASSERT_TRUE(rtp_packet_builder_get_rtx_stats(pb, &stats));
    // The first packet's sequence number is read from bytes 2-3 of its RTP header.
    const uint16_t first = static_cast<uint16_t>(m_sent[0].bytes[2] << 8 | m_sent[0].bytes[3]);
    uint8_t m[RTP_RTX_FEEDBACK_BYTES];
    // Feedback 1 acknowledges up to first + 3, releasing 3 of the 10 held packets.
    rtp_rtx_feedback_write(m, 1, static_cast<uint16_t>(first + 3), 0x01020304, 0);
    ASSERT_TRUE(rtp_packet_builder_handle_rtx_feedback(pb, m, sizeof m));
    ASSERT_TRUE(rtp_tx_get_rtx_stats(m_tx, &stats));
    EXPECT_EQ(stats.held, 7u);
    const size_t before = m_sent.size();
    // An acknowledgement 2000 beyond anything sent releases nothing and makes the transmitter send
    // one re-synchronisation packet.
    rtp_rtx_feedback_write(m, 2, static_cast<uint16_t>(first + 2000), 0x01020304, 0);
    rtp_tx_handle_rtx_feedback(m_tx, m, sizeof m);
    ASSERT_TRUE(rtp_tx_get_rtx_stats(m_tx, &stats));
    EXPECT_EQ(stats.held, 7u);             // nothing released
    EXPECT_EQ(m_sent.size(), before + 1); // one re-synchronisation packet
    // Leaving RTX mode drops the buffer at the next packet.
    rtp_packet_builder_set_rtx_extension(pb, false, 5);
    send(1);
    EXPECT_FALSE(rtp_tx_get_rtx_stats(m_tx, &stats));
}

TEST_F(RtpTxTest, AdditionalSkewMovesTheTargetsLipSync)
{
    char plain[512];
    char skewed[512];
    send(1);
    rtp_tx_get_report(m_tx, plain, sizeof plain, false);
    rtp_tx_set_skew_target(m_tx, true);
    // The additional skew setter takes no transmitter, so the test puts it back to 0 afterwards.
    rtp_tx_set_additional_skew(0x100000000LL);
    testing::internal::CaptureStdout();
    rtp_tx_get_report(m_tx, skewed, sizeof skewed, false);
    testing::internal::GetCapturedStdout();
    rtp_tx_set_additional_skew(0);
    const char *a = strstr(plain, "LipSyncNTP ");
    const char *b = strstr(skewed, "LipSyncNTP ");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The LipSyncNTP value is hex after the 11-character label; the skewed report is exactly the
    // skew ahead of the plain one.
    EXPECT_EQ(strtoull(b + 11, nullptr, 16) - strtoull(a + 11, nullptr, 16), 0x100000000ULL);
}

} // namespace
