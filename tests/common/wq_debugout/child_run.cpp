/*
 * Implements the forked-child harness. The three capture files are temporary files created before
 * fork, so parent and child share their open descriptions; the child writes through them, and the
 * parent, after waitpid, rewinds and reads each back. splitLines turns a capture into lines for
 * exact comparison.
 */
#include "tests/common/wq_debugout/child_run.h"

#include <cstdarg>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/text_utils/wq_printf.h"

namespace {

constexpr size_t kPrintBytes = 512;

// The child's writes moved the shared file offset, so after flushing its own buffer the parent
// rewinds and reads everything in 4096-byte chunks.
std::string readAll(FILE *file)
{
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text.append(chunk, got);
    return text;
}

} // namespace

ChildResult runInChild(const std::function<void(FILE *crashLog)> &scenario)
{
    ChildResult result;
    FILE *crashLog = std::tmpfile();
    FILE *out = std::tmpfile();
    FILE *err = std::tmpfile();
    if (crashLog == nullptr || out == nullptr || err == nullptr)
        return result;
    // Flushed before fork so buffered output is not copied into the child and written twice.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        scenario(crashLog);
        // _exit skips stdio flushing, so the crash log and redirected streams are flushed by hand.
        std::fflush(crashLog);
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    // On a failed fork or wait the status fields keep their defaults, but the captures are still
    // read.
    if (pid > 0 && waitpid(pid, &status, 0) == pid) {
        result.exited = WIFEXITED(status);
        result.exitCode = result.exited ? WEXITSTATUS(status) : -1;
        result.signalled = WIFSIGNALED(status);
        result.signal = result.signalled ? WTERMSIG(status) : 0;
    }
    result.crashLog = readAll(crashLog);
    result.out = readAll(out);
    result.err = readAll(err);
    std::fclose(crashLog);
    std::fclose(out);
    std::fclose(err);
    return result;
}

void childPrint(FILE *file, int echo, const char *format, ...)
{
    char text[kPrintBytes];
    va_list args;
    va_start(args, format);
    wq_vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (echo)
        std::fputs(text, stdout);
    if (file != nullptr)
        std::fputs(text, file);
}

// A final line feed adds no empty line, while "a\n\nb" keeps its empty middle line.
std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
