// Telephone events as sent: markers, timestamps, growing durations, three
// end packets, pauses and the A-D events; and tshark's RFC 4733 dissector
// reading them from a capture.

#include "media/audio/dtmf/telephone_event_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "media/audio/dtmf/rfc2833.h"
#include "tests/kit/peer/missing.h"

namespace {

// One sent packet, tagged with the index of the audio packet slot in which the sender produced it.
// Gaps in that index show slots where nothing was sent.
struct Sent {
    int audio_packet;
    telephone_event_packet packet;
};

// Runs the sender for a string at 8 kHz with 20 ms audio packets.
std::vector<Sent> run(const char *digits, int packets_per_digit, int audio_packets = 100)
{
    telephone_event_sender s;
    // Start takes the string, its length and how many packets each digit spans.
    telephone_event_sender_start(&s, digits, int(std::strlen(digits)), packets_per_digit);
    std::vector<Sent> out;
    // Each iteration stands for one 20 ms audio packet, so the timestamp advances 160 ticks at 8
    // kHz. The loop ends early once the sender reports nothing is left.
    for (int i = 0; i < audio_packets && telephone_event_sender_active(&s); i++) {
        telephone_event_packet p{};
        if (telephone_event_sender_next(&s, 1000 + uint32_t(i) * 160, 160, &p))
            out.push_back({i, p});
    }
    return out;
}

TEST(TelephoneEventSenderTest, DigitsFollowRfc4733)
{
    // With 4 packets per digit, '1' fills slots 0..5: three updates whose duration grows by 160,
    // then three end packets at 640. So '#' starts at slot 6 with timestamp 1000 + 6 * 160 = 1960.
    // Each digit keeps one timestamp and sets the marker only on its first packet.
    std::vector<Sent> sent = run("1#", 4);
    // Per digit: 3 updates and the end packet three times.
    ASSERT_EQ(12u, sent.size());
    const struct {
        int audio_packet;
        int event;
        bool end;
        bool marker;
        uint16_t duration;
        uint32_t timestamp;
    } expected[] = {
        {0, 1, false, true, 160, 1000},   {1, 1, false, false, 320, 1000}, {2, 1, false, false, 480, 1000},
        {3, 1, true, false, 640, 1000},   {4, 1, true, false, 640, 1000},  {5, 1, true, false, 640, 1000},
        {6, 11, false, true, 160, 1960},  {7, 11, false, false, 320, 1960}, {8, 11, false, false, 480, 1960},
        {9, 11, true, false, 640, 1960},  {10, 11, true, false, 640, 1960}, {11, 11, true, false, 640, 1960},
    };
    for (size_t i = 0; i < sent.size(); i++) {
        SCOPED_TRACE(i);
        rfc2833_event_record r = rfc2833_parse(sent[i].packet.payload, 4);
        EXPECT_EQ(expected[i].audio_packet, sent[i].audio_packet);
        EXPECT_EQ(expected[i].event, r.event);
        EXPECT_EQ(expected[i].end, r.end != 0);
        EXPECT_EQ(TELEPHONE_EVENT_VOLUME, r.volume);
        EXPECT_EQ(expected[i].duration, r.duration);
        EXPECT_EQ(expected[i].marker, sent[i].packet.marker);
        EXPECT_EQ(expected[i].timestamp, sent[i].packet.timestamp);
    }
}

TEST(TelephoneEventSenderTest, EventsPausesAndLimits)
{
    const struct {
        char c;
        int event;
    } events[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', 12}, {'b', 13}, {'C', 14}, {'D', 15}, {',', -1},
                  {'E', -1}};
    for (const auto &e : events)
        EXPECT_EQ(e.event, telephone_event_of(e.c)) << e.c;

    // A pause sends nothing for as long as a digit's updates.
    std::vector<Sent> sent = run("1,2", 2);
    // With 2 packets per digit, '1' sends one update and three ends in slots 0..3. The pause fills
    // slots 4 and 5, and '2' begins at slot 6.
    ASSERT_EQ(8u, sent.size());
    EXPECT_EQ(0, sent[0].audio_packet);
    EXPECT_EQ(6, sent[4].audio_packet); // 4 packets of '1', 2 of pause
    EXPECT_TRUE(sent[4].packet.marker);
    EXPECT_EQ(2, sent[4].packet.payload[0]);

    // One update per digit: the end packets right away.
    sent = run("5", 1);
    // All three packets carry the end bit with the one-slot duration of 160, and the first still
    // carries the marker.
    ASSERT_EQ(3u, sent.size());
    for (const Sent &s : sent) {
        EXPECT_EQ(0x80 | TELEPHONE_EVENT_VOLUME, s.packet.payload[1]);
        EXPECT_EQ(160, rfc2833_parse(s.packet.payload, 4).duration);
    }
    EXPECT_TRUE(sent[0].packet.marker);

    telephone_event_sender s;
    // An empty string leaves the sender inactive from the start.
    telephone_event_sender_start(&s, "", 0, 4);
    EXPECT_FALSE(telephone_event_sender_active(&s));
    std::string long_string(100, '7');
    // A 100-digit string is cut to TELEPHONE_EVENT_MAX_DIGITS, and 0 packets per digit is raised
    // to 1.
    telephone_event_sender_start(&s, long_string.c_str(), 100, 0);
    EXPECT_EQ(TELEPHONE_EVENT_MAX_DIGITS, s.length);
    EXPECT_EQ(1, s.packets_per_digit);
}

// A capture of raw IPv4/UDP/RTP packets (link type 101).
void put32(std::string &b, uint32_t v) { b.append(reinterpret_cast<const char *>(&v), 4); }
// put16/put32 write in host byte order, which a pcap reader detects through the magic number.
// be16/be32 write the network byte order that the IP, UDP and RTP headers need.
void put16(std::string &b, uint16_t v) { b.append(reinterpret_cast<const char *>(&v), 2); }
void be16(std::string &b, uint16_t v)
{
    b.push_back(char(v >> 8));
    b.push_back(char(v));
}
void be32(std::string &b, uint32_t v)
{
    be16(b, uint16_t(v >> 16));
    be16(b, uint16_t(v));
}

std::string capture(const std::vector<Sent> &sent)
{
    std::string file;
    // This is the pcap global header: magic, version 2.4, zero time zone and accuracy, a
    // 65535-byte snap length, then link type 101 for raw IP.
    put32(file, 0xa1b2c3d4);
    put16(file, 2);
    put16(file, 4);
    put32(file, 0);
    put32(file, 0);
    put32(file, 65535);
    put32(file, 101);
    uint16_t seq = 100;
    for (const Sent &s : sent) {
        std::string rtp;
        // RTP version 2 with no padding, extension or CSRCs. The next byte puts the marker bit
        // over payload type 101.
        rtp.push_back(char(0x80));
        rtp.push_back(char((s.packet.marker ? 0x80 : 0) | 101));
        be16(rtp, seq++);
        be32(rtp, s.packet.timestamp);
        // A fixed SSRC, the same for every packet in the capture.
        be32(rtp, 0x11223344);
        rtp.append(reinterpret_cast<const char *>(s.packet.payload), 4);
        std::string udp;
        // UDP from port 40000 to 5004, with a zero checksum, which for IPv4 means none was
        // computed. The length counts the 8-byte header plus the RTP packet.
        be16(udp, 40000);
        be16(udp, 5004);
        be16(udp, uint16_t(8 + rtp.size()));
        be16(udp, 0);
        udp += rtp;
        std::string ip;
        // IPv4 with a 20-byte header (0x45), TTL 64, protocol 17 for UDP and a zero header
        // checksum.
        ip.push_back(0x45);
        ip.push_back(0);
        be16(ip, uint16_t(20 + udp.size()));
        be16(ip, 0);
        be16(ip, 0);
        ip.push_back(64);
        ip.push_back(17);
        be16(ip, 0);
        be32(ip, 0x7f000001);
        be32(ip, 0x7f000001);
        ip += udp;
        // Slots are 20 ms, so 50 fit in a second. For example, slot 53 is stamped 1 s and 3 *
        // 20000 = 60000 µs.
        put32(file, uint32_t(s.audio_packet / 50));
        put32(file, uint32_t(s.audio_packet % 50) * 20000);
        // Captured and original lengths are equal since nothing is truncated.
        put32(file, uint32_t(ip.size()));
        put32(file, uint32_t(ip.size()));
        file += ip;
    }
    return file;
}

TEST(TelephoneEventPeerTest, TsharkReadsOurEvents)
{
    // Without tshark the peer is reported missing through PEER_MISSING.
    if (!PeerKit::commandExists("tshark"))
        PEER_MISSING("tshark", "tshark");
    // With 3 packets per digit, each digit gives updates at 160 and 320, then three ends at 480.
    // 'D' is event 15.
    std::vector<Sent> sent = run("4D", 3);
    char path[] = "/tmp/halyard_events_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // Only the unique name is needed. The file is reopened by the ofstream below and unlinked
    // after tshark has read it.
    close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        f << capture(sent);
    }
    // Port 5004 is decoded as RTP and payload type 101 as telephone events. tshark prints one
    // tab-separated line per packet with marker, event, end flag and duration. Its stderr is
    // discarded so only those lines are compared.
    std::string command = std::string("tshark -r ") + path +
                          " -d udp.port==5004,rtp -o rtpevent.event_payload_type_value:101 -T fields"
                          " -e rtp.marker -e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.duration"
                          " 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string text;
    char line[256];
    while (std::fgets(line, sizeof line, pipe))
        text += line;
    pclose(pipe);
    unlink(path);
    // Per digit: two updates, then three end packets.
    const char *expected = "1\t4\t0\t160\n0\t4\t0\t320\n0\t4\t1\t480\n0\t4\t1\t480\n0\t4\t1\t480\n"
                           "1\t15\t0\t160\n0\t15\t0\t320\n0\t15\t1\t480\n0\t15\t1\t480\n0\t15\t1\t480\n";
    EXPECT_EQ(std::string(expected), text);
}

} // namespace
