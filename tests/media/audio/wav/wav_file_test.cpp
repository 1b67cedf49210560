/*
 * Tests the WAV parser, the file writer with its named-file registry, and the timed file reader.
 * Parser cases build byte images with the riff, fmt, chunk and pcm_data helpers, then compare the
 * header's valid flag, error code and conversion rate. Writer tests set a fresh temporary folder
 * as the media data folder and read the written bytes back. They check header fields, sizes, file
 * mode and file names. Reader tests write a file, connect the reader's output to a collecting
 * sink, and step a manual clock to count frames, progress calls and the stop state.
 */
#include "media/audio/wav/wav_file_parse.h"
#include "media/audio/wav/wq_wav_file_reader.h"
#include "media/audio/wav/wq_wav_file_writer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/frame/audioframe.h"
#include "media/media_common/media_environment/media_data_folder.h"
#include "tests/media/audio/manual_clock_environment.h"
#include "tests/media/audio/wav/wav_test_files.h"

using namespace wav_test;

namespace {

// mkdtemp fills in the XXXXXX in place. The result ends in a slash so file names can be appended,
// and it is empty when no folder could be made.
std::string make_temp_folder()
{
    char pattern[] = "/tmp/halyard_wav_XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir != nullptr ? std::string(dir) + "/" : std::string();
}

// Skips every entry starting with a dot, which drops . and ..; a folder that cannot be opened
// gives an empty list.
std::vector<std::string> files_in(const std::string &folder)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(folder.c_str())) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// One parser case: the input bytes plus the valid, error and convert_rate values the header must
// end with. In the table, convert_rate is 0 where the rate needs no conversion.
struct ParseCase {
    const char *name;
    std::vector<uint8_t> file;
    uint8_t valid;
    uint32_t error;
    uint32_t convert_rate;
};

