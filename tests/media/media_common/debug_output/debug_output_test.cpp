/*
 * Tests the debug outputs: the media trace file and stdout echo, the microlog ring of recent
 * messages, the per-module debug dump, record markers with their fatal checks, and the stats text
 * parser. The global environment writes config.txt and calls media_trace_initialise once, before
 * any test, because the trace reads its keys only once per process. Tests then share the trace
 * file and the module slots within the process.
 */
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "media/media_common/assert/media_debug_dump.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/debug_output/media_debug_modules.h"
#include "media/media_common/debug_output/media_trace.h"
#include "media/media_common/debug_output/microlog.h"
#include "media/media_common/media_environment/media_data_folder.h"

namespace {

std::string g_folder;

// The media trace reads its keys once per process: the file is in place
// before any test runs.
class TraceConfig : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/media_debug_output_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_folder = std::string(pattern) + "/";
        wq_media_set_data_folder(g_folder.c_str());
        // An empty app name puts config.txt directly in the data folder.
        wq_media_set_app_name("");
        std::ofstream(g_folder + "config.txt") << "media_trace_print_enabled=yes\nrecording=on\n";
        media_trace_initialise();
    }
    void TearDown() override { std::system(("rm -rf '" + g_folder + "'").c_str()); }
};
const auto *g_environment = ::testing::AddGlobalTestEnvironment(new TraceConfig);

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(MediaTrace, PrintKeyAloneSwitchesTheTraceOn)
{
    EXPECT_TRUE(media_trace_is_enabled());
    EXPECT_TRUE(wq_media_recording());
    testing::internal::CaptureStdout();
    media_trace_printf("value %d\n", 42);
    // media_trace_write takes its text as is, so "100%" is not read as a format.
    media_trace_write("plain 100%\n");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string file = readFile(g_folder + "media_trace.txt");
    EXPECT_NE(file.find(": value 42\n"), std::string::npos) << file;
    EXPECT_NE(file.find(": plain 100%\n"), std::string::npos) << file;
    // Each line gets an 8-hex-digit counter and ": ", which is 10 characters, so two lines add 20
    // to the text lengths.
    EXPECT_EQ(file.size(), 2 * 10 + strlen("value 42\n") + strlen("plain 100%\n")); // "%08x: " per line
    EXPECT_NE(out.find(": value 42\n"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((g_folder + "media_trace.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Microlog, KeepsTheLastSixteenMessages)
{
    microlog *log = microlog_create("cam", nullptr);
    char text[8192];
    // An empty log and a null log both print nothing and return 0.
    EXPECT_EQ(microlog_print(text, sizeof text, log), 0u);
    EXPECT_EQ(microlog_print(text, sizeof text, nullptr), 0u);
    for (int i = 0; i < 20; i++)
        microlog_printf(log, "message %d\n", i);
    // After 20 messages only numbers 4 to 19 remain, under a first line holding the log's name.
    const size_t length = microlog_print(text, sizeof text, log);
    EXPECT_EQ(length, strlen(text));
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "cam");
    for (int i = 4; i < 20; i++) {
        ASSERT_TRUE(std::getline(lines, line));
        char sequence[16];
        snprintf(sequence, sizeof sequence, "%08x ", i);
        EXPECT_EQ(line.rfind(sequence, 0), 0u) << line;
        // The message starts 18 characters in: the 9-character sequence field, then 9 more
        // characters before the text.
        EXPECT_EQ(line.substr(18), "message " + std::to_string(i));
    }
    EXPECT_FALSE(std::getline(lines, line));
    microlog_clear(log);
    EXPECT_EQ(microlog_print(text, sizeof text, log), 0u);
    // Printing to a null log is ignored.
    microlog_printf(nullptr, "ignored");
    microlog_destroy(log);
}

TEST(MediaDebugModules, PrintsSlotsWithHeadersVerbatim)
{
    char text[16384];
    // With no slot set, the dump is empty.
    EXPECT_EQ(media_debug_modules_print(text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    // Slot text is copied verbatim, so "%s" reaches the dump unexpanded.
    media_debug_module_set_text(MEDIA_DEBUG_MODULE_SPEAKER, "volume 50%s\n");
    media_debug_module_set_text(MEDIA_DEBUG_MODULE_DISPLAY, "fps 30\n");
    microlog *log = microlog_create(nullptr, nullptr);
    microlog_printf(log, "hello\n");
    // A microlog created without a name appears under its slot header as "noname", followed by its
    // lines.
    media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_HOTSWAP, log);
    // An out-of-range slot is ignored rather than written.
    media_debug_module_set_text(99, "ignored");
    const size_t length = media_debug_modules_print(text, sizeof text);
    const std::string s(text);
    EXPECT_EQ(length, s.size());
    EXPECT_EQ(s.rfind("--------------- speaker ---------------\nvolume 50%s\n"
                      "\n--------------- display ---------------\nfps 30\n"
                      "\n--------------- hotswap ---------------\nnoname\n",
                      0),
              0u)
        << s;
    EXPECT_NE(s.find(" hello\n"), std::string::npos);
    media_debug_module_set_microlog(MEDIA_DEBUG_MODULE_HOTSWAP, nullptr);
    microlog_destroy(log);
    EXPECT_STREQ(media_debug_module_name(0), "audio io");
    EXPECT_STREQ(media_debug_module_name(13), "webrtc");
    // Index 14 names the count of modules. Indexes past it, and negative ones, give "unknown".
    EXPECT_STREQ(media_debug_module_name(14), "num");
    EXPECT_STREQ(media_debug_module_name(15), "unknown");
    EXPECT_STREQ(media_debug_module_name(-1), "unknown");
}

TEST(MediaMarker, CheckAndDestroy)
{
    struct Record {
        uint32_t marker;
    } record, copy;
    wq_media_marker_set(&record.marker);
    // The marker value depends on the field's address, so a bitwise copy at another address no
    // longer passes.
    EXPECT_EQ(record.marker, wq_media_marker_value(&record.marker));
    wq_media_marker_check(&record.marker, "record");
    copy = record;
    EXPECT_FALSE(wq_media_marker_ok(&copy.marker));
    wq_media_marker_destroy(&record.marker, "record");
    EXPECT_EQ(record.marker, WQ_MEDIA_MARKER_DEAD);
}

TEST(MediaMarkerDeathTest, CopiedOrDestroyedRecordsFail)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Record {
        uint32_t marker;
    } record, copy;
    wq_media_marker_set(&record.marker);
    copy = record;
    // The child re-runs the test with other addresses: match the shape only.
    EXPECT_DEATH(wq_media_marker_check(&copy.marker, "copy"),
                 "media marker check failed \\[copy; is [0-9a-f]+ expected [0-9a-f]+\\]");
    wq_media_marker_destroy(&record.marker, "record");
    EXPECT_DEATH(wq_media_marker_check(&record.marker, "record"), "is deadbeef");
    // wq_media_assert formats its message printf-style, and the death message carries the
    // formatted text.
    EXPECT_DEATH(wq_media_assert(1 + 1 == 3, "bad RTP marker %x", 0x77u), "wq_media_assert: bad RTP marker 77");
}

// Known lines fill their fields and unknown lines are skipped. Fields not listed are zeroed even
// after the 0x55 fill, as audio_frames_in_use shows.
TEST(MediaStatsParse, ReadsKnownLinesAndIgnoresHugeTexts)
{
    media_object_stats stats;
    memset(&stats, 0x55, sizeof stats);
    media_stats_parse("NumObjects 3\nMaxRtpPacketsInUse 9\nRtpPacketsInUse 4\nGPUMaxVideoSurfacesInUse 2\nJunk 1\n",
                      &stats);
    EXPECT_EQ(stats.num_objects, 3);
    EXPECT_EQ(stats.rtp_packets_in_use, 4);
    EXPECT_EQ(stats.max_rtp_packets_in_use, 9);
    EXPECT_EQ(stats.gpu_max_video_surfaces_in_use, 2);
    EXPECT_EQ(stats.audio_frames_in_use, 0);
    const std::string huge(5000, 'x');
    // A 5000-character text is ignored whole, so the earlier values survive.
    media_stats_parse(huge.c_str(), &stats);
    EXPECT_EQ(stats.num_objects, 3);
}

} // namespace
