/*
 * Runs throwaway prosody and dnsmasq servers on loopback for tests, each in its own folder under
 * /tmp, which stop() removes. ProsodyServer::start makes the folder and a self-signed certificate,
 * picks ports, writes a Lua config and registers the accounts. It then launches prosody and reads
 * its log until each listening service reports its chosen port, retrying on fresh ports when one
 * was taken. Children are started by fork and exec with their output in a log file, and stopped
 * with SIGTERM, then SIGKILL after about 5 s. DnsmasqServer serves the SRV and host records it is
 * given and waits for "started" in its log.
 */
#include "tests/kit/prosody/prosody_kit.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ProsodyKit {

namespace {

// Each start loop and the stop wait sleep 50 ms per round: 300 rounds make the 15 s start limit
// and 100 rounds the 5 s stop grace.
constexpr int START_POLL_MS = 50;
constexpr int START_POLLS = 300;    // 15 s
constexpr int STOP_POLLS = 100;     // 5 s before SIGKILL
constexpr int START_ATTEMPTS = 5;   // port choices tried

// Binding to port 0 makes the kernel pick a free loopback port, read back with getsockname. The
// socket is closed before returning, so the port is free only at that moment. 0 when socket, bind
// or getsockname fails.
uint16_t freePort(int type)
{
    int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    uint16_t port = 0;
    socklen_t length = sizeof(address);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

bool portAccepts(uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0;
    ::close(fd);
    return ok;
}

// mkdtemp fills in the six X's with a unique suffix and creates the folder, writing into the
// buffer, hence the writable copy; "" when it fails.
std::string makeFolder(const char *stem)
{
    std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (::mkdtemp(buffer.data()) == nullptr)
        return "";
    return buffer.data();
}

void removeFolder(const std::string &folder)
{
    // Empty paths and anything outside /tmp/ are refused, so a cleared folder name never reaches
    // rm -rf.
    if (folder.empty() || folder.compare(0, 5, "/tmp/") != 0)
        return;
    // If fork fails, nothing is removed; the parent waits for rm to finish so the folder is gone
    // on return.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("rm", "rm", "-rf", folder.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    if (pid > 0)
        ::waitpid(pid, nullptr, 0);
}

// Starts a child with its output in logPath; the pid, or -1.
pid_t spawn(const std::vector<std::string> &arguments, const std::string &logPath)
{
    // The parent gets the child's pid, or -1 when fork fails. The child appends stdout and stderr
    // to logPath, keeping the inherited outputs if the file cannot be opened. If execvp fails, the
    // child exits with 127; the parent sees that only as the child's exit status.
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        ::close(fd);
    }
    // The pointers point into arguments, which stay alive in the child until exec replaces it.
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// pid is set to -1 on both paths, so a second call returns at once.
void stopChild(pid_t &pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < STOP_POLLS; ++i) {
        // With WNOHANG, waitpid returns pid only once the child has ended, and reaps it.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        ::usleep(START_POLL_MS * 1000);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// A file that does not exist yet gives an empty string, which the start loops rely on before the
// first log line appears.
std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

uint16_t freeTcpPort()
{
    return freePort(SOCK_STREAM);
}

uint16_t freeUdpPort()
{
    return freePort(SOCK_DGRAM);
}

ProsodyServer::~ProsodyServer()
{
    stop();
}

// Blocks until the command ends. Because spawn appends, output holds the text of every earlier
// command run in this folder, not only this one.
bool ProsodyServer::run(const std::vector<std::string> &arguments, std::string *output)
{
    std::string logPath = m_folder + "/command.log";
    pid_t pid = spawn(arguments, logPath);
    if (pid < 0)
        return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr)
        *output = readFile(logPath);
    // True only for a normal exit with status 0; a command ended by a signal is a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ProsodyServer::log() const
{
    // prosody.log is prosody's debug log named in the config; prosody.out is what the process
    // wrote to stdout and stderr.
    return readFile(m_folder + "/prosody.log") + readFile(m_folder + "/prosody.out");
}

// The order matters: the folder and its data directory first, then the certificate the config
// names, then the config prosodyctl reads for registration, then the launch.
bool ProsodyServer::start(const Options &options)
{
    m_domain = options.domain;
    m_folder = makeFolder("halyard-prosody");
    if (m_folder.empty()) {
        m_error = "cannot make the temporary folder";
        return false;
    }
    ::mkdir((m_folder + "/data").c_str(), 0700);
    m_certificate = m_folder + "/cert.pem";
    std::string key = m_folder + "/key.pem";
    std::string output;
    // Self-signed, valid for two days, and with an unencrypted key (-nodes) so prosody can load it
    // unattended.
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", m_certificate,
              "-days", "2", "-subj", "/CN=" + options.certificateHost, "-addext",
              "subjectAltName=DNS:" + options.certificateHost},
             &output)) {
        m_error = "openssl failed: " + output;
        return false;
    }
    // 0 means no component port: writeConfig then writes an empty component_ports list, and launch
    // does not wait for one.
    m_componentPort = options.components.empty() ? 0 : freeTcpPort();
    m_config = m_folder + "/prosody.cfg.lua";
    // A port fixed by the caller is kept only on the first attempt; retries draw a new one.
    m_clientPort = options.clientPort != 0 ? options.clientPort : freeTcpPort();
    // Written before registration because prosodyctl takes data_path from this config.
    writeConfig(options, key);
    // The first failed registration ends start with prosodyctl's accumulated output in error().
    for (const Account &account : options.accounts) {
        if (!run({"prosodyctl", "--config", m_config, "register", account.user, options.domain, account.password},
                 &output)) {
            m_error = "prosodyctl register failed: " + output;
            return false;
        }
    }
    // The port was free when chosen, but another test may bind it before
    // prosody does; prosody then logs the failure and runs on without it.
    // Such a start is retried on a new port.
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        if (attempt > 0) {
            m_clientPort = freeTcpPort();
            if (!options.components.empty())
                m_componentPort = freeTcpPort();
        }
        // Two ports asked for one after the other may come out equal.
        bool rewrite = attempt > 0;
        while (m_componentPort != 0 && m_componentPort == m_clientPort) {
            m_componentPort = freeTcpPort();
            rewrite = true;
        }
        if (rewrite)
            writeConfig(options, key);
        switch (launch()) {
        case Launch::Ready:
            return true;
        case Launch::PortTaken:
            // The previous prosody is stopped before the next attempt so that it does not keep
            // running beside the new one.
            stopChild(m_pid);
            continue;
        case Launch::Failed:
            stopChild(m_pid);
            return false;
        }
    }
    m_error = "prosody found its ports taken " + std::to_string(START_ATTEMPTS) + " times: " + log();
    return false;
}

