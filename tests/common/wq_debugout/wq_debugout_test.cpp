/*
 * Exercises the per-thread trace rings and their crash dump. Each scenario runs in a forked child
 * through runInChild and, after setUpChild, reads time from a counter the test sets by hand. The
 * child registers rings, writes entries and calls wq_debugout_dump with childPrint, which sends
 * the dump to the captured crash log and echoed parts to standard output; the parent splits the
 * log into lines and parses entry lines back with entriesAfter. Further cases cover registration,
 * assertions that abort with their condition text, the value-returning and 64-bit writers, and the
 * fatal message box.
 */
#include "common/wq_debugout/wq_debugout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/message_box/message_box.h"
#include "platform/threads/platform_clock.h"
#include "tests/common/wq_debugout/child_run.h"

namespace {

// Banner lines the dump prints whole; tests compare lines against them exactly.
constexpr char kSeparator[] = "==============================================================================";
constexpr char kExitingThreadLine[] = "========== This is the exiting thread=========================================";
constexpr char kBadMarkerLine[] = "======================== bad marker! =========================================";
constexpr char kPointerCorruptLine[] =
    "==================== dbg_state pointer corrupt ================================";
constexpr char kMyBadMarkerLine[] = "==================== my state bad marker! ====================================";
constexpr char kColumnHeader[] = " num   us ago |                     string       v0       v1       v2       v3 ";
constexpr char kNotMediaNote[] = "wq_debugout_dump: NOTE looks like the exiting thread WAS NOT a media thread";
constexpr char kMediaNote[] = "wq_debugout_dump: NOTE looks like the exiting thread WAS a media thread";
constexpr char kInitThreadNote[] =
    "wq_debugout_dump: NOTE looks was WAS NOT a media thread but WAS the thread that called mf_init";

// A counter the test moves by hand, so "us ago" has a known value.
std::atomic<uint64_t> g_fakeCounter{1000000};
uint64_t fakeCounter(void *) { return g_fakeCounter.load(); }
uint64_t fakeSystemTime(void *) { return 0; }
const PlatformClockSource kFakeClock = {fakeCounter, fakeSystemTime, nullptr};

// Every scenario that registers rings calls this first; the fatal message box scenarios do not.
void setUpChild()
{
    platform_clock_set_source(&kFakeClock);
    wq_store_performance_frequency();
    wq_time_initialise();
}

MemoryAllocator *ringAllocator() { return wq_environment_get_allocator(); }

// Registers a ring on a new thread, writes `writes` entries with values
// (base + i, i, ~i, tag) and leaves the thread's ring behind (rings outlive
// their threads). Returns the ring.
WqDebugoutState *ringOnThread(const char *name, uint32_t entries, uint32_t writes, uint32_t tag)
{
    WqDebugoutState *state = nullptr;
    // The entries written have v0 = tag + i, v1 = i, v2 = ~i and v3 = tag.
    std::thread worker([&] {
        wq_debugout_register_thread(name, ringAllocator(), entries);
        for (uint32_t i = 0; i < writes; ++i)
            wq_debugout("worker entry", tag + i, i, ~i, tag);
        state = wq_debugout_detail::currentState();
    });
    // The join orders the thread's write of state before it is read and returned.
    worker.join();
    return state;
}

// Returns lines.size() when absent, which the ASSERT_LT checks treat as not found.
size_t indexOf(const std::vector<std::string> &lines, const std::string &line)
{
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return lines.size();
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every printed entry of a ring that begins at lines[header]: its number and
// v0, in printing order.
struct PrintedEntry {
    int number;
    uint32_t usAgo;
    std::string text;
    uint32_t v0;
};
// Skips the ring header and the column header, then parses lines until one does not fit the entry
// layout, such as the closing separator. Number and age come from the front, the four values from
// the fixed-width tail, and the text from what lies between.
std::vector<PrintedEntry> entriesAfter(const std::vector<std::string> &lines, size_t header)
{
    // "%4d %08x | %26s %08x %08x %08x %08x \n"; the text may hold blanks.
    std::vector<PrintedEntry> entries;
    for (size_t i = header + 2; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        int number = 0;
        unsigned usAgo = 0;
        int consumed = 0;
        // %n is stored only once "| " has matched, so consumed == 0 means the line has no bar.
        if (std::sscanf(line.c_str(), "%d %8x | %n", &number, &usAgo, &consumed) != 2 || consumed == 0)
            break;
        const size_t valuesAt = line.size() >= 37 ? line.size() - 37 : 0; // four " %08x" and the blank
        // The values must begin after the text column, and entry lines end with a blank.
        if (valuesAt <= size_t(consumed) || line.back() != ' ')
            break;
        unsigned v0 = 0, v1 = 0, v2 = 0, v3 = 0;
        if (std::sscanf(line.c_str() + valuesAt, " %8x %8x %8x %8x ", &v0, &v1, &v2, &v3) != 4)
            break;
        std::string text = line.substr(0, valuesAt);
        text = text.substr(text.find('|') + 2);
        // The text is right-aligned in 26 columns, so its padding is stripped.
        text = text.substr(text.find_first_not_of(' '));
        entries.push_back({number, uint32_t(usAgo), text, uint32_t(v0)});
    }
    return entries;
}

TEST(WqDebugoutDump, RingOf64After100WritesPrintsTheNewest64NumberedDownToZero)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("main thread", ringAllocator(), 64);
        for (uint32_t i = 0; i < 100; ++i)
            wq_debugout("main entry", i, 0xa0 + i, 0xb0, 0xc0);
        wq_debugout_dump("TEST_EXIT", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "wq_debugout_dump: start");

    // With 64 slots the oldest 36 of 100 writes are overwritten, so the header reads 36->100: the
    // first kept write, then the count written.
    const size_t header = indexOf(lines, "dbgout 'main thread' : printing entries 36->100");
    ASSERT_LT(header, lines.size()) << r.crashLog;
    EXPECT_EQ(lines[header - 1], kExitingThreadLine);
    EXPECT_EQ(lines[header + 1], kColumnHeader);
    const std::vector<PrintedEntry> entries = entriesAfter(lines, header);
    ASSERT_EQ(entries.size(), 64u);
    for (int k = 0; k < 64; ++k) {
        SCOPED_TRACE(k);
        // Entries print oldest first and are numbered down to 0 for the newest; v0 was the write
        // index, so entry k holds write 36 + k.
        EXPECT_EQ(entries[k].number, 63 - k);
        EXPECT_EQ(entries[k].v0, uint32_t(36 + k));
        EXPECT_EQ(entries[k].text, "main entry");
    }
    // The exiting thread's ring is echoed, with the closing notes.
    EXPECT_TRUE(contains(r.out, "dbgout 'main thread' : printing entries 36->100\n"));
    EXPECT_TRUE(contains(r.out, "wq_debugout_dump: exit message is:\n>>>TEST_EXIT<<<\n"));
    EXPECT_TRUE(contains(r.out, std::string(kMediaNote) + "\n"));
    EXPECT_TRUE(contains(r.out, "wq_debugout_dump: NOTE full thread dump supressed but written to crash.txt\n"
                                "wq_debugout_dump: done\n"));
    EXPECT_FALSE(contains(r.out, "wq_debugout_dump: start"));
}

TEST(WqDebugoutDump, OtherThreadsGoToTheCrashLogOnlyAndUnwrittenRingsPrintTheirHeaders)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        ringOnThread("mf_thread 0", 8, 3, 0x100);
        ringOnThread("mf_monitor_thread", 16, 0, 0);
        wq_debugout_dump("X", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    // A ring that has not wrapped prints a negative start: 3 writes into 8 slots gives 3 - 8 = -5.
    const size_t worker = indexOf(lines, "dbgout 'mf_thread 0' : printing entries -5->3");
    ASSERT_LT(worker, lines.size()) << r.crashLog;
    EXPECT_EQ(lines[worker - 1], kSeparator);
    const std::vector<PrintedEntry> entries = entriesAfter(lines, worker);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].number, 2);
    EXPECT_EQ(entries[0].v0, 0x100u);
    EXPECT_EQ(entries[2].number, 0);
    EXPECT_EQ(entries[2].v0, 0x102u);

    // An unwritten 16-slot ring gives -16->0 and prints only its headers.
    const size_t idle = indexOf(lines, "dbgout 'mf_monitor_thread' : printing entries -16->0");
    ASSERT_LT(idle, lines.size());
    EXPECT_EQ(lines[idle + 1], kColumnHeader);
    EXPECT_EQ(lines[idle + 2], kSeparator); // no entries, then the closing separator

    // The dumping thread has no ring: other rings stay out of standard output.
    EXPECT_FALSE(contains(r.out, "mf_thread 0"));
    // The dumping thread is the child's main thread, which never registered, so no ring is marked
    // as exiting.
    EXPECT_EQ(indexOf(lines, kExitingThreadLine), lines.size());
    EXPECT_TRUE(contains(r.out, std::string(kNotMediaNote) + "\n"));
}

