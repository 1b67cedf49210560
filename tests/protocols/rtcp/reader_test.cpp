// RTCP readers: the golden packets read back into their fields, and a table
// of hostile inputs that must be refused or cut short without reading past
// the packet.

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/rtcp/parser.h"
#include "tests/protocols/rtcp/golden.h"

using namespace Rtcp;
using namespace RtcpGolden;

namespace {

using Bytes = std::vector<uint8_t>;

// Copies a golden packet into a Bytes vector; N comes from the array's type, so exactly the whole
// packet is taken.
template <size_t N> Bytes bytes(const uint8_t (&array)[N])
{
    return Bytes(array, array + N);
}

// The first n bytes of a golden packet.
template <size_t N> Bytes prefix(const uint8_t (&array)[N], size_t n)
{
    // A value of n beyond the array is clamped to N, so an oversized prefix yields the whole
    // packet.
    return Bytes(array, array + (n < N ? n : N));
}

// The packet in a heap block of exactly its size, so that ASan catches any
// read past it.
struct ExactPacket {
    // The copy sits in a block of exactly the packet's size. Empty input still allocates one byte,
    // so data is never null, while length stays 0 and the view covers nothing.
    explicit ExactPacket(const Bytes &b) : data(new uint8_t[b.size() ? b.size() : 1]), length(b.size())
    {
        if (!b.empty())
            std::memcpy(data, b.data(), b.size());
    }
    ~ExactPacket() { delete[] data; }
    // The view spans exactly length bytes of the exact-size block.
    PacketView view() const { return packetView(data, static_cast<uint32_t>(length)); }
    uint8_t *data;
    size_t length;
};

// If readFeedback fails, that counts as a non-fatal failure and the zero-initialized view is
// returned, so the caller's own checks still run.
FeedbackView feedbackOf(const ExactPacket &p)
{
    FeedbackView f{};
    EXPECT_TRUE(readFeedback(p.view(), &f));
    return f;
}

} // namespace

TEST(RtcpReaderTest, SenderReportFields)
{
    ExactPacket p(bytes(SR_TWO_BLOCKS));
    PacketView view;
    // Reads from a raw pointer and length. view.length comes back in bytes and view.count holds
    // the count field from the first byte.
    ASSERT_TRUE(readPacketHeader(p.data, static_cast<uint32_t>(p.length), &view));
    // The header's length word is 18, and (18 + 1) * 4 = 76 bytes.
    EXPECT_EQ(view.length, 76u);
    EXPECT_EQ(view.count, 2);
    ReportView r;
    ASSERT_TRUE(readSenderReport(view, &r));
    EXPECT_EQ(r.senderInfo.ssrc, SENDER_SSRC);
    EXPECT_EQ(r.senderInfo.ntpSeconds, 0xE7000001u);
    EXPECT_EQ(r.senderInfo.ntpFraction, 0x80000000u);
    EXPECT_EQ(r.senderInfo.rtpTimestamp, 123456u);
    EXPECT_EQ(r.senderInfo.packetCount, 1000u);
    EXPECT_EQ(r.senderInfo.octetCount, 1000000u);
    ASSERT_EQ(r.blockCount, 2u);
    EXPECT_EQ(r.blocks[0].ssrc, MEDIA_SSRC);
    EXPECT_EQ(r.blocks[0].fractionLost, 42);
    EXPECT_EQ(r.blocks[0].cumulativeLost, 7);
    EXPECT_EQ(r.blocks[0].extendedHighestSequence, 65552u);
    EXPECT_EQ(r.blocks[0].jitter, 32u);
    EXPECT_EQ(r.blocks[0].lsr, 0x12345678u);
    // DLSR is counted in units of 1/65536 s, so 0x10000 is one second.
    EXPECT_EQ(r.blocks[0].dlsr, 0x10000u);
    // Duplicates make the cumulative count negative; it must stay so.
    EXPECT_EQ(r.blocks[1].cumulativeLost, -2);
    // The two blocks fill the packet exactly, 28 + 2 * 24 = 76, so no extension bytes remain.
    EXPECT_EQ(r.extensionLength, 0u);
}

