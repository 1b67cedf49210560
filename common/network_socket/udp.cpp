/*
 * Creates bound UDP sockets and carries datagrams between them and the kernel, logging each failed
 * sendTo together with the number of full sends since the previous failure. Every operation first
 * checks that the handle is not shut down and, except receive, that the descriptor is valid, and
 * fails with -1 (false for connect) otherwise. m_dontFragment, set only by a successful
 * setDontFragment, decides whether an EMSGSIZE failure is logged. A port taken from the pool and
 * recorded by setAllocatedPort is returned to it on release.
 */
#include "common/network_socket/private/udp_implementation.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "common/logging_hub/wq_log.h"
#include "common/network_socket/private/layer.h"
#include "common/text_utils/wq_printf.h"

namespace {

// Size of the buffer that holds the " - MTU n" suffix of a failed-send log line.
constexpr uint32_t MTU_SUFFIX_BYTES = 64;

} // namespace

// An m_allocatedPort of -1 means the port did not come from the pool, so release() has nothing to
// hand back; the success counter starts at zero.
NetworkSocketUdpImplementation::NetworkSocketUdpImplementation(int handle)
    : m_handle(handle), m_allocatedPort(-1), m_dontFragment(false), m_numSuccesses(0)
{
}

NetworkSocketUdp *network_socket_create_udp(uint16_t localPort, const IpAddress &localAddress)
{
    // Opens and binds the datagram socket; a negative handle means nothing was opened, so there is
    // nothing to clean up.
    int handle = network_socket_layer_open(SOCK_DGRAM, localAddress, localPort, "UDP");
    if (handle < 0)
        return nullptr;
    NetworkSocketUdpImplementation *udp =
        network_socket_layer_new<NetworkSocketUdpImplementation>("NetworkSocketUDP", handle);
    if (udp == nullptr) {
        NetworkSocketImplementation closer(handle);
        return nullptr;
    }
    return udp;
}

void NetworkSocketUdpImplementation::release()
{
    // Only a port recorded through setAllocatedPort (0 or above) is cleared in the pool bitmap,
    // and this happens before the object is deleted.
    if (m_allocatedPort >= 0)
        network_socket_release_udp_port(static_cast<uint32_t>(m_allocatedPort));
    network_socket_layer_delete(this);
}

int32_t NetworkSocketUdpImplementation::send(const void *data, uint32_t length)
{
    if (m_handle.isShutDown() || m_handle.getNativeHandle() < 0)
        return -1;
    // MSG_NOSIGNAL keeps a failing send from raising SIGPIPE. Without an earlier connect() the
    // kernel has no destination, and ::send returns -1.
    return static_cast<int32_t>(::send(m_handle.getNativeHandle(), data, length, MSG_NOSIGNAL));
}

int32_t NetworkSocketUdpImplementation::receive(void *buffer, uint32_t size)
{
    if (m_handle.isShutDown())
        return -1;
    return m_handle.receive(buffer, size);
}

int32_t NetworkSocketUdpImplementation::receiveFrom(void *buffer, uint32_t size, IpAddress *from, uint16_t *fromPort)
{
    ssize_t rc = -1;
    struct sockaddr_storage sender;
    if (!m_handle.isShutDown() && m_handle.getNativeHandle() >= 0) {
        // recvfrom is retried while a signal interrupts it (EINTR). length is reset on each pass
        // because recvfrom overwrites it with the sender's address size.
        do {
            socklen_t length = sizeof sender;
            rc = ::recvfrom(m_handle.getNativeHandle(), buffer, size, 0, reinterpret_cast<struct sockaddr *>(&sender),
                            &length);
        } while (rc < 0 && errno == EINTR);
    }
    // An error (-1) or an empty datagram (0) both leave the caller with an invalidated sender
    // address and port 0. rc is returned unchanged.
    if (rc <= 0) {
        if (from != nullptr)
            ipAddressInvalidate(from);
        if (fromPort != nullptr)
            *fromPort = 0;
        return static_cast<int32_t>(rc);
    }
    IpAddress address;
    uint16_t port = 0;
    ipAddressFromSockaddr(&address, &port, reinterpret_cast<struct sockaddr *>(&sender));
    if (from != nullptr)
        *from = address;
    if (fromPort != nullptr)
        *fromPort = port;
    return static_cast<int32_t>(rc);
}

