// Every golden RTCP packet, wrapped in UDP in a pcap file, is dissected by
// tshark as RTCP with the expected field values and nothing malformed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/kit/peer/missing.h"
#include "tests/protocols/rtcp/golden.h"
#include "tests/protocols/rtcp/session_fixture.h"

using namespace RtcpGolden;
using RtcpTest::Bytes;

namespace {

// Copies a golden packet into a Bytes vector; N comes from the array's type, so exactly the whole
// packet is taken.
template <size_t N> Bytes bytes(const uint8_t (&array)[N])
{
    return Bytes(array, array + N);
}

// The tshark command maps this port to the RTCP dissector with -d, so the UDP payload is decoded
// as RTCP rather than as plain data.
constexpr uint16_t RTCP_PORT = 5005;
// Source port of each datagram, kept different from RTCP_PORT; the -d rule matches the packet
// through its destination port.
constexpr uint16_t SOURCE_PORT = 40000;

// One frame to check: a label for SCOPED_TRACE, the raw RTCP bytes sent as the UDP payload, and
// substrings that must each occur somewhere in that frame's verbose dissection.
struct DissectorCase {
    const char *name;
    Bytes packet;
    std::vector<std::string> expected; // lines of `tshark -V` that must appear
};

// Expected strings are matched as substrings, so their order within a case does not matter and a
// short one can match inside a longer tshark line. The order of the cases fixes the frame numbers:
// case i becomes frame i + 1.
std::vector<DissectorCase> cases()
{
    return {
        {"SrTwoBlocks", bytes(SR_TWO_BLOCKS),
         {"Packet type: Sender Report (200)", "Length: 18 (76 bytes)", "Sender SSRC: 0x11223344",
          "Sender's packet count: 1000", "Sender's octet count: 1000000", "Identifier: 0x55667788",
          "Fraction lost: 42 / 256", "Cumulative number of packets lost: 7",
          "Cumulative number of packets lost: -2", "Extended highest sequence number received: 65552",
          "Interarrival jitter: 32", "Last SR timestamp: 305419896 (0x12345678)"}},
        {"RrEmpty", bytes(RR_EMPTY), {"Packet type: Receiver Report (201)", "Length: 1 (8 bytes)"}},
        {"RrBlockExtension", bytes(RR_BLOCK_EXTENSION),
         {"Reception report count: 1", "Fraction lost: 128 / 256", "Cumulative number of packets lost: 256",
          "Extension Length: 8", "Profile-specific extension: 01020304"}},
        {"SdesDefaultCname", bytes(SDES_DEFAULT_CNAME), {"Length: 5 (24 bytes)", "Text: Wavequillon"}},
        {"SdesZelto", bytes(SDES_ZELTO), {"Length: 3 (16 bytes)", "Text: Zelto"}},
        {"SdesNameCname", bytes(SDES_NAME_CNAME), {"Text: ab", "Text: Zelto"}},
        {"ByeTwo", bytes(BYE_TWO), {"Packet type: Goodbye (203)", "Identifier: 0x55667788"}},
        {"AppAbcd", bytes(APP_ABCD), {"Subtype: 3", "Name (ASCII): ABCD"}},
        {"NackTwo", bytes(NACK_TWO),
         {"NACK PID: 1000", "NACK BLP: 0x0005", "NACK PID: 2000", "Media source SSRC: 0x55667788"}},
        {"TmmbrOne", bytes(TMMBR_ONE),
         {"Temporary Maximum Media Stream Bit Rate Request (TMMBR)", "MxTBR Exp: 3", "MxTBR Mantissa: 100000",
          "Measured Overhead: 40"}},
        {"RtpFeedbackFmt2", bytes(RTPFB_FMT2), {"Packet type: Generic RTP Feedback (205)", "cafebabe"}},
        {"Pli", bytes(PLI), {"Picture Loss Indication (1)", "Length: 2 (12 bytes)"}},
        {"PliExtended", bytes(PLI_EXTENDED), {"Picture Loss Indication (1)", "Length: 5 (24 bytes)", "MS PLI", "Request ID: 258"}},
        {"FirTwo", bytes(FIR_TWO),
         {"Full Intra Request (FIR)", "SSRC: 0x55667788", "Command Sequence Number: 7", "SSRC: 0x99aabbcc",
          "Command Sequence Number: 8"}},
        {"AfbFive", bytes(AFB_FIVE), {"Application Layer Feedback (15)", "Length: 4 (20 bytes)"}},
        {"Remb1M", bytes(REMB_1M),
         {"Unique Identifier: REMB", "Number of Ssrcs: 1", "BR Exp: 5", "Br Mantissa: 31250",
          "Maximum bit rate: 1000000", "SSRC: 0x55667788"}},
        {"Remb20M", bytes(REMB_20M),
         {"Number of Ssrcs: 2", "BR Exp: 7", "Br Mantissa: 156250", "Maximum bit rate: 20000000",
          "SSRC: 0x99aabbcc"}},
        {"VsrOne", bytes(VSR_ONE),
         {"Requested Media Source ID (MSI): 0x0a0b0c0d", "Request Id: 9", "Key Frame Request: True",
          "Number of Entries: 1", "Entry Length: 68", "Max Width: 1280", "Max Height: 720",
          "Min bit rate: 500000", "Number of MUST instances: 1"}},
        {"DshTwo", bytes(DSH_TWO),
         {"MS Dominant Speaker History", "(MSI): 0x01020304", "(MSI): 0x00000064", "(MSI): 0x000000c8"}},
    };
}

// Appends the low 16 bits of v in big-endian order, as the Ethernet, IP and UDP fields need, and
// drops any higher bits; 40000 becomes 0x9C 0x40.
void put16(Bytes &b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}

// Appends v little-endian, the same order as the magic number written first, so every pcap header
// field is read little-endian; 1 becomes 01 00 00 00.
void putLe32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Ethernet, IPv4 and UDP around each payload, in a classic pcap file.
Bytes pcapOf(const std::vector<DissectorCase> &packets)
{
    Bytes file;
    // The pcap magic number; its byte order in the file tells readers the byte order of all later
    // header fields.
    putLe32(file, 0xA1B2C3D4);
    file.push_back(2), file.push_back(0), file.push_back(4), file.push_back(0); // version 2.4
    // Time zone offset and timestamp accuracy, both left at zero.
    putLe32(file, 0);
    putLe32(file, 0);
    // Snapshot length, larger than any frame built here, so no frame counts as cut short.
    putLe32(file, 65535);
    putLe32(file, 1); // Ethernet
    for (const DissectorCase &c : packets) {
        // Twelve zero bytes stand for the destination and source MAC addresses, followed by
        // EtherType 0x0800 for IPv4.
        Bytes frame(12, 0);
        put16(frame, 0x0800);
        // UDP length counts the 8-byte UDP header plus the payload; the 76-byte sender report
        // gives 84.
        uint32_t udpLength = 8 + static_cast<uint32_t>(c.packet.size());
        // A 20-byte IPv4 header: version 4 with a header length of 5 words, TTL 64, protocol 17
        // (UDP), and loopback as both source and destination. The checksum stays zero, and the
        // total length is patched in below.
        const uint8_t ip[] = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        size_t ipStart = frame.size();
        frame.insert(frame.end(), ip, ip + sizeof ip);
        // IPv4 total length is the 20-byte IP header plus the UDP length, stored big-endian; for
        // the 76-byte report that is 104, written as 0x00 0x68.
        frame[ipStart + 2] = static_cast<uint8_t>((20 + udpLength) >> 8);
        frame[ipStart + 3] = static_cast<uint8_t>(20 + udpLength);
        put16(frame, SOURCE_PORT);
        put16(frame, RTCP_PORT);
        put16(frame, udpLength);
        // A UDP checksum of zero means no checksum is carried.
        put16(frame, 0);
        frame.insert(frame.end(), c.packet.begin(), c.packet.end());
        // Record header: timestamp seconds and microseconds are zero, then the captured and
        // original lengths are both the full frame size.
        putLe32(file, 0);
        putLe32(file, 0);
        putLe32(file, static_cast<uint32_t>(frame.size()));
        putLe32(file, static_cast<uint32_t>(frame.size()));
        file.insert(file.end(), frame.begin(), frame.end());
    }
    return file;
}

// Runs the command through the shell and collects everything it writes to stdout. If popen fails,
// the result is empty, and the caller's check for an RTCP line then fails with that empty text.
// The exit status is ignored.
std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// Writes the cases into a pcap, runs tshark over it and checks each frame.
void dissectAndCheck(const std::vector<DissectorCase> &all)
{
    Bytes file = pcapOf(all);
    // mkstemp replaces the XXXXXX in place, so afterwards path names the file it created.
    char path[] = "/tmp/rtcp_dissector_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // A short write fails the test here, so tshark never reads a truncated capture.
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    close(fd);
    // 2>&1 merges tshark's error output into the text, so a tshark error shows up in the assertion
    // messages below.
    std::string text = run(std::string("tshark -r ") + path + " -d udp.port==" + std::to_string(RTCP_PORT) +
                           ",rtcp -V 2>&1");
    unlink(path);
    // Checks once that some RTCP was decoded at all, so a tshark failure prints its whole output a
    // single time instead of failing every frame.
    ASSERT_NE(text.find("Real-time Transport Control Protocol"), std::string::npos) << text;

    // Split the dissection per frame: frame i + 1 holds case i.
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].name);
        // A frame's text runs from its own "Frame N:" heading to the next one, or to the end for
        // the last frame. The trailing colon keeps "Frame 1:" from matching "Frame 10:".
        std::string start = "Frame " + std::to_string(i + 1) + ":";
        std::string next = "Frame " + std::to_string(i + 2) + ":";
        size_t from = text.find(start);
        ASSERT_NE(from, std::string::npos);
        // The search starts at this frame's heading, so the next heading is found after it.
        size_t to = text.find(next, from);
        std::string frame = text.substr(from, to == std::string::npos ? std::string::npos : to - from);
        // tshark writes "Malformed" where dissection fails, so any occurrence inside the frame
        // fails this case.
        EXPECT_EQ(frame.find("Malformed"), std::string::npos) << frame;
        EXPECT_NE(frame.find("Real-time Transport Control Protocol"), std::string::npos) << frame;
        for (const std::string &line : all[i].expected)
            EXPECT_NE(frame.find(line), std::string::npos) << "missing \"" << line << "\" in\n" << frame;
    }
}

