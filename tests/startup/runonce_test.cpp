// The single-instance hand-over between real processes: the runonce_child
// test program as first instance, and either another runonce_child or the
// halyard executable itself as later instance. Every test has its own HOME
// and XDG_RUNTIME_DIR.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <deque>
#include <vector>

#include "platform/single_instance/single_instance.h"
#include "startup/runonce.h"

namespace {

// Limit for each poll in waitFor; it applies to every chunk of output separately, not to the wait
// as a whole.
constexpr int kReadyTimeoutMs = 20000;

// A forked process and the read end of a pipe on its stdout; -1 marks a child that is already
// reaped, or a closed end.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

// Each test gets a temporary root that serves as HOME and working folder. Its run/ folder is the
// runtime folder, and the first instance writes its hand-overs to the record file.
class Runonce : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_runonce_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // Mode 0700 matters: a runtime folder open to others is not used, as the last test shows.
        ASSERT_EQ(mkdir((m_root + "/run").c_str(), 0700), 0);
        m_record = m_root + "/record.txt";
    }
    // Children still running are killed with SIGKILL and reaped. finish() sets pid to -1, so
    // finished children are skipped here.
    void TearDown() override
    {
        for (Child &child : m_children) {
            if (child.pid > 0) {
                kill(child.pid, SIGKILL);
                waitpid(child.pid, nullptr, 0);
            }
            if (child.output >= 0)
                close(child.output);
        }
        ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0);
    }

    // Starts program with arguments in the test's folder and environment;
    // its standard output is readable from the returned child.
    Child &start(const std::string &program, const std::vector<std::string> &arguments)
    {
        int pipeEnds[2];
        EXPECT_EQ(pipe(pipeEnds), 0);
        Child child;
        child.pid = fork();
        // These environment changes affect only the child. The offscreen platform lets the
        // executable run without a display, and dropping XDG_DATA_HOME leaves HOME to decide data
        // paths.
        if (child.pid == 0) {
            dup2(pipeEnds[1], 1);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            setenv("HOME", m_root.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            if (chdir(m_root.c_str()) != 0)
                _exit(127);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const std::string &argument : arguments)
                argv.push_back(const_cast<char *>(argument.c_str()));
            argv.push_back(nullptr);
            // execv uses the path as given, with no PATH search. The program path is also argv[0],
            // which the tests expect back as the first handed-over argument.
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        // With the parent's write end closed, read returns 0 once the child and anything that
        // inherited the pipe have exited.
        close(pipeEnds[1]);
        child.output = pipeEnds[0];
        // The returned reference is to the stored element, so finish() marking pid -1 is seen by
        // TearDown.
        m_children.push_back(child);
        return m_children.back();
    }

    // Reads the child's output until text appears or the output ends.
    bool waitFor(Child &child, const std::string &text, std::string *seen = nullptr)
    {
        // Output builds up across reads, so text split between two chunks still matches.
        std::string output;
        for (;;) {
            if (output.find(text) != std::string::npos)
                break;
            pollfd wait{child.output, POLLIN, 0};
            // A poll timeout or error gives false at once. End of output leaves the loop, and the
            // final search decides.
            if (poll(&wait, 1, kReadyTimeoutMs) <= 0)
                return false;
            char buffer[512];
            const ssize_t got = read(child.output, buffer, sizeof buffer);
            if (got <= 0)
                break;
            output.append(buffer, static_cast<size_t>(got));
        }
        if (seen)
            *seen = output;
        return output.find(text) != std::string::npos;
    }

    // Waits for the child to end; its exit status, or -1 when it did not exit.
    int finish(Child &child, std::string *output = nullptr)
    {
        // Drains the pipe to end of file before waitpid, so a child blocked on a full pipe can
        // still exit.
        std::string rest;
        char buffer[512];
        ssize_t got;
        while ((got = read(child.output, buffer, sizeof buffer)) > 0)
            rest.append(buffer, static_cast<size_t>(got));
        if (output)
            *output = rest;
        int status = 0;
        waitpid(child.pid, &status, 0);
        // Marked reaped so TearDown does not kill or wait again.
        child.pid = -1;
        // A child ended by a signal gives -1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // runonce_child gets the brand, the record path and how many hand-overs to wait for. It prints
    // "ready" only after runonce returns as first instance, so later instances find it serving.
    Child &startFirst(const std::string &brand, int handovers)
    {
        Child &first = start(HALYARD_RUNONCE_CHILD, {brand, m_record, std::to_string(handovers)});
        EXPECT_TRUE(waitFor(first, "ready\n"));
        return first;
    }

    // Runs a later instance to its end; its exit status.
    int runLater(const std::string &program, const std::vector<std::string> &arguments, std::string *output = nullptr)
    {
        // start() returns a reference into m_children, which stays valid while finish() reads and
        // reaps.
        return finish(start(program, arguments), output);
    }

    // Each "count=" line opens a new hand-over, and each "arg=" line adds the text after its
    // four-character prefix. "end" lines and arguments before any count are ignored. rfind(prefix,
    // 0) == 0 is a prefix test.
    std::vector<std::vector<std::string>> handovers()
    {
        std::vector<std::vector<std::string>> result;
        std::ifstream file(m_record);
        std::string line;
        while (std::getline(file, line)) {
            if (line.rfind("count=", 0) == 0)
                result.emplace_back();
            else if (line.rfind("arg=", 0) == 0 && !result.empty())
                result.back().push_back(line.substr(4));
        }
        return result;
    }

    std::string m_root;
    std::string m_record;
    std::deque<Child> m_children; // deque: references stay valid as children are added
};

TEST_F(Runonce, LaterInstanceWithoutArgumentsSendsThree)
{
    Child &first = startFirst("x", 1);
    // The later instance's own record path and hand-over count are never used, because it sends
    // and exits.
    EXPECT_EQ(runLater(HALYARD_RUNONCE_CHILD, {"x", m_root + "/unused", "0"}), 0);
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].size(), 3u);
    // The three arguments are the program path plus the -platform pair that
    // start_arguments_prepare appends from QT_QPA_PLATFORM=offscreen, set in start().
    EXPECT_EQ(received[0][0], HALYARD_RUNONCE_CHILD);
    EXPECT_EQ(received[0][1], "-platform");
    EXPECT_EQ(received[0][2], "offscreen");
}

