// Crash handling: crash file names and the default folder in process, and
// child processes that fail in each way, leaving their crash files behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <regex>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "startup/crash_report.h"

#if defined(__SANITIZE_ADDRESS__)
// Set to 1 when the address sanitizer is built in (GCC defines __SANITIZE_ADDRESS__, Clang answers
// through __has_feature), otherwise 0; only the newfail case reads it.
#define CRASH_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CRASH_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef CRASH_TEST_ADDRESS_SANITIZER
#define CRASH_TEST_ADDRESS_SANITIZER 0
#endif

namespace {

// Reads a whole file byte for byte; a file that can't be opened gives an empty string, so a
// missing crash file shows up as a failed comparison.
std::string readFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

// Gives each test its own folder under /tmp, made by mkdtemp and removed with rm -rf afterwards;
// tests point HOME at it so user folders and crash files stay inside.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_crash_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0); }
    // Names in a folder in readdir order, leaving out every name that starts with a dot, which
    // drops . and ..; a folder that can't be opened gives an empty list.
    std::vector<std::string> list(const std::string &folder)
    {
        std::vector<std::string> names;
        if (DIR *directory = opendir(folder.c_str())) {
            while (dirent *entry = readdir(directory)) {
                if (entry->d_name[0] != '.')
                    names.push_back(entry->d_name);
            }
            closedir(directory);
        }
        return names;
    }
    std::string m_root;
};

TEST_F(TempHome, FileNamesCarryFolderPrefixAndUtcStamp)
{
    const std::string folder = m_root + "/crash/";
    CrashReport::setDumpFolder(folder.c_str(), "x");
    char name[1000];
    // The name is the folder, the brand, an underscore, an eight-digit date, an underscore, six
    // digits of time and the suffix, e.g. folder + x_20240131_235959_log.txt.
    CrashReport::makeFileName(name, sizeof name, "_log.txt");
    EXPECT_TRUE(std::regex_match(name, std::regex(folder + "x_20[0-9]{6}_[0-9]{6}_log\\.txt"))) << name;
    char copy[512];
    CrashReport::getDumpFolder(copy, sizeof copy);
    EXPECT_EQ(std::string(copy), folder);
    // A name longer than its buffer is cut, and terminated.
    char small[16];
    CrashReport::makeFileName(small, sizeof small, "_coredump.dmp");
    // 16 bytes hold 15 characters and the terminator, so the cut name equals the first 15
    // characters of the full one.
    EXPECT_EQ(std::string(small), std::string(name).substr(0, 15));
}

