/*
 * Tests the datagram classifiers that pick a protocol by the leading bytes: STUN, DTLS, RTCP, RTP
 * and a mux prefix. It also tests reading the mux prefix value, parsing TURN ChannelData headers,
 * measuring RTP header length, looking up RTP header-extension elements, and the TCP frame
 * helpers. A parameterised suite runs all five classifiers on every case, so each case pins down
 * both what a datagram is and what it is not. The RTP cases build packets through a helper that
 * appends an extension block padded to whole 32-bit words.
 */
#include "protocols/demux/packet_demux.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each flag is the expected result of the classifier of the same name. In every case at most one
// flag is true.
struct ClassifyCase {
    const char *name;
    std::vector<uint8_t> bytes;
    bool stun, dtls, rtcp, rtp, mux;
};

class PacketClassifyTest : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(PacketClassifyTest, ClassifiesByFirstBytes)
{
    const ClassifyCase &c = GetParam();
    const uint8_t *p = c.bytes.data();
    const uint32_t n = static_cast<uint32_t>(c.bytes.size());
    EXPECT_EQ(c.stun, packetIsStun(p, n));
    EXPECT_EQ(c.dtls, packetIsDtls(p, n));
    EXPECT_EQ(c.rtcp, packetIsRtcp(p, n));
    EXPECT_EQ(c.rtp, packetIsRtp(p, n));
    EXPECT_EQ(c.mux, packetHasMuxPrefix(p, n));
}

// Pads with zero bytes up to the total length, so only the leading bytes and the overall size
// affect the result.
std::vector<uint8_t> withLength(std::vector<uint8_t> head, size_t total)
{
    head.resize(total, 0);
    return head;
}

// The cases mark the edges: 3 bytes is too short for STUN; a first byte of 1 is still STUN; 63 is
// DTLS and 64 is not; a second byte of 200 is RTCP while 224 and 0 are RTP; RTP needs 12 bytes;
// and a 0xC0 prefix needs 5 bytes. The last argument names each test after its case, so the names
// must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketClassifyTest,
    ::testing::Values(
        ClassifyCase{"StunBinding", withLength({0x00, 0x01, 0x00, 0x00}, 20), true, false, false, false, false},
        ClassifyCase{"StunTooShort", {0x00, 0x01, 0x00}, false, false, false, false, false},
        ClassifyCase{"StunFirstByteOne", withLength({0x01, 0x01}, 4), true, false, false, false, false},
        ClassifyCase{"DtlsHandshake", withLength({22, 0xFE, 0xFD}, 13), false, true, false, false, false},
        ClassifyCase{"DtlsUpperEnd", {63}, false, true, false, false, false},
        ClassifyCase{"NotDtls64", {64}, false, false, false, false, false},
        // Sender report: second byte 200 is RTCP, not RTP.
        ClassifyCase{"RtcpSenderReport", withLength({0x80, 200}, 28), false, false, true, false, false},
        // Marker bit with payload type 96 (second byte 224) is RTP, not RTCP.
        ClassifyCase{"RtpMarkerPt96", withLength({0x80, 224}, 12), false, false, false, true, false},
        ClassifyCase{"RtpPt0", withLength({0x80, 0}, 12), false, false, false, true, false},
        ClassifyCase{"RtpTooShort", withLength({0x80, 96}, 11), false, false, false, false, false},
        ClassifyCase{"MuxPrefix", {0xC0, 1, 2, 3, 4}, false, false, false, false, true},
        ClassifyCase{"MuxPrefixShort", {0xC0, 1, 2, 3}, false, false, false, false, false}),
    [](const ::testing::TestParamInfo<ClassifyCase> &info) { return info.param.name; });