TEST_F(Runonce, ExecutableHandsOverArgumentsIncludingEmptyOneAndJoinLink)
{
    Child &first = startFirst("x", 1);
    std::string output;
    // Checks three things: the empty argument survives the hand-over, the join link is rewritten
    // before sending, and the platform pair is appended last.
    EXPECT_EQ(runLater(HALYARD_EXECUTABLE, {"--brand=x", "", "zelto:room?guid=1"}, &output), 0);
    // The later instance ends before the base layer starts.
    EXPECT_EQ(output.find("Enabled Crash Handler"), std::string::npos);
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    const std::vector<std::string> expected = {HALYARD_EXECUTABLE, "--brand=x", "", "?url=room&guid=1", "-platform",
                                               "offscreen"};
    EXPECT_EQ(received[0], expected);
}

TEST_F(Runonce, EightUserArgumentsAreClampedToTheTable)
{
    Child &first = startFirst("x", 2);
    std::vector<std::string> arguments = {"x", m_root + "/unused", "0"};
    for (int i = 1; i <= 8; ++i)
        arguments.push_back("u" + std::to_string(i));
    // With the program path and the platform pair added, eight user arguments give eleven. The
    // received count equals RUNONCE_TABLE_ENTRIES, with u1..u8 at 1..8 and -platform at 9, so the
    // clamp cuts from the end.
    EXPECT_EQ(runLater(HALYARD_RUNONCE_CHILD, arguments), 0);
    // The receiver is still serving afterwards.
    EXPECT_EQ(runLater(HALYARD_RUNONCE_CHILD, {"x", m_root + "/unused", "0", "after"}), 0);
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 2u);
    ASSERT_EQ(received[0].size(), static_cast<size_t>(RUNONCE_TABLE_ENTRIES));
    EXPECT_EQ(received[0][1], "u1");
    EXPECT_EQ(received[0][8], "u8");
    EXPECT_EQ(received[0][9], "-platform");
    EXPECT_EQ(received[1][1], "after");
}

