/*
 * Puts one DTLS-SRTP session on a UDP socket bound to the loopback address and moves datagrams
 * between the socket and the session. runUntil loops: it flushes whatever records the session has
 * waiting, waits up to 20 ms for a datagram, and hands each one received to handleIncoming. If
 * setPeer was not called, the first sender becomes the peer. Nothing is sent while no peer is
 * known, so records stay queued in the session until one is.
 */
#include "tests/common/wq_ssl/dtls_udp_bridge.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SslTest {

namespace {
constexpr int POLL_INTERVAL_MS = 20;
constexpr size_t RECEIVE_BUFFER_BYTES = 2048;
constexpr uint32_t SEND_BUFFER_BYTES = 1516;
} // namespace

UdpBridge::UdpBridge()
{
    m_socket = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is zero, so bind takes a free port, which getsockname reads back for port().
    bind(m_socket, reinterpret_cast<sockaddr *>(&local), sizeof local);
    socklen_t length = sizeof local;
    getsockname(m_socket, reinterpret_cast<sockaddr *>(&local), &length);
    m_port = ntohs(local.sin_port);
    session.reset(Ssl::createDtlsSrtp(&handler, Ssl::DTLS_HASH_SHA256, nullptr));
}

UdpBridge::~UdpBridge()
{
    // The session is released before the socket is closed.
    session.reset();
    if (m_socket >= 0)
        close(m_socket);
}

void UdpBridge::setPeer(int port)
{
    m_peer.sin_family = AF_INET;
    m_peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_peer.sin_port = htons(static_cast<uint16_t>(port));
    m_havePeer = true;
}

bool UdpBridge::runUntil(const std::function<bool()> &done, int guardSeconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    uint8_t buffer[RECEIVE_BUFFER_BYTES];
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        sendWaiting();
        pollfd fd = {m_socket, POLLIN, 0};
        // The 20 ms poll bounds each pass, so waiting records such as retransmissions go out even
        // when nothing arrives. The deadline is also checked on every pass.
        if (poll(&fd, 1, POLL_INTERVAL_MS) <= 0)
            continue;
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        ssize_t n = recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n <= 0)
            continue;
        if (!m_havePeer) { // the server role learns its peer from the first datagram
            m_peer = from;
            m_havePeer = true;
        }
        session->handleIncoming(buffer, static_cast<uint32_t>(n));
    }
    // done() can hold right after handleIncoming produced a last flight, and this final flush
    // still sends it.
    sendWaiting();
    return true;
}

void UdpBridge::sendWaiting()
{
    uint8_t buffer[SEND_BUFFER_BYTES];
    uint32_t length;
    while (m_havePeer && (length = session->readOutgoing(buffer, sizeof buffer)) > 0)
        sendto(m_socket, buffer, length, 0, reinterpret_cast<sockaddr *>(&m_peer), sizeof m_peer);
}

} // namespace SslTest
