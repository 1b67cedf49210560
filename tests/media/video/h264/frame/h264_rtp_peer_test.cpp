// Our encoder's pictures through the RTP packetiser (1200-byte payloads, so
// both FU-A fragments and STAP-A aggregates occur) against real peers on
// 127.0.0.1: ffmpeg's RTP depacketiser receives them over UDP and decodes to
// exactly our reconstruction, and tshark reads NAL types, FU-A start and end
// bits and the marker from a pcap of the same packets.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "media/video/h264/encoder/encoder_services.h"
#include "media/video/h264/frame/h264_encode.h"
#include "media/video/h264/packetise/h264_rtp_packetiser.h"
#include "tests/kit/ffmpeg/rtp_peer_process.h"
#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/analysis/h264_encode_rig.h"

namespace {

constexpr int kWidth = 352, kHeight = 288, kPayloadLimit = 1200;
constexpr uint8_t kPayloadType = 96;
constexpr uint32_t kSsrc = 0x1a2b3c4d;

struct RtpPacket {
    std::vector<uint8_t> bytes;  // 12-byte header and payload
    bool marker;
    int picture;
};

// What the encoder produced: the RTP packets of each picture and the frames a
// decoder must output (the reconstruction of every coded picture).
struct EncodedRun {
    std::vector<RtpPacket> packets;
    std::string expected;
    int pictures = 0, fu_a = 0, stap_a = 0, slices = 0;
};

std::vector<uint8_t> with_emulation_prevention(const NalCollector::Nal &n)
{
    std::vector<uint8_t> out{n.header};
    int zeros = 0;
    for (uint8_t b : n.rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

struct PacketSink {
    EncodedRun *run;
    uint16_t sequence = 4000;
    uint32_t timestamp = 0;
    int picture = 0;

    static void emit(void *owner, const uint8_t *payload, size_t length, bool marker)
    {
        PacketSink *s = (PacketSink *)owner;
        RtpPacket p{std::vector<uint8_t>(12 + length), marker, s->picture};
        uint8_t *h = p.bytes.data();
        h[0] = 0x80;
        h[1] = (uint8_t)((marker ? 0x80 : 0) | kPayloadType);
        h[2] = (uint8_t)(s->sequence >> 8);
        h[3] = (uint8_t)s->sequence;
        for (int i = 0; i < 4; i++) {
            h[4 + i] = (uint8_t)(s->timestamp >> (24 - 8 * i));
            h[8 + i] = (uint8_t)(kSsrc >> (24 - 8 * i));
        }
        memcpy(h + 12, payload, length);
        s->sequence++;
        int type = payload[0] & 0x1f;
        s->run->fu_a += type == H264_NAL_FU_A;
        s->run->stap_a += type == H264_NAL_STAP_A;
        s->run->packets.push_back(std::move(p));
    }
};

// How a run is coded and packetised: CABAC or CAVLC, slices of at most
// slice_bytes (0: one per picture), and the RTP packets either from the
// standalone packetiser or from the frame driver's packetizer filling an
// RTP packet builder.
struct RunOptions {
    const char *name;
    bool cabac;
    int slice_bytes;
    bool builder;
};

struct BuilderCapture {
    EncodedRun *run;
    int picture = 0;
    static void on_packet(void *owner, rtp_packet *packet)
    {
        BuilderCapture *c = (BuilderCapture *)owner;
        RtpPacket p{std::vector<uint8_t>(packet->data, packet->data + packet->length),
                    (packet->flags & RTP_PACKET_MARKER) != 0, c->picture};
        const int type = p.bytes[packet->header_length] & 0x1f;
        c->run->fu_a += type == H264_NAL_FU_A;
        c->run->stap_a += type == H264_NAL_STAP_A;
        c->run->packets.push_back(std::move(p));
    }
};

// Encodes a few pictures of the moving pattern at a low QP (an IDR picture
// far larger than one payload) and packetises each picture's NAL units.
void encode(int frames, EncodedRun *run, const RunOptions &o = {"cavlc", false, 0, false})
{
    YuvSequence yuv;
    yuv.synthesize(kWidth, kHeight, frames);
    NalCollector nals;
    h264_encoder_create_params p;
    memset(&p, 0, sizeof(p));
    p.codec_name = "h264";
    p.name = "rtp peer";
    p.packetization_mode = 1;
    p.use_cabac = o.cabac;
    BuilderCapture capture{run};
    rtp_packet_builder *pb = nullptr;
    h264_packet_builder table{};
    if (o.builder) {
        pb = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_send_callback(pb, &capture, BuilderCapture::on_packet);
        rtp_packet_builder_set_max_packet_size(pb, 12 + kPayloadLimit);
        rtp_packet_builder_set_payload_type(pb, kPayloadType);
        rtp_packet_builder_set_ssrc(pb, kSsrc);
        rtp_packet_builder_set_sequence_number(pb, 4000);
        rtp_packet_builder_set_is_video(pb, true);
        table.rtp = pb;
        p.packet_builder = &table;
    }
    h264_encoder *enc = h264_encoder_create(&p);
    ASSERT_NE(nullptr, enc);
    h264_encoder_set_nal_sink(enc, &nals.sink);
    h264_encoder_ratecontrol_params rc{22, 0};
    h264_encoder_ratecontrol(enc, &rc);
    if (o.slice_bytes) {
        const std::string tune = "max_slice_size_bytes=" + std::to_string(o.slice_bytes);
        h264_encoder_control_params control{};
        control.tune = tune.c_str();
        h264_encoder_control(enc, &control);
    }

    PacketSink sink{run};
    h264_rtp_packetiser *pk = h264_rtp_packetiser_create(kPayloadLimit, &PacketSink::emit, &sink);
    ASSERT_NE(nullptr, pk);
    h264_rtp_packetiser_set_permissions(pk, true, true);
    size_t sent = 0;
    for (int i = 0; i < frames; i++) {
        h264_picture source = yuv.frame(i);
        h264_encoder_input input{};
        input.picture = &source;
        input.timestamp = 900000 + 3000 * (uint64_t)i;
        capture.picture = i;
        int outcome = h264_encoder_encode(enc, &input);
        ASSERT_EQ(H264_ENCODE_CODED, outcome) << "picture " << i;
        const h264_encoder_frame_info *info = h264_encoder_last_frame(enc);
        // Every picture must be a reference picture so that the decoder's
        // filtered output matches our reconstruction.
        ASSERT_FALSE(info->discardable) << "picture " << i;
        run->expected += H264Kit::visibleBytes(h264_encoder_reconstruction(enc));
        sink.picture = i;
        sink.timestamp = (uint32_t)input.timestamp;
        ASSERT_LT(sent, nals.nals.size()) << "picture " << i << " wrote no NAL unit";
        run->slices += info->slices;
        for (size_t n = sent; n < nals.nals.size() && !o.builder; n++) {
            std::vector<uint8_t> nal = with_emulation_prevention(nals.nals[n]);
            ASSERT_EQ(H264_RTP_OK,
                      h264_rtp_packetiser_add_nal(pk, nal.data(), nal.size(), n + 1 == nals.nals.size()));
        }
        sent = nals.nals.size();
        run->pictures++;
    }
    EXPECT_EQ(0u, h264_rtp_packetiser_dropped_count(pk));
    h264_rtp_packetiser_destroy(pk);
    h264_encoder_destroy(enc);
    rtp_packet_builder_destroy(pb);
}

class H264RtpPeerTest : public ::testing::Test {
protected:
    void SetUp() override { m_dir = FfmpegKit::makeTempFolder("halyard_h264_rtp"); }
    void TearDown() override
    {
        if (!m_dir.empty())
            PeerKit::commandSucceeds("rm -rf '" + m_dir + "'");
    }
    std::string m_dir;
};

// Sends the run's packets to ffmpeg's RTP depacketiser on loopback and
// compares the pictures it decodes with our reconstruction.
void decode_with_ffmpeg(const std::string &dir, const EncodedRun &run, int frames)
{
    const uint16_t port = FfmpegKit::freePortPair();
    ASSERT_NE(0, port);
    const std::string sdp = dir + "h264.sdp", out = dir + "out.yuv";
    std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halyard\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                       << "m=video " << port << " RTP/AVP " << int(kPayloadType) << "\r\na=rtpmap:"
                       << int(kPayloadType) << " H264/90000\r\na=fmtp:" << int(kPayloadType)
                       << " packetization-mode=1\r\n";
    // One decoding thread: a frame-threaded decoder holds pictures back.
    const pid_t ffmpeg =
        FfmpegKit::spawn("ffmpeg -nostdin -hide_banner -loglevel error -y -protocol_whitelist file,udp,rtp "
                         "-threads 1 -probesize 32 -analyzeduration 0 -i " + sdp +
                         " -fps_mode passthrough -frames:v " + std::to_string(frames) +
                         " -f rawvideo -pix_fmt yuv420p " + out);
    ASSERT_GT(ffmpeg, 0);
    for (int i = 0; i < 200 && !FfmpegKit::udpPortBound(port); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(FfmpegKit::udpPortBound(port));

    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = FfmpegKit::loopback(port);
    for (const RtpPacket &p : run.packets) {
        sendto(s, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        // paced so that a loaded machine's receive buffer never overflows
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    close(s);

    // ffmpeg exits once it has written the pictures; it is stopped only if
    // it hangs.
    EXPECT_TRUE(FfmpegKit::waitForExit(ffmpeg, 30)) << "ffmpeg did not end the stream by itself";

    const size_t picture = (size_t)kWidth * kHeight * 3 / 2;
    const std::string decoded = FfmpegKit::readFile(out);
    std::printf("%zu packets (%d FU-A, %d STAP-A), %d slices, ffmpeg decoded %zu pictures\n", run.packets.size(),
                run.fu_a, run.stap_a, run.slices, decoded.size() / picture);
    ASSERT_EQ((size_t)frames * picture, decoded.size());
    for (size_t i = 0; i < (size_t)frames; i++) {
        EXPECT_TRUE(run.expected.compare(i * picture, picture, decoded, i * picture, picture) == 0)
            << "picture " << i << " of the output differs";
    }
}

TEST_F(H264RtpPeerTest, FfmpegDepacketisesAndDecodesToOurReconstruction)
{
    if (!PeerKit::commandExists("ffmpeg")) {
        PEER_MISSING("ffmpeg", "ffmpeg");
    }
    // ffmpeg's parser hands a picture on once the next one starts: one
    // picture more is sent than ffmpeg is asked to write.
    const int frames = 4;
    const RunOptions cases[] = {
        {"cavlc", false, 0, false},
        {"cabac", true, 0, false},
        {"cavlc slices", false, 500, false},
        {"cabac slices", true, 500, false},
        {"cavlc through the packet builder", false, 0, true},
        {"cabac slices through the packet builder", true, 700, true},
        {"cabac fragmented slices through the packet builder", true, 2500, true},
    };
    for (const RunOptions &o : cases) {
        SCOPED_TRACE(o.name);
        EncodedRun run;
        ASSERT_NO_FATAL_FAILURE(encode(frames + 1, &run, o));
        if (!o.slice_bytes || o.slice_bytes > kPayloadLimit) {
            EXPECT_GT(run.fu_a, 0);
        }
        EXPECT_GT(run.stap_a, 0);
        if (o.slice_bytes) {
            EXPECT_GT(run.slices, 2 * run.pictures) << "several slices per picture";
        }
        ASSERT_NO_FATAL_FAILURE(decode_with_ffmpeg(m_dir, run, frames));
    }
}

// tshark's RTP and H.264 dissectors read, per packet, the marker, the NAL
// header types (a STAP-A lists its own and its units'), an FU-A's fragmented
// unit type and its start and end bits, which must match what the packetiser
// was asked to do.
TEST_F(H264RtpPeerTest, TsharkReadsNalTypesFragmentBitsAndMarkers)
{
    if (!PeerKit::commandExists("tshark")) {
        PEER_MISSING("tshark", "tshark");
    }
    EncodedRun run;
    ASSERT_NO_FATAL_FAILURE(encode(3, &run));
    const std::string pcap = m_dir + "h264.pcap";
    std::vector<std::vector<uint8_t>> datagrams;
    for (const RtpPacket &packet : run.packets)
        datagrams.push_back(packet.bytes);
    FfmpegKit::writeUdpPcap(pcap, datagrams, 5004, 1000);
    FILE *p = popen(("tshark -r " + pcap +
                     " -d udp.port==5004,rtp -d rtp.pt==96,h264 -T fields -E separator=/s -E aggregator=, "
                     "-e rtp.marker -e h264.nal_unit_hdr -e h264.nal_unit_type -e h264.start.bit -e h264.end.bit "
                     "2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(nullptr, p);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
        text.append(chunk, n);
    pclose(p);
    std::vector<std::string> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    ASSERT_EQ(run.packets.size(), rows.size()) << text;

    auto truth = [](bool b) { return std::string(b ? "1" : "0"); };
    int fragments = 0, aggregates = 0;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE("packet " + std::to_string(i) + ": " + rows[i]);
        const RtpPacket &pk = run.packets[i];
        const uint8_t *payload = pk.bytes.data() + 12;
        const int type = payload[0] & 0x1f;
        const bool last_of_picture = i + 1 == rows.size() || run.packets[i + 1].picture != pk.picture;
        std::string want = truth(last_of_picture) + " " + std::to_string(type);
        if (type == H264_NAL_FU_A) {
            fragments++;
            want += " " + std::to_string(payload[1] & 0x1f) + " " + truth(payload[1] & H264_FU_START) + " " +
                    truth(payload[1] & H264_FU_END);
            // a fragment starts its unit exactly when it follows a fragment
            // that ended one (or another kind of payload)
            const bool starts = i == 0 || (run.packets[i - 1].bytes[12] & 0x1f) != H264_NAL_FU_A ||
                                (run.packets[i - 1].bytes[13] & H264_FU_END);
            EXPECT_EQ(starts, (payload[1] & H264_FU_START) != 0);
        } else if (type == H264_NAL_STAP_A) {
            aggregates++;
            size_t at = 1, length = pk.bytes.size() - 12;
            while (at + 2 < length) {
                size_t unit = (size_t)payload[at] << 8 | payload[at + 1];
                want += "," + std::to_string(payload[at + 2] & 0x1f);
                at += 2 + unit;
            }
            EXPECT_EQ(length, at);
            want += "   ";
        } else {
            want += "   ";
        }
        EXPECT_EQ(last_of_picture, pk.marker);
        EXPECT_EQ(want, rows[i]);
    }
    EXPECT_GT(fragments, 0);
    EXPECT_GT(aggregates, 0);
}

} // namespace
