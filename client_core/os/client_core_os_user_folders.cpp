/*
 * Builds paths for a user's temporary, client-data and documents folders, creating folders as
 * needed. initialiseUserFolders sets the brand and client folder names that every later path uses,
 * so it should run first. The data and temporary roots come from absolute environment variables or
 * fallbacks; the documents root comes from the user-dirs file. Temporary paths are returned only
 * under a folder that passes the ownership and mode check.
 */
#include "client_core/os/client_core_os_user_folders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace ClientCore {
namespace Os {
namespace {

constexpr mode_t kFolderMode = 0700; // per-user data: nobody else reads it

// Used as is until initialiseUserFolders replaces them.
char g_brand[USER_FOLDER_NAME_MAX + 1] = "zelto";
char g_clientFolder[USER_FOLDER_NAME_MAX + 1] = "client";

void copyName(char *destination, const char *source)
{
    // Longer names are truncated to USER_FOLDER_NAME_MAX characters, and a null name becomes
    // empty.
    std::snprintf(destination, USER_FOLDER_NAME_MAX + 1, "%s", source ? source : "");
}

std::string environmentOr(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // Only an absolute value counts; an unset, empty or relative one gives the fallback.
    if (value != nullptr && value[0] == '/')
        return value;
    return fallback;
}

std::string homeFolder()
{
    const char *home = std::getenv("HOME");
    // With HOME unset the fallbacks begin at the root, e.g. "/.local/share".
    return home != nullptr ? home : "";
}

std::string stripTrailingSlashes(std::string path)
{
    // A lone "/" stays as is; e.g. "/tmp//" becomes "/tmp".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string temporaryFolder()
{
    return stripTrailingSlashes(environmentOr("TMPDIR", "/tmp"));
}

std::string dataFolder()
{
    return stripTrailingSlashes(environmentOr("XDG_DATA_HOME", homeFolder() + "/.local/share"));
}

// XDG_DOCUMENTS_DIR="$HOME/Documents" in the user-dirs file; only the
// "$HOME/..." and absolute forms are meaningful there.
std::string documentsFolder()
{
    const std::string home = homeFolder();
    const std::string config = environmentOr("XDG_CONFIG_HOME", home + "/.config");
    std::string result = home + "/Documents";
    FILE *file = std::fopen((config + "/user-dirs.dirs").c_str(), "r");
    // Without the user-dirs file the result is $HOME/Documents.
    if (file == nullptr)
        return result;
    char line[1024];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        static const char kKey[] = "XDG_DOCUMENTS_DIR=\"";
        // Only a line beginning exactly with the key counts; leading spaces or a commented line
        // are skipped.
        if (std::strncmp(line, kKey, sizeof kKey - 1) != 0)
            continue;
        std::string value(line + sizeof kKey - 1);
        const size_t quote = value.find('"');
        // An unterminated value stops the search and keeps the default.
        if (quote == std::string::npos)
            break;
        value.resize(quote);
        // E.g. "$HOME/Docs" becomes home + "/Docs"; a remaining relative value keeps the default.
        if (value.compare(0, 5, "$HOME") == 0)
            value = home + value.substr(5);
        if (!value.empty() && value[0] == '/')
            result = value;
        break;
    }
    std::fclose(file);
    return stripTrailingSlashes(result);
}

void makeFolders(const std::string &path)
{
    // Creates each prefix in turn, e.g. "/a/b" gives "/a" then "/a/b"; the search starts at 1 to
    // skip the root's slash.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        // An existing folder is fine; any other failure stops, leaving deeper folders unmade.
        if (mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return;
        if (slash == std::string::npos)
            return;
    }
}

// A folder only this user can reach, and not through a link: the shared
// temporary folder lets anybody make a folder of any name there first.
bool folderIsPrivate(const std::string &path)
{
    struct stat info;
    // lstat does not follow a link, and the 077 mask rejects any group or other permission bit.
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == getuid() &&
           (info.st_mode & 077) == 0;
}

// <temporary>/<brand> when it is (or can be made) private; else
// <temporary>/<brand>-<uid>, made and checked the same way; else empty.
std::string privateTemporaryFolder()
{
    const std::string shared = temporaryFolder() + "/" + g_brand;
    makeFolders(shared);
    if (folderIsPrivate(shared))
        return shared;
    const std::string own = shared + "-" + std::to_string(static_cast<unsigned>(getuid()));
    // An existing folder is accepted here only if the check below passes.
    if (mkdir(own.c_str(), kFolderMode) != 0 && errno != EEXIST)
        return std::string();
    return folderIsPrivate(own) ? own : std::string();
}

} // namespace

void initialiseUserFolders(const char *brand, const char *clientFolder)
{
    copyName(g_brand, brand);
    copyName(g_clientFolder, clientFolder);
    const std::string data = dataFolder();
    // Only made in advance here; the result is ignored and recomputed per request.
    privateTemporaryFolder();
    makeFolders(data + "/" + g_brand);
    makeFolders(data + "/" + g_brand + "/" + g_clientFolder);
}

bool getUserFilePathN(char *destination, size_t size, const char *name, size_t nameLength, uint32_t kind)
{
    if (destination == nullptr || size == 0 || name == nullptr)
        return false;
    std::string path;
    switch (kind) {
    case USER_FOLDER_TEMPORARY:
        // Checked again on every call, so a folder changed since then yields failure.
        path = privateTemporaryFolder();
        if (path.empty())
            return false;
        path += "/";
        break;
    case USER_FOLDER_CLIENT:
        path = dataFolder() + "/" + g_brand + "/" + g_clientFolder + "/";
        break;
    case USER_FOLDER_DOCUMENTS:
        path = documentsFolder() + "/";
        break;
    default:
        return false;
    }
    // nameLength bytes are appended as is, without looking for a terminator.
    path.append(name, nameLength);
    // Room is needed for the terminator, e.g. a 10-character path needs a size of at least 11.
    if (path.size() + 1 > size)
        return false;
    // On any failure destination is left untouched.
    std::memcpy(destination, path.c_str(), path.size() + 1);
    return true;
}

bool getUserFilePath(char *destination, size_t size, const char *name, uint32_t kind)
{
    if (name == nullptr)
        return false;
    // Same as getUserFilePathN, with name's length measured up to its terminator.
    return getUserFilePathN(destination, size, name, std::strlen(name), kind);
}

} // namespace Os
} // namespace ClientCore
