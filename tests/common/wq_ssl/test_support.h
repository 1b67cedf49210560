#pragma once

// Helpers shared by the TLS and DTLS tests: a scratch folder, running the
// openssl command line, and peers run as child processes.

#include <sys/types.h>

#include <string>
#include <vector>

#include <openssl/types.h>

namespace SslTest {

// A fresh folder under TMPDIR (or /tmp), removed with its files on destruction.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string &path() const { return m_path; }
    std::string file(const std::string &name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Runs a shell command line; true when it exits 0. Output goes to the
// test log only on failure.
bool run(const std::string &command);

// Runs a command line and answers its standard output (empty on failure).
std::string capture(const std::string &command);

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string &path);

// The first PEM certificate of a file, or null. Caller frees it.
X509 *loadCertificate(const std::string &path);

// Lower-case hexadecimal of bytes.
std::string toHex(const unsigned char *data, size_t length);

// Hexadecimal digits of text (colons and blanks dropped), lower-cased.
std::string normaliseHex(const std::string &text);

// A child process with a pipe on its standard input (kept open so that
// openssl's interactive tools do not quit on end of file) and its standard
// output and error merged into one pipe.
class ChildProcess {
public:
    // Starts argv[0] with the arguments; running() tells whether it started.
    explicit ChildProcess(const std::vector<std::string> &argv);
    // Kills the child (SIGTERM) if still running, then reaps it.
    ~ChildProcess();

    bool running() const { return m_pid > 0; }
    // Reads output until a line containing marker has arrived or the child
    // ends / the guard time runs out; true when the marker was seen.
    bool waitForOutput(const std::string &marker, int guardSeconds = 20);
    // Reads all remaining output until the child closes it (guarded), then
    // waits for the child to exit.
    void finish(int guardSeconds = 20);
    // Closes the child's standard input.
    void closeInput();
    // Everything read so far.
    const std::string &output() const { return m_output; }

private:
    bool readSome(int timeoutMs);

    pid_t m_pid = -1;
    int m_input = -1;
    int m_outputFd = -1;
    std::string m_output;
};

// The port of an "ACCEPT 127.0.0.1:PORT" line of openssl s_server, or 0.
int acceptedPort(const std::string &output);

} // namespace SslTest
