#include "common/network_socket/tls.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

#include "common/logging_hub/wq_log.h"
#include "common/network_socket/private/layer.h"
#include "common/network_socket/private/tcp_implementation.h"
#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_ssl/wq_ssl.h"

namespace {

constexpr uint32_t CLOSE_MESSAGE_BYTES = 300;
constexpr int HANDSHAKE_SUCCESS = 1;
// A reader waiting for the socket retries its SSL_read at least this often,
// so records another thread's SSL call pulled into the SSL object's buffers
// are not left waiting for more bytes from the network.
constexpr int POLL_SLICE_MS = 100;

int64_t monotonic_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The absolute end of a wait of the given length; -1: no end.
int64_t deadline_after(uint32_t milliseconds)
{
    return milliseconds == 0 ? -1 : monotonic_ms() + milliseconds;
}

class NetworkSocketTlsImplementation final : public NetworkSocketTls {
public:
    NetworkSocketTlsImplementation(int handle, SSL_CTX *context)
        : m_peerPort(0), m_connected(false), m_tcpConnected(false), m_handle(handle), m_bio(nullptr),
          m_ssl(nullptr), m_context(context), m_option(0), m_sendTimeoutMs(0), m_receiveTimeoutMs(0),
          m_shuttingDown(false)
    {
        ipAddressInvalidate(&m_peerAddress);
    }

    ~NetworkSocketTlsImplementation() override { freeSsl(); }

    uint16_t getLocalPort() override { return m_handle.getLocalPort(); }
    bool getLocalAddress(IpAddress *address) override { return m_handle.getLocalAddress(address); }

    void shutdown() override
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_shuttingDown = true;
            // The close-notify is one more use of the SSL object, so it is
            // serialised with a reader or writer in another thread; neither
            // holds the SSL lock while it waits for the socket.
            if (m_ssl != nullptr && m_connected) {
                std::lock_guard<std::mutex> sslLock(m_sslMutex);
                SSL_shutdown(m_ssl);
            }
        }
        m_handle.shutdown();
    }

    void release() override { network_socket_layer_delete(this); }

    int32_t send(const void *data, uint32_t length) override
    {
        if (!m_connected || m_ssl == nullptr) {
            wq_printf("Socket not yet connected for send\n");
            return -1;
        }
        if (length == 0)
            return 0;
        const int64_t deadline = deadline_after(m_sendTimeoutMs);
        for (;;) {
            int send_rc;
            int error;
            {
                std::lock_guard<std::mutex> lock(m_sslMutex);
                send_rc = SSL_write(m_ssl, data, static_cast<int>(length));
                error = SSL_get_error(m_ssl, send_rc);
            }
            if (send_rc > 0) {
                WQ_ASSERT_TEXT(static_cast<uint32_t>(send_rc) == length, "(uint32_t)send_rc == data_size");
                return static_cast<int32_t>(length);
            }
            // A retried SSL_write must repeat the same arguments, as it does.
            if (error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ) {
                if (!waitForSocket(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN, deadline))
                    return -1;
                continue;
            }
            ERR_clear_error();
            return send_rc;
        }
    }

    int32_t receive(void *buffer, uint32_t size) override
    {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (m_ssl == nullptr || m_shuttingDown)
                return -1;
        }
        return readLoop(buffer, size);
    }

    // The handle keeps the time-outs for the blocking handshake; after it
    // the socket is non-blocking and the waits below apply them.
    bool setSendTimeout(uint32_t milliseconds) override
    {
        m_sendTimeoutMs = milliseconds;
        return m_handle.setSendTimeout(milliseconds);
    }
    bool setReceiveTimeout(uint32_t milliseconds) override
    {
        m_receiveTimeoutMs = milliseconds;
        return m_handle.setReceiveTimeout(milliseconds);
    }
    int32_t setDscpIpv4(uint32_t dscp) override { return m_handle.setDscpIpv4(dscp); }
    int32_t setDscpIpv6(uint32_t dscp) override { return m_handle.setDscpIpv6(dscp); }
    int getNativeHandle() override { return m_handle.getNativeHandle(); }

    bool connect(const IpAddress &address, uint16_t port) override
    {
        if (m_connected && (!ipAddressEqual(&m_peerAddress, &address) || m_peerPort != port)) {
            wq_printf("Already connected\n");
            return false;
        }
        if (m_connected)
            return true;
        if (!m_tcpConnected && !network_socket_tcp_connect_handle(m_handle.getNativeHandle(), &m_tcpConnected,
                                                                  &m_peerAddress, &m_peerPort, address, port))
            return false;
        return clientHandshake();
    }

    bool listen(int32_t backlog) override
    {
        int handle = m_handle.getNativeHandle();
        return handle >= 0 && ::listen(handle, backlog) == 0;
    }

    NetworkSocketTcp *accept(IpAddress *peerAddress, uint16_t *peerPort) override
    {
        IpAddress address;
        uint16_t port = 0;
        int handle = network_socket_tcp_accept_handle(m_handle.getNativeHandle(), &address, &port);
        if (handle < 0)
            return nullptr;
        if (peerAddress != nullptr)
            *peerAddress = address;
        if (peerPort != nullptr)
            *peerPort = port;
        // The server side uses the listening socket's context: that is where
        // the server's key and certificate are.
        NetworkSocketTlsImplementation *tls =
            network_socket_layer_new<NetworkSocketTlsImplementation>("NetworkSocketTcp", handle, m_context);
        if (tls == nullptr) {
            NetworkSocketImplementation closer(handle);
            return nullptr;
        }
        tls->m_peerAddress = address;
        tls->m_peerPort = port;
        tls->m_tcpConnected = true;
        if (!tls->serverHandshake()) {
            tls->release();
            return nullptr;
        }
        return tls;
    }

    SSL *getSsl() override { return m_ssl; }

    bool setServerName(const char *name) override
    {
        if (name == nullptr)
            return false;
        m_serverName = name;
        return true;
    }

    Ssl::hostnameValidationResult validateHostname(const char *host, bool xmpp) override
    {
        if (host == nullptr || !m_connected || m_ssl == nullptr)
            return Ssl::HOSTNAME_CERTIFICATE_ERROR;
        std::lock_guard<std::mutex> lock(m_sslMutex);
        return wq_ssl_validate_hostname(host, m_ssl, xmpp);
    }

    Ssl::certificateStatus getCertificateStatus() override
    {
        if (m_ssl == nullptr)
            return Ssl::CERTIFICATE_NO_CERT;
        std::lock_guard<std::mutex> lock(m_sslMutex);
        return wq_ssl_get_certificate_status(m_ssl);
    }

    X509 *getPeerCertificate() override
    {
        if (m_ssl == nullptr)
            return nullptr;
        std::lock_guard<std::mutex> lock(m_sslMutex);
        return SSL_get1_peer_certificate(m_ssl);
    }

    void setOption(uint8_t option) override { m_option = option; }

    // For the upgrade: takes over a connected TCP handle and its peer.
    void adoptConnection(int handle, const IpAddress &peer, uint16_t port, bool connected)
    {
        m_handle.adopt(handle);
        m_peerAddress = peer;
        m_peerPort = port;
        m_tcpConnected = connected;
    }

    bool clientHandshake() { return handshake(true); }

