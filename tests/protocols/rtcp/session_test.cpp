// The RTCP session: report passes, feedback senders, SSRC changes, the
// receive dispatch, round-trip times and the accepted sources.

#include <functional>

#include <gtest/gtest.h>

#include "protocols/demux/packet_demux.h"
#include "tests/protocols/rtcp/session_fixture.h"

using namespace Rtcp;
using namespace RtcpTest;

namespace {

// This is the clock value at SetUp; tests measure intervals by advancing from it.
constexpr uint64_t START_MS = 100000;
// Every byte of this SSRC is 0x0A, which the TMMBR case in ReceivedFeedbackDispatch writes by
// hand.
constexpr uint32_t LOCAL_SSRC = 0x0A0A0A0A;
constexpr uint32_t REMOTE_SSRC = 0x0B0B0B0B;

// Each test gets a fresh session wired to the recording sender and handler, with the manual clock
// installed and loopback:REMOTE_PORT selected as the only source of unkeyed RTCP.
class RtcpSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ManualClock::install(START_MS);
        remote = loopback();
        session.setRemoteAddress(&remote, REMOTE_PORT);
    }
    void TearDown() override
    {
        // The session is cleared while the manual clock is still installed, and only then is the
        // clock source removed.
        session.clear();
        ManualClock::uninstall();
    }

    // Hands a compound to the session as if from the selected remote.
    void deliver(const Bytes &compound)
    {
        // An ASSERT inside a void helper returns only from the helper, so the calling test carries
        // on after a rejected compound, with the failure still recorded by gtest.
        ASSERT_TRUE(session.receive(compound.data(), static_cast<uint32_t>(compound.size()), 0, &remote, REMOTE_PORT));
    }

    static Bytes build(uint32_t (*write)(uint8_t *, uint32_t, const void *), const void *context)
    {
        Bytes b(1500);
        b.resize(write(b.data(), static_cast<uint32_t>(b.size()), context));
        return b;
    }

    static Bytes rrWithBlock(uint32_t senderSsrc, const ReportBlockSource &block)
    {
        Bytes b(64);
        // Builds an RR without sender info, carrying one block and no extension; 64 bytes holds
        // the 8-byte header with SSRC plus one 24-byte block.
        b.resize(writeReport(b.data(), 64, senderSsrc, nullptr, &block, 1, nullptr, 0));
        return b;
    }

    // The report blocks of a sent compound (its first SR or RR).
    static ReportView reportOf(const Bytes &compound)
    {
        PacketView view;
        ReportView report{};
        // EXPECT is used rather than ASSERT because gtest's fatal assertions need a void function;
        // only the first packet of the compound is decoded.
        EXPECT_TRUE(readPacketHeader(compound.data(), static_cast<uint32_t>(compound.size()), &view));
        if (view.type == PACKET_TYPE_SR)
            readSenderReport(view, &report);
        else
            readReceiverReport(view, &report);
        return report;
    }

    RecordingSender sender;
    RecordingHandler handler;
    // Declared after sender and handler, so both members are already constructed when the session
    // is given their addresses.
    Session session{&sender, &handler};
    IpAddress remote;
    // These ints serve only as distinct owner tokens, compared by address in the recorded events.
    int ownerA = 0, ownerB = 0;
};

TEST_F(RtcpSessionTest, FractionLostAndStreamsWithoutPackets)
{
    session.setSsrc(0, LOCAL_SSRC);
    RxStream *a = session.addRxStream(&ownerA, 0);
    RxStream *b = session.addRxStream(&ownerB, 0);
    // The block reports the second field as cumulative loss, the fourth as the extended highest
    // sequence and the fifth as jitter; the second and third fields together give the fraction
    // lost.
    session.addRxStatistics(a, RxStreamStatistics{REMOTE_SSRC, 2, 10, 5000, 7, 100});
    // Stream b records loss but zero in the field that holds a's 10, and the single block below
    // shows it is left out of the report.
    session.addRxStatistics(b, RxStreamStatistics{REMOTE_SSRC + 1, 5, 0, 1, 1, 1});
    // A forced pass sends before any interval has elapsed; with no send stream the compound is an
    // RR followed by SDES.
    ASSERT_TRUE(session.sendReport(true));
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "201 202");
    ReportView report = reportOf(sender.sent[0]);
    EXPECT_EQ(report.senderSsrc, LOCAL_SSRC);
    ASSERT_EQ(report.blockCount, 1u); // b received nothing
    EXPECT_EQ(report.blocks[0].ssrc, REMOTE_SSRC);
    EXPECT_EQ(report.blocks[0].fractionLost, 42); // 2 * 255 / 12
    EXPECT_EQ(report.blocks[0].cumulativeLost, 2);
    EXPECT_EQ(report.blocks[0].extendedHighestSequence, 5000u);
    EXPECT_EQ(report.blocks[0].jitter, 7u);

    // The interval restarts: the next pass has nothing to report on a.
    sender.sent.clear();
    // The result is ignored and the loop accepts zero packets, because whether an empty pass sends
    // anything is not what is checked here, only that no packet carries a block.
    session.sendReport(true);
    for (const Bytes &p : sender.sent)
        EXPECT_EQ(reportOf(p).blockCount, 0u);
    // Cumulative loss keeps counting across intervals.
    session.addRxStatistics(a, RxStreamStatistics{REMOTE_SSRC, 3, 10, 5010, 7, 1});
    sender.sent.clear();
    session.sendReport(true);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(reportOf(sender.sent[0]).blocks[0].cumulativeLost, 5);
}

