// Argument preparation, join-link rewrite, config.txt and the option table.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "startup/config_txt.h"
#include "startup/log_targets.h"
#include "startup/start_arguments.h"
#include "startup/url_argument_rewrite.h"

namespace {

// Owns argument strings and hands out a char ** over them.
struct Arguments {
    // texts owns the strings and pointers points into them. The pointers are taken after the move
    // and texts is never resized, so they stay valid. &text[0] is writable, which
    // url_argument_rewrite needs to rewrite in place.
    std::vector<std::string> texts;
    std::vector<char *> pointers;
    explicit Arguments(std::vector<std::string> values) : texts(std::move(values))
    {
        for (std::string &text : texts)
            pointers.push_back(&text[0]);
    }
    int count() const { return static_cast<int>(pointers.size()); }
    char **data() { return pointers.data(); }
};

// The temporary folder becomes the working folder, because config.txt and relative log file names
// resolve against it. TearDown returns to the old folder before removing it.
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/halyard_start_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        ASSERT_NE(getcwd(m_previous, sizeof m_previous), nullptr);
        ASSERT_EQ(chdir(m_folder.c_str()), 0);
    }
    void TearDown() override
    {
        ASSERT_EQ(chdir(m_previous), 0);
        std::string command = "rm -rf '" + m_folder + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    // Creates or overwrites the file with the given text.
    void writeFile(const char *name, const char *content)
    {
        FILE *file = std::fopen(name, "w");
        ASSERT_NE(file, nullptr);
        std::fputs(content, file);
        std::fclose(file);
    }
    std::string m_folder;
    char m_previous[4096];
};

TEST(StartArguments, FortyArgumentsKeepThirtyTwoPlusPlatformPair)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<std::string> values;
    for (int i = 0; i < 40; ++i)
        values.push_back("a" + std::to_string(i));
    Arguments arguments(values);
    char *array[START_ARGUMENT_SLOTS] = {};
    // Forty arguments give 34: the first 32 plus -platform and the value of QT_QPA_PLATFORM.
    const int count = start_arguments_prepare(arguments.count(), arguments.data(), array);
    ASSERT_EQ(count, 34);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(array[i], arguments.pointers[i]) << i;
    EXPECT_STREQ(array[32], "-platform");
    EXPECT_STREQ(array[33], "offscreen");
}

TEST(StartArguments, PlatformDefaultsToXcb)
{
    // Both an unset and an empty QT_QPA_PLATFORM give xcb. The count of 3 is the program name plus
    // the pair.
    unsetenv("QT_QPA_PLATFORM");
    Arguments arguments({"halyard"});
    char *array[START_ARGUMENT_SLOTS] = {};
    ASSERT_EQ(start_arguments_prepare(arguments.count(), arguments.data(), array), 3);
    EXPECT_STREQ(array[2], "xcb");
    setenv("QT_QPA_PLATFORM", "", 1);
    ASSERT_EQ(start_arguments_prepare(arguments.count(), arguments.data(), array), 3);
    EXPECT_STREQ(array[2], "xcb");
}

struct RewriteCase {
    std::vector<std::string> arguments;
    std::vector<std::string> expected;
};

TEST(UrlArgumentRewrite, Table)
{
    const std::string longBody(600, 'r');
    // Trace for the first case: "zelto:room?guid=1" loses its scheme, becomes "?url=room", and its
    // first '?' turns into '&', giving "?url=room&guid=1". sip: keeps the rest as is. A bare
    // scheme is untouched, and index 0 is never rewritten. In these cases only index 1 changes.
    // The long case, "?url=" plus 600 bytes (605), is cut to 511 characters.
    const RewriteCase cases[] = {
        {{"p", "zelto:room?guid=1"}, {"p", "?url=room&guid=1"}},
        {{"p", "zelto:room?guid=1&passcode=2"}, {"p", "?url=room&guid=1&passcode=2"}},
        {{"p", "zelto:room"}, {"p", "?url=room"}},
        {{"p", "sip:alice"}, {"p", "?url=alice"}},
        {{"p", "sip:alice?x=1"}, {"p", "?url=alice?x=1"}},
        {{"p", "zelto:a", "sip:b"}, {"p", "?url=a", "sip:b"}},
        {{"p", "sip:b", "zelto:a"}, {"p", "?url=b", "zelto:a"}},
        {{"p", "zelto:", "sip:"}, {"p", "zelto:", "sip:"}},
        {{"zelto:first"}, {"zelto:first"}},
        {{"p", "--brand=x", "Zelto:a"}, {"p", "--brand=x", "Zelto:a"}},
        {{"p", "zelto:" + longBody}, {"p", ("?url=" + longBody).substr(0, 511)}},
    };
    for (const RewriteCase &c : cases) {
        // The first 40 characters keep the 600-byte case readable in failure traces.
        SCOPED_TRACE(c.arguments.back().substr(0, 40));
        Arguments arguments(c.arguments);
        url_argument_rewrite(arguments.count(), arguments.data());
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(std::string(arguments.pointers[i]), c.expected[i]) << i;
    }
}

