#pragma once

// A coturn TURN server and a turnutils_peer echo peer on 127.0.0.1, each on
// a free port, with a generated configuration in a temporary folder. Both
// are stopped (and the folder removed) when the object goes away.

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace IceTestKit {

class CoturnPeer {
public:
    CoturnPeer() = default;
    ~CoturnPeer();

    // Starts both; false (with the reason in error()) when a binary is
    // missing or the server does not answer a Binding request in time.
    bool start(const std::string &extraConfig = std::string());

    uint16_t serverPort() const { return m_serverPort; }
    uint16_t peerPort() const { return m_peerPort; }
    const std::string &error() const { return m_error; }
    std::string log() const;

private:
    bool waitForServer();
    pid_t spawn(const char *const argv[]);

    std::string m_dir;
    std::string m_error;
    pid_t m_server = -1;
    pid_t m_peer = -1;
    uint16_t m_serverPort = 0;
    uint16_t m_peerPort = 0;
};

// A port that is free for UDP and TCP on 127.0.0.1 right now.
uint16_t freeLoopbackPort();

}  // namespace IceTestKit
