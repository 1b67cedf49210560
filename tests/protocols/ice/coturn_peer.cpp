#include "tests/protocols/ice/coturn_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "protocols/ice/stun/message.h"

extern char **environ;

namespace IceTestKit {

namespace {

bool bindable(int type, uint16_t port)
{
    const int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

}  // namespace

// Binding to port 0 lets the kernel pick a UDP port, which getsockname reads back before the
// socket is closed. The port is kept only if it is nonzero, under 49152 and also bindable for TCP.
uint16_t freeLoopbackPort()
{
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        close(fd);
        const uint16_t port = ntohs(a.sin_port);
        // Below the relay range coturn allocates from.
        if (port != 0 && port < 49152 && bindable(SOCK_STREAM, port))
            return port;
    }
    // Reached only after 50 rejected ports.
    return 0;
}

pid_t CoturnPeer::spawn(const char *const argv[])
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The output file is named after the program's base name, so "/usr/bin/turnserver" writes to
    // "<m_dir>/turnserver.out". argv[0] must contain a slash, because strrchr's result is used
    // plus one without a check.
    const std::string out = m_dir + "/" + std::string(std::strrchr(argv[0], '/') + 1) + ".out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The dup2 runs after the open, so stderr shares the file just opened on fd 1.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    // posix_spawn reports errors by its return value, so pid is forced to -1 on failure and the
    // destructor then skips it.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char *const *>(argv), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

bool CoturnPeer::start(const std::string &extraConfig)
{
    if (access("/usr/bin/turnserver", X_OK) != 0 || access("/usr/bin/turnutils_peer", X_OK) != 0) {
        m_error = "coturn is not installed";
        return false;
    }
    // mkdtemp replaces the Xs in place, so afterwards pattern holds the real folder path.
    char pattern[] = "/tmp/halyard-coturn-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        m_error = "mkdtemp failed";
        return false;
    }
    m_dir = pattern;
    m_serverPort = freeLoopbackPort();
    m_peerPort = freeLoopbackPort();
    const std::string config = m_dir + "/turnserver.conf";
    {
        // The inner block ends f's lifetime, which flushes and closes the file before turnserver
        // reads it. extraConfig is appended as given, so its lines must end in newlines.
        std::ofstream f(config);
        f << "listening-ip=127.0.0.1\n"
             "relay-ip=127.0.0.1\n"
             "listening-port="
          << m_serverPort
          << "\n"
             "lt-cred-mech\n"
             "user=alice:secret\n"
             "realm=test\n"
             "no-tls\nno-dtls\nno-cli\n"
             "allow-loopback-peers\n"
             "no-stdout-log\nsimple-log\n"
             "log-file="
          << m_dir << "/turn.log\n"
          << "pidfile=" << m_dir << "/turnserver.pid\n"
          << "userdb=" << m_dir << "/turndb\n"
          << extraConfig;
    }
    // portText must outlive the spawn call because peerArgs holds its c_str pointer.
    const std::string portText = std::to_string(m_peerPort);
    const char *peerArgs[] = {"/usr/bin/turnutils_peer", "-L", "127.0.0.1", "-p", portText.c_str(), nullptr};
    m_peer = spawn(peerArgs);
    const char *serverArgs[] = {"/usr/bin/turnserver", "-c", config.c_str(), nullptr};
    m_server = spawn(serverArgs);
    // When only one spawn failed, the other pid stays set, and the destructor still stops that
    // process.
    if (m_server < 0 || m_peer < 0) {
        m_error = "cannot start coturn";
        return false;
    }
    if (!waitForServer()) {
        // The server's whole log is appended to the reason.
        m_error = "turnserver did not answer: " + log();
        return false;
    }
    return true;
}

bool CoturnPeer::waitForServer()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(m_serverPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Ice::StunMessage request;
    uint8_t id[Ice::STUN_TRANSACTION_BYTES];
    Ice::stunNewTransactionId(id);
    // One request with one transaction id is built and sent again on every attempt, so any answer
    // to any copy counts.
    request.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id);
    request.finish();
    bool up = false;
    // A Binding request every 100 ms until the server answers (10 s at most).
    for (int attempt = 0; attempt < 100 && !up; ++attempt) {
        sendto(fd, request.getData(), request.getSize(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1) {
            uint8_t buffer[1500];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            Ice::StunMessage answer;
            // Other datagrams, or ones that fail to parse, leave up false and the loop goes on.
            up = n > 0 && answer.parse(buffer, static_cast<uint32_t>(n)) && answer.matchesTransaction(id);
        }
        int status;
        // WNOHANG reaps an exited server without blocking; m_server becomes -1 so the destructor
        // neither signals nor waits for a reaped pid.
        if (waitpid(m_server, &status, WNOHANG) == m_server) {
            m_server = -1;
            break;
        }
    }
    close(fd);
    return up;
}

// Returns the whole log file, or an empty string when it cannot be read.
std::string CoturnPeer::log() const
{
    std::ifstream f(m_dir + "/turn.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

CoturnPeer::~CoturnPeer()
{
    // Each child gets SIGTERM and is then waited for, blocking until it exits.
    for (pid_t pid : {m_server, m_peer}) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status;
            waitpid(pid, &status, 0);
        }
    }
    if (!m_dir.empty()) {
        // The folder is removed through the shell with its path in single quotes.
        const std::string command = "rm -rf '" + m_dir + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "could not remove %s\n", m_dir.c_str());
    }
}

}  // namespace IceTestKit
