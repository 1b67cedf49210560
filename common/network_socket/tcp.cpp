/*
 * Implements the plain TCP socket. The factory opens and binds a stream handle through the layer,
 * then places the object in a block from the layer's allocator, and accept builds the same object
 * around each accepted handle. The peer address, port and connected flag live in the object, but
 * the connect and accept rules are free functions that take that state by pointer, so the TLS
 * socket reuses them with its own fields. send refuses until connect or accept has set the flag.
 * Objects end only through release, which runs the destructor and frees the block; the handle
 * member closes the handle.
 */
#include "common/network_socket/private/tcp_implementation.h"

#include <sys/socket.h>

#include <cerrno>

#include "common/network_socket/private/layer.h"
#include "common/text_utils/wq_printf.h"

NetworkSocketTcpImplementation::NetworkSocketTcpImplementation(int handle)
    : m_handle(handle), m_peerPort(0), m_connected(false)
{
    ipAddressInvalidate(&m_peerAddress);
}

NetworkSocketTcp *network_socket_create_tcp(uint16_t localPort, const IpAddress &localAddress)
{
    int handle = network_socket_layer_open(SOCK_STREAM, localAddress, localPort, "TCP");
    if (handle < 0)
        return nullptr;
    NetworkSocketTcpImplementation *tcp =
        network_socket_layer_new<NetworkSocketTcpImplementation>("NetworkSocketTcp", handle);
    if (tcp == nullptr) {
        // Allocation failed: a temporary wrapper takes the handle so its destructor shuts it down,
        // closes it and keeps the created and released counts balanced.
        NetworkSocketImplementation closer(handle);
        return nullptr;
    }
    return tcp;
}

// The object sits in an allocator block, so plain delete must not be used; this runs the
// destructor and then frees the block.
void NetworkSocketTcpImplementation::release() { network_socket_layer_delete(this); }

void NetworkSocketTcpImplementation::setPeer(const IpAddress &address, uint16_t port)
{
    m_peerAddress = address;
    m_peerPort = port;
    m_connected = true;
}

int32_t NetworkSocketTcpImplementation::send(const void *data, uint32_t length)
{
    if (!m_connected) {
        wq_printf("Socket not yet connected for send\n");
        return -1;
    }
    const char *bytes = static_cast<const char *>(data);
    uint32_t sent = 0;
    while (sent < length) {
        // Example: length 2500 gives chunks of 1000, 1000 and 500; if the first call sends only
        // 600, the next chunk starts at byte 600.
        uint32_t chunk = length - sent < SEND_CHUNK_BYTES ? length - sent : SEND_CHUNK_BYTES;
        int32_t rc = m_handle.send(bytes + sent, chunk);
        // Zero or an error ends the loop with that value, so the bytes already sent are not
        // reported.
        if (rc <= 0)
            return rc;
        // A short send leaves the rest for the next call.
        sent += static_cast<uint32_t>(rc);
    }
    return static_cast<int32_t>(length);
}

bool network_socket_tcp_connect_handle(int handle, bool *connected, IpAddress *peerAddress, uint16_t *peerPort,
                                       const IpAddress &address, uint16_t port)
{
    if (*connected) {
        // A repeat call for the same address and port succeeds without touching the socket.
        if (!ipAddressEqual(peerAddress, &address) || *peerPort != port) {
            wq_printf("Already connected\n");
            return false;
        }
        // Connected to this very peer already: nothing to do.
        return true;
    }
    *peerAddress = address;
    *peerPort = port;
    // The peer is stored before the attempt, so after a failure it names the failed target while
    // connected stays false.
    if (!network_socket_layer_connect(handle, address, port)) {
        network_socket_layer_report_connect_failure(errno);
        return false;
    }
    *connected = true;
    return true;
}

bool NetworkSocketTcpImplementation::connect(const IpAddress &address, uint16_t port)
{
    return network_socket_tcp_connect_handle(m_handle.getNativeHandle(), &m_connected, &m_peerAddress, &m_peerPort,
                                             address, port);
}

bool NetworkSocketTcpImplementation::listen(int32_t backlog)
{
    int handle = m_handle.getNativeHandle();
    return handle >= 0 && ::listen(handle, backlog) == 0;
}

int network_socket_tcp_accept_handle(int listening, IpAddress *peerAddress, uint16_t *peerPort)
{
    if (listening < 0)
        return -1;
    struct sockaddr_storage remote;
    int handle;
    do {
        socklen_t length = sizeof remote;
        // length is reset on each pass because accept4 overwrites it; interrupted calls are
        // retried, and the accepted handle is created close-on-exec.
        handle = ::accept4(listening, reinterpret_cast<struct sockaddr *>(&remote), &length, SOCK_CLOEXEC);
    } while (handle < 0 && errno == EINTR);
    if (handle < 0)
        return -1;
    ipAddressFromSockaddr(peerAddress, peerPort, reinterpret_cast<struct sockaddr *>(&remote));
    return handle;
}

NetworkSocketTcp *NetworkSocketTcpImplementation::accept(IpAddress *peerAddress, uint16_t *peerPort)
{
    IpAddress address;
    uint16_t port = 0;
    // The peer goes to locals first, so the caller's outputs are written only once the new object
    // exists.
    int handle = network_socket_tcp_accept_handle(m_handle.getNativeHandle(), &address, &port);
    if (handle < 0)
        return nullptr;
    NetworkSocketTcpImplementation *tcp =
        network_socket_layer_new<NetworkSocketTcpImplementation>("NetworkSocketTcp", handle);
    if (tcp == nullptr) {
        NetworkSocketImplementation closer(handle);
        return nullptr;
    }
    // An accepted socket is already connected, so send works on it at once.
    tcp->setPeer(address, port);
    if (peerAddress != nullptr)
        *peerAddress = address;
    if (peerPort != nullptr)
        *peerPort = port;
    return tcp;
}