TEST(WavParseTest, TableOfFiles)
{
    std::vector<uint8_t> wrapping = riff({fmt(16000)});
    // A chunk whose length wraps a 32-bit offset back to this chunk.
    wrapping.insert(wrapping.end(), {'j', 'u', 'n', 'k', 0xF8, 0xFF, 0xFF, 0xFF});
    std::vector<uint8_t> truncated_data = riff({fmt(16000)});
    // A data chunk that claims far more bytes than the four that follow it must not be accepted.
    truncated_data.insert(truncated_data.end(), {'d', 'a', 't', 'a', 0xF0, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
    std::vector<uint8_t> no_riff = riff({fmt(16000), pcm_data(10)});
    // Byte 0 is the first byte of the RIFF tag.
    no_riff[0] = 'X';
    std::vector<uint8_t> no_wave = riff({fmt(16000), pcm_data(10)});
    // Byte 8 is the first byte of the WAVE form type, which follows the 4-byte RIFF size.
    no_wave[8] = 'X';
    // clang-format off
    const ParseCase cases[] = {
        {"16 kHz mono",               riff({fmt(16000), pcm_data(160)}),                   1, WAV_OK, 0},
        {"22050 Hz converts to 16k",  riff({fmt(22050), pcm_data(160)}),                   1, WAV_OK, 16000},
        {"100 kHz refused",           riff({fmt(100000), pcm_data(160)}),                  0, WAV_ERROR_SAMPLE_RATE, 0},
        {"1 kHz refused",             riff({fmt(1000), pcm_data(160)}),                    0, WAV_ERROR_SAMPLE_RATE, 0},
        {"LIST before fmt",           riff({chunk("LIST", {'I','N','F','O'}), fmt(48000, 2), pcm_data(160)}), 1, WAV_OK, 0},
        {"unknown chunk skipped",     riff({chunk("bext", std::vector<uint8_t>(10)), fmt(8000), pcm_data(8)}), 1, WAV_OK, 0},
        {"odd chunk and pad byte",    riff({fmt(8000), chunk("junk", {1, 2, 3}), pcm_data(8)}), 1, WAV_OK, 0},
        {"fmt with extension 0",      riff({fmt(8000, 1, 16, 1, 0), pcm_data(8)}),         1, WAV_OK, 0},
        {"fmt with extension 5",      riff({pcm_data(8), fmt(8000, 1, 16, 1, 5)}),         0, WAV_STOP_EXTENSION, 0},
        {"too short",                 std::vector<uint8_t>(43, 0),                         0, WAV_ERROR_TOO_SHORT, 0},
        {"no RIFF",                   no_riff,                                             0, WAV_ERROR_NO_RIFF, 0},
        {"no WAVE",                   no_wave,                                             0, WAV_ERROR_NO_WAVE, 0},
        {"float format",              riff({fmt(16000, 1, 16, 3), pcm_data(16)}),          0, WAV_ERROR_COMPRESSION, 0},
        {"fmt body too short",        riff({chunk("fmt ", std::vector<uint8_t>(14, 1)), pcm_data(16)}), 0, WAV_ERROR_COMPRESSION, 0},
        {"three channels",            riff({fmt(16000, 3), pcm_data(18)}),                 0, WAV_ERROR_CHANNELS, 0},
        {"eight bits",                riff({fmt(16000, 1, 8), pcm_data(16)}),              0, WAV_ERROR_BITS, 0},
        {"no data chunk",             riff({fmt(16000), chunk("LIST", std::vector<uint8_t>(30))}), 0, WAV_ERROR_NO_DATA, 0},
        {"data length past the end",  truncated_data,                                      0, WAV_ERROR_NO_DATA, 0},
        {"wrapping chunk length",     wrapping,                                            0, WAV_ERROR_NO_DATA, 0},
    };
    // clang-format on
    for (const ParseCase &c : cases) {
        // Labels any failure below with the case name.
        SCOPED_TRACE(c.name);
        wav_header h;
        wav_file_parse(c.file.data(), c.file.size(), h);
        EXPECT_EQ(h.valid, c.valid);
        EXPECT_EQ(h.error, c.error);
        EXPECT_EQ(h.convert_rate, c.convert_rate);
        // For accepted files, the sample span must lie wholly inside the input buffer and hold
        // 16-bit samples.
        if (h.valid) {
            EXPECT_GE(h.data, c.file.data());
            EXPECT_LE(h.data + h.data_length, c.file.data() + c.file.size());
            EXPECT_EQ(h.bits_per_sample, 16);
        }
    }
}

TEST(WavParseTest, PadByteKeepsTheNextChunkAligned)
{
    // The 3-byte junk chunk is followed by one pad byte, so skipping only 3 bytes would misread
    // the data chunk. pcm_data(4, 0x1234) gives 8 bytes, and a first byte of 0x34 shows the
    // little-endian samples start where expected.
    const auto file = riff({fmt(8000), chunk("junk", {1, 2, 3}), pcm_data(4, 0x1234)});
    wav_header h;
    wav_file_parse(file.data(), file.size(), h);
    ASSERT_TRUE(h.valid);
    EXPECT_EQ(h.data_length, 8u);
    EXPECT_EQ(h.data[0], 0x34);
    EXPECT_EQ(h.data[1], 0x12);
}

TEST(WavParseTest, UnknownChunkIsReported)
{
    const auto file = riff({chunk("bext", std::vector<uint8_t>(10)), fmt(8000), pcm_data(8)});
    testing::internal::CaptureStdout();
    wav_header h;
    wav_file_parse(file.data(), file.size(), h);
    const std::string out = testing::internal::GetCapturedStdout();
    // The message gives the chunk id, its four bytes read as a little-endian 32-bit number, and
    // the declared length.
    EXPECT_NE(out.find("wav_reader: unsupported WAV chunk bext [0x74786562] length 10\n"), std::string::npos) << out;
}

// Stereo float frame of n sample pairs holding 0, 1, 2, ... in interleaved order.
audioframe *float_stereo(int32_t n, uint32_t rate)
{
    audioframe *f = audioframe_create(nullptr, AS_FLOAT_STEREO, n);
    for (int32_t i = 0; i < 2 * n; ++i)
        static_cast<float *>(f->samples)[i] = static_cast<float>(i);
    f->metadata.sample_rate = rate;
    return f;
}

class WavWriterTest : public ::testing::Test {
protected:
    // Each test gets its own folder, which becomes the media data folder that registry writes land
    // in.
    void SetUp() override
    {
        m_folder = make_temp_folder();
        ASSERT_FALSE(m_folder.empty());
        wq_media_set_data_folder(m_folder.c_str());
    }
    std::string m_folder;
};

TEST_F(WavWriterTest, FloatStereoHeaderAndSizesAfterEveryFrame)
{
    const std::string path = m_folder + "float.wav";
    wq_wav_file_writer *w = wq_wav_file_writer_create(path.c_str());
    audioframe *f = float_stereo(480, 48000);
    // 480 stereo float samples take 8 bytes each: 3840 data bytes after the 44-byte header.
    ASSERT_TRUE(wq_wav_file_writer_write(w, f));
    // Before close the file already has consistent sizes.
    auto bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 480 * 8);
    // Header offsets checked below: format tag 3 (IEEE float) at 20, then channels, rate, and byte
    // rate 48000 * 8 = 384000. After those come block align 8, 32 bits per sample, data size at
    // 40, and RIFF size 36 + data at 4.
    EXPECT_EQ(le16(bytes, 20), 3);
    EXPECT_EQ(le16(bytes, 22), 2);
    EXPECT_EQ(le32(bytes, 24), 48000u);
    EXPECT_EQ(le32(bytes, 28), 384000u);
    EXPECT_EQ(le16(bytes, 32), 8);
    EXPECT_EQ(le16(bytes, 34), 32);
    EXPECT_EQ(le32(bytes, 40), 480u * 8);
    EXPECT_EQ(le32(bytes, 4), 36u + 480 * 8);
    // A 16-bit frame is converted to the file's float stereo.
    audioframe *mono = audioframe_create_silence(nullptr, AS_S16, 100, 48000);
    static_cast<int16_t *>(mono->samples)[0] = 77;
    // 100 mono samples become 100 stereo frames, so the data grows to 580 * 8 bytes.
    ASSERT_TRUE(wq_wav_file_writer_write(w, mono));
    wq_wav_file_writer_destroy(w);
    bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 44u + 580 * 8);
    EXPECT_EQ(le32(bytes, 40), 580u * 8);
    float first;
    std::memcpy(&first, bytes.data() + 44 + 480 * 8, 4);
    // The int16 value 77 arrives as float 77.0 in the first channel of the first appended frame.
    EXPECT_FLOAT_EQ(first, 77.0f);
    // The file round-trips through the parser only for 16-bit PCM; float is refused there.
    wav_header h;
    wav_file_parse(bytes.data(), bytes.size(), h);
    // The parser refuses format tag 3 with the compression error.
    EXPECT_EQ(h.error, WAV_ERROR_COMPRESSION);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    audioframe_destroy(f);
    audioframe_destroy(mono);
}