TEST(RtcpReaderTest, ReceiverReportWithExtension)
{
    ExactPacket p(bytes(RR_BLOCK_EXTENSION));
    ReportView r;
    // The view comes straight from packetView, with no separate header read first.
    ASSERT_TRUE(readReceiverReport(p.view(), &r));
    EXPECT_EQ(r.senderSsrc, SENDER_SSRC);
    ASSERT_EQ(r.blockCount, 1u);
    EXPECT_EQ(r.blocks[0].fractionLost, 128);
    EXPECT_EQ(r.blocks[0].cumulativeLost, 256);
    // The 8 bytes left after the header and the one block are returned as the profile-specific
    // extension.
    ASSERT_EQ(r.extensionLength, 8u);
    EXPECT_EQ(r.extension[1], 0x63);
}

TEST(RtcpReaderTest, AppFields)
{
    ExactPacket p(bytes(APP_ABCD));
    AppView a;
    ASSERT_TRUE(readApp(p.view(), &a));
    EXPECT_EQ(a.subtype, 3);
    EXPECT_EQ(a.ssrc, SENDER_SSRC);
    // The four ASCII name bytes read as one big-endian word: 'A' 'B' 'C' 'D' give 0x41424344.
    EXPECT_EQ(a.name, 0x41424344u);
    ASSERT_EQ(a.dataLength, 4u);
    // dataLength counts the application bytes that follow the 12-byte header.
    EXPECT_EQ(a.data[3], 4);
}

TEST(RtcpReaderTest, NackTmmbrFirPli)
{
    {
        ExactPacket p(bytes(NACK_TWO));
        FeedbackView f = feedbackOf(p);
        EXPECT_EQ(f.fmt, RTPFB_FMT_NACK);
        EXPECT_EQ(f.mediaSsrc, MEDIA_SSRC);
        ASSERT_EQ(nackItemCount(f), 2u);
        EXPECT_EQ(readNackItem(f, 0).pid, 1000);
        // In the BLP bitmask, 5 sets bits 0 and 2, which mark PID + 1 and PID + 3 as lost too.
        EXPECT_EQ(readNackItem(f, 0).blp, 5);
        EXPECT_EQ(readNackItem(f, 1).pid, 2000);
    }
    {
        ExactPacket p(bytes(TMMBR_ONE));
        // The output array must hold MAX_TMMBR_ENTRIES_READ entries; readTmmbr returns how many it
        // filled.
        TmmbrEntry entries[MAX_TMMBR_ENTRIES_READ];
        ASSERT_EQ(readTmmbr(feedbackOf(p), entries), 1u);
        EXPECT_EQ(entries[0].ssrc, MEDIA_SSRC);
        EXPECT_EQ(entries[0].exponent, 3);
        EXPECT_EQ(entries[0].mantissa, 100000u);
        EXPECT_EQ(entries[0].overhead, 40);
    }
    {
        ExactPacket p(bytes(FIR_TWO));
        FeedbackView f = feedbackOf(p);
        ASSERT_EQ(firEntryCount(f), 2u);
        EXPECT_EQ(readFirTarget(f, 0), MEDIA_SSRC);
        EXPECT_EQ(readFirTarget(f, 1), 0x99AABBCCu);
    }
    {
        ExactPacket p(bytes(PLI));
        PliExtension ext;
        // A plain 12-byte PLI has no extension; the 24-byte extended form carries 12 more bytes.
        EXPECT_FALSE(readPliExtension(feedbackOf(p), &ext));
        ExactPacket q(bytes(PLI_EXTENDED));
        ASSERT_TRUE(readPliExtension(feedbackOf(q), &ext));
        EXPECT_EQ(ext.requestId, 0x0102);
        EXPECT_EQ(ext.data[7], 0xA7);
    }
}

