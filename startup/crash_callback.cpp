#include "startup/crash_callback.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "client_core/os/client_core_os_user_folders.h"
#include "startup/crash_report.h"
#include "startup/start_arguments.h"
#include "startup/start_hooks.h"

namespace {

constexpr size_t kNameBytes = 1024;
constexpr uint32_t kJidBytes = 255; // 254 characters and the terminator

// Copies source to target (replacing it); false with errno set on failure.
bool copyFile(const char *source, const char *target)
{
    FILE *in = std::fopen(source, "rb");
    if (in == nullptr)
        return false;
    FILE *out = std::fopen(target, "wb");
    if (out == nullptr) {
        const int error = errno;
        std::fclose(in);
        errno = error;
        return false;
    }
    char buffer[8192];
    size_t got;
    bool ok = true;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (std::fwrite(buffer, 1, got, out) != got) {
            ok = false;
            break;
        }
    }
    const int error = errno;
    std::fclose(in);
    ok = std::fclose(out) == 0 && ok;
    errno = error;
    return ok;
}

} // namespace

void crash_callback(uint32_t value)
{
    StartHooks *hooks = start_hooks();
    char folder[ClientCore::Os::USER_FOLDER_PATH_BYTES] = "";
    ClientCore::Os::getUserFilePath(folder, sizeof folder, "", ClientCore::Os::USER_FOLDER_CLIENT);

    char source[kNameBytes];
    std::snprintf(source, sizeof source, "%sxmppLog.txt", folder);
    char name[kNameBytes];
    CrashReport::makeFileName(name, sizeof name, "_a_xmpp.txt");
    if (!copyFile(source, name))
        CrashReport::print(nullptr, 1, "Couldn't save the xmpp log! Reason:\n%s\n", std::strerror(errno));

    char jid[kJidBytes] = "";
    if (hooks->xmppGetJid != nullptr)
        hooks->xmppGetJid(jid, sizeof jid);
    CrashReport::makeFileName(name, sizeof name, "_a_xml.txt");
    FILE *description = std::fopen(name, "wb");
    if (description != nullptr) {
        std::fprintf(description, "<root>\n\t<user>%s</user>\n\t<version>%s</version>\n\t<OS>LINUX</OS>\n</root>", jid,
                     clientVersion);
        std::fclose(description);
    }

    // The full-size buffer: a cut name would write the state to another file.
    CrashReport::makeFileName(name, sizeof name, "_a_xmpp2.txt");
    CrashReport::CrashTextWriter writer(std::fopen(name, "wb"));
    if (hooks->xmppWriteState != nullptr)
        hooks->xmppWriteState(&writer);
}
