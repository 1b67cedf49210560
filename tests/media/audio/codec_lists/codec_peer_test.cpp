// Our codecs against ffmpeg: frames we encode decode in ffmpeg, and files
// ffmpeg encodes decode with our entries as ffmpeg itself decodes them
// (G.711, G.722, G.723.1, G.729A; Opus and Speex through Ogg files). Comfort
// noise: the same SID payloads through libavcodec's comfortnoise decoder and
// ours give the same level.

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "tests/kit/peer/missing.h"
#include "tests/media/audio/signal_measures.h"

using namespace signal_measures;

namespace {

std::string temp_folder()
{
    char pattern[] = "/tmp/halyard_codec_peer_XXXXXX";
    const char *dir = mkdtemp(pattern);
    // If mkdtemp fails, /tmp/ itself is used. The result always ends in a slash, so file names can
    // be appended directly.
    return dir ? std::string(dir) + "/" : std::string("/tmp/");
}

bool write_file(const std::string &path, const void *data, size_t size)
{
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char *>(data), std::streamsize(size));
    // bool(f) after the write reflects both a failed open and a failed write.
    return bool(f);
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    // A missing file makes the stream fail at once, which gives an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::vector<int16_t> read_pcm(const std::string &path)
{
    std::vector<uint8_t> bytes = read_file(path);
    // An odd trailing byte is dropped by the division. Samples are copied in host byte order.
    std::vector<int16_t> pcm(bytes.size() / 2);
    std::memcpy(pcm.data(), bytes.data(), pcm.size() * 2);
    return pcm;
}

bool ffmpeg(const std::string &arguments)
{
    // -nostdin keeps ffmpeg off the terminal, -y overwrites existing outputs, and -loglevel error
    // leaves only errors on the console.
    return PeerKit::commandSucceeds("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments);
}

struct Codec {
    const char *name;
    uint32_t rate;
    uint32_t bit_rate;
    uint16_t frame_ms;
    const char *ffmpeg_format; // raw format of the payload stream, with its input options
    const char *ffmpeg_encoder;
    double snr_ours_in_ffmpeg; // floor against the source signal
    double snr_ffmpeg_in_ours; // floor against ffmpeg's own decode
};

// g729a has no ffmpeg encoder, and its second floor of 0.0 is never checked, because
// WeDecodeWhatFfmpegEncodes skips rows without one. For the G.711 rows the format string also
// carries the raw input's rate and channel options.
const Codec kCodecs[] = {
    {"g711a", 8000, 64000, 10, "alaw -ar 8000 -ac 1", "pcm_alaw", 33.0, 60.0},
    {"g711u", 8000, 64000, 10, "mulaw -ar 8000 -ac 1", "pcm_mulaw", 33.0, 60.0},
    {"g722", 16000, 64000, 10, "g722", "g722", 30.0, 30.0},
    {"g7231", 8000, 6300, 30, "g723_1", "g723_1", 9.0, 9.0},
    {"g729a", 8000, 8000, 10, "g729", nullptr, 4.0, 0.0},
};

audio_codec_description describe(const char *name, uint32_t rate, uint32_t bit_rate, uint16_t frame_ms)
{
    // Mono, one frame per RTP packet, and an RTP clock equal to the sample rate.
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = rate;
    d.bit_rate = bit_rate;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = 1;
    d.max_channels = 1;
    return d;
}

class CodecPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!PeerKit::commandExists("ffmpeg"))
            PEER_MISSING("ffmpeg", "ffmpeg");
        m_dir = temp_folder();
    }
    void TearDown() override
    {
        // The empty check covers a SetUp that left before temp_folder ran.
        if (!m_dir.empty())
            PeerKit::commandSucceeds("rm -rf '" + m_dir + "'");
    }
    std::string m_dir;
};

