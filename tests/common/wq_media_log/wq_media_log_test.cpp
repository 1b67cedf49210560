/*
 * Tests wq_media_log, which keeps a short ring of lines per log, echoes accepted lines to standard
 * output and prints every ring through a caller's print function on dump. Each case runs in a
 * child process through runInChild, so the process-wide masks, rings and frozen state start fresh
 * and an assertion can abort without ending the test run; the result carries the child's stdout,
 * stderr, exit or signal and what the dump wrote to its log file. setUpChild installs a fake
 * counter before the time base starts, so stored lines carry ages the tests choose through
 * g_fakeCounter. dumpedLines and storedText pick one log's section and a line's text out of the
 * dump.
 */
#include "common/wq_media_log/wq_media_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads/platform_clock.h"
#include "tests/common/wq_debugout/child_run.h"

namespace {

constexpr char kSeparator[] = "==============================================================================";
// Counter ticks per millisecond, used to place each line at a chosen age.
constexpr uint64_t kTicksPerMs = PLATFORM_COUNTER_FREQUENCY_HZ / 1000;

// Atomic since several threads read it in the threaded test; it starts at zero, so ages print as
// 00000000 unless a test moves it.
std::atomic<uint64_t> g_fakeCounter{0};
uint64_t fakeCounter(void *) { return g_fakeCounter.load(); }
uint64_t fakeSystemTime(void *) { return 0; }
const PlatformClockSource kFakeClock = {fakeCounter, fakeSystemTime, nullptr};

void setUpChild()
{
    // The source must be in place before the frequency is stored and the time base is started from
    // it.
    platform_clock_set_source(&kFakeClock);
    wq_store_performance_frequency();
    wq_time_initialise();
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The lines the dump printed for one log, after its "wq_media_log '<name>':"
// line and before the next separator.
std::vector<std::string> dumpedLines(const std::string &dump, const std::string &logName)
{
    const std::vector<std::string> lines = splitLines(dump);
    std::vector<std::string> result;
    size_t i = 0;
    // If the header is missing, i reaches the end and the loop below adds nothing, so the result
    // is empty.
    while (i < lines.size() && lines[i] != "wq_media_log '" + logName + "':")
        ++i;
    for (++i; i < lines.size() && lines[i] != kSeparator; ++i)
        result.push_back(lines[i]);
    return result;
}

// The stored text of a dumped line "%08x %s %s".
std::string storedText(const std::string &line) { return line.size() > 11 ? line.substr(11) : ""; }

TEST(WqMediaLogNames, LogsAndLevelsHaveTheirNames)
{
    const char *const logs[] = {"GENERAL", "PIPE", "H264", "MF", "VIDEO", "GPU", "AUDIO", "RTP", "CAMERA", "RDP"};
    for (int i = 0; i < WQ_MEDIA_NUM_LOGS; ++i)
        EXPECT_STREQ(wq_media_log_name(i), logs[i]);
    // -1 and 10 lie outside the table of ten names and give UNKNOWN.
    EXPECT_STREQ(wq_media_log_name(-1), "UNKNOWN");
    EXPECT_STREQ(wq_media_log_name(10), "UNKNOWN");
    const char *const levels[] = {"DEBUG", "INFO", "WARNING", "ERROR"};
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(wq_media_log_level_name(i), levels[i]);
    EXPECT_STREQ(wq_media_log_level_name(4), "UNKNOWN");
    EXPECT_STREQ(wq_media_log_level_name(-1), "UNKNOWN");
}

TEST(WqMediaLog, DefaultMasksStoreAndEchoAllButDebug)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_DEBUG, "debug %d", 0);
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_INFO, "info %d", 1);
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_WARNING, "warning %d", 2);
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_ERROR, "error %d", 3);
        // A level above the range is stored and echoed as an error, while one below it is dropped
        // like debug.
        wq_media_log(WQ_MEDIA_LOG_VIDEO, 9, "above the range");
        wq_media_log(WQ_MEDIA_LOG_VIDEO, -4, "below the range");
        wq_media_log_dump(childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    // Stored lines show age, level letter and text; debug is neither stored nor echoed by default.
    EXPECT_EQ(dumpedLines(r.crashLog, "VIDEO"),
              (std::vector<std::string>{"00000000 i info 1", "00000000 w warning 2", "00000000 E error 3",
                                        "00000000 E above the range"}));
    // The echoed lines come in logging order, and the dump's start line is echoed after them.
    EXPECT_TRUE(contains(r.out, "wq_media_log [VIDEO INFO]: info 1\n"
                                "wq_media_log [VIDEO WARNING]: warning 2\n"
                                "wq_media_log [VIDEO ERROR]: error 3\n"
                                "wq_media_log [VIDEO ERROR]: above the range\n"
                                "wq_media_log_dump: start\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "debug 0"));
    EXPECT_FALSE(contains(r.out, "below the range"));
}

// One enable call, and whether a debug line to VIDEO and one to AUDIO is then stored and echoed.
struct EnableCase {
    const char *name;
    int enableLog;
    int enableLevel;
    bool debugStoredInVideo;
    bool debugStoredInAudio;
};

const EnableCase kEnableCases[] = {
    {"DebugForOneLog", WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_DEBUG, true, false},
    {"HigherLevelAlsoEnablesTheLowerOnes", WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_WARNING, true, false},
    {"LevelAboveRangeIsLimited", WQ_MEDIA_LOG_AUDIO, 12, false, true},
    {"AllLogs", WQ_MEDIA_LOG_ALL, WQ_MEDIA_LOG_LEVEL_DEBUG, true, true},
    {"UnknownLogIsIgnored", 10, WQ_MEDIA_LOG_LEVEL_ERROR, false, false},
    {"NegativeLogOtherThanAllIsIgnored", -2, WQ_MEDIA_LOG_LEVEL_ERROR, false, false},
};

class WqMediaLogEnable : public ::testing::TestWithParam<EnableCase> {};

TEST_P(WqMediaLogEnable, SetsTheDebugBitOnlyWhereAsked)
{
    const EnableCase &c = GetParam();
    ChildResult r = runInChild([&c](FILE *log) {
        setUpChild();
        wq_media_log_enable(c.enableLog, c.enableLevel);
        wq_media_log(WQ_MEDIA_LOG_VIDEO, WQ_MEDIA_LOG_LEVEL_DEBUG, "video debug");
        wq_media_log(WQ_MEDIA_LOG_AUDIO, WQ_MEDIA_LOG_LEVEL_DEBUG, "audio debug");
        wq_media_log_dump(childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    // Each log receives only the debug line, so a non-empty section means debug was stored.
    EXPECT_EQ(!dumpedLines(r.crashLog, "VIDEO").empty(), c.debugStoredInVideo);
    EXPECT_EQ(!dumpedLines(r.crashLog, "AUDIO").empty(), c.debugStoredInAudio);
    EXPECT_EQ(contains(r.out, "wq_media_log [VIDEO DEBUG]: video debug\n"), c.debugStoredInVideo);
    EXPECT_EQ(contains(r.out, "wq_media_log [AUDIO DEBUG]: audio debug\n"), c.debugStoredInAudio);
}

// The case name becomes the suffix of each generated test name.
INSTANTIATE_TEST_SUITE_P(Cases, WqMediaLogEnable, ::testing::ValuesIn(kEnableCases),
                         [](const ::testing::TestParamInfo<EnableCase> &info) { return info.param.name; });

TEST(WqMediaLog, LongLineIsStoredAs127CharactersAndEchoedWhole)
{
    const std::string line300 = std::string(150, 'a') + std::string(150, 'b');
    ChildResult r = runInChild([&line300](FILE *log) {
        setUpChild();
        wq_media_log(WQ_MEDIA_LOG_RTP, WQ_MEDIA_LOG_LEVEL_ERROR, "%s", line300.c_str());
        wq_media_log_dump(childPrint, log);
    });
    const std::vector<std::string> stored = dumpedLines(r.crashLog, "RTP");
    ASSERT_EQ(stored.size(), 1u);
    // The stored copy keeps the first 127 characters, all from the 'a' half, while the echo
    // carries all 300.
    EXPECT_EQ(storedText(stored[0]), std::string(127, 'a'));
    EXPECT_TRUE(contains(r.out, "wq_media_log [RTP ERROR]: " + line300 + "\n"));
}

TEST(WqMediaLog, TrailingLineFeedsAreStrippedFromStoreAndEcho)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        // Only trailing line feeds are removed; the inner one stays, so the dump shows that entry
        // as the lines "00000000 w inner" and "feed kept".
        wq_media_log(WQ_MEDIA_LOG_MF, WQ_MEDIA_LOG_LEVEL_WARNING, "two feeds %d\n\n", 5);
        wq_media_log(WQ_MEDIA_LOG_MF, WQ_MEDIA_LOG_LEVEL_WARNING, "inner\nfeed kept\n");
        wq_media_log_dump(childPrint, log);
    });
    EXPECT_EQ(dumpedLines(r.crashLog, "MF"),
              (std::vector<std::string>{"00000000 w two feeds 5", "00000000 w inner", "feed kept"}));
    EXPECT_TRUE(contains(r.out, "wq_media_log [MF WARNING]: two feeds 5\nwq_media_log [MF WARNING]: inner\nfeed kept\n"));
}

TEST(WqMediaLog, RingKeepsTheLast32LinesOldestFirstWithTheirAge)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        for (int i = 0; i < 40; ++i) {
            g_fakeCounter = uint64_t(i) * kTicksPerMs;
            wq_media_log(WQ_MEDIA_LOG_GENERAL, WQ_MEDIA_LOG_LEVEL_INFO, "line %d", i);
        }
        g_fakeCounter = 1000 * kTicksPerMs;
        wq_media_log_dump(childPrint, log);
    });
    const std::vector<std::string> stored = dumpedLines(r.crashLog, "GENERAL");
    ASSERT_EQ(stored.size(), 32u);
    for (int k = 0; k < 32; ++k) {
        SCOPED_TRACE(k);
        char expected[64];
        std::snprintf(expected, sizeof expected, "%08x i line %d", 1000 - (8 + k), 8 + k);
        EXPECT_EQ(stored[k], expected);
    }
}