TEST_F(RtcpSessionTest, AtMostFifteenBlocksPerPass)
{
    session.setSsrc(0, LOCAL_SSRC);
    // Sixteen streams each report one received packet under distinct SSRCs, but only 15 blocks
    // land in the first compound; where the sixteenth goes is not checked.
    for (uint32_t i = 0; i < 16; ++i) {
        RxStream *s = session.addRxStream(&ownerA, 0);
        session.addRxStatistics(s, RxStreamStatistics{REMOTE_SSRC + i, 0, 1, 1, 0, 0});
    }
    session.sendReport(true);
    ASSERT_GE(sender.sent.size(), 1u);
    EXPECT_EQ(reportOf(sender.sent[0]).blockCount, 15u);
}

TEST_F(RtcpSessionTest, SenderUpdatesAndTheReportInterval)
{
    session.setSsrc(0, LOCAL_SSRC);
    TxStream *tx = session.addTxStream(&ownerA, 0);
    // This update carries zero packets and octets and triggers no send, whereas the next one, with
    // packets counted, produces an SR at once.
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 1, 2, 3, 0, 0});
    EXPECT_TRUE(sender.sent.empty());

    // The fields are the SSRC, the NTP high and low words, the RTP timestamp, the packet count and
    // the octet count; the SR checks below confirm the last three.
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0xE7000000, 0x80000000, 9000, 10, 1200});
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "200 202");
    ReportView sr = reportOf(sender.sent[0]);
    EXPECT_EQ(sr.senderInfo.packetCount, 10u);
    EXPECT_EQ(sr.senderInfo.octetCount, 1200u);
    EXPECT_EQ(sr.senderInfo.rtpTimestamp, 9000u);

    // The forced pass cleared "statistics pending": an unforced pass within
    // 5000 ms sends nothing, one at 5000 ms sends the periodic RR.
    sender.sent.clear();
    ManualClock::advance(4999);
    EXPECT_FALSE(session.sendReport(false));
    EXPECT_TRUE(sender.sent.empty());
    ManualClock::advance(1);
    EXPECT_TRUE(session.sendReport(false));
    ASSERT_EQ(sender.sent.size(), 1u);
    // The periodic pass goes out as RR + SDES, not as an SR.
    EXPECT_EQ(packetTypes(sender.sent[0]), "201 202");

    // Counts add up per SSRC and restart when the SSRC changes.
    sender.sent.clear();
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0xE7000001, 0, 9900, 5, 100});
    // 10 + 5 = 15 packets under the same SSRC; every update sends, so the last datagram holds the
    // newest SR.
    EXPECT_EQ(reportOf(sender.sent.back()).senderInfo.packetCount, 15u);
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC + 1, 0xE7000002, 0, 1, 1, 1});
    // A different SSRC starts again from this update's single packet instead of 16.
    EXPECT_EQ(reportOf(sender.sent.back()).senderInfo.packetCount, 1u);
}

// After a forced pass, new receive statistics alone do not make an unforced pass send before the
// interval; with setReportOnEveryUpdate(true) the same unforced pass does send.
TEST_F(RtcpSessionTest, ReportOnEveryUpdateRunsEveryPass)
{
    session.setSsrc(0, LOCAL_SSRC);
    RxStream *rx = session.addRxStream(&ownerA, 0);
    session.sendReport(true);
    session.addRxStatistics(rx, RxStreamStatistics{REMOTE_SSRC, 0, 5, 5, 0, 0});
    EXPECT_FALSE(session.sendReport(false));
    session.setReportOnEveryUpdate(true);
    EXPECT_TRUE(session.sendReport(false));
}