TEST(PacketDemuxTest, MuxPrefixValueIsBytesOneToFour)
{
    const uint8_t bytes[] = {0xC0, 0x12, 0x34, 0x56, 0x78};
    uint32_t value = 0;
    ASSERT_TRUE(packetReadMuxPrefix(&value, bytes, sizeof bytes));
    // Bytes 1 to 4 are read big-endian, giving 0x12345678.
    EXPECT_EQ(0x12345678u, value);
    // Four bytes do not hold the first byte plus a 4-byte value, so the read fails.
    EXPECT_FALSE(packetReadMuxPrefix(&value, bytes, 4));
}

// The cases accept channel numbers from 0x4000 through 0x5000 and reject 0x3FFF and 0x5001. A
// length field longer than the datagram still parses but is flagged truncated with dataLength 0.
// Fewer than 4 bytes is rejected.
TEST(PacketDemuxTest, ChannelDataRangeAndTruncation)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool ok;
        bool truncated;
        uint32_t dataLength;
    } cases[] = {
        {"lowest", {0x40, 0x00, 0x00, 0x02, 0xAA, 0xBB}, true, false, 2},
        {"highest 0x5000", {0x50, 0x00, 0x00, 0x00}, true, false, 0},
        {"0x5001 rejected", {0x50, 0x01, 0x00, 0x00}, false, false, 0},
        {"0x3FFF rejected", {0x3F, 0xFF, 0x00, 0x00}, false, false, 0},
        {"length beyond datagram", {0x40, 0x01, 0x00, 0x08, 1, 2, 3}, true, true, 0},
        {"too short", {0x40, 0x01, 0x00}, false, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TurnChannelDataFrame frame{};
        // The 0xDEAD sentinel shows that a case expecting 0 really had dataLength written by the
        // parser.
        frame.dataLength = 0xDEAD;
        const bool ok = packetParseTurnChannelData(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &frame);
        EXPECT_EQ(c.ok, ok);
        if (ok) {
            EXPECT_EQ(4u, frame.headerLength);
            EXPECT_EQ(c.truncated, frame.truncated);
            EXPECT_EQ(c.dataLength, frame.dataLength);
        }
    }
}

// RTP header with CSRC count 1, extension bit, then the extension block.
std::vector<uint8_t> rtpWithExtension(uint16_t profile, std::vector<uint8_t> block)
{
    // The first 12 bytes are the fixed header, with the CSRC count of 1 and the extension bit
    // taken from the comment above. The 4 bytes after them are the single CSRC, so the extension
    // header starts at offset 16.
    std::vector<uint8_t> p = {0x91, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, /* CSRC */ 0, 0, 0, 2};
    // The extension length counts whole 32-bit words, so the block is padded with zero bytes to a
    // multiple of 4.
    while (block.size() % 4)
        block.push_back(0);
    p.push_back(static_cast<uint8_t>(profile >> 8));
    p.push_back(static_cast<uint8_t>(profile));
    p.push_back(0);
    // Only the low byte of the length word is written, so a block of fewer than 1024 bytes is
    // assumed.
    p.push_back(static_cast<uint8_t>(block.size() / 4));
    p.insert(p.end(), block.begin(), block.end());
    p.push_back(0xEE);  // payload
    return p;
}

TEST(PacketDemuxTest, RtpHeaderLengthCountsCsrcsAndExtension)
{
    std::vector<uint8_t> p = rtpWithExtension(0xBEDE, {0x13, 1, 2, 3, 4});
    // 12 fixed bytes plus 4 CSRC bytes plus a 4-byte extension header, plus 5 block bytes padded
    // to 8, gives 28.
    EXPECT_EQ(12u + 4 + 4 + 8, rtpHeaderLength(p.data(), static_cast<uint32_t>(p.size())));
    // Cut inside the extension block.
    EXPECT_EQ(0u, rtpHeaderLength(p.data(), 12 + 4 + 4 + 7));
    // Cut inside the extension header.
    EXPECT_EQ(0u, rtpHeaderLength(p.data(), 12 + 4 + 2));
    const uint8_t plain[12] = {0x80, 0};
    // A first byte of 0x80 has no CSRCs and no extension, so the header is just the fixed 12
    // bytes.
    EXPECT_EQ(12u, rtpHeaderLength(plain, sizeof plain));
}