private:
    bool serverHandshake() { return handshake(false); }

    void freeSsl()
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (m_ssl != nullptr)
            SSL_free(m_ssl); // frees the BIO attached to it
        m_ssl = nullptr;
        m_bio = nullptr;
    }

    bool handshake(bool client)
    {
        freeSsl();
        if (m_tcpConnected) {
            m_connected = false;
            SSL *ssl = wq_ssl_new(m_context);
            BIO *bio = ssl != nullptr ? BIO_new_socket(m_handle.getNativeHandle(), BIO_NOCLOSE) : nullptr;
            if (ssl != nullptr && bio != nullptr) {
                SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
                if (client && !m_serverName.empty())
                    SSL_set_tlsext_host_name(ssl, m_serverName.c_str());
                SSL_set_bio(ssl, bio, bio);
                {
                    std::lock_guard<std::mutex> lock(m_stateMutex);
                    m_ssl = ssl;
                    m_bio = bio;
                }
                int rc = client ? SSL_connect(ssl) : SSL_accept(ssl);
                // OpenSSL allows no two calls on one SSL object at once, yet
                // the receive and send threads share it. Every call takes
                // m_sslMutex, so none may block inside OpenSSL: from here on
                // the socket is non-blocking and waits happen outside it.
                // Other threads read the flag, so it turns true only once
                // the socket is ready for them.
                m_connected = rc == HANDSHAKE_SUCCESS && setHandleNonBlocking();
            } else {
                if (bio != nullptr)
                    BIO_free(bio);
                if (ssl != nullptr)
                    SSL_free(ssl);
            }
        }
        if (!m_connected)
            freeSsl();
        ERR_clear_error();
        return m_connected;
    }

    void logClose(const char *reason)
    {
        char message[CLOSE_MESSAGE_BYTES];
        wq_snprintf(message, sizeof message, "connection to %#I:%u closed: %s", &m_peerAddress,
                    static_cast<uint32_t>(m_peerPort), reason);
        LoggingInterface *logger = network_socket_layer_logger();
        if (logger != nullptr)
            wq_log_warning(logger, "%s", message);
        else
            wq_printf("%s\n", message);
    }

    bool setHandleNonBlocking()
    {
        int handle = m_handle.getNativeHandle();
        int flags = fcntl(handle, F_GETFL, 0);
        return flags >= 0 && fcntl(handle, F_SETFL, flags | O_NONBLOCK) == 0;
    }

    // Waits, without the SSL lock, until the socket may be ready for the
    // retried call: true to retry, false on shut-down, time-out or error.
    bool waitForSocket(short events, int64_t deadline)
    {
        if (m_shuttingDown)
            return false;
        int slice = POLL_SLICE_MS;
        if (deadline >= 0) {
            int64_t remaining = deadline - monotonic_ms();
            if (remaining <= 0)
                return false;
            if (remaining < slice)
                slice = static_cast<int>(remaining);
        }
        struct pollfd wait = {m_handle.getNativeHandle(), events, 0};
        int rc = poll(&wait, 1, slice);
        if (rc < 0 && errno != EINTR)
            return false;
        // Readiness, hang-up and errors alike: the SSL call tells which.
        return !m_shuttingDown;
    }

    int32_t readLoop(void *buffer, uint32_t size)
    {
        const int64_t deadline = deadline_after(m_receiveTimeoutMs);
        for (;;) {
            int rc;
            int error;
            {
                std::lock_guard<std::mutex> lock(m_sslMutex);
                rc = SSL_read(m_ssl, buffer, static_cast<int>(size));
                error = SSL_get_error(m_ssl, rc);
            }
            switch (error) {
            case SSL_ERROR_NONE:
                return rc;
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE:
                if (!waitForSocket(error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
                    return -1;
                continue;
            case SSL_ERROR_SYSCALL:
                if (rc != 0)
                    logClose("syscall error");
                ERR_clear_error();
                return -1;
            case SSL_ERROR_ZERO_RETURN:
                return -1;
            default:
                logClose("unknown error");
                ERR_clear_error();
                return -1;
            }
        }
    }

    IpAddress m_peerAddress;
    uint16_t m_peerPort;
    // The TLS handshake succeeded; read by the send, receive and shut-down
    // threads while the connecting thread writes it.
    std::atomic<bool> m_connected;
    bool m_tcpConnected; // the TCP connection exists
    NetworkSocketImplementation m_handle;
    BIO *m_bio;     // owned by m_ssl
    SSL *m_ssl;     // owned
    SSL_CTX *m_context; // not owned; null: the default client context
    std::string m_serverName;
    uint8_t m_option;
    uint32_t m_sendTimeoutMs;    // 0: none
    uint32_t m_receiveTimeoutMs; // 0: none
    // Guards the SSL object's presence against a shutdown from another
    // thread while a receive runs.
    std::mutex m_stateMutex;
    // Serialises every call on m_ssl after the handshake (the receive and
    // send threads share one connection).
    std::mutex m_sslMutex;
    std::atomic<bool> m_shuttingDown;
};

} // namespace