TEST_F(RtcpSessionTest, RoundTripTimeFromTheSentReports)
{
    session.setSsrc(0, LOCAL_SSRC);
    TxStream *tx = session.addTxStream(&ownerA, 0);
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0x00010000, 0x00020000, 0, 1, 1}); // LSR 0x00000000 + ...
    // The LSR is taken as (high << 16) | (low >> 16) in 32-bit arithmetic, so 0x00010000 << 16
    // wraps to 0 and lsr1 is 0x00000002.
    const uint32_t lsr1 = (0x00010000u << 16) | (0x00020000u >> 16);
    ManualClock::advance(3000);
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0x00010003, 0x00000000, 0, 1, 1});
    // The high word's low half, 0x0003, moves up to become 0x00030000, and the low word
    // contributes 0.
    const uint32_t lsr2 = 0x00030000;
    ManualClock::advance(500);

    // OlderReport matches the SR sent at START_MS, so its RTT is the full 3500 ms since then. DLSR
    // counts 1/65536 s, so 6553 is about 100 ms off the 500 ms since lsr2, and 65536 (one second)
    // exceeds the elapsed time, so the result is clamped to 1. An unmatched or zero LSR yields 0.
    const struct {
        const char *name;
        uint32_t lsr;
        uint32_t dlsr;
        uint32_t rtt;
    } cases[] = {
        {"OlderReport", lsr1, 0, 3500},
        {"NewerReportMinusDelay", lsr2, 65536 / 10, 400}, // 500 - 100.0
        {"NoMatch", 0x12345678, 0, 0},
        {"NoLsr", 0, 0, 0},
        {"NegativeIsOne", lsr2, 65536, 1},
    };
    // Each RR's block is about LOCAL_SSRC, so the send stream on index 0 (ownerA) receives it;
    // blocks with no usable round trip are still delivered, with value 0.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.events.clear();
        ReportBlockSource block{};
        block.ssrc = LOCAL_SSRC;
        block.lsr = c.lsr;
        block.dlsr = c.dlsr;
        deliver(rrWithBlock(REMOTE_SSRC, block));
        ASSERT_EQ(handler.names(), "block");
        EXPECT_EQ(handler.events[0].owner, &ownerA);
        EXPECT_EQ(handler.events[0].value, c.rtt);
    }
}

TEST_F(RtcpSessionTest, ReportBlocksAboutOthersAreNotDelivered)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.addTxStream(&ownerA, 0);
    ReportBlockSource block{};
    block.ssrc = 0x77777777;
    // The block names an SSRC the session does not own, so no callback of any kind fires.
    deliver(rrWithBlock(REMOTE_SSRC, block));
    EXPECT_EQ(handler.names(), "");
}

TEST_F(RtcpSessionTest, SenderReportSetsLsrAndDlsr)
{
    session.setSsrc(0, LOCAL_SSRC);
    RxStream *rx = session.addRxStream(&ownerB, 0);
    session.addRxStatistics(rx, RxStreamStatistics{REMOTE_SSRC, 0, 1, 1, 0, 0});
    TxStreamStatistics info{REMOTE_SSRC, 0x11112222, 0x33334444, 1, 77, 2};
    Bytes sr(64);
    sr.resize(writeReport(sr.data(), 64, REMOTE_SSRC, &info, nullptr, 0, nullptr, 0));
    deliver(sr);
    ASSERT_EQ(handler.names(), "sr");
    // The SR's SSRC matches the receive stream's statistics SSRC, so ownerB gets the callback, and
    // the recorded value is the SR's packet count of 77.
    EXPECT_EQ(handler.events[0].owner, &ownerB);
    EXPECT_EQ(handler.events[0].value, 77u);

    ManualClock::advance(1000);
    session.sendReport(true);
    ASSERT_GE(sender.sent.size(), 1u);
    ReportView report = reportOf(sender.sent[0]);
    ASSERT_EQ(report.blockCount, 1u);
    // This is the middle 32 bits of the received NTP time 0x11112222:33334444.
    EXPECT_EQ(report.blocks[0].lsr, 0x22223333u);
    // The 1000 ms since the SR arrived equals 65536 in 1/65536 s units.
    EXPECT_EQ(report.blocks[0].dlsr, 65536u);
}

TEST_F(RtcpSessionTest, ByeOnlyAfterSomethingWentOut)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setCname(0, "Zelto");
    // The SSRC changes before anything has been sent, so no BYE goes out.
    session.setSsrc(0, LOCAL_SSRC + 1);
    EXPECT_TRUE(sender.sent.empty());

    // Any send marks the state as used, so the next SSRC change is announced.
    ASSERT_TRUE(session.sendPli(REMOTE_SSRC, 0));
    sender.sent.clear();
    session.nextSsrc(0);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "201 202 203");
    // The compound goes out under the SSRC being left, and the state then moves one SSRC higher.
    EXPECT_EQ(reportOf(sender.sent[0]).senderSsrc, LOCAL_SSRC + 1);
    const Bytes &bye = sender.sent[0];
    EXPECT_EQ(bye[bye.size() - 5], 0x01); // the BYE's count and old SSRC
    EXPECT_EQ(session.ssrcState(0)->ssrc, LOCAL_SSRC + 2);

    // With reduced size the BYE goes alone.
    session.setReducedSize(true);
    session.sendPli(REMOTE_SSRC, 0);
    sender.sent.clear();
    // A setSsrc after a send also emits a BYE; with reduced size the BYE is sent without an RR or
    // SDES.
    session.setSsrc(0, 5);
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "203");
}

