#pragma once

#include <openssl/types.h>

#include "common/network_socket/network_socket.h"
#include "common/wq_ssl/verify.h"

// TLS over TCP. The handshake runs inside connect() (client) and accept()
// (server) on the socket's context, or on the default client context of
// wq_ssl.h when none was given; the context's own verification rules apply
// unchanged. A connection carries application data only once its owner has
// checked it after the handshake with validateHostname and
// getCertificateStatus (both 0), or the user has accepted it.
class NetworkSocketTls : public NetworkSocketTcp {
public:
    // The SSL object of the current connection, or null (not owned).
    virtual SSL *getSsl() = 0;
    // Stores the server name sent as SNI by the next client handshake;
    // false for null (nothing changes).
    virtual bool setServerName(const char *name) = 0;
    // The host-name check of the peer certificate; 4 when host is null or
    // no handshake succeeded.
    virtual Ssl::hostnameValidationResult validateHostname(const char *host, bool xmpp) = 0;
    // The chain check of the peer certificate; 3 without an SSL object.
    virtual Ssl::certificateStatus getCertificateStatus() = 0;
    // The peer certificate with one reference for the caller, or null.
    virtual X509 *getPeerCertificate() = 0;
    // Stores an option byte that no operation reads.
    virtual void setOption(uint8_t option) = 0;
};

// A TLS socket bound to address:port (SO_REUSEADDR) that will use context
// (null: the default client context); null on failure ("bind() failed for
// TLS %I:%u\n").
NetworkSocketTls *network_socket_create_tls(uint16_t localPort, const IpAddress &localAddress, SSL_CTX *context);

// Upgrades a connected TCP socket (STARTTLS): the TLS socket takes over its
// handle, peer and connection, and runs the client handshake at once with
// serverName (null or empty: none) as SNI. The TCP socket is consumed
// (released) in every case. The result is the TLS socket even when the
// handshake failed (it is then not connected: reads fail, validateHostname
// answers 4, getCertificateStatus 3); null only when tcp is null or memory
// runs out.
NetworkSocketTls *network_socket_upgrade_to_tls(NetworkSocketTcp *tcp, SSL_CTX *context, const char *serverName);
