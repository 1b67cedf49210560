/*
 * Holds the crash settings in file-level state: the folder and prefix (filled lazily by
 * applyDefault unless setDumpFolder ran), the callback, the crash log's descriptor and the names
 * of the companion files. installHandlers must run first. It opens the log, fixes every name with
 * the start time and then hands exceptionFilter to the platform layer. At a failure the filter
 * writes through print to standard output and the log, calls the callback and writes the dump,
 * using only state prepared earlier.
 */
#include "startup/crash_report.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/wq_debugout/wq_debugout.h"
#include "common/wq_media_log/wq_media_log.h"
#include "platform/crash/platform_crash.h"

namespace CrashReport {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr size_t kLogNameBytes = 1000;
constexpr size_t kDumpNameBytes = 1000;
constexpr char kDefaultPrefix[] = "zeltodump";
constexpr char kDefaultFolderName[] = "Zelto/";

constexpr mode_t kCrashFileMode = 0600;
// The crash files named in advance, in this order.
constexpr const char *kPreparedSuffixes[] = {"_a_xmpp.txt", "_a_xml.txt", "_a_xmpp2.txt", "_coredump.dmp"};
// Slot i of g_prepared holds the name for kPreparedSuffixes[i]; there are four entries.
constexpr size_t kPreparedCount = sizeof kPreparedSuffixes / sizeof kPreparedSuffixes[0];

char g_folder[DUMP_FOLDER_BYTES];
char g_prefix[FILE_PREFIX_BYTES];
bool g_folderSet = false;
CrashCallback g_callback = nullptr;
uint32_t g_callbackValue = 0;
int g_crashLog = -1; // descriptor of the crash log
char g_crashLogName[kLogNameBytes];
char g_prepared[kPreparedCount][kDumpNameBytes];

// Retries EINTR and continues after partial writes; stops silently on an error or a zero-byte
// write.
void writeAll(int descriptor, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(descriptor, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

// Makes every ancestor and then the path itself, ignoring failures. For "/a/b/" it calls mkdir on
// "/a", "/a/b" and "/a/b/". The search starts at index 1, so the leading slash of an absolute path
// never yields an empty name.
void makeFolders(const char *path)
{
    std::string text(path);
    for (size_t slash = text.find('/', 1); slash != std::string::npos; slash = text.find('/', slash + 1))
        mkdir(text.substr(0, slash).c_str(), kFolderMode);
    mkdir(text.c_str(), kFolderMode);
}

// With HOME "/h" and no absolute XDG_DATA_HOME, the folder becomes "/h/.local/share/" followed by
// kDefaultFolderName. The prefix is reset even when no folder is found.
void applyDefault()
{
    if (g_folderSet)
        return;
    wq_snprintf(g_prefix, sizeof g_prefix, "%s", kDefaultPrefix);
    g_folder[0] = '\0';
    std::string data;
    const char *xdg = std::getenv("XDG_DATA_HOME");
    const char *home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
        data = xdg;
    else if (home != nullptr && home[0] == '/')
        data = std::string(home) + "/.local/share";
    else
        return; // names relative to the current folder; tried again next time
    // kDefaultFolderName ends in "/", so makeFileName can append the prefix directly.
    wq_snprintf(g_folder, sizeof g_folder, "%s/%s", data.c_str(), kDefaultFolderName);
    makeFolders(g_folder);
    g_folderSet = true;
}

// A crash log that nothing was written to says nothing; do not leave one per run.
void removeEmptyCrashLog()
{
    if (g_crashLog < 0)
        return;
    struct stat info;
    // Only a zero-size log is closed and deleted; a log with text stays in the folder.
    if (fstat(g_crashLog, &info) == 0 && info.st_size == 0) {
        close(g_crashLog);
        g_crashLog = -1;
        std::remove(g_crashLogName);
    }
}

} // namespace

CrashTextWriter::~CrashTextWriter()
{
    if (m_descriptor >= 0)
        close(m_descriptor);
}

void CrashTextWriter::write(const char *data, uint32_t length)
{
    if (m_descriptor < 0 || length == 0)
        return;
    writeAll(m_descriptor, data, length);
}

// A null folder only clears the flag, so the next applyDefault rebuilds both folder and prefix.
// The folder is created from the caller's full text before it is cut to fit g_folder.
void setDumpFolder(const char *folder, const char *prefix)
{
    if (folder == nullptr) {
        g_folderSet = false;
        return;
    }
    makeFolders(folder);
    wq_snprintf(g_folder, sizeof g_folder, "%s", folder);
    // A null prefix gives names that begin directly with "_".
    wq_snprintf(g_prefix, sizeof g_prefix, "%s", prefix != nullptr ? prefix : "");
    g_folderSet = true;
}

void setCrashCallback(CrashCallback callback, uint32_t value)
{
    g_callback = callback;
    g_callbackValue = value;
}

void getDumpFolder(char *buffer, size_t size)
{
    applyDefault();
    wq_snprintf(buffer, size, "%s", g_folder);
}

void getCrashLogName(char *buffer, size_t size)
{
    wq_snprintf(buffer, size, "%s", g_crashLog >= 0 ? g_crashLogName : "");
}

// tm_year counts from 1900 and tm_mon from 0, hence the corrections. gmtime_r gives UTC into a
// local tm instead of shared static storage.
void makeFileName(char *buffer, size_t size, const char *suffix)
{
    applyDefault();
    const time_t now = std::time(nullptr);
    tm utc;
    gmtime_r(&now, &utc);
    wq_snprintf(buffer, size, "%s%s_%04u%02u%02u_%02u%02u%02u%s", g_folder, g_prefix, unsigned(utc.tm_year + 1900),
                unsigned(utc.tm_mon + 1), unsigned(utc.tm_mday), unsigned(utc.tm_hour), unsigned(utc.tm_min),
                unsigned(utc.tm_sec), suffix);
}

void print(FILE *file, int echo, const char *format, ...)
{
    char text[PRINT_BYTES];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Both outputs receive the same text, which the formatting cuts to PRINT_BYTES - 1 characters.
    const size_t length = std::strlen(text);
    if (echo)
        writeAll(STDOUT_FILENO, text, length);
    if (g_crashLog >= 0)
        writeAll(g_crashLog, text, length);
}

const char *preparedFileName(const char *suffix)
{
    // A linear strcmp search. Before installHandlers the slots are still zero-filled globals, so
    // the returned name is empty.
    for (size_t i = 0; i < kPreparedCount; ++i)
        if (std::strcmp(suffix, kPreparedSuffixes[i]) == 0)
            return g_prepared[i];
    return "";
}

void installHandlers()
{
    // Opened only once per process; O_APPEND keeps each print at the end of the file.
    if (g_crashLog < 0) {
        makeFileName(g_crashLogName, sizeof g_crashLogName, "_log.txt");
        g_crashLog = open(g_crashLogName, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, kCrashFileMode);
        if (g_crashLog >= 0)
            std::atexit(removeEmptyCrashLog);
    }
    // Named now, with the start time: the filter can use neither the
    // clock's time zone code (it takes a lock) nor the heap.
    for (size_t i = 0; i < kPreparedCount; ++i)
        makeFileName(g_prepared[i], sizeof g_prepared[i], kPreparedSuffixes[i]);
    // Installed last, so any failure that reaches the filter already finds the log and every name
    // in place.
    platform_crash_install(exceptionFilter);
}

void exceptionFilter(const char *exitMessage, int signalNumber, const siginfo_t *info, const void *context)
{
    // Order: the signal line, trace rings, media logs, callback files and then the dump, so the
    // log records the dump's outcome last.
    print(nullptr, 1, "*** Fatal signal %d\n", signalNumber);
    wq_debugout_dump(exitMessage, print, nullptr);
    wq_media_log_dump(print, nullptr);
    if (g_callback != nullptr)
        g_callback(g_callbackValue);
    const char *dumpName = preparedFileName("_coredump.dmp");
    if (platform_crash_write_dump(dumpName, signalNumber, info, context))
        print(nullptr, 1, "Written crash dump file to %s\n", dumpName);
    else
        print(nullptr, 1, "Could not write crash dump file %s\n", dumpName);
}

} // namespace CrashReport