TEST_F(RtcpSessionTest, FeedbackCompoundsAndReducedSize)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setCname(0, "Zelto");
    const NackItem nack{100, 1};
    const uint8_t fci[] = {1, 2, 3, 4};
    const TmmbrEntry tmmbr{REMOTE_SSRC, 3, 100000, 40};
    // Every sender prefixes RR + SDES unless reduced size is on, while application feedback and
    // REMB always travel as a single payload-specific feedback packet.
    const struct {
        const char *name;
        std::function<bool()> send;
        const char *types;
        const char *reducedTypes;
    } cases[] = {
        {"Pli", [&] { return session.sendPli(REMOTE_SSRC, 0); }, "201 202 206", "206"},
        {"Fir", [&] { return session.sendFir(REMOTE_SSRC, 0); }, "201 202 206", "206"},
        {"Nack", [&] { return session.sendNack(REMOTE_SSRC, 0, &nack, 1); }, "201 202 205", "205"},
        {"RtpFeedback", [&] { return session.sendRtpFeedback(REMOTE_SSRC, 0, 2, fci, 4); }, "201 202 205", "205"},
        {"App", [&] { return session.sendApp(0, 0x41424344, 1, fci, 4); }, "201 202 204", "204"},
        {"Tmmbr", [&] { return session.sendTmmbr(LOCAL_SSRC, &tmmbr, 1); }, "201 202 205", "205"},
        {"ApplicationFeedback", [&] { return session.sendApplicationFeedback(REMOTE_SSRC, 0, fci, 4); }, "206", "206"},
        {"Remb", [&] { return session.sendRemb(1000000, 0); }, "206", "206"},
    };
    for (bool reduced : {false, true}) {
        session.setReducedSize(reduced);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + (reduced ? " reduced" : ""));
            sender.sent.clear();
            ASSERT_TRUE(c.send());
            ASSERT_EQ(sender.sent.size(), 1u);
            EXPECT_EQ(packetTypes(sender.sent[0]), reduced ? c.reducedTypes : c.types);
        }
    }
    sender.sent.clear();
    session.sendPli(REMOTE_SSRC, 0);
    // The loop left reduced size on, so a PLI is just its 12 bytes: the header, the sender SSRC
    // and the media SSRC.
    EXPECT_EQ(sender.sent[0].size(), 12u);
}

TEST_F(RtcpSessionTest, TmmbrPrefixCarriesOnlyTheDefaultCname)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setCname(0, "Zelto");
    const TmmbrEntry tmmbr{REMOTE_SSRC, 3, 100000, 40};
    // sendTmmbr takes the sender SSRC directly, so the compound leaves from 0x12345678 instead of
    // from the SSRC of index 0.
    ASSERT_TRUE(session.sendTmmbr(0x12345678, &tmmbr, 1));
    const Bytes &p = sender.sent[0];
    EXPECT_EQ(reportOf(p).senderSsrc, 0x12345678u);
    // The SDES carries the session's default CNAME, not the CNAME set on index 0.
    EXPECT_NE(std::string(p.begin(), p.end()).find("Wavequillon"), std::string::npos);
    // No state was marked: changing the SSRC sends no BYE.
    sender.sent.clear();
    session.setSsrc(0, 1);
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(RtcpSessionTest, UnknownIndexSendsFromDeadbeef)
{
    // Index 3 has no state, so the PLI is sent from UNSET_SSRC and no state is created for that
    // index.
    ASSERT_TRUE(session.sendPli(REMOTE_SSRC, 3));
    EXPECT_EQ(reportOf(sender.sent[0]).senderSsrc, UNSET_SSRC);
    EXPECT_EQ(session.ssrcState(3), nullptr);
}

TEST_F(RtcpSessionTest, FirSequenceNumbersCountPerTarget)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setReducedSize(true);
    // In a reduced-size FIR the entries follow the 12-byte header and SSRCs; each entry is 8
    // bytes, with the sequence number in its fifth byte.
    auto sequenceOf = [&](const Bytes &fir, uint32_t entry) { return fir[12 + 8 * entry + 4]; };
    session.sendFir(REMOTE_SSRC, 0);
    session.sendFir(REMOTE_SSRC, 0);
    const uint32_t both[] = {REMOTE_SSRC, REMOTE_SSRC + 1};
    // Counters are kept per target: REMOTE_SSRC reaches 3 in the list, while REMOTE_SSRC + 1
    // starts at 1.
    session.sendFirList(both, 2, 0);
    ASSERT_EQ(sender.sent.size(), 3u);
    EXPECT_EQ(sequenceOf(sender.sent[0], 0), 1);
    EXPECT_EQ(sequenceOf(sender.sent[1], 0), 2);
    EXPECT_EQ(sequenceOf(sender.sent[2], 0), 3);
    EXPECT_EQ(sequenceOf(sender.sent[2], 1), 1);
}