// Both tests call this before doing any work.
bool haveTshark()
{
    return PeerKit::commandExists("tshark");
}

} // namespace

TEST(RtcpDissectorTest, TsharkDecodesEveryPacketKind)
{
    if (!haveTshark())
        PEER_MISSING("tshark", "tshark");
    // All cases go into one capture, so tshark runs only once for the whole table.
    dissectAndCheck(cases());
}

// The compounds the session builds: feedback with its RR and SDES prefix,
// SR with SDES, the BYE on an SSRC change, and FIR sequence numbers that
// advance per request.
TEST(RtcpDissectorTest, TsharkDecodesSessionCompounds)
{
    if (!haveTshark())
        PEER_MISSING("tshark", "tshark");
    // The manual clock is set to 100000 before the session is built, so the session's timing comes
    // from this fixed value rather than the wall clock.
    RtcpTest::ManualClock::install(100000);
    // Records each compound the session sends, in order, in wire.sent.
    RtcpTest::RecordingSender wire;
    Rtcp::EventHandler handler;
    std::vector<DissectorCase> all;
    {
        // The session lives in this inner scope, so it is destroyed before the clock is
        // uninstalled.
        Rtcp::Session session(&wire, &handler);
        session.setSsrc(0, SENDER_SSRC);
        session.setCname(0, "Zelto");
        Rtcp::TxStream *tx = session.addTxStream(nullptr, 0);
        Rtcp::RxStream *rx = session.addRxStream(nullptr, 0);
        // These statistics feed the report blocks; the expected sender report later shows fraction
        // 42/256, cumulative loss 2 and extended highest sequence 70000 for MEDIA_SSRC.
        session.addRxStatistics(rx, Rtcp::RxStreamStatistics{MEDIA_SSRC, 2, 10, 70000, 9, 1000});
        session.sendPli(MEDIA_SSRC, 0);
        session.sendFir(MEDIA_SSRC, 0);
        // A second FIR to the same SSRC; the expected list requires command sequence number 2 here
        // after 1 for the first.
        session.sendFir(MEDIA_SSRC, 0);
        const Rtcp::NackItem nack{4000, 0x8001};
        session.sendNack(MEDIA_SSRC, 0, &nack, 1);
        const Rtcp::TmmbrEntry tmmbr{MEDIA_SSRC, 4, 70000, 28};
        // The expected output shows these TMMBR fields unchanged: exponent 4, mantissa 70000,
        // overhead 28.
        session.sendTmmbr(SENDER_SSRC, &tmmbr, 1);
        session.sendRemb(2500000, 0);
        // The expected list requires the next compound to be a sender report with packet count 25
        // and octet count 30000 taken from these statistics.
        session.updateTxStatistics(tx, Rtcp::TxStreamStatistics{SENDER_SSRC, 0xE7000010, 0, 48000, 25, 30000});
        // The expected list requires a Goodbye naming the previous SSRC, SENDER_SSRC, to follow
        // this call.
        session.nextSsrc(0);
        session.clear();
    }
    RtcpTest::ManualClock::uninstall();
    // One entry per compound, in the order they were sent.
    const std::vector<std::vector<std::string>> expected = {
        {"Receiver Report (201)", "Text: Zelto", "Picture Loss Indication (1)", "Media source SSRC: 0x55667788"},
        {"Full Intra Request (FIR)", "Command Sequence Number: 1"},
        {"Full Intra Request (FIR)", "Command Sequence Number: 2"},
        {"NACK PID: 4000", "NACK BLP: 0x8001"},
        {"Text: Wavequillon", "MxTBR Exp: 4", "MxTBR Mantissa: 70000", "Measured Overhead: 28"},
        {"Unique Identifier: REMB", "Maximum bit rate: 2500000", "SSRC: 0x55667788"},
        {"Sender Report (200)", "Sender's packet count: 25", "Sender's octet count: 30000", "Fraction lost: 42 / 256",
         "Cumulative number of packets lost: 2", "Extended highest sequence number received: 70000",
         "Text: Zelto"},
        {"Goodbye (203)", "Identifier: 0x11223344"},
    };
    // Guards the indexing of wire.sent below; a different number of compounds fails here before
    // any frame is checked.
    ASSERT_EQ(wire.sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        all.push_back(DissectorCase{"session", wire.sent[i], expected[i]});
    dissectAndCheck(all);
}