TEST(WqDebugoutDump, MicrosecondsAgoComeFromTheCounter)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("main thread", ringAllocator(), 4);
        g_fakeCounter = 50000000;
        wq_debugout("older");
        g_fakeCounter = 50000000 + 5000000; // half a second later
        wq_debugout("newer");
        g_fakeCounter = 50000000 + 5000000 + 25000000; // 2.5 s after that
        wq_debugout_dump("X", childPrint, log);
    });
    const std::vector<std::string> lines = splitLines(r.crashLog);
    const size_t header = indexOf(lines, "dbgout 'main thread' : printing entries -2->2");
    ASSERT_LT(header, lines.size()) << r.crashLog;
    const std::vector<PrintedEntry> entries = entriesAfter(lines, header);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].text, "older");
    // The dump reads the counter at 80,000,000: 30,000,000 and 25,000,000 ticks after the writes,
    // which the expected 3,000,000 and 2,500,000 us put at 10 ticks per microsecond.
    EXPECT_EQ(entries[0].usAgo, 3000000u);
    EXPECT_EQ(entries[1].text, "newer");
    EXPECT_EQ(entries[1].usAgo, 2500000u);
}

TEST(WqDebugoutDump, AgeOfAnEntryWeeksOldDoesNotOverflow)
{
    // Thirty days is 2,592,000,000,000 us, far past 32 bits, and the tick count is larger still;
    // the age must come out exact before being cut to its low 32 bits.
    constexpr uint64_t kThirtyDaysUs = 30ull * 24 * 3600 * 1000000;
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("main thread", ringAllocator(), 4);
        g_fakeCounter = 1000;
        wq_debugout("old");
        g_fakeCounter = 1000 + kThirtyDaysUs * (PLATFORM_COUNTER_FREQUENCY_HZ / 1000000);
        wq_debugout_dump("X", childPrint, log);
    });
    const std::vector<std::string> lines = splitLines(r.crashLog);
    // One write into four slots: 1 - 4 = -3.
    const size_t header = indexOf(lines, "dbgout 'main thread' : printing entries -3->1");
    ASSERT_LT(header, lines.size()) << r.crashLog;
    const std::vector<PrintedEntry> entries = entriesAfter(lines, header);
    ASSERT_EQ(entries.size(), 1u);
    // Printed as the low 32 bits of the exact microsecond count.
    EXPECT_EQ(entries[0].usAgo, uint32_t(kThirtyDaysUs));
}

