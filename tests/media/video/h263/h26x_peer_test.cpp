// The H.263 and H.261 codecs against ffmpeg on 127.0.0.1, both ways:
// - our RTP packets (RFC 2190 with payload type 34, RFC 4629 as H263-1998,
//   RFC 4587) go over UDP to `ffmpeg -i stream.sdp`, whose pictures must
//   come close to what we coded (the conformance sequences, fitted to the
//   coded size as the encoder fits them);
// - ffmpeg's RTP muxer sends H.263 (RFC 2190), H.263+ and H.261 made from a
//   conformance sequence, and our depacketisers and decoders must give back
//   pictures close to that source.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/h263/h26x_codec.h"
#include "media/video/h263/rtp_payload.h"
#include "media/video/scaling_dispatch/videosurface_scale.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/ffmpeg/rtp_peer_process.h"
#include "tests/media/video/h263/h26x_rig.h"

using namespace h26x_rig;

namespace {

// Sequence file names are appended directly to this directory path.
const std::string kConformance = "/work/shared/conformance/yuv/";

// Each test gets a fresh temporary folder, which is removed afterwards. When no `ffmpeg` command
// is found, `PEER_MISSING` reports it before any folder is made.
class H26xPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("ffmpeg")) {
            PEER_MISSING("ffmpeg", "ffmpeg");
        }
        m_dir = FfmpegKit::makeTempFolder("halyard_h26x_peer");
    }
    void TearDown() override
    {
        // `m_dir` stays empty if `SetUp` left before making the folder, and then nothing is
        // removed.
        if (!m_dir.empty())
            PeerKit::commandSucceeds("rm -rf '" + m_dir + "'");
    }
    // Used as a prefix to which file names such as "stream.sdp" are appended directly.
    std::string m_dir;
};

// `width` and `height` are the sequence's own size; `coded_width` and `coded_height` are the size
// the fitted pictures and ffmpeg's output are expected to have. `rtpmap` is written into the SDP
// after the payload type.
struct OurStream {
    const char *name;
    bool h261;
    uint8_t payload_type;
    const char *rtpmap;
    const char *sequence;
    int width, height, coded_width, coded_height;
};