TEST_F(WavWriterTest, WriterWithoutFileRefusesAndNoticesTrackFormat)
{
    // With no such subfolder the write fails, yet the writer's input still answers queries and
    // notices.
    wq_wav_file_writer *w = wq_wav_file_writer_create((m_folder + "missing/x.wav").c_str());
    audioframe *f = float_stereo(10, 16000);
    EXPECT_FALSE(wq_wav_file_writer_write(w, f));
    audio_input *ai = wq_wav_file_writer_get_input(w);
    EXPECT_FLOAT_EQ(ai->get_space_left_ms(ai->owner), 20.0f);
    // A format notice sets format_changed; the same format again, after the flag is cleared,
    // leaves it at 0.
    ai->notify(ai->owner, AUDIO_NOTIFY_FORMAT, 0, 16000, 1, 0, 0, 0, 0);
    EXPECT_EQ(w->format_changed, 1);
    w->format_changed = 0;
    ai->notify(ai->owner, AUDIO_NOTIFY_FORMAT, 0, 16000, 1, 0, 0, 0, 0);
    EXPECT_EQ(w->format_changed, 0);
    wq_wav_file_writer_destroy(w);
    // With no path, writes are refused.
    wq_wav_file_writer *none = wq_wav_file_writer_create(nullptr);
    EXPECT_FALSE(wq_wav_file_writer_write(none, f));
    wq_wav_file_writer_destroy(none);
    audioframe_destroy(f);
}