TEST(WqDebugoutDump, SmashedMarkerPrintsTheBadMarkerLineAndStopsTheWalk)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        ringOnThread("first", 4, 1, 1);
        WqDebugoutState *second = ringOnThread("second", 4, 1, 2);
        ringOnThread("third", 4, 1, 3);
        // With the second ring's marker smashed, the walk prints "first", then the bad-marker
        // line, and neither the smashed ring nor "third" after it, yet the dump still finishes.
        second->marker = 0xdeadbeef;
        wq_debugout_dump("X", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    const size_t first = indexOf(lines, "dbgout 'first' : printing entries -3->1");
    const size_t bad = indexOf(lines, kBadMarkerLine);
    ASSERT_LT(first, lines.size()) << r.crashLog;
    ASSERT_LT(bad, lines.size()) << r.crashLog;
    EXPECT_LT(first, bad);
    EXPECT_FALSE(contains(r.crashLog, "'second'"));
    EXPECT_FALSE(contains(r.crashLog, "'third'"));
    EXPECT_TRUE(contains(r.out, "wq_debugout_dump: done\n"));
}

TEST(WqDebugoutDump, UnreadableNextPointerPrintsPointerCorruptAndStops)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        WqDebugoutState *only = ringOnThread("only", 4, 1, 1);
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        // A PROT_NONE page cannot be read, so the ring's next pointer leads to memory the dump
        // must not follow; the child must still exit normally.
        void *hole = mmap(nullptr, page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        only->next.store(static_cast<WqDebugoutState *>(hole));
        wq_debugout_dump("X", childPrint, log);
    });
    ASSERT_TRUE(r.exited) << r.err;
    const std::vector<std::string> lines = splitLines(r.crashLog);
    const size_t only = indexOf(lines, "dbgout 'only' : printing entries -3->1");
    const size_t corrupt = indexOf(lines, kPointerCorruptLine);
    ASSERT_LT(only, lines.size()) << r.crashLog;
    ASSERT_LT(corrupt, lines.size()) << r.crashLog;
    EXPECT_LT(only, corrupt);
}

