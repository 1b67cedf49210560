#pragma once

// Is the peer of a TLS connection the server the user meant to reach?
//
// During the handshake wq_ssl_verify_callback() only records what OpenSSL
// found (unless the context makes failures fatal). Right after the
// handshake, before any application data is sent, the owner asks two
// questions: wq_ssl_validate_hostname() (does the certificate name the
// host, including XMPP addresses) and wq_ssl_get_certificate_status() (does
// the system chain engine trust the chain for a server). Any answer other
// than 0 means the connection must carry no application data unless the
// user accepts it.
//
// All functions are re-entrant and touch only the objects passed in; they
// run on the thread that owns the connection.

#include <cstdint>
#include <vector>

#include <openssl/types.h>

namespace Ssl {

// Answer of the host-name checks; the dialog text key of each value is
// hostnameValidationTextKey().
enum hostnameValidationResult : int32_t {
    HOSTNAME_MATCH = 0,
    HOSTNAME_NOT_FOUND = 1,             // no name in the certificate matches
    HOSTNAME_NO_SAN_PRESENT = 2,        // no subject-alternative-name extension
    HOSTNAME_MALFORMED_CERTIFICATE = 3, // an empty name entry, or one with an embedded NUL
    HOSTNAME_CERTIFICATE_ERROR = 4,     // no host, no peer certificate, no or malformed common name
};

// Answer of the chain checks; the dialog text key of each value is
// certificateStatusTextKey().
enum certificateStatus : int32_t {
    CERTIFICATE_TRUSTED = 0,
    CERTIFICATE_NO_STORE = 1,
    CERTIFICATE_STORE_ERROR = 2,
    CERTIFICATE_NO_CERT = 3,
    CERTIFICATE_SELF_SIGNED = 4,
    CERTIFICATE_UNABLE_TO_GET_ISSUER_CERTIFICATE = 5,
    CERTIFICATE_UNABLE_TO_DECRYPT_CERT_SIGNATURE = 6,
    CERTIFICATE_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY = 7,
    CERTIFICATE_SIGNATURE_FAILED = 8,
    CERTIFICATE_EXPIRED = 9,
    CERTIFICATE_NOT_YET_VALID = 10,
    CERTIFICATE_NOT_BEFORE_ERROR = 11,
    CERTIFICATE_NOT_AFTER_ERROR = 12,
    CERTIFICATE_INVALID_CHAIN = 13,
    CERTIFICATE_CA_NOT_FOUND = 14,
    CERTIFICATE_INVALID_PURPOSE = 15,
    CERTIFICATE_INVALID_CA = 16,
    CERTIFICATE_REJECTED = 17,
    CERTIFICATE_UNTRUSTED = 18,
    CERTIFICATE_CHAIN_TOO_LONG = 19,
    CERTIFICATE_OTHER_REASON = 20,
};

// "lan_login_bad_certificate_not_found" and so on; null for 0 and unknown values.
const char *hostnameValidationTextKey(int32_t result);
// "lan_login_bad_certificate_" + suffix ("expired", ...); null for 0 and unknown values.
const char *certificateStatusTextKey(int32_t status);

} // namespace Ssl

// Object identifier of an XMPP address in a subject alternative name.
constexpr const char *WQ_SSL_OID_XMPP_ADDRESS = "1.3.6.1.5.5.7.8.5";

// The handshake's verification callback: logs a failure ("verify: depth
// ..."), then answers OpenSSL's result when the context's flag word makes
// failures fatal, else 1 (continue).
int wq_ssl_verify_callback(int preverify_ok, X509_STORE_CTX *context);

// Case-insensitive match of host against a certificate name pattern; a
// leading "*" stands for characters of the first label only, and only when
// the pattern has two dots or more and the host is no IP literal. One
// trailing dot is ignored on either side, for exact and wildcard names alike.
bool wq_ssl_match_hostname(const char *host, const char *pattern);

// Checks the subject-alternative-name entries: XMPP addresses (only with
// xmpp set), then DNS names (host name) or IP addresses (IP-literal host).
// A host name in Unicode meets DNS names (and the common name) as its
// A-label form (IDNA2008); XMPP addresses are compared as given.
// Answers 0 match, 1 none matches, 2 no extension, 3 a malformed entry.
Ssl::hostnameValidationResult wq_ssl_check_subject_alt_names(const char *host, X509 *certificate, bool xmpp);

// Checks the first common name: 0 match, 1 no match, 4 missing or malformed.
Ssl::hostnameValidationResult wq_ssl_check_common_name(const char *host, X509 *certificate);

// The host-name check of a connection after its handshake: 4 without host
// or peer certificate, else the alternative names, and the common name only
// when there is no alternative-name extension.
Ssl::hostnameValidationResult wq_ssl_validate_hostname(const char *host, SSL *ssl, bool xmpp);

// The chain check of a connection after its handshake: 3 without peer
// certificate, 4 for a self-signed one, 1 when the context has no store,
// else wq_ssl_verify_chain() with the chain the peer presented.
Ssl::certificateStatus wq_ssl_get_certificate_status(SSL *ssl);

// Builds a store context over store for certificate with the untrusted
// chain (may be null) and lets the system chain engine decide; 2 when the
// store context cannot be initialised.
Ssl::certificateStatus wq_ssl_verify_chain(X509 *certificate, STACK_OF(X509) *chain, X509_STORE *store);

// The same with the untrusted certificates as a vector, over the store of
// context, or of the default client context when null.
Ssl::certificateStatus wq_ssl_verify_certificate(X509 *certificate, const std::vector<X509 *> &untrusted,
                                                 SSL_CTX *context);

// Asks the system chain engine about the store context's certificate and
// untrusted chain for server authentication, and maps its trust error word.
// 13 when the engine cannot run.
Ssl::certificateStatus wq_ssl_system_chain_status(X509_STORE_CTX *context);

// Maps a trust error word of the chain engine (PlatformCertTrustError) onto
// a certificate status; the whole word is compared with single flags, so
// several flags at once answer 20.
Ssl::certificateStatus wq_ssl_map_trust_error(uint32_t trust_error_status);
