#pragma once

// Certificate revocation checks by OCSP, and the trust set-up of contexts
// that verify their peers strictly: a stapled-response check run during the
// handshake, and a direct query of a responder.
//
// Every function answers a value and logs its failure reason as one line
// on standard output. Re-entrant; runs on the connection's thread.

#include <cstdint>
#include <string>
#include <vector>

#include <openssl/ocsp.h>
#include <openssl/types.h>

// Grace for the clocks of responder and client, and the largest age of a
// response without a next-update time, of stapled responses.
constexpr long WQ_SSL_OCSP_STAPLE_LEEWAY_S = 5;
constexpr long WQ_SSL_OCSP_STAPLE_MAX_AGE_S = 3600;
// Time-out of a direct responder query.
constexpr int WQ_SSL_OCSP_QUERY_TIMEOUT_S = 10;

// Sets up context to verify its peers: trusted certificates from the PEM
// bundle file (or the default trust locations when null), verify-peer with
// wq_ssl_verify_callback(), the flag word (WQ_SSL_CONTEXT_FLAG_*), and with
// WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING the stapling check below (every SSL
// object made by wq_ssl_new() on the context then asks for a status). False
// when the bundle does not load and failures are fatal, or the flag word
// cannot be stored. bundle_file must outlive the context.
bool wq_ssl_configure_trust(SSL_CTX *context, uint32_t flags, const char *bundle_file);

// The status callback of a stapling context (arg: the bundle file or
// null): checks the stapled response for the peer certificate. 1 accept
// (good or unknown status, signed by a trusted responder, current), 0
// reject (no staple, undecodable, untrusted signer, stale, revoked).
int wq_ssl_ocsp_stapling_callback(SSL *ssl, void *bundle_file);

// The first OCSP responder URI of the certificate's authority information
// access extension, or empty text.
std::string wq_ssl_ocsp_responder_url(X509 *certificate);

// The OCSP certificate id of the connection's peer certificate and its
// issuer (taken from the chain the peer presented), or null. Caller frees
// it with OCSP_CERTID_free().
OCSP_CERTID *wq_ssl_ocsp_id(SSL *ssl);

// Asks a responder about certificate: the issuer comes from untrusted or
// the store of context (default client context when null); url empty means
// the certificate's own responder. The request is signed with the client
// identity (wq_ssl_load_key_certificate_pair) and SHA-1, with a nonce when
// asked. True unless the certificate is revoked or the check failed.
// Blocks for the network exchange.
bool wq_ssl_ocsp_query(X509 *certificate, const std::vector<X509 *> &untrusted, SSL_CTX *context,
                       const std::string &url, bool nonce, long leeway_s, long max_age_s);