TEST(PacketDemuxTest, HeaderExtensionLookup)
{
    // One-byte element ID 1 with 4 bytes, then ID 2 with 1 byte.
    std::vector<uint8_t> p = rtpWithExtension(0xBEDE, {0x13, 0xA1, 0xA2, 0xA3, 0xA4, 0x20, 0xB1});
    const uint32_t n = static_cast<uint32_t>(p.size());
    uint8_t buffer[4] = {};
    // In the one-byte form, 0x13 means ID 1 with a length nibble of 3, which stands for 4 data
    // bytes. 0x20 means ID 2 with 1 byte.
    EXPECT_EQ(4, rtpGetHeaderExtension(p.data(), n, 1, buffer, 4));
    EXPECT_EQ(0xA4, buffer[3]);
    uint8_t small[2] = {};
    uint8_t guard[2] = {0x55, 0x55};
    (void)guard;
    // The return value is the element's full length even when the buffer takes only its first 2
    // bytes.
    EXPECT_EQ(4, rtpGetHeaderExtension(p.data(), n, 1, small, 2));
    EXPECT_EQ(0xA1, small[0]);
    EXPECT_EQ(0xA2, small[1]);
    EXPECT_EQ(1, rtpGetHeaderExtension(p.data(), n, 2, buffer, 4));
    EXPECT_EQ(0xB1, buffer[0]);
    // The walk meets the zero padding after element 2 and stops there.
    EXPECT_EQ(-1, rtpGetHeaderExtension(p.data(), n, 3, buffer, 4));

    // A leading zero padding byte ends the walk before the requested element.
    std::vector<uint8_t> padded = rtpWithExtension(0xBEDE, {0x00, 0x13, 1, 2, 3, 4});
    EXPECT_EQ(-1, rtpGetHeaderExtension(padded.data(), static_cast<uint32_t>(padded.size()), 1, buffer, 4));

    // Two-byte form: ID 5, length 3.
    std::vector<uint8_t> two = rtpWithExtension(0x1000, {5, 3, 0xC1, 0xC2, 0xC3});
    // In the two-byte form, the ID byte is followed by a length byte that gives the byte count
    // directly, here 3.
    EXPECT_EQ(3, rtpGetHeaderExtension(two.data(), static_cast<uint32_t>(two.size()), 5, buffer, 4));
    EXPECT_EQ(0xC3, buffer[2]);

    // An element longer than the block.
    std::vector<uint8_t> overlong = rtpWithExtension(0xBEDE, {0x1F, 1, 2});
    // 0x1F declares ID 1 with 16 data bytes, but the padded block holds only 4, so the lookup
    // fails.
    EXPECT_EQ(-1, rtpGetHeaderExtension(overlong.data(), static_cast<uint32_t>(overlong.size()), 1, buffer, 4));

    // No extension bit; block cut off by the datagram.
    std::vector<uint8_t> noExtension = p;
    // Clearing bit 0x10 of the first byte removes the extension flag, so no element can be found.
    noExtension[0] &= ~0x10;
    EXPECT_EQ(-1, rtpGetHeaderExtension(noExtension.data(), n, 1, buffer, 4));
    // 24 bytes ends halfway through the 8-byte block that starts at offset 20.
    EXPECT_EQ(-1, rtpGetHeaderExtension(p.data(), 12 + 4 + 4 + 4, 1, buffer, 4));
}

TEST(PacketDemuxTest, MicrosoftTcpFraming)
{
    // The first two bytes, 3 and 0, mark a data frame. Bytes 2 and 3 give the length big-endian,
    // here 0x0102.
    const uint8_t frame[] = {3, 0, 0x01, 0x02};
    EXPECT_TRUE(packetIsMsTcpData(frame, 4));
    // A data frame needs at least its 4 header bytes.
    EXPECT_FALSE(packetIsMsTcpData(frame, 3));
    EXPECT_EQ(0x0102, packetReadFrameLength(frame));
}

}  // namespace