TEST(WqDebugoutDump, CorruptRingOfTheDumpingThreadIsReportedAndForgotten)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("mf_init thing", ringAllocator(), 4);
        // Here the dumping thread's own ring is broken: its check prints the "my state" line right
        // after "start", and the walk then stops at the same ring.
        wq_debugout_detail::currentState()->marker = 0;
        wq_debugout_dump("X", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[1], kMyBadMarkerLine);
    // The walk meets the same ring and stops there.
    EXPECT_EQ(lines[2], kBadMarkerLine);
    // Forgotten: neither the exiting-thread section nor the init-thread note.
    EXPECT_EQ(indexOf(lines, kExitingThreadLine), lines.size());
    EXPECT_TRUE(contains(r.out, std::string(kNotMediaNote) + "\n"));
}

TEST(WqDebugoutDump, NotesNameTheMediaInitThread)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("mf_init thing", ringAllocator(), 4);
        // Set up like a plain dump except for the ring name; the note must name the init thread
        // and not the media thread.
        wq_debugout_dump("X", childPrint, log);
    });
    EXPECT_TRUE(contains(r.out, std::string(kInitThreadNote) + "\n")) << r.out;
    EXPECT_FALSE(contains(r.out, kMediaNote));
}

TEST(WqDebugoutDump, SecondDumpPrintsNothing)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("main thread", ringAllocator(), 4);
        wq_debugout("x");
        // The second dump prints nothing to either stream, so both captures end with the marker
        // line; 11 is the length of "--second--\n".
        wq_debugout_dump("first", childPrint, log);
        std::fputs("--second--\n", log);
        std::fputs("--second--\n", stdout);
        wq_debugout_dump("second", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.crashLog.substr(r.crashLog.size() - 11), "--second--\n");
    EXPECT_EQ(r.out.substr(r.out.size() - 11), "--second--\n");
    EXPECT_FALSE(contains(r.out, ">>>second<<<"));
}

