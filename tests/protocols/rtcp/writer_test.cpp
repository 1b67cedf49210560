// Golden bytes for every RTCP writer, and the room rules they share.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocols/rtcp/parser.h"
#include "tests/protocols/rtcp/golden.h"

using namespace Rtcp;
using namespace RtcpGolden;

namespace {

using Bytes = std::vector<uint8_t>;
using Writer = std::function<uint32_t(uint8_t *out, uint32_t room)>;

// Sender info for the SR case; the SR_TWO_BLOCKS golden bytes encode these values.
TxStreamStatistics senderInfo()
{
    return TxStreamStatistics{SENDER_SSRC, 0xE7000001, 0x80000000, 123456, 1000, 1000000};
}

// Block a sets every field, with 65552 = 65536 + 16 as the extended sequence. Block b leaves
// fraction, jitter, LSR and DLSR at zero and has cumulativeLost -2, written as the 24-bit two's
// complement 0xFFFFFE.
std::vector<ReportBlockSource> twoBlocks()
{
    ReportBlockSource a{};
    a.ssrc = MEDIA_SSRC;
    a.fractionLost = 42;
    a.cumulativeLost = 7;
    a.extendedHighestSequence = 65552;
    a.jitter = 32;
    a.lsr = 0x12345678;
    a.dlsr = 0x10000;
    ReportBlockSource b{};
    b.ssrc = 0x99AABBCC;
    b.cumulativeLost = -2;
    b.extendedHighestSequence = 100;
    return {a, b};
}

// Pairs one writer call with the bytes expected from it. The call is a closure that takes a buffer
// and its room and returns the bytes written, or 0 when they do not fit.
struct WriterCase {
    const char *name;
    Writer write;
    Bytes golden;
};

// Copies all N bytes of a fixed array; N comes from the array type.
template <size_t N> Bytes bytes(const uint8_t (&array)[N])
{
    return Bytes(array, array + N);
}

// The SDES items are static so the capture-free lambdas can point at them. name links to zelto, so
// SdesNameThenCname writes item type 2 and then the CNAME. extension is 8 bytes appended after the
// RR block.
std::vector<WriterCase> writerCases()
{
    static SdesItem zelto{SDES_ITEM_CNAME, (uint8_t *)"Zelto", 5, nullptr};
    static SdesItem name{2, (uint8_t *)"ab", 2, &zelto};
    static const uint8_t extension[] = {0x00, 0x63, 0x00, 0x08, 0x01, 0x02, 0x03, 0x04};
    std::vector<WriterCase> cases;
    cases.push_back({"SrTwoBlocks",
                     [](uint8_t *o, uint32_t r) {
                         TxStreamStatistics info = senderInfo();
                         auto blocks = twoBlocks();
                         return writeReport(o, r, SENDER_SSRC, &info, blocks.data(), 2, nullptr, 0);
                     },
                     bytes(SR_TWO_BLOCKS)});
    cases.push_back({"RrEmpty", [](uint8_t *o, uint32_t r) { return writeReport(o, r, SENDER_SSRC, nullptr, nullptr, 0, nullptr, 0); },
                     bytes(RR_EMPTY)});
    cases.push_back({"RrBlockExtension",
                     [](uint8_t *o, uint32_t r) {
                         ReportBlockSource s{};
                         s.ssrc = MEDIA_SSRC;
                         s.fractionLost = 128;
                         s.cumulativeLost = 256;
                         s.extendedHighestSequence = 0x1234;
                         s.jitter = 5;
                         return writeReport(o, r, SENDER_SSRC, nullptr, &s, 1, extension, sizeof extension);
                     },
                     bytes(RR_BLOCK_EXTENSION)});
    // A null item list makes writeSdes write its own default CNAME, whose bytes the golden holds.
    cases.push_back({"SdesDefaultCname", [](uint8_t *o, uint32_t r) { return writeSdes(o, r, SENDER_SSRC, nullptr); },
                     bytes(SDES_DEFAULT_CNAME)});
    cases.push_back({"SdesZelto", [](uint8_t *o, uint32_t r) { return writeSdes(o, r, SENDER_SSRC, &zelto); },
                     bytes(SDES_ZELTO)});
    cases.push_back({"SdesNameThenCname", [](uint8_t *o, uint32_t r) { return writeSdes(o, r, SENDER_SSRC, &name); },
                     bytes(SDES_NAME_CNAME)});
    cases.push_back({"ByeTwo",
                     [](uint8_t *o, uint32_t r) {
                         const uint32_t ssrcs[] = {SENDER_SSRC, MEDIA_SSRC};
                         return writeBye(o, r, ssrcs, 2);
                     },
                     bytes(BYE_TWO)});
    cases.push_back({"AppAbcd",
                     [](uint8_t *o, uint32_t r) {
                         const uint8_t data[] = {1, 2, 3, 4};
                         return writeApp(o, r, SENDER_SSRC, 0x41424344, 3, data, 4);
                     },
                     bytes(APP_ABCD)});
    cases.push_back({"NackTwo",
                     [](uint8_t *o, uint32_t r) {
                         const NackItem items[] = {{1000, 5}, {2000, 0}};
                         return writeNack(o, r, SENDER_SSRC, MEDIA_SSRC, items, 2);
                     },
                     bytes(NACK_TWO)});
    cases.push_back({"TmmbrOne",
                     [](uint8_t *o, uint32_t r) {
                         const TmmbrEntry entry{MEDIA_SSRC, 3, 100000, 40};
                         return writeTmmbr(o, r, SENDER_SSRC, &entry, 1);
                     },
                     bytes(TMMBR_ONE)});
    cases.push_back({"RtpFeedbackFmt2",
                     [](uint8_t *o, uint32_t r) {
                         const uint8_t fci[] = {0xCA, 0xFE, 0xBA, 0xBE};
                         return writeRtpFeedback(o, r, SENDER_SSRC, MEDIA_SSRC, 2, fci, 4);
                     },
                     bytes(RTPFB_FMT2)});
    cases.push_back({"Pli", [](uint8_t *o, uint32_t r) { return writePli(o, r, SENDER_SSRC, MEDIA_SSRC); }, bytes(PLI)});
    // writePli and writePliExtension each report 0 when out of room, and that 0 is passed up so
    // the room checks hold for the pair. setPacketLength then rewrites the header length to cover
    // both parts.
    cases.push_back({"PliExtended",
                     [](uint8_t *o, uint32_t r) {
                         uint32_t n = writePli(o, r, SENDER_SSRC, MEDIA_SSRC);
                         if (n == 0)
                             return 0u;
                         PliExtension ext{0x0102, {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7}};
                         uint32_t e = writePliExtension(o + n, r - n, &ext);
                         if (e == 0)
                             return 0u;
                         setPacketLength(o, n + e);
                         return n + e;
                     },
                     bytes(PLI_EXTENDED)});
    cases.push_back({"FirTwo",
                     [](uint8_t *o, uint32_t r) {
                         const FirEntry entries[] = {{MEDIA_SSRC, 7}, {0x99AABBCC, 8}};
                         return writeFir(o, r, SENDER_SSRC, entries, 2);
                     },
                     bytes(FIR_TWO)});
    // Five bytes of FCI must grow to a multiple of four, because GoldenBytesAndRoom checks that n
    // equals (length field + 1) * 4.
    cases.push_back({"ApplicationFeedbackPadded",
                     [](uint8_t *o, uint32_t r) {
                         const uint8_t fci[] = {1, 2, 3, 4, 5};
                         return writeApplicationFeedback(o, r, SENDER_SSRC, MEDIA_SSRC, fci, 5);
                     },
                     bytes(AFB_FIVE)});
    // rembEncode splits 1000000 as 31250 * 2^5.
    cases.push_back({"Remb1M",
                     [](uint8_t *o, uint32_t r) {
                         const uint32_t ssrcs[] = {MEDIA_SSRC};
                         return writeRemb(o, r, SENDER_SSRC, 1000000, ssrcs, 1);
                     },
                     bytes(REMB_1M)});
    cases.push_back({"Remb20M",
                     [](uint8_t *o, uint32_t r) {
                         const uint32_t ssrcs[] = {MEDIA_SSRC, 0x99AABBCC};
                         return writeRemb(o, r, SENDER_SSRC, 20000000, ssrcs, 2);
                     },
                     bytes(REMB_20M)});
    cases.push_back({"VideoSourceRequestOne",
                     [](uint8_t *o, uint32_t r) {
                         VideoSourceRequest request{};
                         request.msi = 0x0A0B0C0D;
                         request.requestId = 9;
                         request.keyFrame = 1;
                         request.entryCount = 1;
                         VideoSourceRequestEntry &e = request.entries[0];
                         e.payloadType = 122;
                         e.ucConfigurationMode = 7; // the writer always sends 1, 2 and 1
                         e.flags = 7;
                         e.aspectRatioMask = 7;
                         e.maxWidth = 1280;
                         e.maxHeight = 720;
                         e.minBitrate = 500000;
                         e.frameRateMask = 0x10;
                         e.mustInstances = 1;
                         e.mayInstances = 0;
                         e.maxPixels = 921600;
                         return writeVideoSourceRequest(o, r, SENDER_SSRC, &request);
                     },
                     bytes(VSR_ONE)});
    cases.push_back({"DominantSpeakerHistoryTwo",
                     [](uint8_t *o, uint32_t r) {
                         DominantSpeakerHistory history{};
                         history.leading = 0x01020304;
                         history.count = 2;
                         history.sources[0] = 100;
                         history.sources[1] = 200;
                         return writeDominantSpeakerHistory(o, r, SENDER_SSRC, MEDIA_SSRC, &history);
                     },
                     bytes(DSH_TWO)});
    return cases;
}

// Uppercase hex with a space after each byte, so a mismatch prints as readable byte strings.
std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X ", p[i]);
        s += b;
    }
    return s;
}

