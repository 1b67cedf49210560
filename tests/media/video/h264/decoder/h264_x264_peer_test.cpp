// Streams that ffmpeg's libx264 makes at test time decode through our
// byte-stream entry to exactly ffmpeg's own decode (framemd5): baseline
// CAVLC with 1 to 4 references and 4 slices, deblocking offsets,
// constrained intra and a chroma QP offset, main CABAC, high without the
// 8x8 transform; and the same stream sent by ffmpeg's RTP muxer to a
// loopback socket decodes through our RTP entry to the same frames.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/kit/h264/ffmpeg_decode.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/video/h264/decoder/h264_decoder_test_support.h"

namespace {

// The hashes of ffmpeg's framemd5 lines, in order.
std::vector<std::string> framemd5_hashes(const std::string &text)
{
    std::vector<std::string> hashes;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        // Steps past the newline; when the last line has no newline, end equals size and at
        // becomes size + 1, which ends the loop.
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        size_t comma = line.rfind(',');
        if (comma != std::string::npos)
            hashes.push_back(line.substr(comma + 2));
    }
    return hashes;
}

std::string temp_path(const char *suffix)
{
    // mkstemp only picks a unique name here: its file is closed and removed at once, and the
    // suffixed path is a different, new name that ffmpeg then creates.
    char path[] = "/tmp/h264_x264_peer_XXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    unlink(path);
    return std::string(path) + suffix;
}

// Encodes 20 frames of lavfi's testsrc2 at 176x144 and 25 fps with libx264 into a raw Annex B file
// (-f h264). Returns ffmpeg's merged stdout and stderr, which the tests print only when the file
// is missing or empty.
std::string make_stream(const std::string &x264_options, const std::string &path)
{
    return H264Kit::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=176x144:rate=25 "
        "-frames:v 20 -pix_fmt yuv420p -c:v libx264 " +
        x264_options + " -f h264 " + path + " 2>&1");
}

// Feeds the whole stream in one call, then hashes the frame of each picture the collector
// received, in the order received. *error gets the collector's first error, or 0.
std::vector<std::string> ours(const std::vector<uint8_t> &data, uint32_t *error)
{
    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    h264_decoder_decode_bytes(dec, data.data(), data.size());
    // Flush comes before destroy so that pictures the decoder still holds are delivered to out
    // before it is freed.
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    *error = out.first_error();
    std::vector<std::string> hashes;
    for (const collected_output *p : out.pictures())
        hashes.push_back(md5_hex(p->frame));
    return hashes;
}

TEST(H264X264PeerTest, X264StreamsMatchFfmpegFramemd5)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    // Each case sets bframes=0 and differs only in x264 options. weightp=0 turns off weighted P
    // prediction in the main and high cases, and 8x8dct=0 keeps high profile without the 8x8
    // transform.
    const struct {
        const char *what;
        const char *options;
    } cases[] = {
        {"baseline ref 1", "-profile:v baseline -x264-params ref=1:bframes=0"},
        {"baseline ref 2, 4 slices", "-profile:v baseline -x264-params ref=2:slices=4:bframes=0"},
        {"baseline ref 3", "-profile:v baseline -x264-params ref=3:bframes=0"},
        {"baseline ref 4, 4 slices", "-profile:v baseline -x264-params ref=4:slices=4:bframes=0"},
        {"baseline deblock -2,2, constrained intra, chroma offset",
         "-profile:v baseline -x264-params ref=1:bframes=0:deblock=-2,2:constrained-intra=1:chroma-qp-offset=3"},
        {"main cabac ref 1", "-profile:v main -x264-params bframes=0:ref=1:weightp=0:cabac=1"},
        {"main cabac ref 1, 4 slices", "-profile:v main -x264-params bframes=0:ref=1:weightp=0:cabac=1:slices=4"},
        {"high without 8x8", "-profile:v high -x264-params bframes=0:ref=1:weightp=0:8x8dct=0"},
    };
    for (const auto &c : cases) {
        std::string path = temp_path(".264");
        std::string errors = make_stream(c.options, path);
        std::vector<uint8_t> data;
        // An empty or missing file means the encode failed, and ffmpeg's own messages are shown
        // with the case name.
        ASSERT_TRUE(read_whole_file(path, &data) && !data.empty()) << c.what << ": " << errors;
        // The reference is ffmpeg decoding the same file single-threaded, with stderr dropped so
        // only framemd5 text is parsed.
        std::vector<std::string> expected = framemd5_hashes(
            H264Kit::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i " + path +
                                " -f framemd5 - 2>/dev/null"));
        uint32_t error = 0;
        std::vector<std::string> got = ours(data, &error);
        unlink(path.c_str());
        EXPECT_EQ(error, 0u) << c.what << ": " << h264_decoder_error_name(error);
        // Checking for 20 reference hashes keeps the comparison below from passing when ffmpeg
        // decodes nothing and ours yields nothing either.
        EXPECT_EQ(expected.size(), 20u) << c.what;
        // The vectors are compared in order, so a frame out of order fails as surely as a wrong
        // pixel.
        EXPECT_EQ(got, expected) << c.what;
    }
}