TEST(WqDebugoutDump, WithoutAnyRegistrationThereIsNothingToDump)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        // A write with no ring registered is dropped; "nothing to dump" goes only to the crash
        // log, followed by the separator and the exit message.
        wq_debugout("ignored: no ring");
        wq_debugout_dump("NO_RINGS", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "wq_debugout_dump: nothing to dump");
    EXPECT_EQ(lines[1], kSeparator);
    EXPECT_EQ(lines[2], "wq_debugout_dump: exit message is:");
    EXPECT_EQ(lines[3], ">>>NO_RINGS<<<");
    EXPECT_FALSE(contains(r.out, "nothing to dump"));
}

TEST(WqDebugoutRegister, SecondRegistrationOfAThreadKeepsTheFirstRing)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("kept", ringAllocator(), 4);
        WqDebugoutState *first = wq_debugout_detail::currentState();
        // The second call on the same thread leaves the first ring in place, and its name
        // "dropped" never reaches the dump.
        wq_debugout_register_thread("dropped", ringAllocator(), 8);
        std::fprintf(log, "same=%d\n", first == wq_debugout_detail::currentState() ? 1 : 0);
        wq_debugout_dump("X", childPrint, log);
    });
    EXPECT_TRUE(contains(r.crashLog, "same=1\n"));
    EXPECT_TRUE(contains(r.crashLog, "dbgout 'kept'"));
    EXPECT_FALSE(contains(r.crashLog, "dropped"));
}

TEST(WqDebugoutRegister, RingsOfManyThreadsRegisteringAtOnceAreAllListed)
{
    constexpr int kThreads = 12;
    constexpr uint32_t kWrites = 40;
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        // Static so the thread lambdas can use the names without capturing them.
        static const char *const kNames[kThreads] = {"t0", "t1", "t2", "t3", "t4", "t5",
                                                      "t6", "t7", "t8", "t9", "t10", "t11"};
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t, &ready] {
                ready.fetch_add(1);
                // Busy-waits until all twelve threads have arrived so their registrations overlap.
                while (ready.load() < kThreads) {
                } // start together, so the appends race
                wq_debugout_register_thread(kNames[t], ringAllocator(), 32);
                for (uint32_t i = 0; i < kWrites; ++i)
                    wq_debugout("work", uint32_t(t) << 16 | i, 0, 0, 0);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        wq_debugout_dump("X", childPrint, log);
    });
    ASSERT_TRUE(r.exited);
    const std::vector<std::string> lines = splitLines(r.crashLog);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        // 40 writes into 32 slots keep writes 8 to 39, hence 8->40.
        const size_t header = indexOf(lines, "dbgout 't" + std::to_string(t) + "' : printing entries 8->40");
        ASSERT_LT(header, lines.size()) << r.crashLog;
        const std::vector<PrintedEntry> entries = entriesAfter(lines, header);
        ASSERT_EQ(entries.size(), 32u);
        for (uint32_t k = 0; k < 32; ++k)
            EXPECT_EQ(entries[k].v0, uint32_t(t) << 16 | (8 + k));
    }
}

// name becomes the test-name suffix, scenario runs in the child, and text must appear on standard
// error.
struct AssertionCase {
    const char *name;
    void (*scenario)();
    const char *text;
};

// Ring sizes must be powers of two, so 48 and 0 both fail; writing into a ring whose marker is
// smashed fails at the write.
const AssertionCase kAssertionCases[] = {
    {"SizeNotAPowerOfTwo", [] { wq_debugout_register_thread("bad", ringAllocator(), 48); }, "is_power_of_two"},
    {"SizeZero", [] { wq_debugout_register_thread("bad", ringAllocator(), 0); }, "is_power_of_two"},
    {"WriteIntoSmashedRing",
     [] {
         wq_debugout_register_thread("smashed", ringAllocator(), 4);
         wq_debugout_detail::currentState()->marker = 0x1;
         wq_debugout("boom");
     },
     "dbg_state->marker==WQ_DEBUGOUT_MARKER_VALUE"},
};

