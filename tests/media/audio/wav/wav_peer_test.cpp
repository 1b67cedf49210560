// WAV files and the resampler checked against real tools: soxi and ffprobe
// read the files we write; sox makes files we read; sox's rate converter is
// the reference for our resampler's output on a sweep.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/audio/frame/audioframe.h"
#include "media/audio/resampler/audioframe_resampler.h"
#include "tests/media/audio/manual_clock_environment.h"
#include "media/audio/wav/wav_file_parse.h"
#include "media/audio/wav/wq_wav_file_reader.h"
#include "media/audio/wav/wq_wav_file_writer.h"
#include "tests/media/audio/wav/wav_test_files.h"
#include "tests/kit/peer/missing.h"

namespace {

// A missing peer fails in CI and skips elsewhere, through the shared peer kit;
// sox brings soxi, ffmpeg brings ffprobe.
#define REQUIRE_TOOL(tool, package)                                                                                    \
    do {                                                                                                               \
        if (!PeerKit::commandExists(tool))                                                                             \
            PEER_MISSING(tool, package);                                                                               \
    } while (0)

// Runs a shell command and returns its standard output with trailing newlines and spaces removed,
// so a tool's single answer compares directly to a plain number. A failed popen gives an empty
// string.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p) != nullptr)
            out += buf;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class WavPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces XXXXXX in place; TearDown removes the whole folder.
        char pattern[] = "/tmp/halyard_wavpeer_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = std::string(pattern) + "/";
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }
    std::string m_dir;
};

// Fills a frame of the given type with a 12000-amplitude sine, writing the same value to every
// channel as float or int16 depending on the type. Counting from sample first keeps the phase
// continuous across consecutive frames.
audioframe *sine_frame(uint32_t type, int32_t n, uint32_t rate, int64_t first, double hz)
{
    audioframe *f = audioframe_create(nullptr, type, n);
    const uint32_t ch = audio_sample_num_channels(type);
    for (int32_t i = 0; i < n; ++i)
        for (uint32_t c = 0; c < ch; ++c) {
            const double v = 12000.0 * std::sin(2 * M_PI * hz * static_cast<double>(first + i) / rate);
            if (audio_sample_is_float_type(type))
                static_cast<float *>(f->samples)[i * ch + c] = static_cast<float>(v);
            else
                static_cast<int16_t *>(f->samples)[i * ch + c] = static_cast<int16_t>(v);
        }
    f->metadata.sample_rate = rate;
    return f;
}

TEST_F(WavPeerTest, FilesWeWriteOpenInSoxiAndFfprobe)
{
    REQUIRE_TOOL("soxi", "sox");
    REQUIRE_TOOL("ffprobe", "ffmpeg");
    struct Case {
        const char *file;
        uint32_t type;
        uint32_t rate;
        int frames;
        const char *codec;
    };
    // A 16-bit mono file and a float stereo one, each built from 10 ms frames.
    const Case cases[] = {
        {"pcm.wav", AS_S16, 16000, 100, "pcm_s16le"},       // 1 s mono
        {"float.wav", AS_FLOAT_STEREO, 48000, 50, "pcm_f32le"}, // 0.5 s stereo
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = m_dir + c.file;
        wq_wav_file_writer *w = wq_wav_file_writer_create(path.c_str());
        // Samples per 10 ms frame, for example 160 at 16 kHz and 480 at 48 kHz.
        const int32_t n = static_cast<int32_t>(c.rate / 100);
        for (int i = 0; i < c.frames; ++i) {
            audioframe *f = sine_frame(c.type, n, c.rate, static_cast<int64_t>(i) * n, 440.0);
            ASSERT_TRUE(wq_wav_file_writer_write(w, f));
            audioframe_destroy(f);
        }
        wq_wav_file_writer_destroy(w);
        const uint32_t channels = audio_sample_num_channels(c.type);
        // soxi -r, -c and -s print rate, channel count and sample count; 100 frames of 160 give
        // 16000 samples.
        EXPECT_EQ(run("soxi -r '" + path + "'"), std::to_string(c.rate));
        EXPECT_EQ(run("soxi -c '" + path + "'"), std::to_string(channels));
        EXPECT_EQ(run("soxi -s '" + path + "'"), std::to_string(n * c.frames));
        // default=nw=1 prints plain key=value lines, which the find calls below match.
        const std::string probe = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
                                      "-show_entries format=duration -of default=nw=1 '" + path + "'");
        EXPECT_NE(probe.find("codec_name=" + std::string(c.codec)), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(channels)), std::string::npos) << probe;
        // Each frame is 10 ms, so 100 frames are 1 s and 50 are 0.5 s.
        const double seconds = static_cast<double>(c.frames) / 100.0;
        const size_t at = probe.find("duration=");
        ASSERT_NE(at, std::string::npos) << probe;
        // Reads the number after the 9 characters of duration=.
        EXPECT_NEAR(std::atof(probe.c_str() + at + 9), seconds, 0.001);
    }
}