TEST(WqMediaLog, DumpFreezesTheLogsAndPrintsEveryLogInOrder)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_media_log(WQ_MEDIA_LOG_CAMERA, WQ_MEDIA_LOG_LEVEL_ERROR, "before");
        wq_media_log_dump(childPrint, log);
        // After a dump the logs are frozen: this line is neither stored nor echoed, and the second
        // dump shows only "before".
        wq_media_log(WQ_MEDIA_LOG_CAMERA, WQ_MEDIA_LOG_LEVEL_ERROR, "after");
        std::fputs("--second dump--\n", log);
        wq_media_log_dump(childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_FALSE(contains(r.out, "after"));
    const size_t second = r.crashLog.find("--second dump--\n");
    ASSERT_NE(second, std::string::npos);
    const std::string secondDump = r.crashLog.substr(second);
    EXPECT_EQ(dumpedLines(secondDump, "CAMERA"), (std::vector<std::string>{"00000000 E before"}));

    // Layout of one dump: start line, then per log a separator and its name.
    const std::vector<std::string> lines = splitLines(r.crashLog.substr(0, second));
    // One start line, a separator and a name line for each of ten logs, the single CAMERA entry
    // and a closing separator: 1 + 20 + 1 + 1 = 23.
    ASSERT_EQ(lines.size(), 1u + 10 * 2 + 1 + 1);
    EXPECT_EQ(lines[0], "wq_media_log_dump: start");
    const char *const names[] = {"GENERAL", "PIPE", "H264", "MF", "VIDEO", "GPU", "AUDIO", "RTP", "CAMERA", "RDP"};
    size_t at = 1;
    for (const char *name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(lines[at++], kSeparator);
        EXPECT_EQ(lines[at++], std::string("wq_media_log '") + name + "':");
        if (std::string(name) == "CAMERA") {
            EXPECT_EQ(lines[at++], "00000000 E before");
        }
    }
    EXPECT_EQ(lines[at], kSeparator);
    // Everything of the dump is echoed.
    EXPECT_TRUE(contains(r.out, r.crashLog.substr(0, second)));
}

