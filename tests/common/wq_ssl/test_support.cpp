/*
 * Test helpers for the wq_ssl tests. They make a temporary folder with mkdtemp and remove it with
 * rm -rf, run shell commands through system() or popen(), load PEM certificates, format
 * hexadecimal, and start child processes with fork and execvp, reading their merged output through
 * one pipe. A ChildProcess is started, then waitForOutput() blocks until a marker such as
 * s_server's ACCEPT line shows up in output(), and finish() or the destructor stops and reaps it.
 * readSome() is the only place output is read, and it closes the pipe on end of file, which ends
 * both wait loops. acceptedPort() takes the port from the ACCEPT line that output() holds.
 */
#include "tests/common/wq_ssl/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <openssl/pem.h>
#include <openssl/x509.h>

namespace SslTest {

// mkdtemp overwrites the XXXXXX in place, so the pattern is copied into a writable NUL-terminated
// buffer. An empty TMPDIR counts as unset. On failure m_path stays empty, and file() then yields
// paths such as "/name".
ScratchFolder::ScratchFolder()
{
    const char *base = getenv("TMPDIR");
    std::string pattern = std::string(base && base[0] ? base : "/tmp") + "/wq_ssl_test_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()))
        m_path = buffer.data();
}

// Nothing is removed when mkdtemp failed. The path is single-quoted for the shell.
ScratchFolder::~ScratchFolder()
{
    if (!m_path.empty())
        run("rm -rf '" + m_path + "'");
}

// Both output streams of the command are discarded. Any nonzero system() status, including a shell
// that could not start, is printed with the command on stderr.
bool run(const std::string &command)
{
    std::string full = command + " >/dev/null 2>&1";
    int status = system(full.c_str());
    if (status != 0)
        fprintf(stderr, "command failed (%d): %s\n", status, command.c_str());
    return status == 0;
}

// Only standard output is collected, because stderr is not redirected. The pclose status is
// ignored, so a failing command still returns whatever it printed.
std::string capture(const std::string &command)
{
    std::string result;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.append(buffer, n);
    pclose(pipe);
    return result;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

X509 *loadCertificate(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "r");
    if (!file)
        return nullptr;
    // Only the first PEM certificate is read. The FILE is closed whether or not parsing succeeded.
    X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    fclose(file);
    return certificate;
}

// Each byte becomes two characters, high nibble first: 0xA5 gives "a5".
std::string toHex(const unsigned char *data, size_t length)
{
    static const char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < length; ++i) {
        text += DIGITS[data[i] >> 4];
        text += DIGITS[data[i] & 15];
    }
    return text;
}

// Every character that is not a hex digit is dropped, so "AB:cd 01" gives "abcd01". The cast to
// unsigned char keeps isxdigit and tolower defined for bytes above 127.
std::string normaliseHex(const std::string &text)
{
    std::string result;
    for (char c : text) {
        if (isxdigit(static_cast<unsigned char>(c)))
            result += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return result;
}

// For each pipe, [0] is the read end and [1] the write end. Any failure before the fork leaves
// m_pid at -1, so running() is false and the destructor does nothing to the process.
ChildProcess::ChildProcess(const std::vector<std::string> &argv)
{
    int input[2];
    int output[2];
    if (pipe(input) != 0)
        return;
    if (pipe(output) != 0) {
        close(input[0]);
        close(input[1]);
        return;
    }
    pid_t pid = fork();
    // In the child, stdin comes from the input pipe, and stdout and stderr both go to the output
    // pipe. The four original descriptors are closed so that only 0 to 2 hold the pipes.
    // _exit(127) ends a child whose exec failed without running the parent's atexit handlers.
    if (pid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        dup2(output[1], 2);
        close(input[0]);
        close(input[1]);
        close(output[0]);
        close(output[1]);
        std::vector<char *> args;
        for (const std::string &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    // The parent closes the child's ends. Its own copy of output[1] must go, or read() would never
    // see end of file after the child exits. If fork failed, the parent's ends are closed too.
    close(input[0]);
    close(output[1]);
    if (pid < 0) {
        close(input[1]);
        close(output[0]);
        return;
    }
    m_pid = pid;
    m_input = input[1];
    m_outputFd = output[0];
}

// stdin is closed first. The blocking waitpid then reaps the child after SIGTERM. A child already
// reaped by finish() has m_pid -1 and is skipped.
ChildProcess::~ChildProcess()
{
    closeInput();
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_outputFd >= 0)
        close(m_outputFd);
}

void ChildProcess::closeInput()
{
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
}

// Returns true while the pipe is open, whether or not data came. A poll timeout or error counts as
// still open. It returns false only with no pipe, or when read() reports end of file or an error,
// which also closes the pipe.
bool ChildProcess::readSome(int timeoutMs)
{
    if (m_outputFd < 0)
        return false;
    pollfd fd = {m_outputFd, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) <= 0)
        return true; // nothing yet, still open
    char buffer[4096];
    ssize_t n = read(m_outputFd, buffer, sizeof buffer);
    if (n <= 0) {
        close(m_outputFd);
        m_outputFd = -1;
        return false;
    }
    m_output.append(buffer, static_cast<size_t>(n));
    return true;
}

// The deadline is checked only between reads of up to 100 ms, so the wait can overrun the guard by
// about that much. After end of file or the deadline, the buffer is searched once more, so a
// marker in the last chunk still counts. The marker may appear anywhere, not only at a line start.
bool ChildProcess::waitForOutput(const std::string &marker, int guardSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (m_output.find(marker) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline || !readSome(100))
            return m_output.find(marker) != std::string::npos;
    }
    return true;
}

// Output is drained until the pipe closes or the guard runs out. If the child has still not exited
// (WNOHANG gives 0), it is sent SIGTERM and reaped.
void ChildProcess::finish(int guardSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    while (std::chrono::steady_clock::now() < deadline && readSome(100)) {
    }
    if (m_pid > 0) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }
}

int acceptedPort(const std::string &output)
{
    const char *marker = "ACCEPT ";
    size_t at = output.find(marker);
    if (at == std::string::npos)
        return 0;
    size_t colon = output.find(':', at);
    size_t end = output.find('\n', at);
    if (colon == std::string::npos || (end != std::string::npos && colon > end))
        return 0;
    return atoi(output.c_str() + colon + 1);
}

} // namespace SslTest