TEST_F(Runonce, TextAreaOverflowGivesEmptyArguments)
{
    Child &first = startFirst("x", 1);
    const std::string big(600, 'b');
    // Each big argument is 600 bytes. Together with small and the platform pair, seven arguments
    // arrive.
    EXPECT_EQ(runLater(HALYARD_RUNONCE_CHILD, {"x", m_root + "/unused", "0", "small", big, big, "last"}), 0);
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_EQ(received[0].size(), 7u);
    // Once the text area cannot hold the next argument, that one and all after it, the platform
    // pair included, arrive as empty strings instead of being dropped.
    EXPECT_EQ(received[0][1], "small");
    EXPECT_EQ(received[0][2], big);
    for (size_t i = 3; i < 7; ++i)
        EXPECT_EQ(received[0][i], "") << i;
}

TEST(RunonceReceive, EmptyArgumentsAfterAFullTextAreaWriteNothingPastIt)
{
    // An argument that fills the area to its reserve, then empty ones: each
    // used to take a terminator byte more, the last ones past the area.
    int channel[2];
    // On a SOCK_SEQPACKET pair, each send is one message, so an empty send is still one argument.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, channel), 0);
    const int count = RUNONCE_TABLE_ENTRIES;
    // The count travels as four little-endian bytes, low byte first.
    const unsigned char countBytes[4] = {static_cast<unsigned char>(count), 0, 0, 0};
    ASSERT_TRUE(single_instance_send(channel[0], countBytes, sizeof countBytes));
    // The filler leaves only 8 bytes of the area for the terminators of it and every empty
    // argument after it.
    const std::string filler(RUNONCE_TEXT_BYTES - 8, 'f');
    ASSERT_TRUE(single_instance_send(channel[0], filler.data(), filler.size()));
    for (int i = 1; i < count; ++i)
        ASSERT_TRUE(single_instance_send(channel[0], "", 0));
    // Closing the sending end gives end of stream after the queued messages.
    single_instance_close(channel[0]);

    // The area has extra '#' bytes after it; if they are unchanged, runonce_receive wrote only
    // within RUNONCE_TEXT_BYTES.
    constexpr size_t kGuardBytes = 64;
    std::vector<char> area(RUNONCE_TEXT_BYTES + kGuardBytes, '#');
    char *table[RUNONCE_TABLE_ENTRIES];
    // Fills the table with pointers into the area and returns the argument count.
    EXPECT_EQ(runonce_receive(channel[1], table, area.data()), count);
    single_instance_close(channel[1]);
    EXPECT_EQ(std::string(table[0]), filler);
    for (int i = 1; i < count; ++i)
        EXPECT_STREQ(table[i], "") << i;
    EXPECT_EQ(std::string(area.begin() + RUNONCE_TEXT_BYTES, area.end()), std::string(kGuardBytes, '#'));
}

TEST_F(Runonce, BrandsAreIsolatedAndNewProcessSkipsTheGuard)
{
    Child &first = startFirst("x", 1);
    std::string output;
    // Another brand is a first instance of its own: it runs the whole start-up.
    EXPECT_EQ(runLater(HALYARD_EXECUTABLE, {"--brand=y", "other"}, &output), 0);
    // Brand y finds no brand-x instance, so it runs the start-up, prints the crash handler line
    // and exits 0 under offscreen.
    EXPECT_NE(output.find("Enabled Crash Handler"), std::string::npos) << output;
    // --newProcess neither sends nor serves.
    EXPECT_EQ(runLater(HALYARD_EXECUTABLE, {"--brand=x", "--newProcess", "skipped"}, &output), 0);
    EXPECT_NE(output.find("Enabled Crash Handler"), std::string::npos) << output;
    // Only this one reaches the brand-x instance.
    EXPECT_EQ(runLater(HALYARD_EXECUTABLE, {"--brand=x", "marker"}), 0);
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    // Index 2, because index 1 holds "--brand=x".
    EXPECT_EQ(received[0][2], "marker");
}

