// Every codec of the lists: which entry serves each name, and an encode ->
// decode round trip per codec at its rates with an SNR or level floor.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/audio/codec_lists/audio_codec_lists.h"
#include "tests/media/audio/signal_measures.h"

using namespace signal_measures;

namespace {

// Tests the encoder and decoder codec lists: the order in which their names print, which entry a
// description selects by name, rate, bit rate and frame length, and whether each codec keeps a
// two-tone signal through an encode and a decode. Every test builds a description with describe
// and asks audio_codec_list_create for an instance and the entry that made it. It then drives the
// instance through that entry's process and frees it with the same entry's destroy. The round trip
// then checks SNR at the best lag and the RMS level against floors set per codec.
audio_codec_description describe(const char *name, uint32_t rate, uint32_t rtp_clock, uint32_t bit_rate,
                                  uint16_t frame_ms, uint16_t frames_per_packet)
{
    // Value-initialisation zeroes every field not set below, so no description carries stale
    // values.
    audio_codec_description d{};
    d.name = name;
    d.sample_rate = rate;
    d.rtp_clock_rate = rtp_clock;
    d.bit_rate = bit_rate;
    d.frame_size_ms = frame_ms;
    d.frames_per_rtp_packet = frames_per_packet;
    d.carried = 1;
    // Every description asks for a single channel.
    d.max_channels = 1;
    return d;
}

TEST(CodecListsTest, NamesPrintInListOrder)
{
    char buffer[512];
    // The return value counts the characters written without the terminator. Each name, the last
    // included, is followed by a space.
    size_t n = audio_codec_list_names(&audio_encoder_codec_list, buffer, sizeof buffer);
    EXPECT_STREQ("g711a g711u g722 g7221 g7221c g728 g729a g7231 amr amr_wb speex_nb speex_wb speex_uwb opus ",
                 buffer);
    EXPECT_EQ(std::strlen(buffer), n);
    // The decoder list holds the same codecs in the same order, plus cn and rfc2833 at the end,
    // which no encoder has.
    audio_codec_list_names(&audio_decoder_codec_list, buffer, sizeof buffer);
    EXPECT_STREQ("g711a g711u g722 g7221 g7221c g728 g729a g7231 amr amr_wb speex_nb speex_wb speex_uwb opus cn "
                 "rfc2833 ",
                 buffer);
    // A short buffer holds what fits, terminated.
    char small[10];
    // Ten bytes hold nine characters and the terminator. The return value is the 9 written, not
    // the full length the list would need.
    n = audio_codec_list_names(&audio_encoder_codec_list, small, sizeof small);
    EXPECT_STREQ("g711a g71", small);
    EXPECT_EQ(9u, n);
}

// Which names find a codec, in which list.
TEST(CodecListsTest, EachNameFindsItsEntryOrNone)
{
    struct Case {
        const char *name;
        uint32_t rate;
        uint32_t bit_rate;
        uint16_t frame_ms;
        bool encoder;
        bool decoder;
    };
    // G711A and "opus " find nothing, so matching is exact and case-sensitive. Opus at 30 ms is
    // found only by the decoder list.
    const Case cases[] = {
        {"g711a", 8000, 64000, 10, true, true},     {"g711u", 8000, 64000, 10, true, true},
        {"g722", 16000, 64000, 10, true, true},     {"g729a", 8000, 8000, 10, true, true},
        {"g7231", 8000, 6300, 30, true, true},      {"amr", 8000, 12200, 20, true, true},
        {"amr_wb", 16000, 18250, 20, true, true},   {"speex_nb", 8000, 0, 20, true, true},
        {"speex_wb", 16000, 0, 20, true, true},     {"speex_uwb", 32000, 0, 20, true, true},
        {"opus", 48000, 32000, 20, true, true},     {"cn", 8000, 0, 20, false, true},
        {"rfc2833", 8000, 0, 20, false, true},
        // No library on this platform.
        {"g7221", 16000, 24000, 20, false, false},  {"g7221c", 32000, 32000, 20, false, false},
        {"g728", 8000, 16000, 10, false, false},
        // Names of the framework's table without any entry.
        {"isac_wb", 16000, 32000, 30, false, false}, {"aac_ld", 48000, 64000, 20, false, false},
        {"G711A", 8000, 64000, 10, false, false},   {"opus ", 48000, 32000, 20, false, false},
        // Known names at rates their codec does not code.
        {"speex_nb", 11025, 0, 20, false, false},   {"opus", 44100, 32000, 20, false, false},
        {"opus", 48000, 32000, 30, false, true},    {"g722", 16000, 48000, 10, false, false},
        {"amr", 8000, 12000, 20, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " @" + std::to_string(c.rate) + "/" + std::to_string(c.bit_rate));
        // The RTP clock equals the sample rate, and each packet holds one frame.
        audio_codec_description d = describe(c.name, c.rate, c.rate, c.bit_rate, c.frame_ms, 1);
        const audio_codec_entry *entry = nullptr;
        void *enc = audio_codec_list_create(&audio_encoder_codec_list, &d, &entry);
        EXPECT_EQ(c.encoder, enc != nullptr);
        if (enc) {
            ASSERT_NE(nullptr, entry);
            // The entry's names must contain the requested name as a substring.
            EXPECT_NE(nullptr, std::strstr(entry->names, c.name));
            entry->destroy(enc);
        } else {
            // A failed create leaves the entry pointer null.
            EXPECT_EQ(nullptr, entry);
        }
        void *dec = audio_codec_list_create(&audio_decoder_codec_list, &d, &entry);
        EXPECT_EQ(c.decoder, dec != nullptr);
        // The decoder is freed through its own entry, which create set together with dec.
        if (dec)
            entry->destroy(dec);
    }
}

// One codec's round-trip settings, given to the suite as a test parameter.
struct RoundTrip {
    const char *name;
    uint32_t rate;
    uint32_t rtp_clock;
    uint32_t bit_rate;
    uint16_t frame_ms;
    uint16_t frames_per_packet;
    uint32_t packet_bytes; // expected payload size, 0: variable
    double snr_floor_db;   // at the best lag
    // The largest allowed difference in dB between the input and output RMS levels.
    double level_tolerance_db;
};

// The fixture holds no state of its own and exists only so the suite can take RoundTrip values.
class CodecRoundTripTest : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTripTest, EncodeDecodeKeepsTheSignal)
{
    const RoundTrip &c = GetParam();
    audio_codec_description d = describe(c.name, c.rate, c.rtp_clock, c.bit_rate, c.frame_ms, c.frames_per_packet);
    const audio_codec_entry *enc_entry = nullptr;
    const audio_codec_entry *dec_entry = nullptr;
    void *enc = audio_codec_list_create(&audio_encoder_codec_list, &d, &enc_entry);
    void *dec = audio_codec_list_create(&audio_decoder_codec_list, &d, &dec_entry);
    ASSERT_NE(nullptr, enc);
    ASSERT_NE(nullptr, dec);