class WqDebugoutAssertion : public ::testing::TestWithParam<AssertionCase> {};

TEST_P(WqDebugoutAssertion, FailsWithItsText)
{
    const AssertionCase &c = GetParam();
    ChildResult r = runInChild([&c](FILE *) {
        setUpChild();
        c.scenario();
    });
    // A failed assertion ends the child with SIGABRT instead of returning.
    EXPECT_TRUE(r.signalled);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_TRUE(contains(r.err, c.text)) << r.err;
}

// The name generator uses param.name, so each name must be unique and a valid identifier.
INSTANTIATE_TEST_SUITE_P(Cases, WqDebugoutAssertion, ::testing::ValuesIn(kAssertionCases),
                         [](const ::testing::TestParamInfo<AssertionCase> &info) { return info.param.name; });

TEST(WqDebugoutWriter, ValueVariantAndWideVariantStoreTheirValues)
{
    ChildResult r = runInChild([](FILE *log) {
        setUpChild();
        wq_debugout_register_thread("main thread", ringAllocator(), 4);
        // wq_debugout_value returns its last argument, 77, which the dump shows as 0000004d.
        const uint32_t v = wq_debugout_value("value", 1, 2, 3, 77);
        std::fprintf(log, "returned=%u\n", v);
        // Each 64-bit value is stored as its low then its high 32 bits: 0x1122334455667788 prints
        // as 55667788 11223344.
        wq_debugout64("wide", 0x1122334455667788ull, 0x99aabbccddeeff00ull);
        wq_debugout_dump("X", childPrint, log);
    });
    EXPECT_TRUE(contains(r.crashLog, "returned=77\n"));
    EXPECT_TRUE(contains(r.crashLog, "                     value 00000001 00000002 00000003 0000004d \n"))
        << r.crashLog;
    EXPECT_TRUE(contains(r.crashLog, "                      wide 55667788 11223344 ddeeff00 99aabbcc \n"))
        << r.crashLog;
}

TEST(WqDebugoutFatalMessageBox, CancelEndsTheProcessWithCodeZero)
{
    ChildResult r = runInChild([](FILE *log) {
        // No handler is installed here: the box answers cancel, the process exits with code 0, and
        // the message with the default caption goes to standard error; exit code 3 would show that
        // the call returned.
        wq_debugout_fatal_message_box("Unsupported version of Windows", 1, 2);
        std::fputs("returned\n", log);
        _exit(3);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "TLQ Fatal Error: Unsupported version of Windows\n");
    EXPECT_EQ(r.crashLog, "");
}

// Logs caption and text to the FILE passed as user and answers retry, so the call returns.
PlatformMessageBoxAnswer answerRetry(void *user, const char *caption, const char *text)
{
    std::fprintf(static_cast<FILE *>(user), "[%s] %s\n", caption, text);
    return PLATFORM_MESSAGE_BOX_RETRY;
}

TEST(WqDebugoutFatalMessageBox, RetryReturnsAndTheCaptionIsASetting)
{
    ChildResult r = runInChild([](FILE *log) {
        platform_message_box_set_handler(answerRetry, log);
        wq_debugout_fatal_message_box("first", 0, 0);
        wq_debugout_set_fatal_caption("Zelto Fatal Error");
        wq_debugout_fatal_message_box("second", 0, 0);
        // A 200-character caption is cut to 127 characters; a null caption restores the default.
        wq_debugout_set_fatal_caption(std::string(200, 'c').c_str());
        wq_debugout_fatal_message_box("long", 0, 0);
        wq_debugout_set_fatal_caption(nullptr);
        wq_debugout_fatal_message_box("third", 0, 0);
        std::fputs("returned\n", log);
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.crashLog, "[TLQ Fatal Error] first\n[Zelto Fatal Error] second\n[" + std::string(127, 'c') +
                              "] long\n[TLQ Fatal Error] third\nreturned\n");
}

} // namespace
