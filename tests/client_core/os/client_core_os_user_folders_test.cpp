// User folders: creation under the XDG folders and the path kinds.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "client_core/os/client_core_os_user_folders.h"

namespace {

using namespace ClientCore::Os;

class UserFolders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp fills in the X characters in place, so after the check the array holds the
        // created folder's path, which every test below builds on.
        char pattern[] = "/tmp/halyard_folders_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        setenv("HOME", (m_root + "/home").c_str(), 1);
        // TMPDIR ends with a slash, yet the tests expect paths such as <root>/tmp/x/t.bin with no
        // doubled separator, so the code must join it cleanly.
        setenv("TMPDIR", (m_root + "/tmp/").c_str(), 1);
        // With both XDG variables unset, the data folder falls back to $HOME/.local/share, as the
        // first test expects; the home folder itself is never made here.
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_CONFIG_HOME");
        // Only the temporary parent exists beforehand; everything under home must be created by
        // initialiseUserFolders with its missing parents.
        mkdir((m_root + "/tmp").c_str(), 0700);
    }
    // The root comes from the mkdtemp pattern, so it holds no quote that would break the
    // single-quoted shell argument.
    void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + m_root + "'").c_str()), 0); }
    bool isFolder(const std::string &path)
    {
        struct stat info;
        return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    }
    // A failed lookup becomes the text "<false>", so success and failure compare with one
    // EXPECT_EQ against a string.
    std::string path(const char *name, uint32_t kind)
    {
        char buffer[USER_FOLDER_PATH_BYTES];
        if (!getUserFilePath(buffer, sizeof buffer, name, kind))
            return "<false>";
        return buffer;
    }
    std::string m_root;
};

TEST_F(UserFolders, CreatesBrandAndClientFoldersWithMissingParents)
{
    initialiseUserFolders("x", "client");
    EXPECT_TRUE(isFolder(m_root + "/tmp/x"));
    EXPECT_TRUE(isFolder(m_root + "/home/.local/share/x/client"));
    struct stat info;
    ASSERT_EQ(stat((m_root + "/home/.local/share/x").c_str(), &info), 0);
    // The brand folder, made only as a parent of the client folder, still gets mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second call with the folders present is fine.
    initialiseUserFolders("x", "client");
    EXPECT_TRUE(isFolder(m_root + "/home/.local/share/x/client"));
}

TEST_F(UserFolders, PathKinds)
{
    setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
    initialiseUserFolders("acme", "client");
    EXPECT_TRUE(isFolder(m_root + "/data/acme/client"));
    EXPECT_EQ(path("xmppLog.txt", USER_FOLDER_CLIENT), m_root + "/data/acme/client/xmppLog.txt");
    // An empty name yields the client folder itself with a trailing slash.
    EXPECT_EQ(path("", USER_FOLDER_CLIENT), m_root + "/data/acme/client/");
    EXPECT_EQ(path("t.bin", USER_FOLDER_TEMPORARY), m_root + "/tmp/acme/t.bin");
    // No user-dirs.dirs file exists under the default config home, so documents fall back to
    // $HOME/Documents.
    EXPECT_EQ(path("doc.txt", USER_FOLDER_DOCUMENTS), m_root + "/home/Documents/doc.txt");
    // A kind value of 3 is not one of the kinds above and fails.
    EXPECT_EQ(path("x", 3), "<false>");
}

TEST_F(UserFolders, TemporaryFolderOpenToOthersOrALinkIsNotUsed)
{
    // The fallback folder is the shared name plus "-<uid>", for example b2-1000 for uid 1000.
    const std::string own = "-" + std::to_string(getuid());
    struct Case {
        const char *name;
        std::function<void(const std::string &)> prepare; // makes <temporary>/<brand> beforehand
        bool sharedUsed;
    } cases[] = {
        {"made by us", [](const std::string &) {}, true},
        {"already private", [](const std::string &p) { mkdir(p.c_str(), 0700); }, true},
        {"open to everybody", [](const std::string &p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0777); }, false},
        {"open to the group", [](const std::string &p) { mkdir(p.c_str(), 0700), chmod(p.c_str(), 0750); }, false},
        {"a link to a private folder",
         [](const std::string &p) { mkdir((p + "-target").c_str(), 0700), symlink((p + "-target").c_str(), p.c_str()); },
         false},
        {"a file", [](const std::string &p) { std::fclose(std::fopen(p.c_str(), "w")); }, false},
    };
    // Each case gets its own brand (b0, b1, …), so no case sees a folder that an earlier one left
    // behind.
    int brand = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = "b" + std::to_string(brand++);
        const std::string shared = m_root + "/tmp/" + name;
        c.prepare(shared);
        initialiseUserFolders(name.c_str(), "client");
        const std::string folder = c.sharedUsed ? shared : shared + own;
        EXPECT_EQ(path("t.bin", USER_FOLDER_TEMPORARY), folder + "/t.bin");
        struct stat info;
        // lstat rather than stat, so a link in the chosen place shows as a link and fails the
        // directory check instead of passing through its target.
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
    // Handing a folder to another owner needs chown, so this part runs only as root.
    if (getuid() == 0) {
        // Another user's folder, and the fallback name taken by them too.
        const std::string shared = m_root + "/tmp/theirs";
        ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
        ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
        initialiseUserFolders("theirs", "client");
        EXPECT_EQ(path("t.bin", USER_FOLDER_TEMPORARY), shared + own + "/t.bin");
        // The lookup fails right after the fallback changes owner, with no new initialisation, so
        // ownership is checked on every getUserFilePath call.
        ASSERT_EQ(chown((shared + own).c_str(), 65534, 65534), 0);
        EXPECT_EQ(path("t.bin", USER_FOLDER_TEMPORARY), "<false>");
    }
}

TEST_F(UserFolders, DocumentsFromUserDirsFile)
{
    setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
    mkdir((m_root + "/config").c_str(), 0700);
    FILE *file = std::fopen((m_root + "/config/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(file, nullptr);
    // The comment line is skipped and $HOME in the value is expanded to the test's home.
    std::fputs("# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", file);
    std::fclose(file);
    EXPECT_EQ(path("a", USER_FOLDER_DOCUMENTS), m_root + "/home/Dokumente/a");
}

TEST_F(UserFolders, NameTakenWithExactLengthAndOverflowFails)
{
    initialiseUserFolders("x", "client");
    char buffer[USER_FOLDER_PATH_BYTES] = "keep";
    // The N variant takes only the first 3 bytes of "abcdef", giving <root>/tmp/x/abc.
    ASSERT_TRUE(getUserFilePathN(buffer, sizeof buffer, "abcdef", 3, USER_FOLDER_TEMPORARY));
    EXPECT_EQ(std::string(buffer), m_root + "/tmp/x/abc");
    char small[8] = "keep";
    // The path cannot fit in 8 bytes; the call fails and leaves the buffer's old text untouched.
    EXPECT_FALSE(getUserFilePath(small, sizeof small, "name", USER_FOLDER_TEMPORARY));
    EXPECT_STREQ(small, "keep");
    // A null buffer or a null name fails outright.
    EXPECT_FALSE(getUserFilePath(nullptr, 10, "name", USER_FOLDER_TEMPORARY));
    EXPECT_FALSE(getUserFilePath(buffer, sizeof buffer, nullptr, USER_FOLDER_TEMPORARY));
}

} // namespace
