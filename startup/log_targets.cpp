/*
 * Holds the named log-file table and the standard-output slot that log_file_open returns as FILE
 * pointer slots. The same name returns the same slot, so several options can share one open file.
 */
#include "startup/log_targets.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr mode_t kLogFileMode = 0600;

struct LogTarget {
    FILE *file;
    const char *name;
};

LogTarget g_targets[LOG_TARGET_TABLE_ENTRIES];
FILE *g_standardOutput = nullptr;

FILE *openPrivate(const char *name)
{
    // O_CLOEXEC keeps the descriptor out of child processes. The 0600 mode applies only when the
    // file is created.
    const int descriptor = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kLogFileMode);
    if (descriptor < 0)
        return nullptr;
    FILE *file = fdopen(descriptor, "w");
    // The descriptor is closed when fdopen fails, so a failed open leaves neither a descriptor nor
    // a FILE behind.
    if (file == nullptr)
        close(descriptor);
    return file;
}

} // namespace

FILE **log_file_open(const char *text)
{
    if (text == nullptr)
        return nullptr;
    if (text[0] == '\0') {
        g_standardOutput = stdout;
        return &g_standardOutput;
    }
    if (text[0] != '=')
        return nullptr;
    const char *name = text + 1;
    for (LogTarget &target : g_targets) {
        if (target.name != nullptr && std::strcmp(target.name, name) == 0)
            return &target.file;
    }
    for (LogTarget &target : g_targets) {
        if (target.file == nullptr) {
            target.name = name;
            target.file = openPrivate(name);
            return &target.file;
        }
    }
    return nullptr;
}

void log_targets_reset()
{
    // Files are not closed here; only names and slots are forgotten.
    for (LogTarget &target : g_targets)
        target = LogTarget{nullptr, nullptr};
}