// Encodes the sequence (twice over), keeps the fitted input of every coded
// picture, sends the packets to ffmpeg and compares its pictures.
void our_stream_to_ffmpeg(const OurStream &c, const std::string &dir)
{
    Yuv yuv;
    ASSERT_TRUE(yuv.load(kConformance + c.sequence, c.width, c.height, 100)) << c.sequence;
    // `surface_of` wraps the index, so 100 loaded frames give 200 pictures, the sequence played
    // through twice.
    const size_t pictures = yuv.frames.size() * 2;
    PacketLog log;
    // Payloads of at most 1200 bytes; `log` keeps every packet the encoder sends.
    rtp_packet_builder *builder = builder_for(&log, c.payload_type, 1200);
    video_encoder_create_params ep{};
    ep.builder = builder;
    void *enc = c.h261 ? ipp_h261_encoder_create(&ep) : ipp_h263_encoder_create(&ep);
    const video_encoder_ratecontrol rc{4, 0};
    if (c.h261)
        ipp_h261_set_rate(enc, &rc);
    else
        ipp_h263_set_rate(enc, &rc);
    std::vector<std::vector<uint8_t>> coded;
    for (size_t i = 0; i < pictures; i++) {
        // 3000 ticks of the 90 kHz clock apart, so picture 2 is stamped 906000.
        videosurface *s = surface_of(yuv, i, 900000 + 3000 * i);
        // The fitted copy is the reference picture: the same scaling to the coded size that the
        // encoder applies, taken here so ffmpeg's output can be compared byte for byte.
        videosurface *fitted = videosurface_scale_keep_aspect(s, c.coded_width, c.coded_height, true, false);
        // `planes_of` reads every row, so all rows of the scaled surface must be ready first.
        videosurface_wait_rows(fitted, VIDEOSURFACE_ROWS_ALL);
        coded.push_back(planes_of(fitted));
        videosurface_destroy(fitted);
        // The encoder gets the unscaled surface and fits it itself.
        const video_encoder_encode_args a{s, nullptr};
        if (c.h261)
            ipp_h261_encode(enc, &a);
        else
            ipp_h263_encode(enc, &a);
        videosurface_destroy(s);
    }
    if (c.h261)
        ipp_h261_encoder_destroy(enc);
    else
        ipp_h263_encoder_destroy(enc);
    // Each picture's last packet carries the marker bit, so one marker per picture shows that
    // every picture produced packets.
    size_t markers = 0;
    for (size_t i = 0; i < log.packets.size(); i++)
        markers += log.marker(i);
    ASSERT_EQ(pictures, markers) << "every picture is sent";

    // ffmpeg's parser hands a picture on once the next one begins: it is
    // asked for two pictures fewer than sent.
    const size_t wanted = pictures - 2;
    const uint16_t port = FfmpegKit::freePortPair();
    ASSERT_NE(0, port);
    const std::string sdp = dir + "stream.sdp", out = dir + "out.yuv";
    // A minimal session: one video stream on loopback at `port`, with the case's payload type and
    // rtpmap. ffmpeg reads this through `-i`.
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halyard\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=video " << port << " RTP/AVP " << int(c.payload_type) << "\r\na=rtpmap:"
                       << int(c.payload_type) << " " << c.rtpmap << "\r\n";
    // `-probesize 32 -analyzeduration 0` let decoding start with little probing. `-fps_mode
    // passthrough` keeps every decoded picture without duplicating or dropping, so output i lines
    // up with `coded[i]`. `-frames:v` makes ffmpeg stop on its own.
    const pid_t ffmpeg =
        FfmpegKit::spawn("ffmpeg -nostdin -hide_banner -loglevel error -y -protocol_whitelist file,udp,rtp "
                         "-threads 1 -probesize 32 -analyzeduration 0 -i " + sdp +
                         " -fps_mode passthrough -frames:v " + std::to_string(wanted) +
                         " -f rawvideo -pix_fmt yuv420p " + out);
    ASSERT_GT(ffmpeg, 0);
    // Waits up to 600 × 50 ms = 30 s for ffmpeg to bind the port, because datagrams sent before
    // that would be lost.
    for (int i = 0; i < 600 && !FfmpegKit::udpPortBound(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(FfmpegKit::udpPortBound(port));
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = FfmpegKit::loopback(port);
    // Sends the packets 500 µs apart rather than in one burst.
    for (rtp_packet *p : log.packets) {
        sendto(s, p->data, static_cast<size_t>(p->length), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(s);
    EXPECT_TRUE(FfmpegKit::waitForExit(ffmpeg, 30)) << "ffmpeg did not end the stream by itself";
    // The packets are released before their builder is destroyed.
    log.clear();
    rtp_packet_builder_destroy(builder);

    const std::string decoded = FfmpegKit::readFile(out);
    // One 4:2:0 picture at the coded size; 176x144 gives 38016 bytes.
    const size_t picture = static_cast<size_t>(c.coded_width) * c.coded_height * 3 / 2;
    ASSERT_EQ(wanted * picture, decoded.size());
    // Starts at 99, the value `psnr` gives for identical pictures.
    double worst = 99;
    for (size_t i = 0; i < wanted; i++) {
        const double q = psnr(coded[i].data(), reinterpret_cast<const uint8_t *>(decoded.data()) + i * picture, picture);
        worst = std::min(worst, q);
        EXPECT_GT(q, 30.0) << "picture " << i;
    }
    std::printf("%s: ffmpeg decoded %zu pictures, lowest PSNR %.2f dB\n", c.name, wanted, worst);
}

TEST_F(H26xPeerTest, FfmpegDecodesOurRtpStreams)
{
    // The RFC 2190 and H.261 cases fit 320x192 into 176x144. The first RFC 4629 case keeps its
    // size. The padded case codes 152x100 as 160x112, the next multiples of 16. Payload type 96 is
    // a dynamic one, named by its rtpmap.
    const OurStream cases[] = {
        {"H.263 RFC 2190", false, RFC2190_PAYLOAD_TYPE, "H263/90000", "two_people_320x192_12fps.yuv", 320, 192, 176, 144},
        {"H.263 RFC 4629", false, 96, "H263-1998/90000", "two_people_320x192_12fps.yuv", 320, 192, 320, 192},
        {"H.263 RFC 4629 padded", false, 96, "H263-1998/90000", "static_152x100.yuv", 152, 100, 160, 112},
        {"H.261 RFC 4587", true, 31, "H261/90000", "two_people_320x192_12fps.yuv", 320, 192, 176, 144},
    };
    for (const OurStream &c : cases) {
        SCOPED_TRACE(c.name);
        our_stream_to_ffmpeg(c, m_dir);
    }
}

// `encoder` is pasted into ffmpeg's command line between the input and the RTP output. `width` and
// `height` are both the size the source is scaled to and the size our decoder must report.
struct TheirStream {
    const char *name;
    bool h261;
    const char *encoder; // ffmpeg's encoder and muxer options
    int width, height;
};

// ffmpeg makes its stream from the conformance sequence scaled to the
// codec's size; our decoder's pictures are compared with that source, matched
// by RTP time stamp.
void ffmpeg_stream_to_us(const TheirStream &c, const std::string &dir)
{
    const std::string source = dir + "source.yuv";
    // Our pictures are compared with this scaled file, which is also the exact input ffmpeg
    // encodes.
    ASSERT_TRUE(PeerKit::commandSucceeds("ffmpeg -nostdin -hide_banner -loglevel error -y -f rawvideo -pix_fmt yuv420p "
                                         "-s 320x192 -i " + kConformance + "two_people_320x192_12fps.yuv -vf scale=" +
                                         std::to_string(c.width) + ":" + std::to_string(c.height) +
                                         " -f rawvideo -pix_fmt yuv420p " + source));
    Yuv yuv;
    ASSERT_TRUE(yuv.load(source, c.width, c.height, 100));

    const int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // Asks for an 8 MiB (8 << 20) receive buffer so datagrams wait while a packet is decoded; the
    // kernel may grant less.
    int buffer = 8 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free loopback port, which `getsockname` then reads back.
    ASSERT_EQ(0, bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr));
    socklen_t len = sizeof addr;
    getsockname(sock, reinterpret_cast<sockaddr *>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    // `-re` reads the input at its 12 pictures a second, and `pkt_size=1200` caps each RTP packet.
    // All output goes to /dev/null, so the pipe carries nothing.
    const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -re -f rawvideo -pix_fmt yuv420p -s " +
                                std::to_string(c.width) + "x" + std::to_string(c.height) + " -r 12 -i " + source +
                                " " + c.encoder + " -f rtp rtp://127.0.0.1:" + std::to_string(port) +
                                "?pkt_size=1200 >/dev/null 2>&1";
    FILE *sender = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, sender);
    OutputLog out;
    const video_decoder_create_params dp = decoder_params(&out);
    void *dec = c.h261 ? ipp_h261_decoder_create(&dp) : ipp_h263_decoder_create(&dp);
    int packets = 0;
    bool have_first = false;
    uint32_t first_timestamp = 0;
    for (;;) {
        pollfd p = {sock, POLLIN, 0};
        // Allows 30 s for the first packet while ffmpeg starts up; after that, a 1.5 s silence is
        // taken as the end of the stream.
        if (poll(&p, 1, packets == 0 ? 30000 : 1500) <= 0)
            break;
        uint8_t datagram[2048];
        const ssize_t n = recv(sock, datagram, sizeof datagram, 0);
        // Skips datagrams shorter than the 12-byte fixed RTP header or whose top two bits are not
        // version 2.
        if (n < 12 || (datagram[0] >> 6) != 2)
            continue;
        rtp_packet *pk = rtp_packet_create_from_data(nullptr, datagram, static_cast<size_t>(n), "ffmpeg", false);
        if (pk == nullptr)
            continue;
        // The first packet's timestamp is the origin from which picture indices are counted.
        if (!have_first) {
            have_first = true;
            first_timestamp = pk->timestamp;
        }
        if (c.h261)
            ipp_h261_decode_packet(dec, pk);
        else
            ipp_h263_decode_packet(dec, pk);
        rtp_packet_release(pk);
        packets++;
    }
    // `pclose` waits for the sender to end.
    pclose(sender);
    close(sock);
    if (c.h261)
        ipp_h261_decoder_destroy(dec);
    else
        ipp_h263_decoder_destroy(dec);

    ASSERT_GT(packets, 0) << "nothing came from ffmpeg";
    const size_t shown = out.pictures();
    // H.261 withholds its first picture.
    EXPECT_EQ(yuv.frames.size() - (c.h261 ? 1 : 0), shown);
    double worst = 99;
    for (const Output &o : out.outputs) {
        if (!o.picture)
            continue;
        EXPECT_EQ(0u, o.error_code);
        ASSERT_EQ(c.width, o.width);
        ASSERT_EQ(c.height, o.height);
        // Unsigned subtraction stays correct even if the 32-bit timestamp wraps between the first
        // packet and this picture.
        const uint32_t delta = static_cast<uint32_t>(o.rtp_timestamp) - first_timestamp;
        // Adding half of the 7500-tick period rounds to the nearest picture: a delta of 11300
        // gives (11300 + 3750) / 7500 = 2.
        const size_t index = (delta + 3750) / 7500; // 12 pictures a second at 90 kHz
        ASSERT_LT(index, yuv.frames.size());
        // Compares `frame_bytes()` bytes, which is the length of the packed planes for even sizes.
        const double q = psnr(yuv.frames[index].data(), o.planes.data(), yuv.frame_bytes());
        worst = std::min(worst, q);
        EXPECT_GT(q, 30.0) << "picture " << index;
    }
    std::printf("%s: %d packets, %zu pictures shown, lowest PSNR %.2f dB\n", c.name, packets, shown, worst);
}

TEST_F(H26xPeerTest, WeDecodeFfmpegRtpStreams)
{
    const TheirStream cases[] = {
        {"H.263 RFC 2190", false, "-c:v h263 -q:v 3 -rtpflags rfc2190", 352, 288},
        // one thread: with more, ffmpeg's H.263+ turns on slice-structured
        // mode, an optional mode our decoder does not take
        {"H.263+ RFC 4629", false, "-c:v h263p -q:v 3 -threads 1", 320, 192},
        {"H.261 RFC 4587", true, "-c:v h261 -q:v 3 -f_strict experimental", 352, 288},
    };
    for (const TheirStream &c : cases) {
        SCOPED_TRACE(c.name);
        ffmpeg_stream_to_us(c, m_dir);
    }
}

} // namespace