TEST(H264X264PeerTest, DecodeToolPrintsFfmpegsFramemd5)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    std::string path = temp_path(".264");
    std::string errors = make_stream("-profile:v main -x264-params bframes=0:ref=1:weightp=0:cabac=1", path);
    std::string expected = H264Kit::runCommand("ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i " +
                                               path + " -f framemd5 - 2>/dev/null");
    // The decode tool is run on the same main-profile CABAC file and its framemd5 text is compared
    // with ffmpeg's by hash only, so header lines need not match word for word.
    std::string tool =
        H264Kit::runCommand(std::string(H264_DECODE_TOOL) + " " + path + " --framemd5 2>/dev/null");
    std::string help = H264Kit::runCommand(std::string(H264_DECODE_TOOL) + " --help");
    unlink(path.c_str());
    EXPECT_EQ(framemd5_hashes(tool), framemd5_hashes(expected)) << errors;
    EXPECT_EQ(framemd5_hashes(tool).size(), 20u);
    // The tool must also print the stream's 176x144 size in a dimensions header line.
    EXPECT_NE(tool.find("#dimensions 0: 176x144"), std::string::npos);
    EXPECT_NE(help.find("usage: h264-decode IN.264 [--framemd5] [OUT.yuv]"), std::string::npos);
}

TEST(H264X264PeerTest, FfmpegRtpDecodesLikeFfmpeg)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    std::string path = temp_path(".264");
    // slice-max-size=500 caps each slice near 500 bytes, so every frame spans several NAL units
    // and RTP packets.
    std::string errors = make_stream("-profile:v baseline -x264-params ref=1:bframes=0:slice-max-size=500", path);
    std::vector<uint8_t> data;
    ASSERT_TRUE(read_whole_file(path, &data) && !data.empty()) << errors;
    std::vector<std::string> expected = framemd5_hashes(H264Kit::runCommand(
        "ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i " + path + " -f framemd5 - 2>/dev/null"));

    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(sock, 0);
    // An 8 MiB receive buffer (8 << 20) lets packets queue while the decoder works; the result is
    // not checked and the kernel may grant less.
    int buffer = 8 << 20;
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof(buffer));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(sock, (sockaddr *)&addr, sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    getsockname(sock, (sockaddr *)&addr, &len);
    int port = ntohs(addr.sin_port);
    // the muxer sends every packet of the stream (FU-A for large units) to
    // our socket on 127.0.0.1
    std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -re -i " + path +
                          " -c copy -f rtp -payload_type 96 rtp://127.0.0.1:" + std::to_string(port) +
                          "?pkt_size=1200 >/dev/null 2>&1";
    // popen runs the muxer alongside this loop; -re sends at the stream's own rate, so the 20
    // frames take about 0.8 s at 25 fps.
    FILE *sender = popen(command.c_str(), "r");
    ASSERT_NE(sender, nullptr);
    output_collector out;
    h264_decoder *dec = make_decoder(&out);
    int packets = 0;
    for (;;) {
        // ffmpeg may take seconds to start on a loaded machine; once packets
        // flow (-re paces them), a pause of 1.5 s means the stream has ended
        pollfd p = {sock, POLLIN, 0};
        // Waits 30 s for the first packet and 1.5 s for later ones; a timeout or poll error ends
        // the stream.
        if (poll(&p, 1, packets == 0 ? 30000 : 1500) <= 0)
            break;
        uint8_t packet[2048];
        ssize_t n = recv(sock, packet, sizeof(packet), 0);
        // An RTP packet needs its 12-byte fixed header and version 2 in the top two bits of byte
        // 0; anything else is dropped.
        if (n < 12 || (packet[0] >> 6) != 2)
            continue;
        // The low four bits of byte 0 count 4-byte CSRC entries: 0x80 gives a 12-byte header, 0x82
        // a 20-byte one.
        size_t header = 12 + 4 * (packet[0] & 0x0F);
        // Bit 0x10 marks a header extension: a 4-byte header whose bytes 2-3 give its length in
        // 32-bit words, so length 1 adds 4 + 4 = 8 bytes.
        if (packet[0] & 0x10) {
            // The extension header must be present before its length bytes are read.
            if ((size_t)n < header + 4)
                continue;
            header += 4 + 4 * (((size_t)packet[header + 2] << 8) | packet[header + 3]);
        }
        // A packet with nothing after its headers carries no payload and is skipped.
        if ((size_t)n <= header)
            continue;
        h264_rtp_input in = {};
        in.payload = packet + header;
        in.size = (size_t)n - header;
        // Sequence number, timestamp and SSRC are big-endian at bytes 2-3, 4-7 and 8-11.
        in.sequence = (uint16_t)((packet[2] << 8) | packet[3]);
        in.timestamp = ((uint32_t)packet[4] << 24) | ((uint32_t)packet[5] << 16) | ((uint32_t)packet[6] << 8) | packet[7];
        // Arrival is set equal to the RTP timestamp rather than measured.
        in.arrival = in.timestamp;
        in.ssrc = ((uint32_t)packet[8] << 24) | ((uint32_t)packet[9] << 16) | ((uint32_t)packet[10] << 8) | packet[11];
        h264_decoder_decode_payload_packet(dec, &in);
        packets++;
    }
    // pclose waits for ffmpeg to exit before the decoder is flushed.
    pclose(sender);
    close(sock);
    h264_decoder_flush(dec);
    h264_decoder_destroy(dec);
    unlink(path.c_str());
    std::vector<std::string> got;
    for (const collected_output *p : out.pictures())
        got.push_back(md5_hex(p->frame));
    // More than 20 packets shows the stream was really split across packets, and together with the
    // hash check it keeps an empty run from passing.
    EXPECT_GT(packets, 20);
    EXPECT_EQ(got, expected);
}

} // namespace
