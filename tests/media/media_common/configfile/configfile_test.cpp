/*
 * Tests the config file reader against a real config.txt in a temporary data folder. They cover
 * how the path is joined, the key=value syntax, bool and int parsing, the plain-name check, and
 * how trace and data files are named and opened. The global environment sets the folder and app
 * name once, before any test reads. Each test then rewrites the file through writeConfig, so the
 * tests rely on every lookup reading the file's current content.
 */
#include "media/media_common/configfile/configfile.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "media/media_common/media_environment/media_data_folder.h"

namespace {

// The path is fixed at the first read, so the whole binary shares one
// temporary data folder set before any read.
std::string g_folder;

class DataFolder : public ::testing::Environment {
public:
    void SetUp() override
    {
        char pattern[] = "/tmp/media_configfile_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        g_folder = std::string(pattern) + "/";
        wq_media_set_data_folder(g_folder.c_str());
        // The app name carries its own trailing slash, so the path joins as folder + "client/" +
        // "config.txt".
        wq_media_set_app_name("client/");
        // writeConfig opens client/config.txt, and fopen creates no folders, so this one must
        // exist first.
        ASSERT_EQ(mkdir((g_folder + "client").c_str(), 0700), 0);
    }
    // Removes the whole tree, including trace files, plain.txt and the planted link.
    void TearDown() override { std::system(("rm -rf '" + g_folder + "'").c_str()); }
};
// Registered during static initialisation, so gtest runs SetUp before the first test.
const auto *g_environment = ::testing::AddGlobalTestEnvironment(new DataFolder);

void writeConfig(const std::string &content)
{
    // "wb" truncates the file, so each case sees only its own content.
    FILE *f = fopen((g_folder + "client/config.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

TEST(ConfigFile, PathJoinsFolderAppNameAndFileName)
{
    char path[512];
    configfile_path(path, sizeof path);
    EXPECT_EQ(std::string(path), g_folder + "client/config.txt");
    char folder[512];
    configfile_data_folder(folder, sizeof folder);
    EXPECT_EQ(std::string(folder), g_folder);
}

// A key matches only a whole key after any leading blanks. The value runs from after "=" and its
// blanks up to the first carriage return or newline.
TEST(ConfigFile, SyntaxTable)
{
    struct Case {
        const char *file;
        const char *key;
        bool found;
        const char *value;
    } cases[] = {
        {"#force_core_audio=yes\n", "force_core_audio", false, ""},             // comment at column 0
        {" #force_core_audio=yes\n", "force_core_audio", false, ""},            // not a comment, but "#..." is another key
        {"force_core_audio=yes\n", "force_core_audio", true, "yes"},
        {"camera_width = 640\n", "camera_width", true, "640"},                  // blanks around "="
        {"  camera_width=640\n", "camera_width", true, "640"},                  // leading blanks
        {"aec_delay_correction=yes\naec_delay=120\n", "aec_delay", true, "120"}, // whole keys only
        {"xaec_delay=5\n", "aec_delay", false, ""},
        {"aec_delay\naec_delay=7\n", "aec_delay", true, "7"},                    // no "=": search goes on
        {"k=first\nk=second\n", "k", true, "first"},                            // first matching line wins
        {"k=a b  \n", "k", true, "a b  "},                                      // trailing blanks kept
        {"k=value\r\n", "k", true, "value"},
        {"k=value\rrest\n", "k", true, "value"},
        {"k=\n", "k", true, ""},
        {"K=1\n", "k", false, ""},                                              // case-sensitive
        {"", "k", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        writeConfig(c.file);
        // Seeded with "junk" to show that a lookup which finds nothing still leaves an empty
        // string in the buffer.
        char value[64] = "junk";
        EXPECT_EQ(configfile_get_string(c.key, value, sizeof value), c.found);
        EXPECT_STREQ(value, c.value);
    }
}

TEST(ConfigFile, LongLinesAreReadInPieces)
{
    // 255 characters fill the first piece; the rest of the line is read as a
    // line of its own.
    writeConfig(std::string(255, 'x') + "k=tail\n");
    char value[16];
    EXPECT_TRUE(configfile_get_string("k", value, sizeof value));
    EXPECT_STREQ(value, "tail");
}

// Only the eight lowercase words are understood. Anything else, including a missing key, returns
// false and leaves the output at its seeded 7.
TEST(ConfigFile, BooleansAreExactWords)
{
    struct Case {
        const char *value;
        bool understood;
        unsigned char result;
    } cases[] = {
        {"true", true, 1}, {"on", true, 1},   {"1", true, 1},     {"yes", true, 1},   {"false", true, 0},
        {"off", true, 0},  {"0", true, 0},    {"no", true, 0},    {"TRUE", false, 7}, {"yes ", false, 7},
        {"2", false, 7},   {"", false, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        writeConfig(std::string("force_wave_audio=") + c.value + "\n");
        unsigned char out = 7;
        EXPECT_EQ(configfile_get_bool("force_wave_audio", &out), c.understood);
        EXPECT_EQ(out, c.result);
    }
    unsigned char out = 7;
    EXPECT_FALSE(configfile_get_bool("absent", &out));
    EXPECT_EQ(out, 7);
}

// Up to fifteen characters of the value are converted with leading-digit rules, so "12abc" gives
// 12 and "yes" gives 0, yet the lookup still succeeds.
TEST(ConfigFile, IntegersReadFifteenCharacters)
{
    struct Case {
        const char *value;
        int result;
    } cases[] = {{"640", 640}, {"-5", -5}, {"yes", 0}, {"12abc", 12}, {"12345678901234567890", 2147483647}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        writeConfig(std::string("n=") + c.value + "\n");
        int out = -1;
        EXPECT_TRUE(configfile_get_int("n", &out));
        // For the twenty-digit value, the expectation is atoi of the same 15-character prefix, not
        // a fixed number.
        if (std::string(c.value).size() > 15)
            EXPECT_EQ(out, atoi(std::string(c.value).substr(0, 15).c_str()));
        else
            EXPECT_EQ(out, c.result);
    }
    int out = 99;
    EXPECT_FALSE(configfile_get_int("missing", &out));
    EXPECT_EQ(out, 99);
    char value[4];
    // A null buffer makes the lookup fail.
    EXPECT_FALSE(configfile_get_string("n", nullptr, 0));
    writeConfig("n=123456\n");
    // A 4-byte buffer holds "123" and its terminator: the value is cut short, but the lookup still
    // reports success.
    EXPECT_TRUE(configfile_get_string("n", value, sizeof value));
    EXPECT_STREQ(value, "123");
}

// A name is rejected when it is empty, starts with a dot, holds a slash, a backslash or a tab, is
// null, or is 300 characters long. Dots inside the name, as in "a..b", are allowed.
TEST(ConfigFile, PlainNames)
{
    const char *good[] = {"media_trace.txt", "downspeed_trace.txt", "audiodec", "a..b"};
    const char *bad[] = {"", ".hidden", "..", "../x", "a/b", "a\\b", "tab\there"};
    for (const char *name : good)
        EXPECT_TRUE(configfile_plain_name_ok(name)) << name;
    for (const char *name : bad)
        EXPECT_FALSE(configfile_plain_name_ok(name)) << name;
    EXPECT_FALSE(configfile_plain_name_ok(nullptr));
    EXPECT_FALSE(configfile_plain_name_ok(std::string(300, 'a').c_str()));
}

// The prefix is the data folder plus "wq_trace_" and further letters, digits or underscores,
// ending in "_".
TEST(ConfigFile, TraceFilesOnlyWhenTheirKeyIsTrue)
{
    char prefix[256];
    configfile_trace_prefix(prefix, sizeof prefix);
    const std::string p(prefix);
    EXPECT_EQ(p.rfind(g_folder + "wq_trace_", 0), 0u) << p;
    EXPECT_EQ(p.back(), '_');
    for (char c : p.substr(g_folder.size()))
        EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)) || c == '_') << p;

    writeConfig("downspeed_trace.txt=yes\naudiodec=no\n");
    char name[256];
    // A key set to "no" yields length 0 and an empty name.
    EXPECT_EQ(configfile_trace_name("audiodec", name, sizeof name), 0u);
    EXPECT_STREQ(name, "");
    const size_t length = configfile_trace_name("downspeed_trace.txt", name, sizeof name);
    EXPECT_EQ(std::string(name), p + "downspeed_trace.txt");
    EXPECT_EQ(length, strlen(name));
    FILE *trace = configfile_open_trace("downspeed_trace.txt");
    ASSERT_NE(trace, nullptr);
    fclose(trace);
    struct stat st;
    ASSERT_EQ(stat(name, &st), 0);
    // The trace file is created readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(configfile_open_trace("audiodec"), nullptr);

    // A key that is true but not a plain name opens nothing.
    writeConfig("../escape=yes\n");
    EXPECT_EQ(configfile_open_trace("../escape"), nullptr);
    EXPECT_EQ(configfile_open_data_file("../escape"), nullptr);
    // Never through a symbolic link planted in the folder.
    ASSERT_EQ(symlink("/tmp/media_configfile_target_never", (g_folder + "link.txt").c_str()), 0);
    EXPECT_EQ(configfile_open_data_file("link.txt"), nullptr);
    // A plain file name that does not exist yet is opened, and so created, in the data folder.
    FILE *plain = configfile_open_data_file("plain.txt");
    ASSERT_NE(plain, nullptr);
    fclose(plain);
}

} // namespace
