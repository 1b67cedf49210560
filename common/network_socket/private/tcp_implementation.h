#pragma once

#include "common/network_socket/network_socket.h"
#include "common/network_socket/private/handle.h"

// The plain TCP socket. Internal to the socket layer.
class NetworkSocketTcpImplementation final : public NetworkSocketTcp {
public:
    // Largest piece handed to one system send call.
    static constexpr uint32_t SEND_CHUNK_BYTES = 1000;

    explicit NetworkSocketTcpImplementation(int handle);
    ~NetworkSocketTcpImplementation() override = default;

    uint16_t getLocalPort() override { return m_handle.getLocalPort(); }
    bool getLocalAddress(IpAddress *address) override { return m_handle.getLocalAddress(address); }
    void shutdown() override { m_handle.shutdown(); }
    void release() override;
    // Without a connection prints "Socket not yet connected for send\n" and
    // answers -1; otherwise sends in chunks of SEND_CHUNK_BYTES, stopping at
    // the first chunk the system answers with 0 or less (that answer is the
    // result); else the full length.
    int32_t send(const void *data, uint32_t length) override;
    int32_t receive(void *buffer, uint32_t size) override { return m_handle.receive(buffer, size); }
    bool setSendTimeout(uint32_t milliseconds) override { return m_handle.setSendTimeout(milliseconds); }
    bool setReceiveTimeout(uint32_t milliseconds) override { return m_handle.setReceiveTimeout(milliseconds); }
    int32_t setDscpIpv4(uint32_t dscp) override { return m_handle.setDscpIpv4(dscp); }
    int32_t setDscpIpv6(uint32_t dscp) override { return m_handle.setDscpIpv6(dscp); }
    int getNativeHandle() override { return m_handle.getNativeHandle(); }

    bool connect(const IpAddress &address, uint16_t port) override;
    bool listen(int32_t backlog) override;
    NetworkSocketTcp *accept(IpAddress *peerAddress, uint16_t *peerPort) override;

    // For the TLS upgrade: the handle, peer and connected state move out;
    // this object is then released without closing anything.
    int detachHandle() { return m_handle.detach(); }
    const IpAddress &peerAddress() const { return m_peerAddress; }
    uint16_t peerPort() const { return m_peerPort; }
    bool isConnected() const { return m_connected; }
    void setPeer(const IpAddress &address, uint16_t port);

private:
    NetworkSocketImplementation m_handle;
    IpAddress m_peerAddress;
    uint16_t m_peerPort;
    bool m_connected;
};

// Accepts one connection on a listening handle: the new handle and the
// peer, or -1 (peer outputs untouched). Shared by TCP and TLS.
int network_socket_tcp_accept_handle(int listening, IpAddress *peerAddress, uint16_t *peerPort);

// The connect rule shared by TCP and TLS: "Already connected\n" when
// connected to another peer; otherwise records the peer and connects,
// printing "Connect failed %d\n" on failure. True when connected.
bool network_socket_tcp_connect_handle(int handle, bool *connected, IpAddress *peerAddress, uint16_t *peerPort,
                                       const IpAddress &address, uint16_t port);