NetworkSocketTls *network_socket_create_tls(uint16_t localPort, const IpAddress &localAddress, SSL_CTX *context)
{
    int handle = network_socket_layer_open(SOCK_STREAM, localAddress, localPort, "TLS");
    if (handle < 0)
        return nullptr;
    NetworkSocketTlsImplementation *tls =
        network_socket_layer_new<NetworkSocketTlsImplementation>("NetworkSocketTls", handle, context);
    if (tls == nullptr) {
        NetworkSocketImplementation closer(handle);
        return nullptr;
    }
    return tls;
}

NetworkSocketTls *network_socket_upgrade_to_tls(NetworkSocketTcp *tcp, SSL_CTX *context, const char *serverName)
{
    if (tcp == nullptr)
        return nullptr;
    // Every TCP socket the factories make is this implementation.
    NetworkSocketTcpImplementation *plain = static_cast<NetworkSocketTcpImplementation *>(tcp);
    NetworkSocketTlsImplementation *tls =
        network_socket_layer_new<NetworkSocketTlsImplementation>("NetworkSocketTls", -1, context);
    if (tls == nullptr) {
        tcp->release();
        return nullptr;
    }
    IpAddress peer = plain->peerAddress();
    uint16_t port = plain->peerPort();
    bool connected = plain->isConnected();
    tls->adoptConnection(plain->detachHandle(), peer, port, connected);
    plain->release();
    if (serverName != nullptr && serverName[0] != 0)
        tls->setServerName(serverName);
    tls->clientHandshake();
    return tls;
}