// Fill value for buffer bytes that no writer should touch.
constexpr uint8_t GUARD = 0xA5;

} // namespace

// Each writer produces its golden bytes, touches nothing past them, fits in
// exactly its own length and writes nothing with one byte less.
TEST(RtcpWriterTest, GoldenBytesAndRoom)
{
    for (const WriterCase &c : writerCases()) {
        SCOPED_TRACE(c.name);
        // 16 guard bytes past the golden length catch a write beyond the returned size.
        Bytes buffer(c.golden.size() + 16, GUARD);
        uint32_t n = c.write(buffer.data(), static_cast<uint32_t>(buffer.size()));
        ASSERT_EQ(n, c.golden.size());
        EXPECT_EQ(hex(buffer.data(), n), hex(c.golden.data(), c.golden.size()));
        for (size_t i = n; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], GUARD) << "byte " << i << " written past the packet";
        // The length field always matches the bytes written.
        EXPECT_EQ((static_cast<uint32_t>(buffer[2] << 8 | buffer[3]) + 1) * 4, n);

        Bytes exact(c.golden.size(), GUARD);
        EXPECT_EQ(c.write(exact.data(), static_cast<uint32_t>(exact.size())), n);

        // The room given is one byte short, and the buffer is one byte longer than the golden, so
        // its last byte must still be the guard.
        Bytes shortBuffer(c.golden.size() + 1, GUARD);
        EXPECT_EQ(c.write(shortBuffer.data(), static_cast<uint32_t>(c.golden.size() - 1)), 0u);
        EXPECT_EQ(shortBuffer.back(), GUARD);
    }
}

