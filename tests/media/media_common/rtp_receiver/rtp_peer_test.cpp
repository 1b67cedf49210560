// The packet path against independent implementations, all on 127.0.0.1.
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "common/ip_address/ip_address.h"
#include "common/network_socket/network_socket.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/network_emulator/simple_network_emulator.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/media_common/rtp_capture/rtp_to_pcap.h"
#include "media/media_common/rtp_receiver/rtp_rx.h"
#include "media/media_common/rtp_transmitter/rtp_tx.h"
#include "tests/kit/ffmpeg/rtp_peer_process.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/media_common/rtp_receiver/rtp_path_harness.h"

namespace {

// Temporary data folder made by CaptureFolder; it also receives the GStreamer output file and is
// removed after all tests.
std::string g_folder;

// Recording is a local configuration key read once per process: the data
// folder with its config.txt is in place before any test runs.
class CaptureFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        char folder[] = "/tmp/rtp_peer_XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so folder then holds the path it created.
        ASSERT_NE(mkdtemp(folder), nullptr);
        g_folder = folder;
        // The temporary ofstream is flushed and closed at the end of this statement, so config.txt
        // is complete before the environment reads it.
        std::ofstream(g_folder + "/config.txt") << "recording=yes\n";
        wq_media_set_data_folder((g_folder + "/").c_str());
        wq_media_set_app_name("");
        media_environment_initialise(-1);
        network_socket_initialise(nullptr, nullptr);
    }
    // Removes the folder and everything recorded in it; the path is single-quoted for the shell.
    void TearDown() override { std::system(("rm -rf '" + g_folder + "'").c_str()); }
};
// Registered during static initialisation, before any test runs; googletest takes ownership of the
// environment object.
const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new CaptureFolder);

IpAddress loopback()
{
    const uint8_t bytes[4] = {127, 0, 0, 1};
    IpAddress address;
    ipAddressInitV4(&address, bytes);
    return address;
}

