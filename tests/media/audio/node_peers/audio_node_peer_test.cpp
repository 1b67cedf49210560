// The audio nodes against real peers on 127.0.0.1: ffmpeg receives what our
// encoder node sends (several codecs, decoded length and level checked;
// G.729 is left out because ffmpeg's RTP demuxer has no G.729 depacketiser),
// ffmpeg sends to our receiver and decoder node (output compared with the
// source), and tshark's RFC 4733 dissector reads our telephone events.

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
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/decoder_node/audio_decoder.h"
#include "media/audio/encoder_node/audio_encoder.h"
#include "media/audio/frame/audioframe.h"
#include "media/media_common/media_clock/media_clock.h"
#include "media/media_common/media_environment/media_environment.h"
#include "media/media_common/rtp/rtp_packet.h"
#include "media/media_common/rtp/rtp_packet_builder.h"
#include "tests/kit/peer/missing.h"
#include "tests/kit/ffmpeg/rtp_peer_process.h"
#include "tests/media/audio/signal_measures.h"

using namespace signal_measures;

namespace {

// Reads the whole file as native-endian 16-bit samples, which matches ffmpeg's s16le output on
// little-endian hosts; an odd trailing byte is dropped by the size / 2, and an empty file gives an
// empty vector.
std::vector<int16_t> read_pcm(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

// Fills a zero-initialised codec description for mono with one frame per RTP packet; rate is the
// PCM sample rate and clock the RTP clock, which differ for G.722 (16000 and 8000).
audio_codec_description describe(const char *name, uint32_t rate, uint32_t clock, uint32_t bit_rate,
                                  uint16_t frame_ms, uint16_t stream = 0)
{
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = clock;
    d.bit_rate = bit_rate;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.stream_type_index = stream;
    d.max_channels = 1;
    return d;
}

// An encoder node whose packets are collected.
struct EncoderRig {
    rtp_packet_builder *builder = nullptr;
    audio_encoder *node = nullptr;
    audio_output producer{};
    std::vector<std::vector<uint8_t>> packets;

    EncoderRig(const audio_codec_description &d, uint8_t pt)
    {
        builder = rtp_packet_builder_create(nullptr);
        rtp_packet_builder_set_payload_type(builder, pt);
        // The callback copies each packet's bytes into packets, so the collected data does not
        // depend on the packet object after the callback returns.
        rtp_packet_builder_set_send_callback(builder, this, [](void *owner, rtp_packet *p) {
            static_cast<EncoderRig *>(owner)->packets.emplace_back(p->data, p->data + p->length);
        });
        node = audio_encoder_create(nullptr, builder, "peer enc");
        audio_output_init(&producer);
        audio_connect(&producer, audio_encoder_get_input(node));
        // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a
        // constructor.
        EXPECT_TRUE(audio_encoder_configure(node, &d));
    }
    ~EncoderRig()
    {
        audio_disconnect(&producer);
        audio_output_destroy(&producer);
        audio_encoder_destroy(node);
        rtp_packet_builder_destroy(builder);
    }
    // Feeds the signal in 20 ms frames, encoding as it goes.
    void feed(const std::vector<int16_t> &pcm, uint32_t rate)
    {
        // One step is 20 ms of samples: 160 at 8000 Hz, 960 at 48000 Hz; only whole frames are
        // fed, so a trailing partial frame is dropped.
        const size_t step = rate / 50;
        for (size_t at = 0; at + step <= pcm.size(); at += step) {
            audioframe *f = audioframe_create_from_s16(nullptr, pcm.data() + at, static_cast<int32_t>(step), 1);
            f->metadata.sample_rate = rate;
            audio_output_push_frame(&producer, f);
            audioframe_destroy(f);
            // The encoder is run after every pushed frame, so packets reach the send callback
            // while feeding rather than all at the end.
            audio_encoder_process(node);
        }
    }
};

// Each test gets an initialised media environment and a temporary folder, which TearDown deletes
// with rm -rf when it was created.
class AudioNodePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        media_environment_initialise(0);
        m_dir = FfmpegKit::makeTempFolder("halyard_node_peer");
    }
    void TearDown() override
    {
        if (!m_dir.empty())
            PeerKit::commandSucceeds("rm -rf '" + m_dir + "'");
    }
    std::string m_dir;
};