TEST(RtcpReaderTest, RembVsrDsh)
{
    {
        ExactPacket p(bytes(REMB_20M));
        RembView remb;
        ASSERT_TRUE(readRemb(feedbackOf(p), &remb));
        // The bitrate is the mantissa shifted left by the exponent: 156250 << 7 = 20000000.
        EXPECT_EQ(remb.bitrateBps, 20000000u);
        ASSERT_EQ(remb.ssrcCount, 2u);
        EXPECT_EQ(rembSsrc(remb, 1), 0x99AABBCCu);
        // A REMB is not one of the formats this reader recognizes, and null outputs are accepted
        // when nothing matches.
        EXPECT_EQ(readMicrosoftFeedback(feedbackOf(p), nullptr, nullptr), MS_FEEDBACK_NONE);
    }
    {
        ExactPacket p(bytes(VSR_ONE));
        VideoSourceRequest r;
        ASSERT_EQ(readMicrosoftFeedback(feedbackOf(p), &r, nullptr), MS_FEEDBACK_VSR);
        EXPECT_EQ(r.msi, 0x0A0B0C0Du);
        EXPECT_EQ(r.requestId, 9);
        EXPECT_EQ(r.keyFrame, 1);
        ASSERT_EQ(r.entryCount, 1);
        EXPECT_EQ(r.entries[0].payloadType, 122);
        EXPECT_EQ(r.entries[0].maxWidth, 1280);
        EXPECT_EQ(r.entries[0].maxHeight, 720);
        EXPECT_EQ(r.entries[0].minBitrate, 500000u);
        EXPECT_EQ(r.entries[0].frameRateMask, 0x10u);
        EXPECT_EQ(r.entries[0].mustInstances, 1);
        // maxPixels equals maxWidth times maxHeight: 1280 * 720 = 921600.
        EXPECT_EQ(r.entries[0].maxPixels, 921600u);
    }
    {
        ExactPacket p(bytes(DSH_TWO));
        DominantSpeakerHistory h;
        ASSERT_EQ(readMicrosoftFeedback(feedbackOf(p), nullptr, &h), MS_FEEDBACK_DSH);
        EXPECT_EQ(h.leading, 0x01020304u);
        ASSERT_EQ(h.count, 2);
        EXPECT_EQ(h.sources[1], 200u);
    }
}

TEST(RtcpReaderTest, TmmbrWordRoundTrip)
{
    // Each case tries the widest values of the fields: exponent 63 (6 bits), mantissa 0x1FFFF (17
    // bits), overhead 0x1FF (9 bits), plus all zeros. All three must survive being packed into one
    // 32-bit word.
    const TmmbrEntry cases[] = {{1, 3, 100000, 40}, {2, 63, 0x1FFFF, 0x1FF}, {3, 0, 0, 0}};
    for (const TmmbrEntry &c : cases) {
        SCOPED_TRACE(c.ssrc);
        uint8_t out[20];
        // The result is a 12-byte feedback header plus one 8-byte entry, 20 bytes in all.
        ASSERT_EQ(writeTmmbr(out, sizeof out, 9, &c, 1), 20u);
        ExactPacket p(Bytes(out, out + 20));
        TmmbrEntry back[MAX_TMMBR_ENTRIES_READ];
        ASSERT_EQ(readTmmbr(feedbackOf(p), back), 1u);
        EXPECT_EQ(back[0].exponent, c.exponent);
        EXPECT_EQ(back[0].mantissa, c.mantissa);
        EXPECT_EQ(back[0].overhead, c.overhead);
    }
}