TEST_F(WavWriterTest, RegistryNamesFilesPerFormatAndRefusesPaths)
{
    int key = 0;
    audioframe *a = audioframe_create_silence(nullptr, AS_S16, 160, 16000);
    audioframe *b = audioframe_create_silence(nullptr, AS_S16, 320, 32000);
    // Writes under the same name and format share one file; the change of rate opens a second tap
    // file.
    EXPECT_TRUE(wq_wav_file_write(&key, "tap", a, false));
    EXPECT_TRUE(wq_wav_file_write(&key, "tap", a, false));
    EXPECT_TRUE(wq_wav_file_write(&key, "tap", b, false)); // another rate: a second file
    // With the last argument true, the given name becomes the file name unchanged, as the
    // plain.wav check below shows.
    EXPECT_TRUE(wq_wav_file_write(&key, "plain.wav", a, true));
    // Names holding a path separator or parent reference, a leading dot, or nothing at all are
    // refused.
    for (const char *bad : {"../escape.wav", "/etc/passwd", "a/b.wav", ".hidden", "", "x\\y"})
        EXPECT_FALSE(wq_wav_file_write(&key, bad, a, true)) << bad;
    EXPECT_FALSE(wq_wav_file_write(&key, nullptr, a, false));
    EXPECT_FALSE(wq_wav_file_write(&key, "tap", nullptr, false));
    wq_wav_file_close_all();
    auto names = files_in(m_folder);
    std::sort(names.begin(), names.end());
    // Three files remain: plain.wav, and one tap file per rate named by name, channel count and
    // rate with a further suffix.
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "plain.wav");
    EXPECT_EQ(names[1].rfind("tap_1_16000_", 0), 0u) << names[1];
    EXPECT_EQ(names[2].rfind("tap_1_32000_", 0), 0u) << names[2];
    const auto tap = read_file(m_folder + names[1]);
    // Two writes of 160 16-bit samples give 640 data bytes in the first tap file.
    EXPECT_EQ(le32(tap, 40), 2u * 160 * 2);
    audioframe_destroy(a);
    audioframe_destroy(b);
}

// --- reader on a manual clock ---------------------------------------------------

struct Collector {
    // Sink input whose add_frame is collect; collected frames keep their reference until TearDown
    // destroys them.
    audio_input ai;
    std::vector<audioframe *> frames;
};

bool collect(void *owner, audioframe *f)
{
    // Takes its own reference so the frame stays valid after the call returns.
    static_cast<Collector *>(owner)->frames.push_back(audioframe_reference(f));
    return true;
}

struct Progress {
    int calls = 0;
    int endings = 0;
    uint32_t last_ms = 0;
};

// Counts calls and ending flags and keeps the last reported position in ms.
void on_progress(void *user, uint32_t ms, bool ending)
{
    auto *p = static_cast<Progress *>(user);
    p->calls++;
    p->endings += ending ? 1 : 0;
    p->last_ms = ms;
}

class WavReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_folder = make_temp_folder();
        m_clock = m_env.clock();
        audio_input_init(&m_sink.ai);
        m_sink.ai.owner = &m_sink;
        m_sink.ai.add_frame = collect;
    }
    void TearDown() override
    {
        // Disconnects the output first if it is still connected, then destroys the reader before
        // the sink input it fed.
        if (m_reader != nullptr) {
            audio_output *ao = wq_wav_file_reader_get_output(m_reader, 0);
            if (ao->connected_to != nullptr)
                audio_disconnect(ao);
            wq_wav_file_reader_destroy(m_reader);
        }
        audio_input_destroy(&m_sink.ai);
        for (audioframe *f : m_sink.frames)
            audioframe_destroy(f);
    }
    void open(const std::vector<uint8_t> &file)
    {
        const std::string path = m_folder + "in.wav";
        ASSERT_TRUE(write_file(path, file));
        // Progress goes to m_progress; the last two arguments are passed as null.
        m_reader = wq_wav_file_reader_create(m_env.environment(), path.c_str(), on_progress, &m_progress, nullptr, nullptr);
        ASSERT_NE(m_reader, nullptr);
    }

    std::string m_folder;
    ManualClockEnvironment m_env;
    media_clock *m_clock = nullptr;
    wq_wav_file_reader *m_reader = nullptr;
    Collector m_sink;
    Progress m_progress;
};