TEST_F(CodecPeerTest, FfmpegDecodesWhatWeEncode)
{
    for (const Codec &c : kCodecs) {
        SCOPED_TRACE(c.name);
        audio_codec_description d = describe(c.name, c.rate, c.bit_rate, c.frame_ms);
        const audio_codec_entry *entry = nullptr;
        void *enc = audio_codec_list_create(&audio_encoder_codec_list, &d, &entry);
        ASSERT_NE(nullptr, enc);
        // There are rate × 6 / 5 samples, e.g. 9600 at 8000 Hz. The length given to process is in
        // bytes, hence size × 2.
        std::vector<int16_t> in = two_tones(c.rate, int(c.rate) * 6 / 5);
        std::vector<uint8_t> payload(in.size() * 2);
        uint32_t used = 0, bytes = 0;
        ASSERT_EQ(0, entry->process(enc, in.data(), uint32_t(in.size()) * 2, &used, payload.data(),
                                    uint32_t(payload.size()), &bytes));
        entry->destroy(enc);
        // Only the bytes the encoder reported are written, not the whole buffer.
        ASSERT_TRUE(write_file(m_dir + c.name + ".raw", payload.data(), bytes));
        ASSERT_TRUE(ffmpeg(std::string("-f ") + c.ffmpeg_format + " -i " + m_dir + c.name + ".raw -f s16le -ac 1 -ar " +
                           std::to_string(c.rate) + " " + m_dir + c.name + ".pcm"));
        std::vector<int16_t> out = read_pcm(m_dir + c.name + ".pcm");
        // At least 90% of the input length must come back from ffmpeg.
        ASSERT_GT(out.size(), in.size() * 9 / 10);
        int lag = 0;
        double snr = best_lag_snr(in, out, int(c.rate) / 5, int(c.rate) / 50, &lag);
        std::printf("%s in ffmpeg: SNR %.1f dB at lag %d\n", c.name, snr, lag);
        EXPECT_GE(snr, c.snr_ours_in_ffmpeg);
    }
}

// Our decode of a raw payload stream in frame-sized packets.
std::vector<int16_t> decode_stream(const char *name, uint32_t rate, uint32_t bit_rate, uint16_t frame_ms,
                                   const std::vector<uint8_t> &stream, uint32_t packet_bytes)
{
    audio_codec_description d = describe(name, rate, bit_rate, frame_ms);
    const audio_codec_entry *entry = nullptr;
    void *dec = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
    EXPECT_NE(nullptr, dec);
    std::vector<int16_t> out;
    if (!dec)
        return out;
    // Only whole packets are decoded, and a trailing partial packet is ignored. Each packet adds
    // bytes / 2 samples to out.
    for (size_t pos = 0; pos + packet_bytes <= stream.size(); pos += packet_bytes) {
        int16_t pcm[5760];
        uint32_t used = 0, bytes = 0;
        // sizeof pcm passes the capacity in bytes (11520), not in samples.
        EXPECT_EQ(0, entry->process(dec, stream.data() + pos, packet_bytes, &used, pcm, sizeof pcm, &bytes));
        out.insert(out.end(), pcm, pcm + bytes / 2);
    }
    entry->destroy(dec);
    return out;
}

// %u takes the sample rate. The source is a 1.2-second mix of 440 Hz and 1000 Hz sines.
const char kToneSource[] = "-f lavfi -i \"aevalsrc=0.18*sin(2*PI*440*t)+0.13*sin(2*PI*1000*t):s=%u:d=1.2\" ";

std::string tone_source(uint32_t rate)
{
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, kToneSource, rate);
    return buffer;
}