TEST_F(TempHome, DefaultFolderIsZeltoInTheDataFolder)
{
    // With HOME set and XDG_DATA_HOME unset, a null folder and brand fall back to
    // HOME/.local/share/Zelto/ with the prefix zeltodump, and that folder must exist afterwards.
    setenv("HOME", m_root.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    CrashReport::setDumpFolder(nullptr, nullptr);
    char name[1000];
    CrashReport::makeFileName(name, sizeof name, "_log.txt");
    const std::string folder = m_root + "/.local/share/Zelto/";
    EXPECT_TRUE(std::regex_match(name, std::regex(folder + "zeltodump_[0-9]{8}_[0-9]{6}_log\\.txt"))) << name;
    EXPECT_EQ(access(folder.c_str(), F_OK), 0);
}

// One way to fail: the mode passed to crash_child, the signal that must end it, and the message
// the crash log must carry between >>> and <<<.
struct CrashCase {
    const char *mode;
    int signalNumber;
    const char *exitMessage;
    const char *function; // pattern of the failing function or its caller, as addr2line names them
};

class CrashChild : public TempHome, public ::testing::WithParamInterface<CrashCase> {
protected:
    // Runs crash_child and returns its wait status.
    int run(const char *mode)
    {
        // The environment is changed only in the forked child: HOME and TMPDIR point into the test
        // folder, so brand x writes to clientFolder(), and standard output goes to stdout.txt.
        // Exit code 127 means freopen or execl failed.
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("HOME", m_root.c_str(), 1);
            unsetenv("XDG_DATA_HOME");
            setenv("TMPDIR", m_root.c_str(), 1);
            // The sanitizer build: let a failed allocation reach the new
            // handler, and leave the fatal signals to the program.
            setenv("ASAN_OPTIONS", "allocator_may_return_null=1:detect_leaks=0", 1);
            if (freopen((m_root + "/stdout.txt").c_str(), "w", stdout) == nullptr)
                _exit(127);
            execl(HALYARD_CRASH_CHILD, HALYARD_CRASH_CHILD, "x", mode, static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    std::string clientFolder() const { return m_root + "/.local/share/x/client/"; }
};

// Resolves module+offset with addr2line; the function name or "".
std::string resolve(const std::string &module, unsigned long long offset)
{
    char command[2048];
    // A return address may point just past its call; look one byte back.
    std::snprintf(command, sizeof command, "addr2line -f -C -e '%s' 0x%llx 2>/dev/null", module.c_str(),
                  offset > 0 ? offset - 1 : offset);
    // Only the first line of addr2line -f output is read, which is the function name; the file and
    // line after it are not used.
    FILE *pipe = popen(command, "r");
    if (pipe == nullptr)
        return "";
    char line[512] = "";
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string name = got ? line : "";
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
        name.pop_back();
    return name;
}

TEST_P(CrashChild, WritesAllCrashFilesAndEndsWithTheSignal)
{
    const CrashCase &c = GetParam();
#if CRASH_TEST_ADDRESS_SANITIZER
    // The sanitizer's operator new reports the failure itself and never
    // calls the new handler.
    if (std::string(c.mode) == "newfail")
        GTEST_SKIP() << "operator new of the address sanitizer bypasses the new handler";
#endif
    const int status = run(c.mode);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << "\n" << readFile(m_root + "/stdout.txt");
    EXPECT_EQ(WTERMSIG(status), c.signalNumber);

    // Every file but the traffic log must be a crash file with one of five suffixes; with no
    // suffix twice and all five present, exactly one crash's set was written.
    const std::regex crashFile("x_[0-9]{8}_[0-9]{6}(_log\\.txt|_a_xmpp\\.txt|_a_xml\\.txt|_a_xmpp2\\.txt|_coredump\\.dmp)");
    std::map<std::string, std::string> bySuffix;
    for (const std::string &name : list(clientFolder())) {
        if (name == "xmppLog.txt")
            continue;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(name, match, crashFile)) << name;
        EXPECT_EQ(bySuffix.count(match[1]), 0u) << name;
        bySuffix[match[1]] = clientFolder() + name;
    }
    ASSERT_EQ(bySuffix.size(), 5u);

    const std::string log = readFile(bySuffix["_log.txt"]);
    EXPECT_NE(log.find(std::string(">>>") + c.exitMessage + "<<<"), std::string::npos) << log;
    // This text comes from the child's wq_debugout call, so it shows the trace ring reached the
    // log.
    EXPECT_NE(log.find("crash child mode"), std::string::npos);
    EXPECT_EQ(readFile(bySuffix["_a_xmpp.txt"]), "<stream>traffic</stream>\n");
    EXPECT_EQ(readFile(bySuffix["_a_xml.txt"]),
              "<root>\n\t<user></user>\n\t<version>unknown</version>\n\t<OS>LINUX</OS>\n</root>");
    EXPECT_EQ(readFile(bySuffix["_a_xmpp2.txt"]), "");

    const std::string dump = readFile(bySuffix["_coredump.dmp"]);
    // rfind from position 0 tests for a prefix: for segv the dump must start with halyard crash
    // dump 1, a newline, then signal 11 and a space.
    EXPECT_EQ(dump.rfind("halyard crash dump 1\nsignal " + std::to_string(c.signalNumber) + " ", 0), 0u) << dump;
    for (const char *section : {"\nregisters\n", "\nbacktrace\n", "\nmodules\n", "\nthreads\n", "\nmemory map\n"})
        EXPECT_NE(dump.find(section), std::string::npos) << section;
    // The failing function is among the backtrace's frames in the program.
    const std::regex frame(" #[0-9]+ 0x[0-9a-f]+ (.+)\\+0x([0-9a-f]+)");
    std::istringstream lines(dump);
    std::string line;
    std::vector<std::string> names;
    while (std::getline(lines, line)) {
        std::smatch match;
        // Frames look like " #3 0x7f.. /path/crash_child+0x1a2b"; only those whose module is
        // exactly the program are resolved, with the offset read as hex.
        if (std::regex_match(line, match, frame) && match[1] == HALYARD_CRASH_CHILD)
            names.push_back(resolve(match[1], std::stoull(match[2], nullptr, 16)));
    }
    bool found = false;
    for (const std::string &name : names)
        found = found || std::regex_match(name, std::regex(c.function));
    std::string all;
    for (const std::string &name : names)
        all += name + "\n";
    EXPECT_TRUE(found) << c.function << " not in:\n" << all;
}

// Test names are the modes. stdiolocked must still end with SIGSEGV: had the handler blocked on
// the held stdio locks, the child's 20-second alarm would end it with SIGALRM instead.
INSTANTIATE_TEST_SUITE_P(Modes, CrashChild,
                         ::testing::Values(CrashCase{"abort", SIGABRT, "SIGABRT_HANDLER", "crash_child_abort"},
                                           CrashCase{"terminate", SIGABRT, "TERMINATE_HANDLER", "crash_child_terminate"},
                                           CrashCase{"purecall", SIGABRT, "PURECALL_HANDLER",
                                                     "crash_child_call_pure.*|CrashChildBase::CrashChildBase.*|crash_child_purecall"},
                                           CrashCase{"newfail", SIGABRT, "NEW_HANDLER", "crash_child_new_failure"},
                                           CrashCase{"segv", SIGSEGV, "UNHANDLED_EXCEPTION", "crash_child_segv"},
                                           CrashCase{"threadoverflow", SIGSEGV, "UNHANDLED_EXCEPTION",
                                                     "crash_child_recurse.*"},
                                           CrashCase{"stdiolocked", SIGSEGV, "UNHANDLED_EXCEPTION", "crash_child_segv"}),
                         [](const ::testing::TestParamInfo<CrashCase> &info) { return std::string(info.param.mode); });

// A normal end must exit 0 and leave only the traffic log, so no crash log remains after a run
// without a crash.
TEST_F(CrashChild, NormalEndLeavesNoEmptyCrashLog)
{
    const int status = run("none");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (const std::string &name : list(clientFolder()))
        EXPECT_EQ(name, "xmppLog.txt");
}

} // namespace