TEST_F(WavReaderTest, OneSecondAt16kDeliversHundredFramesPerLoop)
{
    // 16000 samples at 16 kHz are 1 s, or 100 frames of 160. One step at creation plus 199
    // advances give 200 frames: two passes through the file, each reported as an ending.
    open(riff({fmt(16000), pcm_data(16000)}));
    audio_connect(wq_wav_file_reader_get_output(m_reader, 0), &m_sink.ai);
    media_clock_advance(m_clock, 1); // the first step is due at creation
    for (int i = 0; i < 199; ++i)
        media_clock_advance(m_clock, 10000);
    ASSERT_EQ(m_sink.frames.size(), 200u);
    EXPECT_EQ(m_progress.endings, 2);
    EXPECT_EQ(m_sink.frames[0]->num_samples, 160);
    EXPECT_FLOAT_EQ(m_sink.frames[0]->metadata.duration_ms, 10.0f);
    // Frame 99 is the last frame of the first pass.
    EXPECT_EQ(static_cast<int16_t *>(m_sink.frames[99]->samples)[0], 1000);
    // After two 1 s passes, progress reports 2000 ms.
    EXPECT_EQ(m_progress.last_ms, 2000u);
}

TEST_F(WavReaderTest, IdleWithoutConsumerAndStopsWithoutLoop)
{
    // With no consumer connected nothing is played. Once connected, with loop off and gain 0, the
    // 50 ms file gives 5 silent 10 ms frames with energy -44, and then the reader stops.
    open(riff({fmt(16000), pcm_data(800)})); // 50 ms
    media_clock_advance(m_clock, 1);
    media_clock_advance(m_clock, 20000);
    EXPECT_EQ(m_progress.calls, 0); // idle steps every 5 ms, nothing played
    wq_wav_file_reader_set_loop(m_reader, false);
    wq_wav_file_reader_set_gain(m_reader, 0.0f);
    audio_connect(wq_wav_file_reader_get_output(m_reader, 0), &m_sink.ai);
    for (int i = 0; i < 20; ++i)
        media_clock_advance(m_clock, 10000);
    ASSERT_EQ(m_sink.frames.size(), 5u);
    EXPECT_NE(m_sink.frames[0]->metadata.flags & AUDIOFRAME_METADATA_SILENT, 0u);
    EXPECT_FLOAT_EQ(m_sink.frames[0]->metadata.energy, -44.0f);
    EXPECT_EQ(static_cast<int16_t *>(m_sink.frames[0]->samples)[0], 0);
    EXPECT_TRUE(m_reader->stopped);
}

TEST_F(WavReaderTest, UnusualRateIsResampledTo16k)
{
    // 22050 samples are 1 s at 22050 Hz; each 10 ms frame comes out at 16 kHz with 158 to 160
    // samples.
    open(riff({fmt(22050), pcm_data(22050)}));
    audio_connect(wq_wav_file_reader_get_output(m_reader, 0), &m_sink.ai);
    media_clock_advance(m_clock, 1);
    for (int i = 0; i < 9; ++i)
        media_clock_advance(m_clock, 10000);
    ASSERT_EQ(m_sink.frames.size(), 10u);
    EXPECT_EQ(m_sink.frames[5]->metadata.sample_rate, 16000u);
    EXPECT_LE(m_sink.frames[5]->num_samples, 160);
    EXPECT_GE(m_sink.frames[5]->num_samples, 158);
}

TEST_F(WavReaderTest, BadFilesGiveNoReader)
{
    const std::string path = m_folder + "bad.wav";
    ASSERT_TRUE(write_file(path, riff({fmt(100000), pcm_data(10)})));
    // An unsupported 100 kHz rate and a missing file both give a null reader.
    EXPECT_EQ(wq_wav_file_reader_create(nullptr, path.c_str(), nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(wq_wav_file_reader_create(nullptr, (m_folder + "none.wav").c_str(), nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

} // namespace
