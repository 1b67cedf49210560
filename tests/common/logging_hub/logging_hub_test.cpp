/*
 * Exercises the logging hub through its C-style API. A fixture creates a hub on a
 * RecordingAllocator, one logger and one RecordingSink; TearDown destroys the hub and checks that
 * every allocation was freed. The tests pin down the 511-character record limit, the level and
 * flag of each log form, the time stamp, sink order and registration, logger name truncation,
 * allocation names and failure handling, multiline splitting and hex dump layout. A last test
 * shows that records from several threads reach a sink one at a time and in per-thread order.
 */
#include "common/logging_hub/logging_hub.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/logging_hub/wq_log.h"
#include "common/memory_allocator/memory_allocator.h"

namespace {

// Allocator that records allocation names, counts live blocks and can be told
// to fail from a given allocation on.
class RecordingAllocator : public MemoryAllocator {
public:
    // Every request is appended to m_names, failed ones included, so once m_names holds m_failFrom
    // entries every later allocation fails as well. The mutex guards the list and the live count
    // against the loggers of the threaded test.
    void *allocate(size_t size, const char *allocationName) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failFrom >= 0 && int(m_names.size()) >= m_failFrom) {
            m_names.push_back(std::string("(failed) ") + allocationName);
            return nullptr;
        }
        m_names.push_back(allocationName);
        ++m_live;
        return std::malloc(size);
    }
    // Null frees are not counted, so live() equals successful allocations not yet freed.
    void free(void *pointer) override
    {
        if (pointer == nullptr)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_live;
        std::free(pointer);
    }
    void *allocateStatic(size_t size, const char *allocationName) override { return nullptr; }
    // Matches the alignment that std::malloc guarantees, since allocate hands out malloc blocks.
    uint32_t getAlignment() override { return alignof(std::max_align_t); }

    // Allocations from number `index` on (0-based) fail.
    void failFrom(int index) { m_failFrom = index; }
    std::vector<std::string> names() const { return m_names; }
    int live() const { return m_live; }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_names;
    int m_live = 0;
    int m_failFrom = -1;
};

// An owned copy of one LogRecord's fields, kept after the sink call returns.
struct Seen {
    uint64_t time;
    int32_t level;
    int32_t flag;
    std::string text;
};

// Sink that keeps every record it sees.
struct RecordingSink {
    std::vector<Seen> records;
    std::vector<int> *order = nullptr; // shared call order of several sinks
    int id = 0;

    // Copies the record into this sink's list. When order is set, it also appends this sink's id,
    // so a shared vector shows the order in which the sinks ran.
    static void receive(void *user, const LogRecord *record)
    {
        auto *sink = static_cast<RecordingSink *>(user);
        sink->records.push_back({record->time, record->level, record->flag, record->text});
        if (sink->order != nullptr)
            sink->order->push_back(sink->id);
    }
};

class LoggingHubTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock is initialised before anything logs, so record times come from it.
        wq_time_initialise();
        m_hub = wq_logging_hub_create(&m_allocator, "logging hub");
        ASSERT_NE(m_hub, nullptr);
        m_logger = wq_logging_hub_create_logger(m_hub, "ClientCoreMediaLogger");
        ASSERT_NE(m_logger, nullptr);
        // The creation order here fixes the three allocation names that
        // AllocationsAreNamedAsTheirOwners expects.
        ASSERT_TRUE(wq_logging_hub_add_sink(m_hub, &m_sink, RecordingSink::receive));
    }
    void TearDown() override
    {
        // Destroying the hub must return every block. The allocator is a fixture member and
        // outlives this call.
        wq_logging_hub_destroy(m_hub);
        EXPECT_EQ(m_allocator.live(), 0);
    }

    RecordingAllocator m_allocator;
    LoggingHub *m_hub = nullptr;
    LoggingHub::WqLogger *m_logger = nullptr;
    RecordingSink m_sink;
};

TEST_F(LoggingHubTest, LineFormattedTo600CharactersReachesTheSinksAsItsFirst511)
{
    // 600 characters go in and 511 come out: all 300 x's and the first 211 y's.
    const std::string text = std::string(300, 'x') + std::string(300, 'y');
    wq_log_info(m_logger, "%s", text.c_str());
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_EQ(m_sink.records[0].text, text.substr(0, 511));
}

