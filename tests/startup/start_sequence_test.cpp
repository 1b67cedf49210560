// The halyard executable's start-up as a whole: the order of the steps it
// reports, config.txt against the options, and the early exits.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Each test gets a fresh temporary root with a run folder inside it, so halyard's HOME and runtime
// folder hold nothing from earlier runs.
class StartSequence : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array; on
        // success it holds the created path, which becomes m_root.
        char pattern[] = "/tmp/halyard_sequence_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        // The run folder, made with mode 0700, is passed as XDG_RUNTIME_DIR in run().
        ASSERT_EQ(mkdir((m_root + "/run").c_str(), 0700), 0);
    }
    // The root is single-quoted so the shell takes it as one word; a non-zero status from the
    // removal fails the test.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0); }

    // Runs halyard in the test folder; its exit status and output.
    int run(const std::vector<std::string> &arguments, std::string *output)
    {
        // The environment keeps halyard inside the root: HOME and XDG_RUNTIME_DIR point into it,
        // XDG_DATA_HOME is set to nothing, and the offscreen Qt platform lets it start without a
        // display; HALYARD_EXECUTABLE is a string literal joined at compile time.
        std::string command = "cd '" + m_root + "' && HOME='" + m_root + "' XDG_RUNTIME_DIR='" + m_root +
                              "/run' XDG_DATA_HOME= QT_QPA_PLATFORM=offscreen '" HALYARD_EXECUTABLE "'";
        for (const std::string &argument : arguments)
            command += " '" + argument + "'";
        // Standard error is merged into the pipe, so the steps are searched in one text whatever
        // stream they were written to.
        command += " 2>&1";
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return -1000;
        char buffer[4096];
        size_t got;
        output->clear();
        // Chunks of up to 4096 bytes are appended until fread returns 0 at the end of the output.
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output->append(buffer, got);
        const int status = pclose(pipe);
        // A failed popen or an exit by signal gives -1000, which no exit status in 0 to 255 can
        // equal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
    }

    bool exists(const std::string &path) { return access((m_root + path).c_str(), F_OK) == 0; }

    std::string m_root;
};

// --brand=x picks the folder under .local/share, as the log path checked below shows.
TEST_F(StartSequence, StepsRunInOrderAndEndCleanly)
{
    std::string output;
    ASSERT_EQ(run({"--brand=x"}, &output), 0) << output;
    const char *steps[] = {
        "Log file is ",
        "Enabled Crash Handler!\n",
        "Using OpenSSL",
        "local addresses, preferred index",
        "Xmpp logging to ",
        "halyard: start-up complete",
    };
    // Each search starts where the previous step was found, so the steps must appear in this
    // order: if "Using OpenSSL" came only before "Enabled Crash Handler!\n", the search from the
    // crash handler's position returns npos.
    size_t at = 0;
    for (const char *step : steps) {
        const size_t found = output.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << output;
        at = found;
    }
    // With HOME as the root and brand x, the log path is root/.local/share/x/client/xmppLog.txt,
    // and it is reported on its own line.
    EXPECT_NE(output.find("Log file is " + m_root + "/.local/share/x/client/xmppLog.txt\n"), std::string::npos);
    EXPECT_TRUE(exists("/.local/share/x/client/xmppLog.txt"));
    // A run that did not crash leaves no crash log behind.
    EXPECT_NE(std::system(("ls '" + m_root + "/.local/share/x/client' | grep -q _log.txt").c_str()), 0);
}

TEST_F(StartSequence, ConfigTxtGivesVersionAndBrandOptionsOverride)
{
    // The expected output reads 2.1, so the line starting with '#' does not give the version and
    // spaces around '=' are allowed.
    std::ofstream(m_root + "/config.txt") << "#version=9\nmyversion = 2.1\nbrand=fromfile\n";
    std::string output;
    ASSERT_EQ(run({}, &output), 0) << output;
    EXPECT_NE(output.find("read version '2.1' from config.txt\n"), std::string::npos) << output;
    EXPECT_TRUE(exists("/.local/share/fromfile/client"));
    // The second run shows --brand=y taking precedence over brand=fromfile in config.txt.
    ASSERT_EQ(run({"--brand=y"}, &output), 0) << output;
    EXPECT_TRUE(exists("/.local/share/y/client"));
}

TEST_F(StartSequence, BadOptionsEndAtOnceWithMinusOne)
{
    // Each case pairs a rejected option with text from the usage message that must be printed.
    const struct {
        const char *argument;
        const char *usage;
    } cases[] = {
        {"--xmppLoggingFoo", "Use --xmppLogging=filename to log to a file or --xmppLogging to log to stdout\n"},
        {"--brand=../x", "Use --brand=name"},
    };
    for (const auto &c : cases) {
        // SCOPED_TRACE tags any failure in this pass with the argument being tried.
        SCOPED_TRACE(c.argument);
        std::string output;
        // An exit value of -1 keeps only its low eight bits in the status, so WEXITSTATUS reads it
        // as 255.
        EXPECT_EQ(run({c.argument}, &output), 255);
        EXPECT_NE(output.find(c.usage), std::string::npos) << output;
        // Before any folder is created.
        EXPECT_FALSE(exists("/.local"));
    }
}

} // namespace