// Sink that keeps a reference to every frame the reader delivers; the test destroys them at the
// end.
struct Collector {
    audio_input ai;
    std::vector<audioframe *> frames;
};

bool collect(void *owner, audioframe *f)
{
    static_cast<Collector *>(owner)->frames.push_back(audioframe_reference(f));
    return true;
}

TEST_F(WavPeerTest, SoxFileWithListChunkAt22050IsReadAndConverted)
{
    REQUIRE_TOOL("sox", "sox");
    REQUIRE_TOOL("ffmpeg", "ffmpeg");
    const std::string made = m_dir + "sox.wav";
    const std::string tagged = m_dir + "tagged.wav";
    // sox synthesises 1 s of a 440 Hz sine at half volume as 22050 Hz mono 16-bit.
    ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 -b 16 '" + made + "' synth 1 sine 440 vol 0.5").c_str()), 0);
    // ffmpeg re-wraps the samples with a LIST/INFO chunk between fmt and data.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i '" + made + "' -c:a copy -metadata comment=halyard '" +
                           tagged + "'").c_str()),
              0);
    // Both files must parse with rate 22050, a 16 kHz conversion target, and 22050 * 2 data bytes,
    // so in the tagged file the LIST chunk must be passed over.
    for (const std::string &path : {made, tagged}) {
        SCOPED_TRACE(path);
        const auto bytes = wav_test::read_file(path);
        wav_header h;
        wav_file_parse(bytes.data(), bytes.size(), h);
        ASSERT_TRUE(h.valid) << h.error;
        EXPECT_EQ(h.sample_rate, 22050u);
        EXPECT_EQ(h.convert_rate, 16000u);
        EXPECT_EQ(h.data_length, 22050u * 2);
    }
    const auto tagged_bytes = wav_test::read_file(tagged);
    // Confirms the tagged file really carries a LIST chunk, so the reader below has to deal with
    // one.
    EXPECT_NE(std::string(tagged_bytes.begin(), tagged_bytes.end()).find("LIST"), std::string::npos);

    ManualClockEnvironment env;
    media_clock *clock = env.clock();
    wq_wav_file_reader *r = wq_wav_file_reader_create(env.environment(), tagged.c_str(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    Collector sink;
    audio_input_init(&sink.ai);
    sink.ai.owner = &sink;
    sink.ai.add_frame = collect;
    audio_connect(wq_wav_file_reader_get_output(r, 0), &sink.ai);
    // One advance starts the reader and 49 more give 50 frames, or 500 ms of output.
    media_clock_advance(clock, 1);
    for (int i = 0; i < 49; ++i)
        media_clock_advance(clock, 10000);
    ASSERT_EQ(sink.frames.size(), 50u);
    // The 440 Hz tone at half scale survives conversion: about -6 dB below full scale.
    double sum = 0;
    int count = 0;
    // The first 10 frames (100 ms) are left out of the level.
    for (size_t i = 10; i < sink.frames.size(); ++i) {
        EXPECT_EQ(sink.frames[i]->metadata.sample_rate, 16000u);
        const int16_t *s = static_cast<const int16_t *>(sink.frames[i]->samples);
        for (int32_t k = 0; k < sink.frames[i]->num_samples; ++k, ++count)
            sum += static_cast<double>(s[k]) * s[k];
    }
    // Level relative to full scale 32768. Half scale is -6.02 dB, and a sine's RMS is 1/sqrt(2) of
    // its peak, another -3.01 dB, so about -9.03 dB is expected.
    const double rms_db = 10 * std::log10(sum / count / (32768.0 * 32768.0));
    EXPECT_NEAR(rms_db, -6.02 - 3.01, 0.5);
    audio_disconnect(wq_wav_file_reader_get_output(r, 0));
    wq_wav_file_reader_destroy(r);
    audio_input_destroy(&sink.ai);
    for (audioframe *f : sink.frames)
        audioframe_destroy(f);
}

// Our 10 ms frame resampling of a sweep next to sox's converter.
TEST_F(WavPeerTest, ResamplerSweepMatchesSoxRate)
{
    REQUIRE_TOOL("sox", "sox");
    struct Case {
        uint32_t in_rate;
        uint32_t out_rate;
    };
    // 48 kHz to 16 kHz is a whole ratio of 3; 44.1 kHz to 32 kHz is fractional.
    for (const Case c : {Case{48000, 16000}, Case{44100, 32000}}) {
        SCOPED_TRACE(std::to_string(c.in_rate) + "->" + std::to_string(c.out_rate));
        // 2 s exponential sweep 100 Hz .. 0.4 * output rate.
        const int frames = 200;
        const int32_t n_in = static_cast<int32_t>(c.in_rate / 100);
        // The instantaneous frequency f0 * exp(k t) reaches f1 at 2 s. For 16 kHz output, f1 is
        // 6400 Hz and k = ln(64) / 2, about 2.08 per second.
        const double f0 = 100.0, f1 = 0.4 * c.out_rate, seconds = 2.0;
        const double k = std::log(f1 / f0) / seconds;
        const std::string in_path = m_dir + "sweep_in.wav";
        const std::string out_path = m_dir + "sweep_sox.wav";
        wq_wav_file_writer *w = wq_wav_file_writer_create(in_path.c_str());
        audioframe_resampler *r = audioframe_resampler_create(nullptr);
        std::vector<double> ours;
        for (int i = 0; i < frames; ++i) {
            audioframe *f = audioframe_create(nullptr, AS_S16, n_in);
            for (int32_t s = 0; s < n_in; ++s) {
                const double t = static_cast<double>(i * n_in + s) / c.in_rate;
                // The phase is the integral of the instantaneous frequency from 0 to t.
                const double phase = 2 * M_PI * f0 * (std::exp(k * t) - 1) / k;
                static_cast<int16_t *>(f->samples)[s] = static_cast<int16_t>(10000 * std::sin(phase));
            }
            f->metadata.sample_rate = c.in_rate;
            // Each frame goes both into the file sox will convert and through our resampler, so
            // both see identical input.
            ASSERT_TRUE(wq_wav_file_writer_write(w, f));
            audioframe *o = audioframe_resampler_resample(r, f, c.out_rate);
            for (int32_t s = 0; s < o->num_samples; ++s)
                ours.push_back(static_cast<const int16_t *>(o->samples)[s]);
            audioframe_destroy(o);
            audioframe_destroy(f);
        }
        wq_wav_file_writer_destroy(w);
        audioframe_resampler_free(r);
        // sox's rate effect converts the written sweep to the output rate.
        ASSERT_EQ(std::system(("sox '" + in_path + "' -r " + std::to_string(c.out_rate) + " '" + out_path + "' rate")
                                  .c_str()),
                  0);
        const auto bytes = wav_test::read_file(out_path);
        wav_header h;
        wav_file_parse(bytes.data(), bytes.size(), h);
        ASSERT_TRUE(h.valid);
        std::vector<double> ref(h.data_length / 2);
        // Decodes the parsed data span as little-endian signed 16-bit samples.
        for (size_t i = 0; i < ref.size(); ++i)
            ref[i] = static_cast<int16_t>(h.data[2 * i] | h.data[2 * i + 1] << 8);
        // Level envelope in 20 ms segments: insensitive to the two filters'
        // different (and, for 44.1 -> 32 kHz, fractional) delays.
        const size_t seg = c.out_rate / 50;
        // Each segment is 20 ms of output: 320 samples at 16 kHz, 640 at 32 kHz.
        const size_t segments = std::min(ours.size(), ref.size()) / seg;
        double worst_db = 0;
        // Five segments at each end are left out, keeping away from where either output starts or
        // ends.
        for (size_t g = 5; g + 5 < segments; ++g) {
            double eo = 0, er = 0;
            for (size_t i = g * seg; i < (g + 1) * seg; ++i) {
                eo += ours[i] * ours[i];
                er += ref[i] * ref[i];
            }
            // Keeps the worst energy ratio in dB, whichever output is louder.
            worst_db = std::max(worst_db, std::fabs(10 * std::log10(eo / er)));
        }
        // Waveform SNR after the best whole-sample alignment.
        const size_t skip = c.out_rate / 10; // leave out the first 100 ms
        // The window starts 1600 samples in at 16 kHz. Ending 200 samples short of the shorter
        // stream keeps i + lag in range for lags up to 99, and skip keeps it above 0 for lags down
        // to -100.
        const size_t span = std::min(ours.size(), ref.size()) - skip - 200;
        double best_snr = -100;
        for (int lag = -100; lag < 100; ++lag) {
            double signal = 0, noise = 0;
            for (size_t i = skip; i < skip + span; ++i) {
                const double a = ref[i];
                const double b = ours[static_cast<size_t>(static_cast<long>(i) + lag)];
                signal += a * a;
                noise += (a - b) * (a - b);
            }
            best_snr = std::max(best_snr, 10 * std::log10(signal / noise));
        }
        std::printf("sweep %u->%u: SNR against sox rate %.1f dB, worst level difference %.2f dB\n", c.in_rate,
                    c.out_rate, best_snr, worst_db);
        // Quality 3 is a short filter; up to 0.4 of the output rate its level
        // follows sox's closely.
        EXPECT_LT(worst_db, 1.0);
        // Only 48000 -> 16000 divides evenly. At 44.1 -> 32 kHz the fractional delay means no
        // whole-sample lag lines up, so only the level check applies there.
        if (c.in_rate % c.out_rate == 0) { // whole-sample delay: the waveforms line up
            EXPECT_GT(best_snr, 40.0);
        }
    }
}

} // namespace