TEST(WqMediaLog, DumpBeforeAnyUsePrintsNothing)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_media_log_dump(childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    // With nothing logged, the dump writes no start line or sections to either output.
    EXPECT_EQ(r.crashLog, "");
    EXPECT_EQ(r.out, "");
}

TEST(WqMediaLog, LogIndexOutsideTheTableIsAnAssertion)
{
    for (int bad : {-1, 10}) {
        SCOPED_TRACE(bad);
        ChildResult r = runInChild([bad](FILE *) {
            setUpChild();
            wq_media_log(bad, WQ_MEDIA_LOG_LEVEL_ERROR, "x");
        });
        EXPECT_TRUE(r.signalled);
        EXPECT_EQ(r.signal, SIGABRT);
        // The child aborts with SIGABRT and the failed condition appears on stderr.
        EXPECT_TRUE(contains(r.err, "log>=0 && log<WQ_MEDIA_NUM_LOGS")) << r.err;
    }
}

TEST(WqMediaLog, LinesFromSeveralThreadsAreStoredWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLinesPerThread = 200;
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([t] {
                for (int i = 0; i < kLinesPerThread; ++i)
                    wq_media_log(WQ_MEDIA_LOG_PIPE, WQ_MEDIA_LOG_LEVEL_INFO, "thread %d line %d %s", t, i,
                                 "padding-padding-padding-padding-padding-padding");
            });
        for (std::thread &thread : threads)
            thread.join();
        wq_media_log_dump(childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> stored = dumpedLines(r.crashLog, "PIPE");
    // 800 lines go to PIPE, and the ring keeps the last 32 of them.
    ASSERT_EQ(stored.size(), 32u);
    for (const std::string &line : stored) {
        int thread = -1, number = -1, consumed = 0;
        // Each stored line must parse as one whole message, with no text mixed from two threads;
        // %n records where the padding starts so the rest can be compared exactly.
        ASSERT_EQ(std::sscanf(line.c_str(), "00000000 i thread %d line %d %n", &thread, &number, &consumed), 2)
            << line;
        EXPECT_TRUE(thread >= 0 && thread < kThreads) << line;
        EXPECT_TRUE(number >= 0 && number < kLinesPerThread) << line;
        EXPECT_EQ(line.substr(size_t(consumed)), "padding-padding-padding-padding-padding-padding");
    }
}

} // namespace
