#pragma once

// One of our DTLS-SRTP sessions on a UDP socket of 127.0.0.1, for runs
// against the openssl tools: datagrams received go to handleIncoming, and
// waiting records go to the peer.

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include "common/wq_ssl/dtls_srtp.h"

namespace SslTest {

class UdpBridgeHandler : public Ssl::DtlsSrtpEventHandler {
public:
    void onDtlsDataToSend() override {}
    void onDtlsComplete() override { complete = true; }
    std::atomic<bool> complete{false};
};

class UdpBridge {
public:
    // Binds the socket and creates the session (SHA-256 fingerprints).
    UdpBridge();
    ~UdpBridge();

    int port() const { return m_port; }
    // The peer to send to; without it the first datagram received names it.
    void setPeer(int port);
    // Moves datagrams until done() holds or the guard time runs out; true
    // when done() held.
    bool runUntil(const std::function<bool()> &done, int guardSeconds = 20);

    UdpBridgeHandler handler;
    std::unique_ptr<Ssl::DtlsSrtpInterface> session;

private:
    void sendWaiting();

    int m_socket = -1;
    int m_port = 0;
    sockaddr_in m_peer = {};
    bool m_havePeer = false;
};

} // namespace SslTest