TEST_F(CodecPeerTest, WeDecodeWhatFfmpegEncodes)
{
    for (const Codec &c : kCodecs) {
        if (!c.ffmpeg_encoder)
            continue; // ffmpeg has no G.729 encoder
        SCOPED_TRACE(c.name);
        std::string raw = m_dir + c.name + "_ff.raw";
        // G.723.1 is encoded at 6300 bit/s, matching the table's bit rate and hence its packet
        // size.
        std::string extra = std::string(c.name) == "g7231" ? "-b:a 6300 " : "";
        ASSERT_TRUE(ffmpeg(tone_source(c.rate) + "-ac 1 -c:a " + c.ffmpeg_encoder + " " + extra + "-f " +
                           c.ffmpeg_format + " " + raw));
        ASSERT_TRUE(ffmpeg(std::string("-f ") + c.ffmpeg_format + " -i " + raw + " -f s16le -ac 1 -ar " +
                           std::to_string(c.rate) + " " + raw + ".pcm"));
        std::vector<int16_t> reference = read_pcm(raw + ".pcm");
        // Bytes per frame rounded to nearest. G.711 and G.722 at 10 ms × 64000 give (640000 +
        // 4000) / 8000 = 80, and G.723.1 at 30 ms × 6300 gives 193000 / 8000 = 24.
        uint32_t frame_bytes = uint32_t((uint64_t(c.frame_ms) * c.bit_rate + 4000) / 8000);
        std::vector<int16_t> ours = decode_stream(c.name, c.rate, c.bit_rate, c.frame_ms, read_file(raw), frame_bytes);
        ASSERT_GT(ours.size(), reference.size() * 9 / 10);
        // Compares against ffmpeg's own decode rather than the tone source, so only the decoders'
        // difference is measured.
        double snr = best_lag_snr(reference, ours, int(c.rate) / 10, int(c.rate) / 50);
        std::printf("%s from ffmpeg: SNR %.1f dB against ffmpeg's decode\n", c.name, snr);
        EXPECT_GE(snr, c.snr_ffmpeg_in_ours);
    }
}

// The packets of the first logical stream of an Ogg file, headers included.
std::vector<std::vector<uint8_t>> ogg_packets(const std::vector<uint8_t> &file)
{
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> current;
    size_t pos = 0;
    // An Ogg page header is 27 bytes, with its segment count at byte 26 and the lacing table right
    // after. Parsing stops at the first position without "OggS" or at a truncated page, and a
    // packet still unfinished there is dropped.
    while (pos + 27 <= file.size() && std::memcmp(file.data() + pos, "OggS", 4) == 0) {
        size_t segments = file[pos + 26];
        size_t body = pos + 27 + segments;
        if (body > file.size())
            break;
        for (size_t i = 0; i < segments; i++) {
            size_t length = file[pos + 27 + i];
            if (body + length > file.size())
                return packets;
            current.insert(current.end(), file.begin() + long(body), file.begin() + long(body + length));
            body += length;
            // A 255-byte segment continues the packet, across pages too, and a shorter one ends
            // it. A packet of exactly 255 bytes therefore needs a following zero-length segment.
            if (length < 255) {
                packets.push_back(current);
                current.clear();
            }
        }
        pos = body;
    }
    return packets;
}

