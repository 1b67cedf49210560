#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/ip_address/ip_address.h"

// Test peers of the resolver tests: a dnsmasq process on a free loopback
// port, a private resolver configuration naming the servers, and a scripted
// UDP "server" that records what it receives.
namespace DnsTestPeer {

IpAddress loopbackAddress(uint8_t last);

// A dnsmasq on 127.0.0.1:port with the given record options, started with
// start() and stopped by the destructor.
class Dnsmasq {
public:
    explicit Dnsmasq(std::vector<std::string> recordOptions) : m_options(std::move(recordOptions)) {}
    ~Dnsmasq();
    // Picks a free port, starts the process and waits until it answers.
    bool start();
    uint16_t port() const { return m_port; }

private:
    std::vector<std::string> m_options;
    pid_t m_pid = -1;
    uint16_t m_port = 0;
};

// Writes a resolv.conf with one nameserver line per address into a temporary
// file and points the platform at it (and at port). Removed by the
// destructor, which restores the system's configuration.
class ResolverConfig {
public:
    ResolverConfig(const std::vector<std::string> &servers, uint16_t port);
    ~ResolverConfig();

private:
    std::string m_path;
};

// One received query with its source.
struct ReceivedQuery {
    std::vector<uint8_t> bytes;
    uint16_t sourcePort;
    uint64_t receivedMs;
};

// A UDP socket on address:port that records every datagram; answers only
// when the test sends through reply().
class ScriptedServer {
public:
    // Binds address:port (port 0: any); false when taken.
    bool open(const IpAddress &address, uint16_t port);
    ~ScriptedServer();
    uint16_t port() const { return m_port; }
    // Waits up to timeoutMs for the next query; false on time-out.
    bool receive(ReceivedQuery *query, int timeoutMs);
    // Sends bytes to 127.0.0.1-family source of a query.
    void reply(const ReceivedQuery &query, const std::vector<uint8_t> &bytes);

private:
    int m_handle = -1;
    uint16_t m_port = 0;
    IpAddress m_address;
};

// Runs a command and returns its standard output.
std::string runCommand(const std::string &command);

// Builds an answer to query: header with the query's id, response and
// recursion flags, the question copied, then the given answer records in
// wire form (each a complete resource record) and their count.
std::vector<uint8_t> makeAnswer(const std::vector<uint8_t> &query, const std::vector<std::vector<uint8_t>> &answers);

// Wire form of one record owned by the question name (pointer to offset 12).
std::vector<uint8_t> recordA(const uint8_t address[4]);
std::vector<uint8_t> recordCname(const std::string &target);

} // namespace DnsTestPeer