TEST_F(LoggingHubTest, FormsCarryTheirLevelAndFlag)
{
    struct Case {
        const char *name;
        void (*call)(LoggingInterface *);
        int32_t level;
        int32_t flag;
    };
    // Each format is its letter followed by the level's digit, so text.substr(1) equals the
    // expected level, for example "p0" for plain and "x2" for wq_log at level 2. Only
    // wq_log_flagged sets flag 1.
    const Case cases[] = {
        {"error", [](LoggingInterface *l) { wq_log_error(l, "e%d", 1); }, 1, 0},
        {"warning", [](LoggingInterface *l) { wq_log_warning(l, "w%d", 2); }, 2, 0},
        {"info", [](LoggingInterface *l) { wq_log_info(l, "i%d", 3); }, 3, 0},
        {"debug", [](LoggingInterface *l) { wq_log_debug(l, "d%d", 4); }, 4, 0},
        {"plain", [](LoggingInterface *l) { wq_log_plain(l, "p%d", 0); }, 0, 0},
        {"explicit", [](LoggingInterface *l) { wq_log(l, 2, "x%d", 2); }, 2, 0},
        {"flagged", [](LoggingInterface *l) { wq_log_flagged(l, 3, "f%d", 3); }, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_sink.records.clear();
        c.call(m_logger);
        ASSERT_EQ(m_sink.records.size(), 1u);
        EXPECT_EQ(m_sink.records[0].level, c.level);
        EXPECT_EQ(m_sink.records[0].flag, c.flag);
        EXPECT_EQ(m_sink.records[0].text.substr(1), std::to_string(c.level));
    }
}

// A variadic front end whose only job is to reach wq_vlog with a real va_list.
void vlogHelper(LoggingInterface *logger, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    wq_vlog(logger, WQ_LOG_LEVEL_WARNING, format, args);
    va_end(args);
}

TEST_F(LoggingHubTest, ArgumentListFormUsesTheProgramsConversionsAndKeepsColourTags)
{
    // 18446744073709551615 is the largest uint64_t, printed through the %L64u conversion. The
    // $RED$ tag passes through as plain text, and %08x pads 0xbeef to 0000beef.
    vlogHelper(m_logger, "$RED$%L64u %s %08x", uint64_t(18446744073709551615ull), "text", 0xbeefu);
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_EQ(m_sink.records[0].text, "$RED$18446744073709551615 text 0000beef");
    EXPECT_EQ(m_sink.records[0].level, WQ_LOG_LEVEL_WARNING);
}

TEST_F(LoggingHubTest, RecordTimeIsTheMillisecondClock)
{
    // The record's time must fall between two clock readings taken around the call, so it is
    // stamped from wq_time_get_ms when the line is logged.
    const uint64_t before = wq_time_get_ms();
    wq_log_info(m_logger, "stamp");
    const uint64_t after = wq_time_get_ms();
    ASSERT_EQ(m_sink.records.size(), 1u);
    EXPECT_GE(m_sink.records[0].time, before);
    EXPECT_LE(m_sink.records[0].time, after);
}

TEST_F(LoggingHubTest, SinksAreCalledInRegistrationOrderAndOnlyForLaterRecords)
{
    // This line reaches only the fixture's sink, the only one registered at that point; second and
    // third later see just "after".
    wq_log_info(m_logger, "before");
    std::vector<int> order;
    RecordingSink second, third;
    m_sink.order = &order;
    m_sink.id = 1;
    second.order = &order;
    second.id = 2;
    third.order = &order;
    third.id = 3;
    ASSERT_TRUE(wq_logging_hub_add_sink(m_hub, &second, RecordingSink::receive));
    ASSERT_TRUE(wq_logging_hub_add_sink(m_hub, &third, RecordingSink::receive));
    wq_log_info(m_logger, "after");
    // One record gives the ids 1, 2, 3, so sinks run in the order they were added.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(second.records.size(), 1u);
    EXPECT_EQ(second.records[0].text, "after");
    EXPECT_EQ(m_sink.records.size(), 2u);
}

TEST_F(LoggingHubTest, LoggersShareTheHubAndKeepTheirNamesCutTo63)
{
    const std::string longName(80, 'n');
    // An 80-character name keeps its first 63 characters.
    LoggingHub::WqLogger *other = wq_logging_hub_create_logger(m_hub, longName.c_str());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(std::string(other->name()), longName.substr(0, 63));
    EXPECT_STREQ(m_logger->name(), "ClientCoreMediaLogger");
    wq_log_error(other, "from other");
    wq_log_error(m_logger, "from media");
    // Records from both loggers reach the same sink in the order they were logged.
    ASSERT_EQ(m_sink.records.size(), 2u);
    EXPECT_EQ(m_sink.records[0].text, "from other");
    EXPECT_EQ(m_sink.records[1].text, "from media");
}

TEST_F(LoggingHubTest, AllocationsAreNamedAsTheirOwners)
{
    // Creating the hub, creating the logger and registering the sink each allocate once, in
    // SetUp's order, named after the hub, the logger and "sink_fn".
    EXPECT_EQ(m_allocator.names(),
              (std::vector<std::string>{"logging hub", "ClientCoreMediaLogger", "sink_fn"}));
}

TEST_F(LoggingHubTest, MemoryFailureLeavesLoggerNullAndSinkUnregistered)
{
    // Index 0 is already behind the three SetUp allocations, so every further allocation fails.
    m_allocator.failFrom(0);
    EXPECT_EQ(wq_logging_hub_create_logger(m_hub, "late"), nullptr);
    RecordingSink lost;
    EXPECT_FALSE(wq_logging_hub_add_sink(m_hub, &lost, RecordingSink::receive));
    EXPECT_EQ(wq_logging_hub_create(&m_allocator, "second hub"), nullptr);
    // The hub, logger and sink made before the failures keep working.
    wq_log_info(m_logger, "still works");
    EXPECT_TRUE(lost.records.empty());
    EXPECT_EQ(m_sink.records.size(), 1u);
}

TEST(LoggingHub, WithoutSinksLinesAreDiscardedAndNullLoggersAreIgnored)
{
    RecordingAllocator allocator;
    LoggingHub *hub = wq_logging_hub_create(&allocator, "bare hub");
    ASSERT_NE(hub, nullptr);
    LoggingHub::WqLogger *logger = wq_logging_hub_create_logger(hub, "quiet");
    ASSERT_NE(logger, nullptr);
    wq_log_error(logger, "nobody listens %s", "here");
    // With no sink registered these lines go nowhere. Hex dump and multiline logging also accept a
    // null logger.
    wq_log_hex_dump(logger, 3, "abc", 3, 2);
    wq_log_error(nullptr, "no logger");
    wq_log_multiline(nullptr, 3, "a\nb", 3, nullptr);
    wq_log_hex_dump(nullptr, 3, "abc", 3, 2);
    EXPECT_EQ(wq_logging_hub_create_logger(nullptr, "x"), nullptr);
    EXPECT_FALSE(wq_logging_hub_add_sink(nullptr, nullptr, RecordingSink::receive));
    // add_sink refuses a null hub and a null function, and destroy accepts null.
    EXPECT_FALSE(wq_logging_hub_add_sink(hub, nullptr, nullptr));
    wq_logging_hub_destroy(hub);
    wq_logging_hub_destroy(nullptr);
    EXPECT_EQ(allocator.live(), 0);
}

struct MultilineCase {
    const char *name;
    std::string text;
    uint32_t length; // bytes of text given; the rest must not be read
    const char *prefix;
    std::vector<std::string> lines;
};

class WqLogMultiline : public LoggingHubTest, public ::testing::WithParamInterface<MultilineCase> {};

// Every non-empty run between CR or LF characters becomes one record at the given level, with the
// prefix in front.
TEST_P(WqLogMultiline, LogsOneLinePerNonEmptyRun)
{
    const MultilineCase &c = GetParam();
    wq_log_multiline(m_logger, WQ_LOG_LEVEL_DEBUG, c.text.data(), c.length, c.prefix);
    std::vector<std::string> got;
    for (const Seen &seen : m_sink.records) {
        EXPECT_EQ(seen.level, WQ_LOG_LEVEL_DEBUG);
        got.push_back(seen.text);
    }
    EXPECT_EQ(got, c.lines);
}

// In the first case, length 7 is the whole text, and neither \r\n nor the blank line yields an
// empty record. LengthBoundsTheText reads only "ab". A null prefix adds nothing, and a last run
// without a line feed is still logged.
const MultilineCase kMultilineCases[] = {
    {"CrLfAndBlankLines", "a\r\nb\n\nc", 7, "> ", {"> a", "> b", "> c"}},
    {"NullPrefix", "one\rtwo", 7, nullptr, {"one", "two"}},
    {"LengthBoundsTheText", "abXYZ", 2, "", {"ab"}},
    {"OnlySeparators", "\r\n\n\r", 4, "> ", {}},
    {"TrailingRunWithoutFeed", "\nlast", 5, "-", {"-last"}},
};

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Cases, WqLogMultiline, ::testing::ValuesIn(kMultilineCases),
                         [](const ::testing::TestParamInfo<MultilineCase> &info) { return info.param.name; });