struct ConfigCase {
    const char *content;
    const char *key;
    bool found;
    const char *value;
};

TEST_F(TempFolder, ConfigTxtTable)
{
    // Examples from the table: lines starting with '#' and lines without '=' are skipped, and the
    // first match wins. "myversion = 2.1" gives "2.1", "version x = y = z" gives "y = z", and "3.0
    // \r\n" keeps its spaces but drops CR LF. Keys are case-sensitive, and a last line without a
    // newline still counts.
    const ConfigCase cases[] = {
        {"version=1.2\n", "version", true, "1.2"},
        {"#version=9\n", "version", false, nullptr},
        {"#version=9\nmyversion = 2.1\n", "version", true, "2.1"},
        {"version=3.0  \r\n", "version", true, "3.0  "},
        {"version\nversion=4\n", "version", true, "4"},
        {"version=5\nversion=6\n", "version", true, "5"},
        {"Version=7\n", "version", false, nullptr},
        {"brand=acme\nversion=8", "version", true, "8"},
        {"version=\n", "version", true, ""},
        {"version x = y = z\n", "version", true, "y = z"},
    };
    for (const ConfigCase &c : cases) {
        SCOPED_TRACE(c.content);
        writeFile("config.txt", c.content);
        // The sentinel shows whether config_txt_read wrote anything.
        char buffer[128] = "untouched";
        EXPECT_EQ(config_txt_read(c.key, buffer, sizeof buffer), c.found);
        EXPECT_STREQ(buffer, c.found ? c.value : "untouched");
    }
}

TEST_F(TempFolder, ConfigTxtCutsToBufferAndMissingFileKeepsDefault)
{
    writeFile("config.txt", "version=123456789\n");
    char small[5] = "";
    // A five-byte buffer takes four characters plus the terminator.
    EXPECT_TRUE(config_txt_read("version", small, sizeof small));
    EXPECT_STREQ(small, "1234");
    // A null buffer is refused even though the key exists.
    EXPECT_FALSE(config_txt_read("version", nullptr, 10));
    std::remove("config.txt");
    char buffer[16] = "keep";
    EXPECT_FALSE(config_txt_read("version", buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "keep");
}

struct ParseResult {
    int result;
    StartOptions options;
    // These defaults are what the parser leaves in place when the option is absent.
    char version[START_TEXT_BYTES] = "unknown";
    char brand[START_TEXT_BYTES] = "zelto";
    char callbridge[START_TEXT_BYTES] = "";
};

ParseResult parse(Arguments &arguments)
{
    ParseResult r;
    // logToConsole is a global that --logToConsole sets; it is reset here so a value from an
    // earlier test does not carry over.
    logToConsole = false;
    r.result = start_options_parse(arguments.count(), arguments.data(), &r.options, r.version, r.brand, r.callbridge);
    return r;
}

TEST_F(TempFolder, InvalidLogTargetsPrintUsageAndFail)
{
    const struct {
        const char *argument;
        const char *usage;
    } cases[] = {
        {"--xmppLoggingFoo", "Use --xmppLogging=filename to log to a file or --xmppLogging to log to stdout\n"},
        {"--wqControlLoggingX", "Use --wqControlLogging=filename to log to a file or --wqControlLogging to log to stdout\n"},
        {"--modelLoggingX", "Use --modelLogging=filename to log to a file or --modelLogging to log to stdout\n"},
        {"--modelReferenceDebug:x",
         "Use --modelReferenceDebug=filename to log to a file or --modelReferenceDebug to log to stdout\n"},
    };
    // An option name with extra characters is not the bare option. Each case prints that option's
    // usage line and parse returns -1.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argument);
        Arguments arguments({"p", c.argument});
        testing::internal::CaptureStdout();
        const ParseResult r = parse(arguments);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.usage);
        EXPECT_EQ(r.result, -1);
    }
}