    // This is the number of samples per packet. For g722 it is 10 ms × 2 frames × 16000 / 1000 =
    // 320 samples.
    const int packet_samples = int(c.frame_ms) * c.frames_per_packet * int(c.rate) / 1000;
    // For g722 this is 1200 / 20 = 60 packets. For g7231 it is 1200 / 30 = 40 packets.
    const int packets = 1200 / (c.frame_ms * c.frames_per_packet); // 1.2 s
    std::vector<int16_t> in = two_tones(c.rate, packet_samples * packets);
    std::vector<int16_t> out;
    for (int p = 0; p < packets; p++) {
        uint8_t payload[4000];
        uint32_t used = 0, bytes = 0;
        // process works in bytes: the input length is samples × 2, used reports the bytes
        // consumed, and bytes reports the payload bytes written. A return of 0 means success.
        ASSERT_EQ(0, enc_entry->process(enc, in.data() + p * packet_samples, uint32_t(packet_samples) * 2, &used,
                                        payload, sizeof payload, &bytes));
        // The encoder must consume the whole packet in one call, or later packets would start at
        // the wrong sample.
        ASSERT_EQ(uint32_t(packet_samples) * 2, used);
        ASSERT_GT(bytes, 0u);
        if (c.packet_bytes) {
            // For fixed-rate codecs, g711 gives 80 one-byte samples per 10 ms, and opus at 32000
            // bit/s over 20 ms gives 32000 × 0.02 / 8 = 80 bytes.
            ASSERT_EQ(c.packet_bytes, bytes);
        }
        // 5760 samples is 120 ms at 48 kHz, enough room for any packet in the table.
        int16_t pcm[5760];
        uint32_t pcm_bytes = 0;
        ASSERT_EQ(0, dec_entry->process(dec, payload, bytes, &used, pcm, sizeof pcm, &pcm_bytes));
        // The decoder must return exactly the samples that were encoded, so out lines up with in
        // apart from codec delay.
        ASSERT_EQ(uint32_t(packet_samples) * 2, pcm_bytes);
        out.insert(out.end(), pcm, pcm + pcm_bytes / 2);
    }
    // A lost packet is concealed with samples, not nothing.
    int16_t pcm[5760];
    uint32_t used = 0, pcm_bytes = 0;
    // A null payload of 0 bytes stands for a lost packet.
    EXPECT_EQ(0, dec_entry->process(dec, nullptr, 0, &used, pcm, sizeof pcm, &pcm_bytes));
    EXPECT_GT(pcm_bytes, 0u);