// One codec sent to ffmpeg: the payload type and rtpmap go into the SDP, and level_tolerance_db
// bounds the RMS level difference in dB between sent and decoded audio.
struct SendCase {
    const char *name;
    uint32_t rate, clock, bit_rate;
    uint16_t frame_ms;
    uint8_t pt;
    const char *rtpmap;
    double level_tolerance_db;
};

TEST_F(AudioNodePeerTest, FfmpegDecodesWhatOurEncoderNodeSends)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    const SendCase cases[] = {
        {"opus", 48000, 48000, 48000, 20, 111, "opus/48000/2", 1.5},
        {"g711a", 8000, 8000, 64000, 20, 8, "PCMA/8000", 0.5},
        {"g711u", 8000, 8000, 64000, 20, 0, "PCMU/8000", 0.5},
        {"g722", 16000, 8000, 64000, 20, 9, "G722/8000", 1.0},
        {"speex_wb", 16000, 16000, 24600, 20, 97, "speex/16000", 3.0},
        {"g7231", 8000, 8000, 6300, 30, 4, "G723/8000", 3.0},
    };
    for (const SendCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A port of 0 signals that no free port could be found.
        const uint16_t port = FfmpegKit::freePortPair();
        ASSERT_NE(0, port);
        const std::string sdp = m_dir + c.name + ".sdp", out = m_dir + c.name + ".pcm";
        std::ofstream(sdp) << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=halyard\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                           << "m=audio " << port << " RTP/AVP " << int(c.pt) << "\r\na=rtpmap:" << int(c.pt) << " "
                           << c.rtpmap << "\r\n";
        const pid_t ffmpeg =
            FfmpegKit::spawn("ffmpeg -nostdin -hide_banner -loglevel error -y -protocol_whitelist file,udp,rtp "
                             "-i " + sdp + " -f s16le -ac 1 -ar " + std::to_string(c.rate) + " " + out);
        ASSERT_GT(ffmpeg, 0);
        // Waits up to 100 x 50 ms = 5 s for ffmpeg to bind the port, since packets sent earlier
        // would be lost.
        for (int i = 0; i < 100 && !FfmpegKit::udpPortBound(port); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(FfmpegKit::udpPortBound(port));

        audio_codec_description d = describe(c.name, c.rate, c.clock, c.bit_rate, c.frame_ms);
        EncoderRig rig(d, c.pt);
        const std::vector<int16_t> tone = two_tones(c.rate, static_cast<int>(c.rate) * 2);
        rig.feed(tone, c.rate);
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in to = FfmpegKit::loopback(port);
        // Packets are spaced 2 ms apart.
        for (const auto &p : rig.packets) {
            sendto(s, p.data(), p.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        close(s);
        // After a 500 ms grace period SIGINT stops ffmpeg so it finishes writing the output file;
        // waitpid reaps it before the file is read.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(ffmpeg, SIGINT);
        int status = 0;
        waitpid(ffmpeg, &status, 0);

        const std::vector<int16_t> decoded = read_pcm(out);
        const double seconds = double(decoded.size()) / c.rate;
        // Packets times frame length gives the audio sent; for G.711, 2 s at 8000 Hz makes 100
        // packets of 20 ms, which is 2.0 s.
        const double packets_seconds = double(rig.packets.size()) * c.frame_ms / 1000.0;
        std::printf("%s: %zu packets, ffmpeg decoded %.2f s\n", c.name, rig.packets.size(), seconds);
        EXPECT_NEAR(packets_seconds, 2.0, 0.1);
        EXPECT_NEAR(seconds, packets_seconds, 0.15);
        // rate / 5 samples (200 ms) are skipped for start-up; the decoded signal also loses that
        // much at its end, while the tone is trimmed only at its start.
        const size_t skip = c.rate / 5; // codec start-up
        ASSERT_GT(decoded.size(), skip * 2);
        const double want = rms_db(tone.data() + skip, tone.size() - skip);
        const double got = rms_db(decoded.data() + skip, decoded.size() - skip * 2);
        EXPECT_NEAR(want, got, c.level_tolerance_db);
    }
}

// One codec sent by ffmpeg: ffmpeg_codec is pasted after -c:a, so it may carry extra options such
// as a bit rate, and snr_floor is the minimum SNR in dB against the source.
struct ReceiveCase {
    const char *name;
    const char *ffmpeg_codec;
    uint32_t rate, clock;
    uint8_t pt;
    double snr_floor;
};

// Per case: write the raw source, bind a local UDP port, configure the decoder with a sink that
// gathers its output, let ffmpeg stream the source in real time, feed each datagram to the
// decoder, then compare length and SNR.
TEST_F(AudioNodePeerTest, OurDecoderNodePlaysWhatFfmpegSends)
{
    if (!PeerKit::commandExists("ffmpeg"))
        PEER_MISSING("ffmpeg", "ffmpeg");
    const ReceiveCase cases[] = {
        {"opus", "libopus -b:a 64k", 48000, 48000, 111, 8.0},
        {"g711a", "pcm_alaw", 8000, 8000, 8, 30.0},
        {"g722", "g722", 16000, 8000, 9, 20.0},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> source = two_tones(c.rate, static_cast<int>(c.rate) * 2);
        const std::string wav = m_dir + c.name + "_src.raw";
        std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char *>(source.data()),
                                                   std::streamsize(source.size() * 2));
        const int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = FfmpegKit::loopback(0);
        ASSERT_EQ(0, bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a));
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len);
        // A 2 MiB receive buffer holds bursts, and a 200 ms timeout makes recv return regularly so
        // the loop can notice when ffmpeg has exited.
        const int buffer = 1 << 21;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        timeval tv{0, 200000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

        audio_decoder *node = audio_decoder_create(nullptr, "peer dec");
        audio_codec_description d = describe(c.name, c.rate, c.clock, 64000, 20);
        ASSERT_EQ(AUDIO_DECODER_CONFIGURED, audio_decoder_configure(node, c.pt, &d));
        std::vector<int16_t> decoded;
        audio_input sink{};
        audio_input_init(&sink);
        sink.owner = &decoded;
        // Converts each decoded frame to S16 and appends its samples to decoded.
        sink.add_frame = [](void *owner, audioframe *f) {
            auto *out = static_cast<std::vector<int16_t> *>(owner);
            audioframe *mono = audioframe_convert(f, AS_S16);
            const auto *x = static_cast<const int16_t *>(mono->samples);
            out->insert(out->end(), x, x + mono->num_samples);
            audioframe_destroy(mono);
            return true;
        };
        audio_connect(audio_decoder_get_output(node, 0), &sink);

        // -re makes ffmpeg send at real-time pace.
        const pid_t ffmpeg =
            FfmpegKit::spawn("ffmpeg -nostdin -hide_banner -loglevel error -re -f s16le -ar " +
                             std::to_string(c.rate) + " -ac 1 -i " + wav + " -c:a " + c.ffmpeg_codec +
                             " -ar " + std::to_string(c.rate) + " -payload_type " + std::to_string(c.pt) +
                             " -f rtp rtp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                             " > /dev/null");
        ASSERT_GT(ffmpeg, 0);
        bool exited = false;
        int status = 0;
        // Empty receives count only once ffmpeg has exited, and idle is never reset, so the loop
        // ends after five timed-out receives (about 1 s) following the exit.
        for (int idle = 0; idle < 5;) {
            uint8_t datagram[2048];
            const ssize_t n = recv(s, datagram, sizeof datagram, 0);
            if (n <= 0) {
                if (!exited && waitpid(ffmpeg, &status, WNOHANG) == ffmpeg)
                    exited = true;
                idle += exited ? 1 : 0;
                continue;
            }
            // Each datagram becomes an RTP packet handed to the decoder and released, and the
            // decoder then runs once per datagram.
            rtp_packet *p = rtp_packet_create_from_data(nullptr, datagram, static_cast<size_t>(n), "ffmpeg", false);
            audio_decoder_packet_rx(node, p);
            rtp_packet_release(p);
            audio_decoder_run(node, 0);
        }
        if (!exited)
            waitpid(ffmpeg, &status, 0);
        close(s);
        audio_disconnect(audio_decoder_get_output(node, 0));
        audio_input_destroy(&sink);
        audio_decoder_destroy(node);

        std::printf("%s: decoded %zu of %zu samples\n", c.name, decoded.size(), source.size());
        // The decoded length must be within rate x 0.1 samples (100 ms) of the source's 2 s.
        EXPECT_NEAR(double(decoded.size()), double(source.size()), c.rate * 0.1);
        int lag = 0;
        // best_lag_snr also returns through lag the offset it used, which is printed.
        const double snr = best_lag_snr(source, decoded, static_cast<int>(c.rate) / 5, static_cast<int>(c.rate) / 20, &lag);
        std::printf("%s: SNR against the source %.1f dB at lag %d\n", c.name, snr, lag);
        EXPECT_GE(snr, c.snr_floor);
    }
}

// Telephone events on payload type 101 at 8000 Hz ride on a G.711 u-law stream; 2 s of silence
// drives the encoder, the packets are written to a pcap on UDP port 5004, and tshark decodes them
// as RTP events.
TEST_F(AudioNodePeerTest, TsharkReadsOurTelephoneEvents)
{
    if (!PeerKit::commandExists("tshark"))
        PEER_MISSING("tshark", "tshark");
    audio_codec_description d = describe("g711u", 8000, 8000, 64000, 20);
    EncoderRig rig(d, 0);
    audio_encoder_set_rfc2833(rig.node, 101, 8000);
    audio_encoder_dtmf dtmf{"1#B", 3, 150, 50, false, 4, 3000, 3000, 1000, 1000};
    audio_encoder_set_dtmf(rig.node, &dtmf);
    rig.feed(std::vector<int16_t>(8000 * 2, 0), 8000);
    const std::string pcap = m_dir + "events.pcap";
    FfmpegKit::writeUdpPcap(pcap, rig.packets, 5004, 20000);
    FILE *p = popen(("tshark -r " + pcap +
                     " -d udp.port==5004,rtp -o rtpevent.event_payload_type_value:101 -Y rtpevent -T fields "
                     "-e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.volume -e rtpevent.duration "
                     "-e rtp.marker -e rtp.timestamp 2>/dev/null")
                        .c_str(),
                    "r");
    ASSERT_NE(nullptr, p);
    std::string text;
    char chunk[4096];
    // Reads tshark's whole output until end of file before parsing.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
        text.append(chunk, n);
    pclose(p);
    struct Row {
        int event, end, volume, duration, marker;
        uint32_t timestamp;
    };
    std::vector<Row> rows;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        Row r{};
        std::string marker;
        std::istringstream fields(line);
        // Fields are split on whitespace; the marker is read as text so both 1 and True count as
        // set.
        fields >> r.event >> r.end >> r.volume >> r.duration >> marker >> r.timestamp;
        r.marker = marker == "1" || marker == "True" ? 1 : 0;
        rows.push_back(r);
    }
    // Per digit: 3 updates and 3 end packets; events 1, 11 ('#'), 13 ('B').
    ASSERT_EQ(18u, rows.size()) << text;
    const int events[] = {1, 11, 13};
    // For k = 0 to 5 the duration is 160 x min(k + 1, 4): 160, 320, 480, then 640 on all three end
    // packets. Only the first packet has the marker, and all six share the digit's first
    // timestamp.
    for (int digit = 0; digit < 3; digit++)
        for (int k = 0; k < 6; k++) {
            const Row &r = rows[static_cast<size_t>(digit * 6 + k)];
            SCOPED_TRACE(digit * 6 + k);
            EXPECT_EQ(events[digit], r.event);
            EXPECT_EQ(k >= 3 ? 1 : 0, r.end);
            EXPECT_EQ(9, r.volume);
            EXPECT_EQ(160 * std::min(k + 1, 4), r.duration);
            EXPECT_EQ(k == 0 ? 1 : 0, r.marker);
            EXPECT_EQ(rows[static_cast<size_t>(digit * 6)].timestamp, r.timestamp);
        }
}

} // namespace
