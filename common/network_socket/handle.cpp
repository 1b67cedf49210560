/*
 * Wraps one native socket handle for the socket classes and maps each operation onto one system
 * call. Every operation answers -1, 0 or false when the handle is negative or the call fails. The
 * creation and destruction of a valid handle are counted with the layer. shutdown() only shuts the
 * handle down, and the destructor closes it, skipping a second shutdown. detach() hands the handle
 * out without closing or counting it, and adopt() takes one in without counting it.
 */
#include "common/network_socket/private/handle.h"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "common/network_socket/private/layer.h"
#include "common/text_utils/wq_printf.h"
#include "platform/sockets/platform_socket_send.h"

namespace {

constexpr uint32_t DSCP_MASK = 63;
constexpr uint32_t DSCP_SHIFT = 2; // DSCP is the upper six bits of TOS / traffic class

// Example: 2500 ms gives tv_sec 2 and tv_usec 500000.
struct timeval to_timeval(uint32_t milliseconds)
{
    struct timeval tv;
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = static_cast<suseconds_t>((milliseconds % 1000) * 1000);
    return tv;
}

} // namespace

NetworkSocketImplementation::NetworkSocketImplementation(int handle) : m_handle(handle), m_shutDown(false)
{
    // Only a valid handle is counted, matching the destructor, which counts only when the handle
    // is non-negative.
    if (m_handle >= 0)
        network_socket_layer_count_created();
}

NetworkSocketImplementation::~NetworkSocketImplementation()
{
    if (m_handle < 0)
        return;
    // Skips the shutdown when shutdown() already did it, then always closes.
    if (!m_shutDown)
        ::shutdown(m_handle, SHUT_RDWR);
    ::close(m_handle);
    m_handle = -1;
    network_socket_layer_count_destroyed();
}

// With the handle at -1, the destructor neither closes nor counts it; the caller now owns the
// returned handle.
int NetworkSocketImplementation::detach()
{
    int handle = m_handle;
    m_handle = -1;
    return handle;
}

void NetworkSocketImplementation::adopt(int handle)
{
    m_handle = handle;
    // Cleared so that the destructor shuts the adopted handle down before closing it.
    m_shutDown = false;
}

int NetworkSocketImplementation::family()
{
    struct sockaddr_storage local;
    socklen_t length = sizeof local;
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
        return -1;
    // The address family, such as AF_INET or AF_INET6.
    return local.ss_family;
}

uint16_t NetworkSocketImplementation::getLocalPort()
{
    IpAddress address;
    struct sockaddr_storage local;
    socklen_t length = sizeof local;
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
        return 0;
    uint16_t port = 0;
    // Only the port is wanted; the converted address is discarded.
    ipAddressFromSockaddr(&address, &port, reinterpret_cast<struct sockaddr *>(&local));
    return port;
}

bool NetworkSocketImplementation::getLocalAddress(IpAddress *address)
{
    struct sockaddr_storage local;
    socklen_t length = sizeof local;
    if (m_handle < 0 || getsockname(m_handle, reinterpret_cast<struct sockaddr *>(&local), &length) != 0)
        return false;
    ipAddressFromSockaddr(address, nullptr, reinterpret_cast<struct sockaddr *>(&local));
    // Also false when the system answers but the address converts to an invalid one.
    return ipAddressIsValid(address);
}

void NetworkSocketImplementation::shutdown()
{
    if (m_handle < 0)
        return;
    // Also wakes a receive blocked on this handle in another thread, for
    // connected and unconnected sockets alike.
    ::shutdown(m_handle, SHUT_RDWR);
    m_shutDown = true;
}

int32_t NetworkSocketImplementation::send(const void *data, uint32_t length)
{
    if (m_handle < 0)
        return -1;
    return static_cast<int32_t>(platform_socket_send(m_handle, data, length));
}

int32_t NetworkSocketImplementation::receive(void *buffer, uint32_t size)
{
    if (m_handle < 0)
        return -1;
    ssize_t rc;
    // Retries only when a signal interrupted the call. Other errors return -1, and end of stream
    // returns 0.
    do {
        rc = ::recv(m_handle, buffer, size, 0);
    } while (rc < 0 && errno == EINTR);
    return static_cast<int32_t>(rc);
}

bool NetworkSocketImplementation::setNonBlocking()
{
    int on = 1;
    int ioctl_rc = m_handle < 0 ? -1 : ioctl(m_handle, FIONBIO, &on);
    // Printed whether or not the ioctl succeeded; it is -1 when there is no handle.
    wq_printf("NetworkSocketUdp::setNonBlocking(), ioctl_rc=%d\n", ioctl_rc);
    return ioctl_rc == 0;
}

bool NetworkSocketImplementation::setSendTimeout(uint32_t milliseconds)
{
    struct timeval tv = to_timeval(milliseconds);
    return m_handle >= 0 && setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool NetworkSocketImplementation::setReceiveTimeout(uint32_t milliseconds)
{
    struct timeval tv = to_timeval(milliseconds);
    return m_handle >= 0 && setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int32_t NetworkSocketImplementation::getReceiveBufferSize()
{
    int value = 0;
    socklen_t length = sizeof value;
    if (m_handle < 0 || getsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &value, &length) != 0)
        return -1;
    return value;
}

int32_t NetworkSocketImplementation::getSendBufferSize()
{
    int value = 0;
    socklen_t length = sizeof value;
    if (m_handle < 0 || getsockopt(m_handle, SOL_SOCKET, SO_SNDBUF, &value, &length) != 0)
        return -1;
    return value;
}

bool NetworkSocketImplementation::setReceiveBufferSize(uint32_t bytes)
{
    int value = static_cast<int>(bytes);
    return m_handle >= 0 && setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &value, sizeof value) == 0;
}

bool NetworkSocketImplementation::setSendBufferSize(uint32_t bytes)
{
    int value = static_cast<int>(bytes);
    return m_handle >= 0 && setsockopt(m_handle, SOL_SOCKET, SO_SNDBUF, &value, sizeof value) == 0;
}

int32_t NetworkSocketImplementation::setDscpIpv4(uint32_t dscp)
{
    // The mask keeps six bits and the shift places them above the two low bits. Example: 46
    // becomes 184, and 64 becomes 0.
    int value = static_cast<int>((dscp & DSCP_MASK) << DSCP_SHIFT);
    if (m_handle < 0)
        return -1;
    return setsockopt(m_handle, IPPROTO_IP, IP_TOS, &value, sizeof value);
}

int32_t NetworkSocketImplementation::setDscpIpv6(uint32_t dscp)
{
    int value = static_cast<int>((dscp & DSCP_MASK) << DSCP_SHIFT);
    if (m_handle < 0)
        return -1;
    // The setsockopt result, 0 on success.
    return setsockopt(m_handle, IPPROTO_IPV6, IPV6_TCLASS, &value, sizeof value);
}