TEST_F(Runonce, HostileCountIsClampedAndDrained)
{
    Child &first = startFirst("x", 2);
    // The test process connects itself, so it needs the same runtime folder as the children.
    setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    const int channel = single_instance_connect("WQnamedpipex");
    ASSERT_GE(channel, 0);
    const unsigned char count[4] = {0xff, 0xff, 0xff, 0x7f}; // 2147483647
    ASSERT_TRUE(single_instance_send(channel, count, sizeof count));
    // Only twelve one-byte messages follow the huge count. The receiver still records a hand-over
    // of RUNONCE_TABLE_ENTRIES arguments and serves the next connection.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(single_instance_send(channel, "a", 1));
    single_instance_close(channel);
    const int negative = single_instance_connect("WQnamedpipex");
    ASSERT_GE(negative, 0);
    // -1 as a little-endian 32-bit value. It is recorded as a hand-over with no arguments.
    const unsigned char minusOne[4] = {0xff, 0xff, 0xff, 0xff};
    ASSERT_TRUE(single_instance_send(negative, minusOne, sizeof minusOne));
    single_instance_close(negative);
    // Exit 0 means the first instance counted both connections as its two hand-overs.
    EXPECT_EQ(finish(first), 0);
    const auto received = handovers();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].size(), static_cast<size_t>(RUNONCE_TABLE_ENTRIES));
    EXPECT_TRUE(received[1].empty());
}

TEST_F(Runonce, HandOverFromAnotherUserIsRefused)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to connect as another user";
    Child &first = startFirst("x", 1);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        // Another effective user id (what the peer credentials carry), with
        // the file-system id kept so the private folder can still be passed.
        if (seteuid(65534) != 0)
            _exit(10);
        setfsuid(0);
        const int channel = single_instance_connect("WQnamedpipex");
        if (channel < 0)
            _exit(11);
        // One argument, "intruder", eight bytes without a terminator.
        const unsigned char count[4] = {1, 0, 0, 0};
        single_instance_send(channel, count, sizeof count);
        single_instance_send(channel, "intruder", 8);
        single_instance_close(channel);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // A legitimate hand-over follows. The first instance waits for only one, so exit 0 with
    // "marker" recorded shows the refused one was not counted.
    EXPECT_EQ(runLater(HALYARD_RUNONCE_CHILD, {"x", m_root + "/unused", "0", "marker"}), 0);
    std::string output;
    EXPECT_EQ(finish(first, &output), 0);
    EXPECT_NE(output.find("refused a hand-over from another user"), std::string::npos) << output;
    const auto received = handovers();
    ASSERT_EQ(received.size(), 1u);
    ASSERT_GE(received[0].size(), 2u);
    EXPECT_EQ(received[0][1], "marker");
}

TEST_F(Runonce, RuntimeFolderOpenToOthersIsNotUsed)
{
    // Mode 0755 opens the folder to group and others.
    ASSERT_EQ(chmod((m_root + "/run").c_str(), 0755), 0);
    setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
    char folder[256];
    // Instead of the open folder, another path is returned, and it must be private and owned by
    // this user.
    ASSERT_TRUE(single_instance_runtime_folder(folder, sizeof folder));
    EXPECT_NE(std::string(folder), m_root + "/run");
    struct stat info;
    ASSERT_EQ(stat(folder, &info), 0);
    // 077 keeps only the group and other permission bits, which must all be clear.
    EXPECT_EQ(info.st_mode & 077, 0u);
    EXPECT_EQ(info.st_uid, getuid());
}

} // namespace