int32_t NetworkSocketUdpImplementation::sendTo(const void *data, uint32_t length, const IpAddress &address,
                                               uint16_t port, int32_t flags)
{
    struct sockaddr_storage remote;
    // A zero length means the address could not be converted. error then stays EAFNOSUPPORT and rc
    // stays -1 for the log line.
    uint32_t remoteLength = ipAddressToSockaddr(&remote, &address, port);
    ssize_t rc = -1;
    int error = EAFNOSUPPORT;
    if (m_handle.isShutDown() || m_handle.getNativeHandle() < 0) {
        error = EBADF;
    } else if (remoteLength != 0) {
        rc = ::sendto(m_handle.getNativeHandle(), data, length, flags | MSG_NOSIGNAL,
                      reinterpret_cast<struct sockaddr *>(&remote), remoteLength);
        error = rc < 0 ? errno : 0;
    }
    // Only a send of the whole datagram counts as a success. A short count is logged as a failure,
    // like an error.
    if (rc >= 0 && static_cast<uint32_t>(rc) == length) {
        m_numSuccesses++;
        return static_cast<int32_t>(rc);
    }
    // With don't-fragment on, EMSGSIZE is an expected answer, so it returns without logging and
    // without resetting the success count.
    if (error == EMSGSIZE && m_dontFragment)
        return static_cast<int32_t>(rc);

    // The suffix stays empty unless the datagram was too big. For example, a 1600-byte send
    // failing with EMSGSIZE on a 1500 MTU path logs "... - MTU 1500".
    char suffix[MTU_SUFFIX_BYTES] = "";
    if (error == EMSGSIZE)
        wq_snprintf(suffix, sizeof suffix, " - MTU %d", getMtu());
    LoggingInterface *logger = network_socket_layer_logger();
    if (logger != nullptr) {
        IpAddress local;
        bool haveLocal = m_handle.getLocalAddress(&local);
        if (haveLocal)
            wq_log_info(logger, "UDP send to %I:%u (from %I:%u), send_rc=%d/%u (error %u, num_successes=%u)%s",
                        &address, static_cast<uint32_t>(port), &local, static_cast<uint32_t>(getLocalPort()),
                        static_cast<int32_t>(rc), length, static_cast<uint32_t>(error), m_numSuccesses, suffix);
        else
            wq_log_info(logger, "UDP send to %I:%u, send_rc=%d/%u (error %u, num_successes=%u)%s", &address,
                        static_cast<uint32_t>(port), static_cast<int32_t>(rc), length,
                        static_cast<uint32_t>(error), m_numSuccesses, suffix);
    }
    // The counter restarts, so the next failure log shows only the full sends made since this one.
    m_numSuccesses = 0;
    return static_cast<int32_t>(rc);
}

bool NetworkSocketUdpImplementation::connect(const IpAddress &address, uint16_t port)
{
    if (m_handle.isShutDown() || m_handle.getNativeHandle() < 0)
        return false;
    return network_socket_layer_connect(m_handle.getNativeHandle(), address, port);
}

int32_t NetworkSocketUdpImplementation::setDontFragment(bool enabled)
{
    int handle = m_handle.getNativeHandle();
    if (handle < 0)
        return -1;
    int rc;
    // IPv6 toggles IPV6_DONTFRAG directly. IPv4 instead switches path-MTU discovery between DO,
    // which sets DF and refuses to fragment, and WANT, which lets the kernel fragment.
    // m_dontFragment changes only when setsockopt succeeded.
    if (m_handle.family() == AF_INET6) {
        int value = enabled ? 1 : 0;
        rc = setsockopt(handle, IPPROTO_IPV6, IPV6_DONTFRAG, &value, sizeof value);
    } else {
        int value = enabled ? IP_PMTUDISC_DO : IP_PMTUDISC_WANT;
        rc = setsockopt(handle, IPPROTO_IP, IP_MTU_DISCOVER, &value, sizeof value);
    }
    if (rc == 0)
        m_dontFragment = enabled;
    return rc;
}