void ProsodyServer::writeConfig(const Options &options, const std::string &key)
{
    // Each port carries a trailing space, so 41000 gives "component_ports = { 41000 }" and no
    // components give "component_ports = { }".
    std::string componentPorts = options.components.empty() ? "" : std::to_string(m_componentPort) + " ";
    std::string adminList;
    // Each admin is quoted and ends in "; ": {"bob@localhost"} gives admins = { "bob@localhost";
    // }.
    for (const std::string &admin : options.admins)
        adminList += "\"" + admin + "\"; ";
    // Truncated on each call, so a rewrite after new ports replaces the whole file.
    std::ofstream config(m_config, std::ios::trunc);
    config << "pidfile = \"" << m_folder << "/prosody.pid\"\n"
           << "data_path = \"" << m_folder << "/data\"\n"
           << "certificates = \"" << m_folder << "\"\n"
           << "daemonize = false\n"
           << "run_as_root = true\n"
           << "log = { debug = \"" << m_folder << "/prosody.log\" }\n"
           << "interfaces = { \"127.0.0.1\" }\n"
           << "c2s_ports = { " << m_clientPort << " }\n"
           << "c2s_direct_tls_ports = { }\n"
           << "legacy_ssl_ports = { }\n"
           << "s2s_ports = { }\n"
           << "component_ports = { " << componentPorts << "}\n"
           << "component_interfaces = { \"127.0.0.1\" }\n"
           << "http_ports = { }\n"
           << "https_ports = { }\n"
           << "admin_socket = \"" << m_folder << "/prosody.sock\"\n"
           << "modules_enabled = { \"roster\"; \"saslauth\"; \"tls\"; \"disco\"; \"ping\"; \"pep\"; \"posix\" }\n"
           << "modules_disabled = { \"s2s\" }\n"
           << "authentication = \"internal_plain\"\n"
           << "admins = { " << adminList << "}\n"
           << "c2s_require_encryption = " << (options.requireEncryption ? "true" : "false") << "\n"
           << "allow_unencrypted_plain_auth = " << (options.requireEncryption ? "false" : "true") << "\n"
           << "VirtualHost \"" << options.domain << "\"\n"
           << "  ssl = { key = \"" << key << "\"; certificate = \"" << m_certificate << "\" }\n"
           // A publish-subscribe service beside the users' PEP services.
           << "Component \"pubsub." << options.domain << "\" \"pubsub\"\n";
    // Each listed component gets an entry with its secret and no plugin name, unlike the pubsub
    // entry, so it is reached through component_ports.
    for (const Options::Component &component : options.components)
        config << "Component \"" << component.name << "\"\n"
               << "  component_secret = \"" << component.secret << "\"\n";
    config.close();
}

