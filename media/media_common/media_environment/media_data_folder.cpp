/*
 * Holds the data folder and the application name in two fixed buffers behind one mutex. Every
 * entry point first fills in the defaults once under that lock. As a result a setter called before
 * any getter replaces the defaults, and a later first read cannot overwrite what was set.
 */
#include "media/media_common/media_environment/media_data_folder.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/text_utils/wq_string_utils.h"

namespace {

constexpr const char *kDefaultFolderName = "/Zelto/";
constexpr const char *kDefaultAppName = "Zelto";

std::mutex g_lock;
bool g_defaultsSet = false;
char g_folder[MEDIA_DATA_FOLDER_MAX + 1];
char g_appName[MEDIA_APP_NAME_MAX + 1];

// g_defaultsSet is raised first, so this runs once even if every branch leaves the folder empty.
// XDG_DATA_HOME is used only when it starts with '/', otherwise HOME plus "/.local/share"; for
// example HOME=/home/a gives "/home/a/.local/share/Zelto/". When neither variable qualifies, the
// folder stays empty and "/Zelto/" is not appended.
void set_defaults_locked()
{
    if (g_defaultsSet)
        return;
    g_defaultsSet = true;
    g_folder[0] = '\0';
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        wq_string_copy(g_folder, sizeof g_folder, xdg);
    } else if (home != nullptr && home[0] == '/') {
        wq_string_copy(g_folder, sizeof g_folder, home);
        wq_string_copy(g_folder + strlen(g_folder), static_cast<uint32_t>(sizeof g_folder - strlen(g_folder)),
                       "/.local/share");
    }
    if (g_folder[0] != '\0') {
        const size_t used = strlen(g_folder);
        wq_string_copy(g_folder + used, static_cast<uint32_t>(sizeof g_folder - used), kDefaultFolderName);
    }
    wq_string_copy(g_appName, sizeof g_appName, kDefaultAppName);
}

} // namespace

void wq_media_data_path(char *buffer, size_t size, const char *suffix)
{
    if (buffer == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    set_defaults_locked();
    const uint32_t used = wq_string_copy(buffer, static_cast<uint32_t>(size), g_folder);
    // The suffix is written at the offset returned for the folder copy, directly after the folder
    // text with no separator added.
    if (suffix != nullptr)
        wq_string_copy(buffer + used, static_cast<uint32_t>(size - used), suffix);
}

void wq_media_get_app_name(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    set_defaults_locked();
    wq_string_copy(buffer, static_cast<uint32_t>(size), g_appName);
}

void wq_media_set_app_name(const char *name)
{
    if (name == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    set_defaults_locked();
    // The whole name is replaced; the defaults are filled in first so they cannot be applied over
    // it later.
    wq_string_copy(g_appName, sizeof g_appName, name);
}

void wq_media_set_data_folder(const char *folder)
{
    if (folder == nullptr)
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    set_defaults_locked();
    wq_string_copy(g_folder, sizeof g_folder, folder);
}