// The compound walk: each case is a compound and the number of packets the
// walk must take before it stops.
TEST(RtcpReaderTest, CompoundWalkSkipsUnknownTypesAndStopsAtTheFirstBadPacket)
{
    // RR_EMPTY is 8 bytes long, so the second packet starts at offset 8: byte 8 is its version
    // byte and byte 9 its type.
    Bytes rrThenPli = bytes(RR_EMPTY);
    rrThenPli.insert(rrThenPli.end(), PLI, PLI + sizeof PLI);
    Bytes badVersion = rrThenPli;
    badVersion[8] = 0x41; // version 1 in the second packet
    Bytes unknownType = rrThenPli;
    unknownType[9] = 207; // XR: skipped by its length
    Bytes badType = rrThenPli;
    // 72 + 128 = 200 lies in the range the walk accepts as RTCP, so both packets are counted.
    badType[9] = 72 + 128; // an RTP payload type 72 with the marker set: in range
    Bytes rtpType = rrThenPli;
    // 96 lies below the RTCP range, so the walk stops after the RR.
    rtpType[9] = 96; // a dynamic RTP payload type: no RTCP
    Bytes xrBetween = bytes(RR_EMPTY);
    const uint8_t xr[] = {0x80, 207, 0, 1, 0x11, 0x22, 0x33, 0x44};
    xrBetween.insert(xrBetween.end(), xr, xr + sizeof xr);
    xrBetween.insert(xrBetween.end(), PLI, PLI + sizeof PLI);
    Bytes tooLong = rrThenPli;
    tooLong[11] = 3; // claims 16 bytes, 12 remain
    Bytes trailing = rrThenPli;
    // Three bytes are shorter than a 4-byte header, so the walk stops after the two whole packets.
    trailing.push_back(0x80);
    trailing.push_back(201);
    trailing.push_back(0);
    const struct {
        const char *name;
        Bytes compound;
        uint32_t packets;
    } cases[] = {
        {"Empty", {}, 0},
        {"ThreeBytes", {0x80, 201, 0}, 0},
        {"TwoGood", rrThenPli, 2},
        {"SecondBadVersion", badVersion, 1},
        {"SecondUnknownType", unknownType, 2},
        {"SecondInTheRangeOfRtcp", badType, 2},
        {"SecondOutsideTheRangeOfRtcp", rtpType, 1},
        {"UnknownTypeBetweenKnownOnes", xrBetween, 3},
        {"SecondTooLong", tooLong, 1},
        {"TrailingThreeBytes", trailing, 2},
        {"LengthPastEnd", {0x80, 201, 0xFF, 0xFF, 0, 0, 0, 0}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExactPacket p(c.compound);
        uint32_t offset = 0, packets = 0;
        PacketView view;
        // The subtraction cannot wrap only because each accepted header's length fits in the bytes
        // that remained.
        while (readPacketHeader(p.data + offset, static_cast<uint32_t>(p.length) - offset, &view)) {
            ++packets;
            offset += view.length;
        }
        EXPECT_EQ(packets, c.packets);
    }
}

// Hostile inputs to the per-type readers. Each case is a packet and what
// the reader must make of it.
TEST(RtcpReaderTest, HostileInputs)
{
    Bytes srShort = bytes(SR_TWO_BLOCKS);
    // Cut to 27 bytes, one short of the 28 the header and sender info need.
    srShort.resize(27);
    Bytes srCountTooLarge = bytes(SR_TWO_BLOCKS);
    // 0x9F is version 2 with a count of 31. The reader keeps only the 2 blocks that fit and treats
    // nothing as extension.
    srCountTooLarge[0] = 0x9F; // 31 blocks claimed, 2 present
    Bytes srHalfBlock = bytes(SR_TWO_BLOCKS);
    // One whole 24-byte block plus half of a second. The half is returned as 12 bytes of extension
    // rather than as a block.
    srHalfBlock.resize(28 + 24 + 12);
    // Seven bytes, one short of the 8-byte RR header.
    Bytes rrShort = prefix(RR_EMPTY, 7);
    Bytes appShort = prefix(APP_ABCD, 11);
    Bytes appLengthTooBig = bytes(APP_ABCD);
    // APP_ABCD is 16 bytes. A length word of 9 claims 40 bytes; a word of 1 claims 8, which is
    // less than the 12-byte APP header.
    appLengthTooBig[3] = 9;
    Bytes appLengthTooSmall = bytes(APP_ABCD);
    appLengthTooSmall[3] = 1;

    {
        ExactPacket p(srShort);
        ReportView r;
        EXPECT_FALSE(readSenderReport(p.view(), &r));
    }
    {
        ExactPacket p(srCountTooLarge);
        ReportView r;
        ASSERT_TRUE(readSenderReport(p.view(), &r));
        EXPECT_EQ(r.blockCount, 2u);
        EXPECT_EQ(r.extensionLength, 0u);
    }
    {
        ExactPacket p(srHalfBlock);
        ReportView r;
        ASSERT_TRUE(readSenderReport(p.view(), &r));
        EXPECT_EQ(r.blockCount, 1u);
        EXPECT_EQ(r.extensionLength, 12u);
    }
    {
        ExactPacket p(rrShort);
        ReportView r;
        EXPECT_FALSE(readReceiverReport(p.view(), &r));
    }
    for (const Bytes *b : {&appShort, &appLengthTooBig, &appLengthTooSmall}) {
        ExactPacket p(*b);
        AppView a;
        EXPECT_FALSE(readApp(p.view(), &a));
    }
    {
        // Eleven bytes, one short of the 12-byte feedback header.
        ExactPacket p(prefix(PLI, 11));
        FeedbackView f;
        EXPECT_FALSE(readFeedback(p.view(), &f));
    }
}

TEST(RtcpReaderTest, HostileFeedback)
{
    // FIR: 27 bytes hold one whole entry, 28 bytes two, 19 bytes none.
    for (uint32_t length : {19u, 20u, 27u, 28u}) {
        SCOPED_TRACE(length);
        ExactPacket p(prefix(FIR_TWO, length));
        EXPECT_EQ(firEntryCount(feedbackOf(p)), (length - 12) / 8);
    }
    // TMMBR: a half entry at the end is not read.
    {
        Bytes b = bytes(TMMBR_ONE);
        // A length word of 5 matches the 24 bytes: the header, one entry, then 4 bytes that do not
        // make a full entry.
        b.resize(24);
        b[3] = 5;
        ExactPacket p(b);
        TmmbrEntry e[MAX_TMMBR_ENTRIES_READ];
        EXPECT_EQ(readTmmbr(feedbackOf(p), e), 1u);
    }
    // TMMBR: at most 16 entries are read from a longer packet.
    {
        // Twenty zeroed 8-byte entries follow the header; readTmmbr stops at 16, the size of its
        // output array.
        Bytes b(12 + 8 * 20, 0);
        b[0] = 0x83;
        b[1] = 205;
        ExactPacket p(b);
        TmmbrEntry e[MAX_TMMBR_ENTRIES_READ];
        EXPECT_EQ(readTmmbr(feedbackOf(p), e), 16u);
    }
    // REMB announcing 3 SSRCs in 24 bytes yields only the first.
    {
        Bytes b = bytes(REMB_1M);
        // Byte 16 holds the SSRC count. A 24-byte REMB has room for only one SSRC after its
        // 20-byte start.
        b[16] = 3;
        ExactPacket p(b);
        RembView remb;
        ASSERT_TRUE(readRemb(feedbackOf(p), &remb));
        EXPECT_EQ(remb.ssrcCount, 1u);
        EXPECT_EQ(rembSsrc(remb, 0), MEDIA_SSRC);
    }
    // REMB with a zero bitrate, a short packet, or another identifier.
    {
        Bytes zero = bytes(REMB_1M);
        // The top six bits of byte 17 are the exponent and the low two bits begin the mantissa.
        // Masking 0x14 keeps exponent 5, and with bytes 18 and 19 cleared the mantissa, and so the
        // bitrate, is zero.
        zero[17] = 0x14 & 0xFC;
        zero[18] = zero[19] = 0;
        Bytes shortRemb = prefix(REMB_1M, 19);
        Bytes other = bytes(REMB_1M);
        // Changes the last of the four identifier bytes, which sit at offsets 12 to 15.
        other[15] = 'X';
        for (const Bytes *b : {&zero, &shortRemb, &other}) {
            ExactPacket p(*b);
            RembView remb;
            EXPECT_FALSE(readRemb(feedbackOf(p), &remb));
        }
    }
    // REMB exponents that overflow 32 bits saturate instead of wrapping.
    {
        // For example, 0x7C gives exponent 31 (0x7C >> 2); mantissa 1 gives 1 << 31 = 0x80000000,
        // which still fits in 32 bits, while mantissa 2 would need 33 bits and saturates.
        const struct {
            uint8_t byte17, byte18, byte19;
            uint32_t bitrate;
        } cases[] = {
            {0xFF, 0xFF, 0xFF, 0xFFFFFFFF}, // exponent 63
            {0x80, 0x00, 0x01, 0xFFFFFFFF}, // exponent 32, mantissa 1
            {0x7C, 0x00, 0x01, 0x80000000}, // exponent 31, mantissa 1
            {0x7C, 0x00, 0x02, 0xFFFFFFFF}, // exponent 31, mantissa 2
        };
        for (const auto &c : cases) {
            SCOPED_TRACE(int{c.byte17});
            Bytes b = bytes(REMB_1M);
            b[17] = c.byte17;
            b[18] = c.byte18;
            b[19] = c.byte19;
            ExactPacket p(b);
            RembView remb;
            ASSERT_TRUE(readRemb(feedbackOf(p), &remb));
            EXPECT_EQ(remb.bitrateBps, c.bitrate);
        }
    }
}

TEST(RtcpReaderTest, HostileMicrosoftFeedback)
{
    // A VSR that announces 21 entries (with a matching length).
    Bytes vsr21(12 + 20 + 68 * 21, 0);
    // Each entry takes 68 bytes: 12 + 20 + 68 * 21 = 1460 bytes, so the length word is 1460 / 4 -
    // 1 = 364, split across bytes 2 and 3.
    std::memcpy(vsr21.data(), VSR_ONE, 12 + 20);
    vsr21[3] = static_cast<uint8_t>(vsr21.size() / 4 - 1);
    vsr21[2] = static_cast<uint8_t>((vsr21.size() / 4 - 1) >> 8);
    // The VSR's own length field, 20 + 68 * 21 = 1448, is kept consistent, so only the entry count
    // of 21 at offset 26 can cause the refusal.
    vsr21[12 + 2] = static_cast<uint8_t>((20 + 68 * 21) >> 8);
    vsr21[12 + 3] = static_cast<uint8_t>(20 + 68 * 21);
    vsr21[12 + 14] = 21;
    Bytes vsrEntryLength = bytes(VSR_ONE);
    // An entry length of 64 does not match the 68-byte entry layout.
    vsrEntryLength[12 + 15] = 64;
    Bytes vsrLengthMismatch = bytes(VSR_ONE);
    // With one entry the VSR length should be 20 + 68 = 88; 84 disagrees.
    vsrLengthMismatch[12 + 3] = 84;
    Bytes vsrCountMismatch = bytes(VSR_ONE);
    vsrCountMismatch[12 + 14] = 2;
    // Type and length claim a VSR header that the packet is too short for.
    Bytes vsrTiny = {0x8F, 206, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0x00, 0x01, 0x00, 0x08, 0, 0, 0, 0};
    // DSH whose length leaves no room for the leading value.
    Bytes dshTiny = {0x8F, 206, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0x00, 0x03, 0x00, 0x04, 0, 0, 0, 0};
    // DSH with 12 sources keeps the first 9.
    Bytes dsh12(12 + 8 + 48, 0);
    // Copies the feedback header and the start of the DSH, then resizes the DSH for 12 four-byte
    // sources: 8 + 48.
    std::memcpy(dsh12.data(), DSH_TWO, 20);
    dsh12[3] = static_cast<uint8_t>(dsh12.size() / 4 - 1);
    dsh12[12 + 3] = 8 + 48;
    for (uint32_t i = 0; i < 12; ++i)
        dsh12[20 + 4 * i + 3] = static_cast<uint8_t>(i + 1);

    const struct {
        const char *name;
        Bytes packet;
        MicrosoftFeedbackType type;
    } cases[] = {
        {"Vsr21Entries", vsr21, MS_FEEDBACK_NONE},
        {"VsrEntryLength64", vsrEntryLength, MS_FEEDBACK_NONE},
        {"VsrLengthMismatch", vsrLengthMismatch, MS_FEEDBACK_NONE},
        {"VsrCountMismatch", vsrCountMismatch, MS_FEEDBACK_NONE},
        {"VsrTiny", vsrTiny, MS_FEEDBACK_NONE},
        {"DshTiny", dshTiny, MS_FEEDBACK_NONE},
        {"Dsh12Sources", dsh12, MS_FEEDBACK_DSH},
        {"Short", prefix(AFB_FIVE, 20), MS_FEEDBACK_NONE},
        {"Remb", bytes(REMB_1M), MS_FEEDBACK_NONE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ExactPacket p(c.packet);
        VideoSourceRequest request;
        DominantSpeakerHistory history;
        EXPECT_EQ(readMicrosoftFeedback(feedbackOf(p), &request, &history), c.type);
        if (c.type == MS_FEEDBACK_DSH) {
            EXPECT_EQ(history.count, 9);
            EXPECT_EQ(history.sources[8], 9u);
        }
    }
}

// Loss is the growth in cumulative loss divided by the growth in extended highest sequence, as a
// percentage. Case one gives (10 - 0) / (1100 - 1000) = 10%; a negative growth, or no growth in
// the sequence, gives 0; more losses than expected caps at 100.
TEST(RtcpReaderTest, LossPercentFromTwoReports)
{
    const struct {
        int32_t lost0, lost1;
        uint32_t seq0, seq1;
        uint32_t percent;
    } cases[] = {
        {0, 10, 1000, 1100, 10},
        {5, 3, 1000, 1100, 0},     // duplicates: negative loss counts as none
        {-2, 8, 1000, 1010, 100},  // from a negative count
        {0, 50, 1000, 1000, 0},    // nothing expected
        {0, 50, 1000, 900, 0},     // sequence went back
        {0, 200, 1000, 1100, 100}, // more lost than expected
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.percent);
        ReportBlock a{}, b{};
        a.cumulativeLost = c.lost0;
        b.cumulativeLost = c.lost1;
        a.extendedHighestSequence = c.seq0;
        b.extendedHighestSequence = c.seq1;
        EXPECT_EQ(reportBlockLossPercent(a, b), c.percent);
    }
}