TEST(RtcpWriterTest, SdesRefusesItemsThatDoNotFit)
{
    uint8_t out[32];
    // 7 bytes cannot hold the 8 bytes of header and SSRC.
    EXPECT_EQ(writeSdes(out, 7, SENDER_SSRC, nullptr), 0u);
    // Room for the header and SSRC but not the default CNAME.
    EXPECT_EQ(writeSdes(out, 20, SENDER_SSRC, nullptr), 0u);
    // 24 bytes is the exact size of the default-CNAME SDES.
    EXPECT_EQ(writeSdes(out, 24, SENDER_SSRC, nullptr), 24u);
}

TEST(RtcpWriterTest, SdesCutsTextAtTheLengthByte)
{
    // A 300-byte text cannot fit the one-byte item length, so it is cut to 255. Header and SSRC
    // take 8 and type and length take 2, and the 255 bytes of text make 265. The zero end byte at
    // out[265] makes 266, and padding to a multiple of four gives 268.
    std::vector<uint8_t> text(300, 'x');
    SdesItem item{SDES_ITEM_CNAME, text.data(), 300, nullptr};
    uint8_t out[400];
    uint32_t n = writeSdes(out, sizeof out, SENDER_SSRC, &item);
    ASSERT_EQ(n, 268u); // 8 + 2 + 255, padded
    EXPECT_EQ(out[9], 255);
    EXPECT_EQ(out[8 + 2 + 255], 0);
}