TEST_F(RtcpSessionTest, TurnChannelFraming)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setTurnChannel(0x4001);
    // Advancing by the full 5000 ms makes the unforced pass due.
    ManualClock::advance(5000);
    ASSERT_TRUE(session.sendReport(false)); // the final pass: RR + default SDES, 32 bytes
    ASSERT_EQ(sender.sent.size(), 1u);
    const Bytes &frame = sender.sent[0];
    // The frame is the 4-byte ChannelData header plus the 32-byte compound.
    ASSERT_EQ(frame.size(), 36u);
    // The channel 0x4001 comes first, big-endian, followed by the length 0x0020 = 32.
    EXPECT_EQ(frame[0], 0x40);
    EXPECT_EQ(frame[1], 0x01);
    EXPECT_EQ(frame[2], 0x00);
    EXPECT_EQ(frame[3], 0x20);
    // The RTCP packet type sits at byte 5, shifted by the 4-byte header.
    EXPECT_EQ(frame[5], 201);
    // The ICE layer's ChannelData reader takes the frame as it is.
    TurnChannelDataFrame parsed;
    ASSERT_TRUE(packetParseTurnChannelData(frame.data(), 36, &parsed));
    EXPECT_FALSE(parsed.truncated);
    EXPECT_EQ(parsed.channel, 0x4001);
    EXPECT_EQ(parsed.dataLength, 32u);
    session.clearTurnChannel();
    sender.sent.clear();
    session.sendPli(REMOTE_SSRC, 0);
    // Once the channel is cleared, the packet type is back at byte 1.
    EXPECT_EQ(sender.sent[0][1], 201);
}

TEST_F(RtcpSessionTest, FailedSendKeepsSourcesForTheNextPass)
{
    session.setSsrc(0, LOCAL_SSRC);
    RxStream *rx = session.addRxStream(&ownerA, 0);
    session.addRxStatistics(rx, RxStreamStatistics{REMOTE_SSRC, 0, 5, 5, 0, 0});
    sender.succeed = false;
    // A failed send returns false and keeps the queued statistics, so the next pass still carries
    // the block.
    EXPECT_FALSE(session.sendReport(true));
    sender.succeed = true;
    sender.sent.clear();
    EXPECT_TRUE(session.sendReport(true));
    EXPECT_EQ(reportOf(sender.sent[0]).blockCount, 1u);
}

