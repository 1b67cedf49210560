/*
 * Runs at crash time to leave three companion files next to the crash dump: a copy of the traffic
 * log, a short XML description with the JID and client version, and the client state written
 * through a CrashTextWriter. Everything uses open, read, write and close on stack buffers and on
 * names made earlier. crash_callback_prepare must run first, or the copy fails on an empty path.
 * The JID and the state are written only when their start hooks are set.
 */
#include "startup/crash_callback.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "client_core/os/client_core_os_user_folders.h"
#include "startup/crash_report.h"
#include "startup/start_arguments.h"
#include "startup/start_hooks.h"

namespace {

constexpr size_t kNameBytes = 1024;
constexpr uint32_t kJidBytes = 255; // 254 characters and the terminator
constexpr mode_t kCrashFileMode = 0600;
constexpr size_t kDescriptionBytes = 1024;

// The traffic log's path, found at start-up: the path functions use the heap.
char g_trafficLog[kNameBytes] = "";

// Creates or truncates name with owner-only permissions and returns -1 on failure, which includes
// an empty prepared name.
int createFile(const char *name)
{
    return open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kCrashFileMode);
}

// Loops over partial writes and retries EINTR; returns false on an error or on a write of zero
// bytes.
bool writeAll(int descriptor, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(descriptor, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Copies source to target (replacing it) with read and write alone; false
// with errno set on failure.
bool copyFile(const char *source, const char *target)
{
    const int in = open(source, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    const int out = createFile(target);
    if (out < 0) {
        // close may change errno, so the open error is saved for the caller's message.
        const int error = errno;
        close(in);
        errno = error;
        return false;
    }
    char buffer[8192];
    ssize_t got;
    bool ok = true;
    while (ok && (got = read(in, buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR)
            continue;
        ok = got > 0 && writeAll(out, buffer, static_cast<size_t>(got));
    }
    // The errno of the failing read or write is kept across both closes; a failed close of the
    // copy also counts as a failure.
    const int error = errno;
    close(in);
    ok = close(out) == 0 && ok;
    errno = error;
    return ok;
}

} // namespace

void crash_callback_prepare()
{
    char folder[ClientCore::Os::USER_FOLDER_PATH_BYTES] = "";
    ClientCore::Os::getUserFilePath(folder, sizeof folder, "", ClientCore::Os::USER_FOLDER_CLIENT);
    wq_snprintf(g_trafficLog, sizeof g_trafficLog, "%sxmppLog.txt", folder);
}

void crash_callback(uint32_t)
{
    StartHooks *hooks = start_hooks();
    if (!copyFile(g_trafficLog, CrashReport::preparedFileName("_a_xmpp.txt")))
        CrashReport::print(nullptr, 1, "Couldn't save the xmpp log! Reason:\n%s\n", strerrordesc_np(errno));

    // Stays empty when no hook is set, which gives an empty user element.
    char jid[kJidBytes] = "";
    if (hooks->xmppGetJid != nullptr)
        hooks->xmppGetJid(jid, sizeof jid);
    const int description = createFile(CrashReport::preparedFileName("_a_xml.txt"));
    if (description >= 0) {
        char text[kDescriptionBytes];
        wq_snprintf(text, sizeof text, "<root>\n\t<user>%s</user>\n\t<version>%s</version>\n\t<OS>LINUX</OS>\n</root>",
                    jid, clientVersion);
        writeAll(description, text, std::strlen(text));
        close(description);
    }

    // Created even without a state hook, so an empty state file still appears; the destructor
    // closes it when the function returns.
    CrashReport::CrashTextWriter writer(createFile(CrashReport::preparedFileName("_a_xmpp2.txt")));
    if (hooks->xmppWriteState != nullptr)
        hooks->xmppWriteState(&writer);
}