// Each round reads the log: a failed or portless activation for any service means PortTaken. Ready
// needs every service's activation line with its own port and a successful connect. Otherwise an
// ended prosody means Failed, and after 300 rounds it gives up.
ProsodyServer::Launch ProsodyServer::launch()
{
    // A fresh log per attempt, so an earlier attempt's lines do not count.
    ::unlink((m_folder + "/prosody.log").c_str());
    // -F keeps prosody in the foreground so m_pid is prosody itself; prosody.out is appended
    // across attempts.
    m_pid = spawn({"prosody", "--config", m_config, "-F"}, m_folder + "/prosody.out");
    if (m_pid < 0) {
        m_error = "cannot start prosody";
        return Launch::Failed;
    }
    // Both the client port and, with components, the component port must be
    // prosody's own: a component that reached another process on a taken
    // port would be refused by whatever listens there.
    struct Service {
        const char *name;
        uint16_t port;
    };
    std::vector<Service> services = {{"c2s", m_clientPort}};
    // The component service is watched only when a component port was chosen.
    if (m_componentPort != 0)
        services.push_back({"component", m_componentPort});
    for (int i = 0; i < START_POLLS; ++i) {
        const std::string text = readFile(m_folder + "/prosody.log");
        bool ready = true;
        for (const Service &service : services) {
            const std::string port = std::to_string(service.port);
            // Example: for port 40000, the line "Failed to open server port 40000" ends the
            // attempt as PortTaken.
            if (text.find("Failed to open server port " + port) != std::string::npos ||
                text.find("Activated service '" + std::string(service.name) + "' on no ports") != std::string::npos)
                return Launch::PortTaken;
            // Its own log says the port is prosody's, not another process's.
            if (text.find("Activated service '" + std::string(service.name) + "' on [127.0.0.1]:" + port) ==
                    std::string::npos ||
                !portAccepts(service.port))
                ready = false;
        }
        if (ready)
            return Launch::Ready;
        // Reaping here sets m_pid to -1, so stopChild skips a prosody that has already ended.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "prosody ended: " + log();
            return Launch::Failed;
        }
        ::usleep(START_POLL_MS * 1000);
    }
    m_error = "prosody did not open its port: " + log();
    return Launch::Failed;
}

void ProsodyServer::stop()
{
    // The child is stopped before its folder is removed; clearing the name makes a second stop a
    // no-op.
    stopChild(m_pid);
    removeFolder(m_folder);
    m_folder.clear();
}

DnsmasqServer::~DnsmasqServer()
{
    stop();
}

bool DnsmasqServer::start(const std::vector<Srv> &records, const std::vector<Host> &hosts)
{
    m_folder = makeFolder("halyard-dnsmasq");
    m_port = freeUdpPort();
    // With --no-resolv and --no-hosts, dnsmasq reads neither resolv.conf nor /etc/hosts, so it
    // answers from the records given here only.
    std::vector<std::string> arguments = {"dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts",
                                          "--no-daemon", "--listen-address=127.0.0.1", "--bind-interfaces",
                                          "--port=" + std::to_string(m_port), "--user=root",
                                          "--pid-file=" + m_folder + "/dnsmasq.pid"};
    for (const Srv &srv : records)
        arguments.push_back("--srv-host=" + srv.service + "," + srv.target + "," + std::to_string(srv.port) + "," +
                            std::to_string(srv.priority) + "," + std::to_string(srv.weight));
    for (const Host &host : hosts)
        arguments.push_back("--host-record=" + host.name + "," + host.address);
    m_pid = spawn(arguments, m_folder + "/dnsmasq.log");
    if (m_pid < 0) {
        m_error = "cannot start dnsmasq";
        return false;
    }
    // Ready when the log says so or after a short grace period.
    for (int i = 0; i < START_POLLS; ++i) {
        // The exit check comes first, so an early failure reports dnsmasq's log instead of waiting
        // the full 15 s.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "dnsmasq ended: " + readFile(m_folder + "/dnsmasq.log");
            return false;
        }
        if (readFile(m_folder + "/dnsmasq.log").find("started") != std::string::npos)
            return true;
        ::usleep(START_POLL_MS * 1000);
    }
    m_error = "dnsmasq did not start";
    return false;
}

void DnsmasqServer::stop()
{
    // As with prosody, the child is stopped before its folder is removed.
    stopChild(m_pid);
    removeFolder(m_folder);
    m_folder.clear();
}

} // namespace ProsodyKit