TEST_F(RtcpSessionTest, ExtensionGoesOutOnce)
{
    session.setSsrc(0, LOCAL_SSRC);
    // Eight bytes is a whole number of 32-bit words; a length that is not a multiple of 4 aborts,
    // as the death test at the end shows.
    const uint8_t ext[] = {0x00, 0x63, 0x00, 0x08, 1, 2, 3, 4};
    session.setReportExtension(0, ext, sizeof ext);
    ASSERT_TRUE(session.sendReport(true)); // final pass serves the pending extension
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(reportOf(sender.sent[0]).extensionLength, 8u);
    sender.sent.clear();
    // Nothing is pending once the extension has gone out, so even a forced pass sends nothing and
    // returns false.
    EXPECT_FALSE(session.sendReport(true));
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(RtcpSessionTest, ReceivedFeedbackDispatch)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setSsrc(1, LOCAL_SSRC + 1);
    session.addTxStream(&ownerA, 0);
    session.addTxStream(&ownerB, 1); // the most recently added
    auto pli = [](uint32_t media) {
        Bytes b(12);
        writePli(b.data(), 12, REMOTE_SSRC, media);
        return b;
    };
    auto fir = [](std::vector<uint32_t> targets) {
        std::vector<FirEntry> entries;
        for (uint32_t t : targets)
            entries.push_back(FirEntry{t, 1});
        Bytes b(12 + 8 * targets.size());
        writeFir(b.data(), static_cast<uint32_t>(b.size()), REMOTE_SSRC, entries.data(),
                 static_cast<uint32_t>(entries.size()));
        return b;
    };
    auto remb = [](std::vector<uint32_t> ssrcs) {
        Bytes b(64);
        b.resize(writeRemb(b.data(), 64, REMOTE_SSRC, 1000000, ssrcs.data(), static_cast<uint32_t>(ssrcs.size())));
        return b;
    };
    auto nack = [] {
        NackItem items[2] = {{1, 0}, {5, 0}};
        Bytes b(20);
        writeNack(b.data(), 20, REMOTE_SSRC, LOCAL_SSRC, items, 2);
        return b;
    };
    auto rtpfb = [](uint32_t media, uint8_t fmt) {
        const uint8_t fci[4] = {};
        Bytes b(16);
        writeRtpFeedback(b.data(), 16, REMOTE_SSRC, media, fmt, fci, 4);
        return b;
    };
    auto tmmbr = [] {
        TmmbrEntry e{LOCAL_SSRC, 3, 100000, 40};
        Bytes b(20);
        writeTmmbr(b.data(), 20, REMOTE_SSRC, &e, 1);
        // Bytes 8 to 11 hold the media SSRC field.
        b[8] = 0x0A, b[9] = 0x0A, b[10] = 0x0A, b[11] = 0x0A; // address it to the local stream
        return b;
    };
    auto afb = [](uint32_t media) {
        const uint8_t fci[] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
        Bytes b(32);
        b.resize(writeApplicationFeedback(b.data(), 32, REMOTE_SSRC, media, fci, sizeof fci));
        return b;
    };
    auto app = [] {
        Bytes b(12);
        writeApp(b.data(), 12, REMOTE_SSRC, 0x41424344, 0, nullptr, 0);
        return b;
    };
    // Unmatched media SSRCs are handled per type: PLI, FIR and application feedback still fire
    // with a null owner, while generic RTPFB and each unmatched REMB SSRC go to the unknown-source
    // callbacks. Media SSRC 0 goes to ownerB, the most recently added stream, and APP never
    // carries an owner.
    const struct {
        const char *name;
        Bytes packet;
        const char *events;
        void *owner;
    } cases[] = {
        {"PliForA", pli(LOCAL_SSRC), "pli", &ownerA},
        {"PliZeroGoesToFirstStream", pli(0), "pli", &ownerB},
        {"PliUnknown", pli(0x999), "pli", nullptr},
        {"FirKnownAndUnknown", fir({LOCAL_SSRC + 1, 0x999}), "fir fir", &ownerB},
        {"RembTwoStreams", remb({LOCAL_SSRC, 0x999}), "remb unknownPsfb", &ownerA},
        {"Nack", nack(), "nack", &ownerA},
        {"Tmmbr", tmmbr(), "tmmbr", &ownerA},
        {"RtpfbOther", rtpfb(LOCAL_SSRC + 1, 2), "rtpfb", &ownerB},
        {"RtpfbUnknown", rtpfb(0x999, 2), "unknownRtpfb", nullptr},
        {"ApplicationFeedback", afb(LOCAL_SSRC), "afb", &ownerA},
        {"ApplicationFeedbackUnknown", afb(0x999), "afb", nullptr},
        {"App", app(), "app", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        handler.events.clear();
        deliver(c.packet);
        EXPECT_EQ(handler.names(), c.events);
        // Only the first event's owner is compared, so in the FIR and REMB cases the second
        // event's owner goes unchecked.
        if (!handler.events.empty()) {
            EXPECT_EQ(handler.events[0].owner, c.owner);
        }
    }
    // The TMMBR entry reaches the handler with its mantissa intact.
    EXPECT_EQ(handler.lastTmmbr.mantissa, 100000u);

    // Feedback after a packet of a type the session does not read (an XR)
    // in the same compound is still handled.
    handler.events.clear();
    // An 8-byte packet of type 207 with a length of one word, which the session steps over by its
    // length.
    const uint8_t xr[] = {0x80, 207, 0, 1, 0x11, 0x22, 0x33, 0x44};
    Bytes compound(xr, xr + sizeof xr);
    Bytes feedback = pli(LOCAL_SSRC);
    compound.insert(compound.end(), feedback.begin(), feedback.end());
    deliver(compound);
    EXPECT_EQ(handler.names(), "pli");
}

TEST_F(RtcpSessionTest, PliExtensionHandledOrNot)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.addTxStream(&ownerA, 0);
    Bytes b(24);
    // The PLI is written in 12 bytes, the extension is appended, and then the header length is
    // rewritten to cover all 24.
    writePli(b.data(), 12, REMOTE_SSRC, LOCAL_SSRC);
    PliExtension ext{7, {}};
    writePliExtension(b.data() + 12, 12, &ext);
    setPacketLength(b.data(), 24);
    deliver(b);
    // An unhandled extension falls back to a plain PLI, while a handled one ends dispatch there.
    EXPECT_EQ(handler.names(), "pliExtended pli");
    handler.events.clear();
    handler.pliExtendedHandled = true;
    deliver(b);
    EXPECT_EQ(handler.names(), "pliExtended");
}

TEST_F(RtcpSessionTest, MicrosoftFeedbackNeedsTheExtensions)
{
    session.setSsrc(0, LOCAL_SSRC);
    VideoSourceRequest request{};
    request.msi = 0x1234;
    request.entryCount = 1;
    Bytes vsr(200);
    vsr.resize(writeVideoSourceRequest(vsr.data(), 200, REMOTE_SSRC, &request));
    deliver(vsr);
    // Without the extensions enabled, the request arrives as generic application feedback.
    EXPECT_EQ(handler.names(), "afb");

    session.setMicrosoftExtensions(true);
    handler.events.clear();
    deliver(vsr);
    EXPECT_EQ(handler.names(), "unknownPsfb"); // no send stream yet
    session.addTxStream(&ownerA, 0);
    handler.events.clear();
    deliver(vsr);
    EXPECT_EQ(handler.names(), "vsr");
    EXPECT_EQ(handler.events[0].value, 0x1234u);

    DominantSpeakerHistory history{};
    history.leading = 77;
    history.count = 1;
    Bytes dsh(64);
    dsh.resize(writeDominantSpeakerHistory(dsh.data(), 64, REMOTE_SSRC, 0, &history));
    handler.events.clear();
    deliver(dsh);
    EXPECT_EQ(handler.names(), "dsh");
    EXPECT_EQ(handler.events[0].value, 77u);
}

