#pragma once

// A real prosody for XMPP tests: a generated configuration in a temporary
// folder (its own data folder, free loopback ports, a self-signed
// certificate made with openssl), test accounts registered with prosodyctl,
// the server run in the foreground as a child process and stopped again.
// Also a dnsmasq on a free loopback UDP port for SRV tests. Tests that use
// them carry the label "peer"; nothing here uses a fixed port, so such tests
// may run in parallel.

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace ProsodyKit {

struct Account {
    std::string user;
    std::string password;
};

// A free TCP (or UDP) port on 127.0.0.1 at the time of the call.
uint16_t freeTcpPort();
uint16_t freeUdpPort();

class ProsodyServer {
public:
    struct Options {
        std::string domain = "localhost";
        // The certificate names another host, so that host-name checks fail.
        std::string certificateHost = "localhost";
        bool requireEncryption = true;
        std::vector<Account> accounts;
        // Bare JIDs of server administrators; on the publish-subscribe
        // component they may create nodes (and own them).
        std::vector<std::string> admins;
        // The client port to try first; 0 picks a free one.
        uint16_t clientPort = 0;
        // External components (XEP-0114) the server accepts on its
        // component port, each a full name and its shared secret.
        struct Component {
            std::string name;
            std::string secret;
        };
        std::vector<Component> components;
    };

    ProsodyServer() = default;
    ~ProsodyServer();
    ProsodyServer(const ProsodyServer &) = delete;
    ProsodyServer &operator=(const ProsodyServer &) = delete;

    // Writes the configuration, makes the certificate, registers the
    // accounts and starts prosody; returns once prosody listens on its
    // client port (at most about 15 s per attempt; a port another process
    // took first is replaced by a new one). False with error() set otherwise.
    bool start(const Options &options);
    // Stops the server (SIGTERM, then SIGKILL) and removes the folder.
    void stop();

    uint16_t clientPort() const { return m_clientPort; }
    // The port external components connect to (0 without components).
    uint16_t componentPort() const { return m_componentPort; }
    const std::string &domain() const { return m_domain; }
    // The JID of the server's publish-subscribe component.
    std::string pubsubService() const { return "pubsub." + m_domain; }
    const std::string &folder() const { return m_folder; }
    const std::string &certificatePath() const { return m_certificate; }
    const std::string &error() const { return m_error; }
    // The server's own log so far (for failure messages).
    std::string log() const;

private:
    enum class Launch { Ready, PortTaken, Failed };

    bool run(const std::vector<std::string> &arguments, std::string *output);
    void writeConfig(const Options &options, const std::string &key);
    // Starts prosody on m_clientPort and waits until it listens there.
    Launch launch();

    pid_t m_pid = -1;
    uint16_t m_clientPort = 0;
    uint16_t m_componentPort = 0;
    std::string m_domain;
    std::string m_folder;
    std::string m_config;
    std::string m_certificate;
    std::string m_error;
};

// dnsmasq answering SRV and address queries for test names only.
class DnsmasqServer {
public:
    struct Srv {
        std::string service; // e.g. "_xmpp-client._tcp.example.test"
        std::string target;
        uint16_t port;
        uint16_t priority;
        uint16_t weight;
    };
    struct Host {
        std::string name;
        std::string address;
    };

    ~DnsmasqServer();
    bool start(const std::vector<Srv> &records, const std::vector<Host> &hosts);
    void stop();
    uint16_t port() const { return m_port; }
    const std::string &error() const { return m_error; }

private:
    pid_t m_pid = -1;
    uint16_t m_port = 0;
    std::string m_folder;
    std::string m_error;
};

} // namespace ProsodyKit