// clang-format off
// 5 bytes at 4 per line: the short last line pads its three missing bytes.
const char kHexLine1[] = "41 00 7E 7F A.~.";
// The second line holds one byte, so nine spaces stand in for three missing groups of three
// characters. The final space is byte 0x20 shown as a character.
const char kHexLine2[] = "20 "
                         "         " // three missing groups
                         " ";
// clang-format on

TEST_F(LoggingHubTest, HexDumpLaysOutGroupsPaddingAndCharacters)
{
    const unsigned char data[] = {0x41, 0x00, 0x7e, 0x7f, 0x20};
    wq_log_hex_dump(m_logger, WQ_LOG_LEVEL_INFO, data, sizeof data, 4);
    ASSERT_EQ(m_sink.records.size(), 2u);
    EXPECT_EQ(m_sink.records[0].text, kHexLine1);
    EXPECT_EQ(m_sink.records[1].text, kHexLine2);
    EXPECT_EQ(m_sink.records[1].level, WQ_LOG_LEVEL_INFO);
}

TEST_F(LoggingHubTest, PrefixedHexDumpStartsEveryLineWithThePrefix)
{
    const char data[] = "abcdefgh";
    // Eight bytes at four per line give two lines, each starting with the prefix.
    wq_log_hex_dump_prefixed(m_logger, WQ_LOG_LEVEL_DEBUG, data, 8, "rx: ", 4);
    ASSERT_EQ(m_sink.records.size(), 2u);
    EXPECT_EQ(m_sink.records[0].text, "rx: 61 62 63 64 abcd");
    EXPECT_EQ(m_sink.records[1].text, "rx: 65 66 67 68 efgh");
}