TEST_F(RtcpSessionTest, PacketPairTiming)
{
    session.setMicrosoftExtensions(true);
    session.setSsrc(0, LOCAL_SSRC);
    RxStream *rx = session.addRxStream(&ownerB, 0);
    session.addRxStatistics(rx, RxStreamStatistics{REMOTE_SSRC, 0, 1, 1, 0, 0});
    TxStreamStatistics info{REMOTE_SSRC, 1, 2, 3, 4, 5};
    Bytes bare(28);
    writeReport(bare.data(), 28, REMOTE_SSRC, &info, nullptr, 0, nullptr, 0);
    ReportBlockSource block{};
    block.ssrc = 0x999;
    Bytes second(52);
    writeReport(second.data(), 52, REMOTE_SSRC, &info, &block, 1, nullptr, 0);
    // The two SRs' receive times differ by 250, which the event reports as the difference together
    // with the second packet's 52-byte length; the block about 0x999 is not about a local SSRC, so
    // no block event appears.
    session.receive(bare.data(), 28, 1000, &remote, REMOTE_PORT);
    session.receive(second.data(), 52, 1250, &remote, REMOTE_PORT);
    EXPECT_EQ(handler.names(), "sr sr packetPair");
    const Event *pair = nullptr;
    for (const Event &e : handler.events)
        if (e.name == "packetPair")
            pair = &e;
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->owner, &ownerB);
    EXPECT_EQ(pair->value, 250u);
    EXPECT_EQ(handler.packetPairLength, 52u);
}

TEST_F(RtcpSessionTest, CompoundStopsAtABadPacket)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.addTxStream(&ownerA, 0);
    Bytes compound(24);
    writePli(compound.data(), 12, REMOTE_SSRC, LOCAL_SSRC);
    writePli(compound.data() + 12, 12, REMOTE_SSRC, LOCAL_SSRC);
    deliver(compound);
    EXPECT_EQ(handler.names(), "pli pli");
    handler.events.clear();
    compound[12] = 0x41; // version 1
    // Parsing stops at the header with the bad version, but the first PLI has already been
    // dispatched.
    deliver(compound);
    EXPECT_EQ(handler.names(), "pli");
}

TEST_F(RtcpSessionTest, UnkeyedRtcpOnlyFromTheSelectedRemote)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.addTxStream(&ownerA, 0);
    Bytes p(12);
    writePli(p.data(), 12, REMOTE_SSRC, LOCAL_SSRC);
    IpAddress other;
    ipAddressParse(&other, "192.0.2.1", 9);
    // A wrong address, a wrong port, a null address and the overload without an address are each
    // rejected while receive still returns true, and each adds one to the rejected count.
    EXPECT_TRUE(session.receive(p.data(), 12, 0, &other, REMOTE_PORT));
    EXPECT_TRUE(session.receive(p.data(), 12, 0, &remote, REMOTE_PORT + 1));
    EXPECT_TRUE(session.receive(p.data(), 12, 0, nullptr, 0));
    EXPECT_TRUE(session.receive(p.data(), 12, 0));
    EXPECT_EQ(handler.names(), "");
    EXPECT_EQ(session.getRejectedSourceCount(), 4u);
    session.clearRemoteAddress();
    // With no remote selected, the same datagram from loopback is not dispatched either.
    EXPECT_TRUE(session.receive(p.data(), 12, 0, &remote, REMOTE_PORT));
    EXPECT_EQ(handler.names(), "");
    session.setRemoteAddress(&remote, REMOTE_PORT);
    EXPECT_TRUE(session.receive(p.data(), 12, 0, &remote, REMOTE_PORT));
    EXPECT_EQ(handler.names(), "pli");
}

TEST_F(RtcpSessionTest, SdesItems)
{
    session.setSsrc(0, LOCAL_SSRC);
    const uint8_t name[] = {'a', 'b'};
    // The added item is type 2 with value "ab"; a CNAME set afterwards still goes ahead of it in
    // the SDES, and the fixed item comes last.
    session.addSdesItem(0, 2, name, 2);
    session.setCname(0, "Zelto");   // a new CNAME goes first
    session.setCname(0, "Zelto2");  // and is replaced in place
    session.addFixedItem();
    session.sendPli(REMOTE_SSRC, 0);
    const Bytes &p = sender.sent[0];
    std::string text(p.begin(), p.end());
    size_t cname = text.find("Zelto2"), ab = text.find("ab"), fixed = text.find("v=1 m=00000002 q=00000000");
    ASSERT_NE(cname, std::string::npos);
    ASSERT_NE(ab, std::string::npos);
    ASSERT_NE(fixed, std::string::npos);
    EXPECT_LT(cname, ab);
    EXPECT_LT(ab, fixed);
    // A CNAME of its own replaces the session's default CNAME entirely.
    EXPECT_EQ(text.find("Wavequillon"), std::string::npos);
}

