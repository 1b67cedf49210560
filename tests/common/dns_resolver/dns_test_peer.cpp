/*
 * Provides the test peers for the resolver tests: a dnsmasq child process, a temporary resolv.conf
 * handed to the platform layer, and a bare UDP socket that records queries and replies only when
 * told to. Dnsmasq::start forks and execs dnsmasq on a port found by free_port, then probes it
 * with answers() until it replies or exits. A ScriptedServer is opened first, then receive() and
 * reply() alternate under the test's control, with reply() sending to the source port that
 * receive() recorded. The record builders produce raw DNS wire bytes that a test passes through
 * makeAnswer to reply().
 */
#include "tests/common/dns_resolver/dns_test_peer.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/dns_resolver/dns_message.h"
#include "platform/netif/platform_dns_servers.h"

namespace DnsTestPeer {

namespace {

// steady_clock never jumps with wall-clock changes, so the difference between two receivedMs
// values measures the real time between queries.
uint64_t now_ms()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// A port free for UDP and TCP on 127.0.0.1 (dnsmasq binds both).
uint16_t free_port()
{
    // Binds UDP to port 0 so the kernel picks a loopback port, then tries a TCP bind on that same
    // port; a port is returned only if both protocols accept it. Both sockets are closed before
    // returning, so the port is free only at that moment, and start() retries if dnsmasq loses the
    // race. After 50 failed attempts the result is 0.
    for (int attempt = 0; attempt < 50; attempt++) {
        int udp = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(udp, reinterpret_cast<struct sockaddr *>(&address), sizeof address);
        getsockname(udp, reinterpret_cast<struct sockaddr *>(&address), &length);
        int tcp = socket(AF_INET, SOCK_STREAM, 0);
        bool ok = bind(tcp, reinterpret_cast<struct sockaddr *>(&address), sizeof address) == 0;
        uint16_t port = ntohs(address.sin_port);
        close(tcp);
        close(udp);
        if (ok)
            return port;
    }
    return 0;
}

// Sends one A query for probe.name and waits briefly for any answer.
bool answers(uint16_t port)
{
    uint8_t query[Dns::DNS_QUERY_MAX_BYTES];
    uint32_t length = Dns::dns_message_build_query(query, sizeof query, 0x4242, "probe.invalid", Dns::DNS_TYPE_A);
    int handle = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in server;
    std::memset(&server, 0, sizeof server);
    server.sin_family = AF_INET;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    server.sin_port = htons(port);
    sendto(handle, query, length, 0, reinterpret_cast<struct sockaddr *>(&server), sizeof server);
    struct pollfd fd = {handle, POLLIN, 0};
    // Any datagram arriving within 100 ms counts as an answer. The reply is neither read nor
    // parsed, so readiness only means that dnsmasq is bound and responding.
    bool ok = poll(&fd, 1, 100) == 1;
    close(handle);
    return ok;
}

} // namespace

IpAddress loopbackAddress(uint8_t last)
{
    const uint8_t bytes[4] = {127, 0, 0, last};
    IpAddress address;
    ipAddressInitV4(&address, bytes);
    return address;
}

Dnsmasq::~Dnsmasq()
{
    // m_pid stays -1 unless start() succeeded, so a peer that never started is not signalled;
    // waitpid reaps the child.
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
}

bool Dnsmasq::start()
{
    for (int attempt = 0; attempt < 5 && m_pid < 0; attempt++) {
        m_port = free_port();
        std::vector<std::string> arguments = {"dnsmasq",       "--no-daemon",    "--port=" + std::to_string(m_port),
                                              "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv",
                                              "--no-hosts",    "--pid-file=",    "--conf-file=/dev/null",
                                              "--user=root",   "--log-facility=/dev/null"};
        arguments.insert(arguments.end(), m_options.begin(), m_options.end());
        pid_t pid = fork();
        if (pid == 0) {
            // The peer must not outlive a test that dies.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // execvp takes non-const char pointers, so argv points into the child's copies of the
            // strings and ends with the required null pointer.
            std::vector<char *> argv;
            for (std::string &argument : arguments)
                argv.push_back(&argument[0]);
            argv.push_back(nullptr);
            execvp("dnsmasq", argv.data());
            _exit(127);
        }
        if (pid < 0)
            return false;
        // Ready once it answers; an early exit means the port was taken.
        for (int wait = 0; wait < 100; wait++) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            if (answers(m_port)) {
                m_pid = pid;
                return true;
            }
        }
        // Kills and reaps the child before the next attempt picks another port.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return false;
}

ResolverConfig::ResolverConfig(const std::vector<std::string> &servers, uint16_t port)
{
    // mkstemp rewrites the XXXXXX suffix in place and creates the file, so path must be a writable
    // array. The final name is kept for the destructor.
    char path[] = "/tmp/halyard-resolv-XXXXXX";
    int handle = mkstemp(path);
    m_path = path;
    std::string text = "# test resolver configuration\n";
    for (const std::string &server : servers)
        text += "nameserver " + server + "\n";
    ssize_t written = write(handle, text.data(), text.size());
    (void)written;
    close(handle);
    platform_dns_set_config_file(m_path.c_str());
    platform_dns_set_port(port);
}

ResolverConfig::~ResolverConfig()
{
    // Resets the platform before unlinking the file, so the platform is never left holding the
    // path of a deleted file.
    platform_dns_set_config_file(nullptr);
    platform_dns_set_port(PLATFORM_DNS_DEFAULT_PORT);
    unlink(m_path.c_str());
}

bool ScriptedServer::open(const IpAddress &address, uint16_t port)
{
    m_address = address;
    m_handle = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_storage local;
    uint32_t length = ipAddressToSockaddr(&local, &address, port);
    // Port 0 lets the kernel choose. getsockname then reads back the bound address and port, so
    // port() reports the real port.
    if (bind(m_handle, reinterpret_cast<struct sockaddr *>(&local), length) != 0)
        return false;
    socklen_t localLength = sizeof local;
    getsockname(m_handle, reinterpret_cast<struct sockaddr *>(&local), &localLength);
    ipAddressFromSockaddr(&m_address, &m_port, reinterpret_cast<struct sockaddr *>(&local));
    return true;
}

ScriptedServer::~ScriptedServer()
{
    if (m_handle >= 0)
        close(m_handle);
}

bool ScriptedServer::receive(ReceivedQuery *query, int timeoutMs)
{
    struct pollfd fd = {m_handle, POLLIN, 0};
    if (poll(&fd, 1, timeoutMs) != 1)
        return false;
    // recvfrom cuts datagrams longer than 2048 bytes to the buffer size.
    uint8_t buffer[2048];
    struct sockaddr_storage from;
    socklen_t fromLength = sizeof from;
    ssize_t n = recvfrom(m_handle, buffer, sizeof buffer, 0, reinterpret_cast<struct sockaddr *>(&from), &fromLength);
    if (n <= 0)
        return false;
    query->bytes.assign(buffer, buffer + n);
    // Only the source port is kept; the source address is read into a local and dropped.
    IpAddress source;
    ipAddressFromSockaddr(&source, &query->sourcePort, reinterpret_cast<struct sockaddr *>(&from));
    query->receivedMs = now_ms();
    return true;
}

void ScriptedServer::reply(const ReceivedQuery &query, const std::vector<uint8_t> &bytes)
{
    struct sockaddr_storage to;
    IpAddress client = loopbackAddress(1);
    uint32_t length = ipAddressToSockaddr(&to, &client, query.sourcePort);
    sendto(m_handle, bytes.data(), bytes.size(), 0, reinterpret_cast<struct sockaddr *>(&to), length);
}

std::string runCommand(const std::string &command)
{
    // Returns an empty string if popen fails. Otherwise it reads standard output until end of
    // file, and pclose waits for the command to finish; the exit status is not reported.
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

std::vector<uint8_t> makeAnswer(const std::vector<uint8_t> &query, const std::vector<std::vector<uint8_t>> &answers)
{
    // Starts from a copy of the whole query, so the id and the question stay as sent and the
    // answer records follow the question. The count goes into header bytes 6 and 7, with the high
    // byte zero.
    std::vector<uint8_t> answer(query);
    answer[2] = 0x81; // response, recursion desired
    answer[3] = 0x80; // recursion available
    answer[6] = 0;
    answer[7] = static_cast<uint8_t>(answers.size());
    for (const std::vector<uint8_t> &record : answers)
        answer.insert(answer.end(), record.begin(), record.end());
    return answer;
}

std::vector<uint8_t> recordA(const uint8_t address[4])
{
    return {0xc0, 0x0c, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, address[0], address[1], address[2], address[3]};
}

std::vector<uint8_t> recordCname(const std::string &target)
{
    // Encodes target as DNS labels: each dot-separated piece becomes a length byte followed by its
    // characters, and a zero byte ends the name. For "a.bc" the loop emits 1 'a' 2 'b' 'c', then
    // the final 0, six bytes in all.
    std::vector<uint8_t> name;
    size_t start = 0;
    while (start <= target.size()) {
        size_t dot = target.find('.', start);
        if (dot == std::string::npos)
            dot = target.size();
        name.push_back(static_cast<uint8_t>(dot - start));
        name.insert(name.end(), target.begin() + static_cast<long>(start), target.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    name.push_back(0);
    // The record's data length is the encoded name's size, 6 in the example above.
    std::vector<uint8_t> record = {0xc0, 0x0c, 0, 5, 0, 1, 0, 0, 0, 60, 0, static_cast<uint8_t>(name.size())};
    for (uint8_t byte : name)
        record.push_back(byte);
    return record;
}

} // namespace DnsTestPeer