    // rate / 5 samples is 200 ms, for example 1600 samples at 8 kHz.
    const int skip = int(c.rate) / 5; // codecs settle within 200 ms
    int lag = 0;
    // rate / 50 samples (20 ms) goes to best_lag_snr, and the lag that gave the SNR comes back in
    // lag.
    double snr = best_lag_snr(in, out, skip, int(c.rate) / 50, &lag);
    double in_db = rms_db(in.data() + skip, in.size() - skip - 400);
    // The output window is shifted by that lag, so both levels cover the same part of the signal.
    double out_db = rms_db(out.data() + skip + lag, in.size() - skip - 400);
    // RecordProperty stores the SNR in gtest's XML report.
    RecordProperty("snr_db", std::to_string(snr));
    std::printf("%s: SNR %.1f dB at lag %d, level %.1f -> %.1f dB\n", c.name, snr, lag, in_db, out_db);
    EXPECT_GE(snr, c.snr_floor_db);
    EXPECT_NEAR(in_db, out_db, c.level_tolerance_db);
    enc_entry->destroy(enc);
    dec_entry->destroy(dec);
}

// The name generator appends the codec name to each test name, for example
// AllCodecs/CodecRoundTripTest.EncodeDecodeKeepsTheSignal/g722. The g722 row samples at 16000 with
// an 8000 RTP clock and two 10 ms frames per packet, giving 160 bytes at 64000 bit/s.
INSTANTIATE_TEST_SUITE_P(
    AllCodecs, CodecRoundTripTest,
    // Floors a few dB under what these libraries reach on the two tones
    // (G.711 37, G.722 49, G.729A 9, G.723.1 16, AMR 15, AMR-WB 20, Speex
    // 14..17, Opus 20 dB).
    ::testing::Values(RoundTrip{"g711a", 8000, 8000, 64000, 10, 1, 80, 33.0, 0.5},
                      RoundTrip{"g711u", 8000, 8000, 64000, 10, 1, 80, 33.0, 0.5},
                      RoundTrip{"g722", 16000, 8000, 64000, 10, 2, 160, 40.0, 0.5},
                      RoundTrip{"g729a", 8000, 8000, 8000, 10, 1, 10, 5.0, 2.5},
                      RoundTrip{"g7231", 8000, 8000, 6300, 30, 1, 24, 11.0, 2.5},
                      RoundTrip{"amr", 8000, 8000, 12200, 20, 1, 31, 11.0, 2.5},
                      RoundTrip{"amr_wb", 16000, 16000, 18250, 20, 1, 46, 15.0, 2.5},
                      RoundTrip{"speex_nb", 8000, 8000, 0, 20, 1, 0, 12.0, 2.5},
                      RoundTrip{"speex_wb", 16000, 16000, 0, 20, 1, 0, 10.0, 2.5},
                      RoundTrip{"speex_uwb", 32000, 32000, 0, 20, 1, 0, 10.0, 2.5},
                      RoundTrip{"opus", 48000, 48000, 32000, 20, 1, 80, 15.0, 2.0}),
    [](const ::testing::TestParamInfo<RoundTrip> &info) { return std::string(info.param.name); });

} // namespace