TEST_F(CodecPeerTest, OpusAndSpeexFromFfmpegOggFiles)
{
    const struct {
        const char *name;
        uint32_t rate;
        const char *arguments;
        const char *decoder;
        double snr_floor;
    } cases[] = {
        {"opus", 48000, "-c:a libopus -b:a 32000 -frame_duration 20 -application voip -f opus", "libopus", 25.0},
        {"speex_wb", 16000, "-c:a libspeex -f spx", "libspeex", 25.0},
        {"speex_nb", 8000, "-c:a libspeex -f spx", "libspeex", 25.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = m_dir + c.name + ".ogg";
        ASSERT_TRUE(ffmpeg(tone_source(c.rate) + "-ac 1 " + c.arguments + " " + file));
        ASSERT_TRUE(ffmpeg(std::string("-c:a ") + c.decoder + " -i " + file + " -f s16le -ac 1 -ar " +
                           std::to_string(c.rate) + " " + file + ".pcm"));
        std::vector<int16_t> reference = read_pcm(file + ".pcm");
        std::vector<std::vector<uint8_t>> packets = ogg_packets(read_file(file));
        ASSERT_GT(packets.size(), 50u);
        audio_codec_description d = describe(c.name, c.rate, 0, 20);
        const audio_codec_entry *entry = nullptr;
        void *dec = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
        ASSERT_NE(nullptr, dec);
        std::vector<int16_t> ours;
        // Packets 0 and 1 are the stream headers and are not audio.
        for (size_t i = 2; i < packets.size(); i++) { // after the two header packets
            int16_t pcm[5760];
            uint32_t used = 0, bytes = 0;
            EXPECT_EQ(0, entry->process(dec, packets[i].data(), uint32_t(packets[i].size()), &used, pcm, sizeof pcm,
                                        &bytes));
            ours.insert(ours.end(), pcm, pcm + bytes / 2);
        }
        entry->destroy(dec);
        // ffmpeg drops the encoder's pre-skip; we keep it: search the lag.
        std::vector<int16_t> shifted(ours.begin() + std::min<long>(long(ours.size()), 312), ours.end());
        double snr = std::max(best_lag_snr(reference, ours, int(c.rate) / 10, int(c.rate) / 50),
                              best_lag_snr(reference, shifted, int(c.rate) / 10, int(c.rate) / 50));
        std::printf("%s from ffmpeg: SNR %.1f dB against ffmpeg's decode\n", c.name, snr);
        EXPECT_GE(snr, c.snr_floor);
    }
}

// libavcodec's comfortnoise decoder on the same SID payloads.
double libavcodec_cn_level(const std::vector<uint8_t> &sid, int packets)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_COMFORT_NOISE);
    // A missing decoder returns -1000 dB, which then fails the 2 dB comparison.
    if (!codec)
        return -1000.0;
    AVCodecContext *context = avcodec_alloc_context3(codec);
    context->sample_rate = 8000;
    av_channel_layout_default(&context->ch_layout, 1);
    EXPECT_EQ(0, avcodec_open2(context, codec, nullptr));
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    std::vector<int16_t> out;
    for (int i = 0; i < packets; i++) {
        // Every packet is a fresh copy of the same SID bytes.
        av_new_packet(packet, int(sid.size()));
        std::memcpy(packet->data, sid.data(), sid.size());
        EXPECT_EQ(0, avcodec_send_packet(context, packet));
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            // Frames from the first half of the packets are discarded. With 100 packets only i ≥
            // 50 contribute.
            if (i >= packets / 2) {
                auto *s = reinterpret_cast<int16_t *>(frame->data[0]);
                out.insert(out.end(), s, s + frame->nb_samples);
            }
            av_frame_unref(frame);
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return rms_db(out.data(), out.size());
}

double our_cn_level(const std::vector<uint8_t> &sid, int packets)
{
    audio_codec_description d = describe("cn", 8000, 0, 20);
    const audio_codec_entry *entry = nullptr;
    // Uses the same 8000 Hz, 20 ms description as the other tests, and the same rule of keeping
    // only the second half.
    void *cn = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
    std::vector<int16_t> out;
    for (int i = 0; i < packets; i++) {
        int16_t pcm[160];
        uint32_t used = 0, bytes = 0;
        EXPECT_EQ(0, entry->process(cn, sid.data(), uint32_t(sid.size()), &used, pcm, sizeof pcm, &bytes));
        if (i >= packets / 2)
            out.insert(out.end(), pcm, pcm + bytes / 2);
    }
    entry->destroy(cn);
    return rms_db(out.data(), out.size());
}

TEST(ComfortNoisePeerTest, LevelsAgreeWithLibavcodec)
{
    // Each payload is fed 100 times to both decoders, and the two RMS levels must agree within 2
    // dB.
    const std::vector<std::vector<uint8_t>> sids = {
        {30}, {45}, {60}, {75}, {40, 127, 127, 127},
        {50, 20, 140, 120, 130, 127},   // low-pass first coefficient
        {50, 230, 110, 127, 127, 127},  // high-pass
        {35, 60, 170, 100, 150, 110, 140, 120, 130, 127, 127, 127, 127},
    };
    for (const auto &sid : sids) {
        double theirs = libavcodec_cn_level(sid, 100);
        double ours = our_cn_level(sid, 100);
        std::printf("cn level %d (%zu bytes): libavcodec %.1f dB, ours %.1f dB\n", sid[0], sid.size(), theirs, ours);
        EXPECT_NEAR(theirs, ours, 2.0) << int(sid[0]) << "/" << sid.size();
    }
}

} // namespace