// Runs a shell command and returns everything it printed on stdout; callers append 2>&1 to include
// stderr. status receives the exit code, or -1 if the command did not exit normally. If popen
// fails, the result is empty and status is left as it was.
std::string run(const std::string &command, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    const int s = pclose(p);
    if (status != nullptr)
        *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

// Binding port 0 lets the system pick a free port; the socket is released so the peer process can
// bind that number itself. Returns 0 if no socket could be made.
uint16_t free_udp_port()
{
    NetworkSocketUdp *s = network_socket_create_udp(0, loopback());
    const uint16_t port = s != nullptr ? s->getLocalPort() : 0;
    if (s != nullptr)
        s->release();
    return port;
}

std::string current_capture()
{
    char path[1024];
    rtp_to_pcap_current_file(path, sizeof path);
    return path;
}

// Returns the text after the key and one space, up to the line end: for key PacketsDropped and the
// line PacketsDropped 3 it gives 3. Returns an empty string if the key is absent.
std::string report_value(const std::string &report, const std::string &key)
{
    const size_t at = report.find(key + " ");
    if (at == std::string::npos)
        return "";
    const size_t end = report.find('\n', at);
    return report.substr(at + key.size() + 1, end - at - key.size() - 1);
}

// A video stream with three losses and arrival jitter goes through our
// receiver into the capture; tshark dissects every record, finds the SDP of
// the SIP record and reports the same loss and about the same jitter.
TEST(RtpPeerTest, TsharkReadsOurCaptureAndAgreesOnLossAndJitter)
{
    if (!PeerKit::commandExists("tshark"))
        PEER_MISSING("tshark", "tshark");
    RtpPathTest::Path p(true);
    rtp_packet_builder_set_is_video(rtp_tx_get_packet_builder(p.m_tx), true);
    p.send(200);
    const std::vector<RtpPathTest::Wire> w = p.take();
    media_clock *clock = media_environment_get_default_clock();
    testing::internal::CaptureStdout();
    const uint64_t start = media_clock_get_us(clock);
    const uint64_t late_us[3] = {0, 8000, 4000};
    for (size_t i = 0; i < w.size(); i++) {
        if (i == 50 || i == 51 || i == 120)
            continue; // lost
        // One packet per 33 ms frame, arriving 0, 8 or 4 ms late.
        const uint64_t arrival = start + 33333 * (i + 1) + late_us[i % 3];
        // Arrivals always move forward, because the lateness (at most 8 ms) is less than the 33.3
        // ms spacing, so the advance is never negative; i = 1 arrives at start + 66666 + 8000 µs.
        media_clock_advance(clock, arrival - media_clock_get_us(clock));
        rtp_packet *pk = rtp_packet_create_from_data(nullptr, w[i].bytes.data(), w[i].bytes.size(), "peer", false);
        // Received directly rather than through Path::deliver, which would add its own fixed 20 ms
        // step.
        rtp_rx_receive(p.m_rx, pk);
        rtp_packet_release(pk);
        p.pull();
    }
    char report[2048];
    // The report is taken before the capture is finished, and the capture is finished before
    // tshark reads the file.
    rtp_rx_get_report(p.m_rx, report, sizeof report, false);
    const std::string file = current_capture();
    rtp_to_pcap_finish();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(file, "") << "no capture written";

    int status = -1;
    // Our payloads are no real H.264, so that dissector stays out of the
    // framing check.
    const std::string all = run("tshark -r '" + file + "' --disable-protocol h264 -d udp.port==800,sip -d udp.port==1000,rtp 2>&1",
                                &status);
    // With port 800 decoded as SIP and port 1000 as RTP, a zero exit status and no corrupt or
    // Malformed text mean every record dissects.
    EXPECT_EQ(status, 0) << all;
    EXPECT_EQ(all.find("corrupt"), std::string::npos) << all;
    EXPECT_EQ(all.find("Malformed"), std::string::npos) << all;
    const std::string sdp = run("tshark -r '" + file + "' -d udp.port==800,sip -Y sdp -T fields -e sdp.media 2>&1");
    EXPECT_NE(sdp.find("video 1000 RTP/AVP 96"), std::string::npos) << sdp;

    // Loss and packet count from tshark's stream statistics.
    const std::string streams =
        run("tshark -r '" + file + "' -q -d udp.port==800,sip -d udp.port==1000,rtp -z rtp,streams 2>&1");
    // ... SSRC  Payload  Pkts  Lost (percent) ...
    const size_t at = streams.find("0xA0A0A0A0");
    ASSERT_NE(at, std::string::npos) << streams;
    // The SSRC text is 10 characters long; the fields after it are read as payload name, packet
    // count and lost count.
    std::istringstream fields(streams.substr(at + 10));
    std::string payload_name;
    int packets = -1;
    int lost = -1;
    fields >> payload_name >> packets >> lost;
    EXPECT_EQ(payload_name, "H264") << "the SDP of the SIP record names payload type 96";
    // tshark's packet and loss counts must equal the receiver's own report values.
    EXPECT_EQ(std::to_string(packets), report_value(report, "PacketsReceived")) << streams << report;
    EXPECT_EQ(std::to_string(lost), report_value(report, "PacketsDropped")) << streams << report;

    // Jitter (RFC 3550 A.8) recomputed from tshark's per-packet arrival
    // times and RTP timestamps agrees with ours.
    const std::string rows = run("tshark -r '" + file +
                                 "' -d udp.port==1000,rtp -Y rtp -T fields -e frame.time_relative -e rtp.timestamp "
                                 "-e rtp.p_type 2>/dev/null");
    std::istringstream lines(rows);
    double t = 0;
    uint64_t ts = 0;
    int pt = 0;
    int rows_read = 0;
    bool have = false;
    double last_transit = 0;
    double jitter = 0;
    while (lines >> t >> ts >> pt) {
        EXPECT_EQ(pt, 96);
        // Transit in 90 kHz ticks: arrival seconds times 90000 minus the RTP timestamp. A constant
        // offset, such as the relative time base, cancels in the differences.
        const double transit = t * 90000.0 - static_cast<double>(ts);
        // Each step is J += (|D| - J) / 16. With 3000 ticks per frame matching the 33.3 ms
        // spacing, D is just the change in lateness: packet 0 to 1 goes from 0 to 8 ms, so D = 720
        // ticks and J = 45; 1 to 2 drops to 4 ms, so D = 360 and J = 45 + 315 / 16 ≈ 64.7.
        if (have)
            jitter += (std::abs(transit - last_transit) - jitter) / 16.0;
        last_transit = transit;
        have = true;
        rows_read++;
    }
    EXPECT_EQ(rows_read, packets);
    // Dividing by 90 turns 90 kHz ticks into milliseconds, the unit compared with NetworkJitter
    // below.
    const double jitter_ms = jitter / 90.0;
    EXPECT_GT(jitter_ms, 1.0) << "the impairment shows";
    EXPECT_NEAR(std::stod(report_value(report, "NetworkJitter")), jitter_ms, 1.0) << report;
}

// ffmpeg packetises a second of G.711 and sends it to our socket; the
// receiver hands every packet out in order.
TEST(RtpPeerTest, FfmpegStreamIsTakenInOrder)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    NetworkSocketUdp *udp = network_socket_create_udp(0, loopback());
    ASSERT_NE(udp, nullptr);
    // A 1 MiB receive buffer lets datagrams queue while the test is busy with the receiver.
    udp->setReceiveBufferSize(1 << 20);
    const uint16_t port = udp->getLocalPort();
    // One second of a 1 kHz tone as 8 kHz mono mu-law, sent as RTP to our port.
    const pid_t ffmpeg =
        FfmpegKit::spawn("ffmpeg -loglevel error -f lavfi -i sine=frequency=1000:duration=1 -c:a pcm_mulaw "
                         "-ar 8000 -ac 1 -f rtp rtp://127.0.0.1:" +
                         std::to_string(port) + "?pkt_size=172");
    ASSERT_GT(ffmpeg, 0);
    rtp_rx *rx = rtp_rx_create(nullptr, "ffmpeg");
    // Payload type 0 at 8000 Hz, the static type for mu-law (PCMU).
    rtp_rx_add_payload_type(rx, 0, 0xFF, 8000, false, 0);
    std::vector<uint16_t> sequences;
    size_t payload_bytes = 0;
    int status = -1;
    bool exited = false;
    // idle only counts empty waits after ffmpeg has been reaped, so the loop ends twenty empty
    // waits after its exit; datagrams still queued are read before any wait comes back empty.
    for (int idle = 0; idle < 20;) {
        NetworkSocket *s = udp;
        NetworkSocket *ready = nullptr;
        if (network_socket_wait_readable(&s, 1, 100, &ready, 1) <= 0) {
            if (!exited && waitpid(ffmpeg, &status, WNOHANG) == ffmpeg)
                exited = true;
            if (exited)
                idle++;
            continue;
        }
        uint8_t datagram[2048];
        const int32_t n = udp->receive(datagram, sizeof datagram);
        if (n <= 0)
            continue;
        media_clock_advance(media_environment_get_default_clock(), 20000);
        rtp_packet *p = rtp_packet_create_from_data(nullptr, datagram, static_cast<size_t>(n), "ffmpeg", false);
        EXPECT_EQ(rtp_rx_receive(rx, p), RTP_RX_ACCEPTED);
        rtp_packet_release(p);
        rtp_packet *out[16];
        const int got = rtp_rx_get_packets(rx, out, 16);
        for (int i = 0; i < got; i++) {
            sequences.push_back(out[i]->sequence_number);
            payload_bytes += static_cast<size_t>(out[i]->length - out[i]->header_length);
            rtp_packet_release(out[i]);
        }
    }
    if (!exited)
        waitpid(ffmpeg, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    udp->release();
    ASSERT_GT(sequences.size(), 40u);
    // Each handed-out number follows the one before it by exactly one, wrapping through the
    // uint16_t cast.
    for (size_t i = 1; i < sequences.size(); i++)
        EXPECT_EQ(static_cast<uint16_t>(sequences[i - 1] + 1), sequences[i]) << i;
    // One byte per mu-law sample, so one second at 8000 Hz is about 8000 payload bytes.
    EXPECT_NEAR(static_cast<double>(payload_bytes), 8000.0, 1200.0); // one second of samples
    rtp_rx_counters c;
    rtp_rx_get_counters(rx, &c);
    EXPECT_EQ(c.dropped + c.late + c.unknown_pt + c.not_rtp, 0u);
    rtp_rx_destroy(rx);
}

// GStreamer decrypts our SRTP with the same key (srtpdec), orders it
// (rtpjitterbuffer) and depayloads it: the bytes match what we sent.
TEST(RtpPeerTest, GstreamerSrtpdecAndJitterbufferAcceptOurPackets)
{
    if (!PeerKit::commandExists("gst-launch-1.0"))
        PEER_MISSING("gst-launch-1.0", "gstreamer1.0-tools");
    if (!PeerKit::commandSucceeds("gst-inspect-1.0 srtpdec"))
        PEER_MISSING("GStreamer srtpdec", "gstreamer1.0-plugins-bad");
    const uint16_t port = free_udp_port();
    ASSERT_NE(port, 0);
    const std::vector<uint8_t> key = RtpPathTest::test_key(9);
    std::string hex;
    // The key bytes are written as lowercase hex, two characters per byte, for the srtp-key caps
    // field.
    for (uint8_t b : key) {
        char two[3];
        snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    const std::string out = g_folder + "/gst.raw";
    // 2694881440 is 0xA0A0A0A0, the Path's default SSRC, and the caps name the AES-128
    // counter-mode cipher with 80-bit HMAC-SHA1 authentication that the transmitter's profile
    // uses. -e makes an interrupt end the stream, so filesink completes its file.
    const pid_t gst = FfmpegKit::spawn(
        "gst-launch-1.0 -q -e udpsrc address=127.0.0.1 port=" + std::to_string(port) +
        " caps=\"application/x-srtp,media=(string)audio,clock-rate=(int)8000,encoding-name=(string)PCMU,"
        "payload=(int)0,ssrc=(uint)2694881440,srtp-key=(buffer)" +
        hex +
        ",srtp-cipher=(string)aes-128-icm,srtp-auth=(string)hmac-sha1-80,srtcp-cipher=(string)aes-128-icm,"
        "srtcp-auth=(string)hmac-sha1-80,roc=(uint)0\" ! srtpdec ! rtpjitterbuffer latency=50 ! rtppcmudepay ! "
        "filesink buffer-mode=unbuffered location='" +
        out + "' > /dev/null 2>&1");
    ASSERT_GT(gst, 0);
    // Waits up to 100 × 50 ms = 5 s for gst-launch to bind the port, so no datagram is sent before
    // anyone listens.
    for (int i = 0; i < 100 && !FfmpegKit::udpPortBound(port); i++)
        usleep(50000);
    ASSERT_TRUE(FfmpegKit::udpPortBound(port)) << "gst-launch did not bind its port";

    RtpPathTest::Path p(false);
    // Payload type 0 matches the caps; only the transmitter gets the key, since the receiving end
    // here is GStreamer.
    rtp_packet_builder_set_payload_type(rtp_tx_get_packet_builder(p.m_tx), 0);
    ASSERT_TRUE(rtp_tx_srtp_add_key(p.m_tx, 0, true, RtpPathTest::kProfileAes128Sha80, key.data(), key.size()));
    p.send(50);
    const std::vector<RtpPathTest::Wire> w = p.take();
    NetworkSocketUdp *udp = network_socket_create_udp(0, loopback());
    ASSERT_NE(udp, nullptr);
    std::vector<uint8_t> expected;
    for (size_t i = 0; i < w.size(); i++) {
        // Two pairs swapped: the jitter buffer must put them back.
        const size_t k = i == 10 ? 11 : i == 11 ? 10 : i == 30 ? 31 : i == 31 ? 30 : i;
        ASSERT_EQ(udp->sendTo(w[k].bytes.data(), static_cast<uint32_t>(w[k].bytes.size()), loopback(), port, 0),
                  static_cast<int32_t>(w[k].bytes.size()));
        usleep(2000);
    }
    // The expected bytes follow send's pattern, i * 7 + b for the 24 payload bytes, in sequence
    // order rather than sending order.
    for (size_t i = 0; i < 50; i++)
        for (int b = 0; b < 24; b++)
            expected.push_back(static_cast<uint8_t>(static_cast<int>(i) * 7 + b));
    udp->release();
    // 600 ms, well over the 50 ms jitter-buffer latency, gives the last packets time to reach the
    // file before the interrupt.
    usleep(600000);
    kill(gst, SIGINT);
    int status = 0;
    waitpid(gst, &status, 0);
    std::ifstream f(out, std::ios::binary);
    const std::vector<uint8_t> got((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, expected);
}

// Our network emulator impairs a video stream on its way into the
// receiver; tshark, reading the capture, sees exactly the losses the
// emulator made, and so does our report.
TEST(RtpPeerTest, TsharkSeesTheLossesOfTheNetworkEmulator)
{
    if (!PeerKit::commandExists("tshark"))
        PEER_MISSING("tshark", "tshark");
    // A distinct SSRC, so that its line in the stream statistics can be found by 0xC0C0C0C0.
    RtpPathTest::Path p(true, 0xC0C0C0C0);
    p.send(300);
    const std::vector<RtpPathTest::Wire> w = p.take();
    simple_network_emulator *ne = simple_network_emulator_create(
        nullptr,
        [](void *user, const uint8_t *header, size_t header_length, const uint8_t *, size_t) {
            // Only the header part is used; because the whole datagram is passed in as header, it
            // is the full RTP packet.
            rtp_rx *rx = static_cast<RtpPathTest::Path *>(user)->m_rx;
            rtp_packet *pk = rtp_packet_create_from_data(nullptr, header, header_length, "emulated", false);
            rtp_rx_receive(rx, pk);
            rtp_packet_release(pk);
        },
        &p);
    ASSERT_NE(ne, nullptr);
    // A fixed seed makes the loss pattern repeat from run to run.
    simple_network_emulator_seed(ne, 7);
    const std::vector<std::vector<const char *>> commands = {{"packetloss", "50"}, {"jitter", "20"}, {"delay", "40"}};
    for (const auto &c : commands)
        ASSERT_TRUE(simple_network_emulator_command(ne, static_cast<int>(c.size()), c.data()));
    simple_network_emulator_enable(ne, true);
    media_clock *clock = media_environment_get_default_clock();
    testing::internal::CaptureStdout();
    for (const RtpPathTest::Wire &x : w) {
        // The whole datagram as the header part: the emulator only copies it.
        simple_network_emulator_receive(ne, x.bytes.data(), x.bytes.size(), nullptr, 0, 0, 0, 0);
        // 33 one-millisecond steps per datagram, about one video frame, pulling after each so the
        // receiver hands out whatever is due.
        for (int ms = 0; ms < 33; ms++) {
            media_clock_advance(clock, 1000);
            p.pull();
        }
    }
    // A further 200 ms after the last datagram, still pulling each millisecond, before the counts
    // are read.
    for (int ms = 0; ms < 200; ms++) {
        media_clock_advance(clock, 1000);
        p.pull();
    }
    simple_network_emulator_stats stats;
    simple_network_emulator_get_stats(ne, &stats);
    simple_network_emulator_destroy(ne);
    char report[2048];
    rtp_rx_get_report(p.m_rx, report, sizeof report, false);
    const std::string file = current_capture();
    rtp_to_pcap_finish();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(file, "");
    ASSERT_GT(stats.lost, 5u);
    // Every one of the 300 datagrams was either lost or delivered by the emulator.
    EXPECT_EQ(stats.delivered + stats.lost, 300u);
    const std::string streams =
        run("tshark -r '" + file + "' -q -d udp.port==800,sip -d udp.port==1000,rtp -z rtp,streams 2>&1");
    const size_t at = streams.find("0xC0C0C0C0");
    ASSERT_NE(at, std::string::npos) << streams;
    std::istringstream fields(streams.substr(at + 10));
    std::string payload_name;
    int packets = -1;
    int lost = -1;
    fields >> payload_name >> packets >> lost;
    // tshark's packet count must equal what the emulator delivered into the receiver.
    EXPECT_EQ(packets, static_cast<int>(stats.delivered)) << streams;
    // Losses inside the stream (one at the very end would be invisible).
    EXPECT_LE(static_cast<uint32_t>(lost), stats.lost) << streams;
    // So lost lies between stats.lost - 2 and stats.lost: up to two of the emulator's losses may
    // go unseen by tshark.
    EXPECT_GE(static_cast<uint32_t>(lost) + 2, stats.lost) << streams;
    // The receiver's PacketsDropped must equal tshark's count, not the emulator's.
    EXPECT_EQ(report_value(report, "PacketsDropped"), std::to_string(lost)) << report;
}

} // namespace