TEST_F(TempFolder, TwoOptionsShareOneFileAndBareOptionIsStdout)
{
    Arguments arguments({"p", "--xmppLogging=a.txt", "--modelReferenceDebug=a.txt", "--modelLogging",
                         "--wqControlLogging=b.txt"});
    // Shows how log entries are shared: the same file name gives the same FILE ** entry, a bare
    // option gives an entry holding stdout, and a different name gives a different entry.
    const ParseResult r = parse(arguments);
    ASSERT_EQ(r.result, 0);
    ASSERT_NE(r.options.xmppLogging, nullptr);
    EXPECT_EQ(r.options.xmppLogging, r.options.modelReferenceDebug);
    ASSERT_NE(*r.options.xmppLogging, nullptr);
    ASSERT_NE(r.options.modelLogging, nullptr);
    EXPECT_EQ(*r.options.modelLogging, stdout);
    ASSERT_NE(r.options.wqControlLogging, nullptr);
    EXPECT_NE(r.options.wqControlLogging, r.options.xmppLogging);
    // Writing through the shared entry and reading a.txt back shows the entry holds a file opened
    // in the working folder.
    std::fputs("shared\n", *r.options.xmppLogging);
    std::fflush(*r.options.xmppLogging);
    FILE *file = std::fopen("a.txt", "r");
    ASSERT_NE(file, nullptr);
    char line[32] = "";
    ASSERT_NE(std::fgets(line, sizeof line, file), nullptr);
    std::fclose(file);
    EXPECT_STREQ(line, "shared\n");
    // b.txt exists even though nothing was written to it, so the file is created during parsing.
    EXPECT_EQ(access("b.txt", F_OK), 0);
}

TEST_F(TempFolder, FullTargetTableFails)
{
    // Four distinct names fill the log target table, and a fifth distinct name fails with that
    // option's usage line.
    Arguments four({"p", "--xmppLogging=1", "--wqControlLogging=2", "--modelLogging=3", "--modelReferenceDebug=4"});
    EXPECT_EQ(parse(four).result, 0);
    Arguments five({"p", "--xmppLogging=1", "--wqControlLogging=2", "--modelLogging=3", "--modelReferenceDebug=4",
                    "--xmppLogging=5"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse(five).result, -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Use --xmppLogging="), std::string::npos);
}

TEST_F(TempFolder, FailedOpenLeavesNullFileAndFreesEntry)
{
    // A failed open still gives an entry, holding a null FILE *, and parse still returns 0.
    Arguments arguments({"p", "--xmppLogging=missing/dir/x.txt"});
    const ParseResult r = parse(arguments);
    ASSERT_EQ(r.result, 0);
    ASSERT_NE(r.options.xmppLogging, nullptr);
    EXPECT_EQ(*r.options.xmppLogging, nullptr);
    // The same name gives the same entry; the failed entry is the first free one for another name.
    EXPECT_EQ(log_file_open("=missing/dir/x.txt"), r.options.xmppLogging);
    FILE **other = log_file_open("=ok.txt");
    EXPECT_EQ(other, r.options.xmppLogging);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(*other, nullptr);
}

TEST_F(TempFolder, ValueOptionsFlagsAndLastOccurrenceWins)
{
    // The later --version= empties the value and --brand=x replaces a. The unknown --newProcessX
    // and the bare "?url=room" do not fail the parse.
    Arguments arguments({"p", "--version=1", "--version=", "--brand=a", "--brand=x", "--callbridge=cb",
                         "--newProcess", "--remoteCamera", "--logToConsole", "--newProcessX", "?url=room"});
    const ParseResult r = parse(arguments);
    ASSERT_EQ(r.result, 0);
    EXPECT_STREQ(r.version, "");
    EXPECT_STREQ(r.brand, "x");
    EXPECT_STREQ(r.callbridge, "cb");
    EXPECT_TRUE(r.options.newProcess);
    EXPECT_TRUE(r.options.remoteCamera);
    EXPECT_TRUE(logToConsole);
    EXPECT_EQ(r.options.xmppLogging, nullptr);
    // Reset the global so later tests start without it.
    logToConsole = false;
}

TEST_F(TempFolder, LongValuesAreCutTo127)
{
    const std::string longVersion(300, 'v');
    Arguments arguments({"p", "--version=" + longVersion});
    const ParseResult r = parse(arguments);
    ASSERT_EQ(r.result, 0);
    // 300 characters are cut to the first 127.
    EXPECT_EQ(std::string(r.version), longVersion.substr(0, 127));
}

TEST(StartBrand, Validation)
{
    const struct {
        const char *brand;
        bool valid;
    } cases[] = {
        {"zelto", true}, {"x", true}, {"a.b_c-D9", true}, {"", false}, {".hidden", false},
        {"..", false}, {"a/b", false}, {"a b", false}, {"a\\b", false}, {"\xc3\xa9", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.brand);
        EXPECT_EQ(start_brand_valid(c.brand), c.valid);
    }
    // 127 characters are the longest brand accepted, and 128 fail.
    EXPECT_TRUE(start_brand_valid(std::string(127, 'b').c_str()));
    EXPECT_FALSE(start_brand_valid(std::string(128, 'b').c_str()));
}

TEST_F(TempFolder, InvalidBrandOptionFails)
{
    // The parser checks the brand the same way and fails with the --brand usage line.
    Arguments arguments({"p", "--brand=../evil"});
    testing::internal::CaptureStdout();
    EXPECT_EQ(parse(arguments).result, -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Use --brand="), std::string::npos);
}

} // namespace