TEST_F(LoggingHubTest, HexDumpLineLongerThanItsBufferIsCut)
{
    unsigned char data[64];
    for (unsigned i = 0; i < sizeof data; ++i)
        data[i] = static_cast<unsigned char>('A' + i % 26);
    // A 64-byte line would need 64 groups of three characters plus 64 characters, 256 in all. The
    // record holds 127 characters, so the line is cut.
    wq_log_hex_dump(m_logger, WQ_LOG_LEVEL_INFO, data, sizeof data, 64);
    ASSERT_EQ(m_sink.records.size(), 1u);
    ASSERT_EQ(m_sink.records[0].text.size(), 127u);
    EXPECT_EQ(m_sink.records[0].text.substr(0, 9), "41 42 43 ");
}

TEST_F(LoggingHubTest, HexDumpOfNothingOrWithZeroBytesPerLineLogsNothing)
{
    // Zero length, zero bytes per line and null data each produce no record.
    wq_log_hex_dump(m_logger, WQ_LOG_LEVEL_INFO, "abc", 0, 4);
    wq_log_hex_dump(m_logger, WQ_LOG_LEVEL_INFO, "abc", 3, 0);
    wq_log_hex_dump(m_logger, WQ_LOG_LEVEL_INFO, nullptr, 3, 4);
    EXPECT_TRUE(m_sink.records.empty());
}

// Sink that checks the hub never calls it from two threads at once.
struct SerialSink {
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::string> texts; // written only inside the sink

    static void receive(void *user, const LogRecord *record)
    {
        auto *sink = static_cast<SerialSink *>(user);
        if (sink->inside.fetch_add(1) != 0)
            sink->overlaps.fetch_add(1);
        sink->texts.push_back(record->text);
        std::this_thread::yield();
        sink->inside.fetch_sub(1);
    }
};

TEST(LoggingHub, ThreadsLoggingAtOnceReachTheSinksOneRecordAtATime)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    RecordingAllocator allocator;
    LoggingHub *hub = wq_logging_hub_create(&allocator, "hub");
    ASSERT_NE(hub, nullptr);
    SerialSink sink;
    ASSERT_TRUE(wq_logging_hub_add_sink(hub, &sink, SerialSink::receive));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([hub, t] {
            char name[16];
            std::snprintf(name, sizeof name, "logger %d", t);
            LoggingHub::WqLogger *logger = wq_logging_hub_create_logger(hub, name);
            for (int i = 0; i < kLines; ++i)
                wq_log_info(logger, "%d:%d", t, i);
        });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(sink.overlaps.load(), 0);
    ASSERT_EQ(sink.texts.size(), size_t(kThreads * kLines));
    // Each thread's lines arrive in the order that thread logged them.
    std::vector<int> next(kThreads, 0);
    // std::stoi stops at the colon, giving the thread number. The part after the colon must be
    // that thread's next expected index.
    for (const std::string &text : sink.texts) {
        const int t = std::stoi(text);
        EXPECT_EQ(std::stoi(text.substr(text.find(':') + 1)), next[t]++);
    }
    wq_logging_hub_destroy(hub);
}

} // namespace