TEST_F(RtcpSessionTest, PacketPairSendsABareSenderReportFirst)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.sendReport(true); // a full pass; the next one is not
    EXPECT_FALSE(session.sendReport(true));
    session.setPacketPair(0, true);
    sender.sent.clear();
    ASSERT_TRUE(session.sendReport(true)); // the flag alone serves the state
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "200");
    // 28 bytes is the 8-byte header with SSRC plus 20 bytes of sender info, with no blocks.
    EXPECT_EQ(sender.sent[0].size(), 28u);
    ReportView bare = reportOf(sender.sent[0]);
    EXPECT_EQ(bare.senderSsrc, LOCAL_SSRC);
    EXPECT_NE(bare.senderInfo.ntpSeconds, 0u); // the wall clock now
    EXPECT_EQ(bare.senderInfo.packetCount, 0u);
    // The regular RR + SDES compound follows the bare SR.
    EXPECT_EQ(packetTypes(sender.sent[1]), "201 202");

    // With sender information the bare SR repeats it.
    TxStream *tx = session.addTxStream(&ownerA, 0);
    sender.sent.clear();
    // With a send stream present, the bare SR repeats its counts and the full compound becomes SR
    // + SDES.
    session.updateTxStatistics(tx, TxStreamStatistics{LOCAL_SSRC, 0xE7000000, 0, 90, 3, 300});
    ASSERT_EQ(sender.sent.size(), 2u);
    EXPECT_EQ(packetTypes(sender.sent[0]), "200");
    EXPECT_EQ(reportOf(sender.sent[0]).senderInfo.packetCount, 3u);
    EXPECT_EQ(packetTypes(sender.sent[1]), "200 202");
}

TEST_F(RtcpSessionTest, StreamMatching)
{
    session.setSsrc(0, LOCAL_SSRC);
    session.setSsrc(2, LOCAL_SSRC + 2);
    session.setStreamIds(2, 0x50);
    session.addTxStream(&ownerA, 0);
    session.addTxStream(&ownerB, 2);
    // RTPFB FMT 30 for no SSRC of ours is matched by the stream-id bits.
    const uint8_t fci[4] = {};
    Bytes fb(16);
    // The media SSRC ending in 0x58 is matched to index 2 through its stream ids, while the one
    // ending in 0x68 matches nothing and goes to the unknown-source callback.
    writeRtpFeedback(fb.data(), 16, REMOTE_SSRC, 0x12345658, RTPFB_FMT_STREAM_ID, fci, 4);
    deliver(fb);
    EXPECT_EQ(handler.names(), "rtpfb");
    EXPECT_EQ(handler.events[0].owner, &ownerB);
    handler.events.clear();
    writeRtpFeedback(fb.data(), 16, REMOTE_SSRC, 0x12345668, RTPFB_FMT_STREAM_ID, fci, 4);
    deliver(fb);
    EXPECT_EQ(handler.names(), "unknownRtpfb");

    // An SR from any SSRC in a receive stream's range reaches its owner.
    RxStream *rx = session.addRxStream(&ownerB, 0);
    // 0x1080 lies within this range, so an SR from it reaches ownerB even though no statistics
    // named that SSRC.
    session.setRxStreamSsrcRange(rx, 0x1000, 0x10FF);
    TxStreamStatistics info{0x1080, 1, 2, 3, 4, 5};
    Bytes sr(28);
    writeReport(sr.data(), 28, 0x1080, &info, nullptr, 0, nullptr, 0);
    handler.events.clear();
    deliver(sr);
    ASSERT_NE(handler.first("sr"), nullptr);
    EXPECT_EQ(handler.first("sr")->owner, &ownerB);

    // Removed streams no longer match.
    session.removeRxStream(rx);
    handler.events.clear();
    deliver(sr);
    EXPECT_EQ(handler.first("sr"), nullptr);
}

TEST_F(RtcpSessionTest, RemovedSendStreamGetsNoFeedback)
{
    session.setSsrc(0, LOCAL_SSRC);
    TxStream *tx = session.addTxStream(&ownerA, 0);
    Bytes fir(20);
    const FirEntry entry{LOCAL_SSRC, 1};
    writeFir(fir.data(), 20, REMOTE_SSRC, &entry, 1);
    deliver(fir);
    EXPECT_EQ(handler.events.back().owner, &ownerA);
    session.removeTxStream(tx);
    handler.events.clear();
    deliver(fir);
    // After removal the FIR still fires, but with a null owner.
    EXPECT_EQ(handler.names(), "fir");
    EXPECT_EQ(handler.events[0].owner, nullptr);
}

TEST(RtcpSessionDeathTest, ExtensionLengthMustBeWhole)
{
    RecordingSender sender;
    RecordingHandler handler;
    Session session(&sender, &handler);
    const uint8_t ext[3] = {};
    // A 3-byte extension fails the whole-word check, and the death test matches the text of the
    // failed condition.
    EXPECT_DEATH(session.setReportExtension(0, ext, 3), "dataLength & 0x3");
}

} // namespace