TEST(RtcpWriterTest, CumulativeLostClampsToSigned24Bits)
{
    // Values above 0x7FFFFF clamp to 0x7FFFFF. -1 becomes 0xFFFFFF in two's complement. -0x900000
    // is below the least 24-bit value, -0x800000, so it clamps to 0x800000.
    const struct {
        int32_t lost;
        uint32_t field;
    } cases[] = {{0, 0}, {0x7FFFFF, 0x7FFFFF}, {0x1000000, 0x7FFFFF}, {-1, 0xFFFFFF}, {-0x900000, 0x800000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lost);
        ReportBlockSource s{};
        s.cumulativeLost = c.lost;
        uint8_t out[32];
        // 8 bytes of header and SSRC plus one 24-byte block. The block's SSRC takes bytes 8 to 11,
        // the fraction byte 12, and cumulative lost bytes 13 to 15.
        ASSERT_EQ(writeReport(out, sizeof out, 1, nullptr, &s, 1, nullptr, 0), 32u);
        EXPECT_EQ(static_cast<uint32_t>(out[13] << 16 | out[14] << 8 | out[15]), c.field);
    }
}

TEST(RtcpWriterTest, RembEncoding)
{
    // In the exact cases, mantissa * 2^exponent is the bitrate: 31250 * 32 = 1000000 and 156250 *
    // 128 = 20000000. The largest input saturates at the 18-bit mantissa 0x3FFFF with exponent 14,
    // and 262143 * 16384 = 4294950912.
    const struct {
        uint32_t bitrate;
        uint32_t mantissa;
        uint8_t exponent;
    } cases[] = {
        {1000000, 31250, 5}, {20000000, 156250, 7}, {0, 0, 5}, {0xFFFFFFFF, 0x3FFFF, 14},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bitrate);
        uint32_t mantissa;
        uint8_t exponent;
        rembEncode(c.bitrate, &mantissa, &exponent);
        EXPECT_EQ(mantissa, c.mantissa);
        EXPECT_EQ(exponent, c.exponent);
    }
    uint8_t out[64];
    const uint32_t ssrcs[5] = {};
    // Five SSRCs give 0 even with 64 bytes of room.
    EXPECT_EQ(writeRemb(out, sizeof out, 1, 1000, ssrcs, 5), 0u);
}

TEST(RtcpWriterTest, VideoSourceRequestOfFourteenEntriesFitsTheFeedbackBuffer)
{
    VideoSourceRequest request{};
    request.entryCount = MAX_VSR_ENTRIES_WRITTEN;
    uint8_t out[1006];
    // 12 + 20 + 68 * 14 = 984 bytes, which fits the 1006-byte buffer.
    EXPECT_EQ(writeVideoSourceRequest(out, sizeof out, 1, &request), 12u + 20u + 68u * 14u);
    request.entryCount = MAX_VSR_ENTRIES_READ + 1;
    // One entry past the read limit is refused with 0.
    EXPECT_EQ(writeVideoSourceRequest(out, sizeof out, 1, &request), 0u);
}

// Each call breaks one precondition and must abort with the named check. 32 SSRCs exceed a
// five-bit count, subtype 0x20 and feedback type 32 need more than five bits, and data of 3 or 2
// bytes is not a multiple of four. 32 report blocks trip the check that the bytes written match
// the length required.
TEST(RtcpWriterDeathTest, BrokenPreconditionsAreFatal)
{
    uint8_t out[256];
    uint32_t ssrcs[32] = {};
    EXPECT_DEATH(writeBye(out, sizeof out, ssrcs, 32), "numSsrcs <= 0x1f");
    EXPECT_DEATH(writeApp(out, sizeof out, 1, 2, 0x20, nullptr, 0), "subtype&0xE0");
    EXPECT_DEATH(writeApp(out, sizeof out, 1, 2, 0, out, 3), "dataLength&0x3");
    EXPECT_DEATH(writeRtpFeedback(out, sizeof out, 1, 2, 32, nullptr, 0), "feedbackType <= 0x1f");
    EXPECT_DEATH(writeRtpFeedback(out, sizeof out, 1, 2, 1, out, 2), "feedbackLength & 0x3");
    std::vector<ReportBlockSource> many(32);
    std::vector<uint8_t> big(2000);
    EXPECT_DEATH(writeReport(big.data(), 2000, 1, nullptr, many.data(), 32, nullptr, 0), "bytesWritten == requiredLength");
}
