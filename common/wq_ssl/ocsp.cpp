/*
 * Checks certificate revocation with OCSP in two ways: a stapling callback that judges the
 * response a server sent during a TLS handshake, and a direct query that builds, signs and posts a
 * request to the responder and judges its answer. wq_ssl_configure_trust turns on peer
 * verification for a context and, when the stapling flag is set, installs the callback with the
 * bundle path as its argument. Both checkers run a chain of else-if steps, each reached only when
 * every earlier step passed, and log the first failure. They then release every object in one
 * shared cleanup block that tolerates nulls. A response is accepted once its signature verifies
 * against the trust store, its update times pass the validity window, and the certificate's status
 * is not revoked.
 */
#include "common/wq_ssl/ocsp.h"

#include <cstdio>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/http.h>
#include <openssl/ocsp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/text_utils/wq_printf.h"
#include "common/wq_ssl/wq_ssl.h"
#include "common/wq_ssl/key_certificate_pair.h"
#include "common/wq_ssl/verify.h"

namespace {

// Size of the buffers handed to X509_NAME_oneline; longer names are cut to fit.
constexpr size_t ONE_LINE_NAME_SIZE = 256;
constexpr const char *OCSP_REQUEST_TYPE = "application/ocsp-request";
constexpr const char *OCSP_RESPONSE_TYPE = "application/ocsp-response";

// Formats and removes the earliest error in OpenSSL's queue, so successive calls report successive
// entries.
const char *error_text()
{
    return ERR_error_string(ERR_get_error(), nullptr);
}

// A store with every PEM certificate of the file, or null.
X509_STORE *store_from_bundle(const char *bundle_file, const char *subject)
{
    X509_STORE *store = X509_STORE_new();
    if (!store) {
        wq_printf("OCSP no cert store: %s: subject = %s\n", error_text(), subject);
        return nullptr;
    }
    FILE *file = fopen(bundle_file, "r");
    if (!file) {
        wq_printf("Failed to open file\n");
        X509_STORE_free(store);
        return nullptr;
    }
    // Reads until PEM_read_X509 fails at end of file or at text it cannot parse. The store takes
    // its own reference to each certificate, so the one just read is freed.
    while (X509 *certificate = PEM_read_X509(file, nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store, certificate);
        X509_free(certificate);
    }
    fclose(file);
    // The last failed read leaves an error queued; clearing it keeps it out of later reports.
    ERR_clear_error();
    return store;
}

// Answers the first candidate whose subject name equals the certificate's issuer name, matching by
// name only; the pointer is borrowed from the stack.
X509 *find_issuer(X509 *certificate, STACK_OF(X509) *candidates)
{
    X509_NAME *issuer = X509_get_issuer_name(certificate);
    for (int i = 0; i < sk_X509_num(candidates); ++i) {
        X509 *candidate = sk_X509_value(candidates, i);
        if (X509_NAME_cmp(X509_get_subject_name(candidate), issuer) == 0)
            return candidate;
    }
    return nullptr;
}

} // namespace

bool wq_ssl_configure_trust(SSL_CTX *context, uint32_t flags, const char *bundle_file)
{
    if (!context)
        return false;
    // With no bundle, the default trust locations are used. A bundle that fails to load is fatal
    // only under WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL; otherwise setup continues.
    if (!bundle_file) {
        SSL_CTX_set_default_verify_paths(context);
    } else if (SSL_CTX_load_verify_locations(context, bundle_file, nullptr) != 1 &&
               (flags & WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL)) {
        wq_printf("Failed to get trust bundle: %s\n", error_text());
        return false;
    }
    ERR_clear_error();
    // Handshakes fail when the peer sends no certificate or when wq_ssl_verify_callback rejects
    // it.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, wq_ssl_verify_callback);
    if (!wq_ssl_set_context_flags(context, flags)) {
        wq_printf("Failed to set ex data: %s\n", error_text());
        return false;
    }
    if (flags & WQ_SSL_CONTEXT_FLAG_OCSP_STAPLING) {
        SSL_CTX_set_tlsext_status_cb(context, wq_ssl_ocsp_stapling_callback);
        // The callback later reads the bundle path through this pointer, so the string must stay
        // valid while the context is used; a null path makes the callback fall back to the
        // context's store.
        SSL_CTX_set_tlsext_status_arg(context, const_cast<char *>(bundle_file));
    }
    return true;
}

int wq_ssl_ocsp_stapling_callback(SSL *ssl, void *bundle_file)
{
    // Returning 0 fails the handshake and 1 accepts it, so a missing certificate or a missing
    // staple both fail it.
    X509 *peer = SSL_get0_peer_certificate(ssl);
    if (!peer) {
        wq_printf("OCSP: no peer certificate\n");
        return 0;
    }
    char subject[ONE_LINE_NAME_SIZE] = "";
    X509_NAME_oneline(X509_get_subject_name(peer), subject, sizeof subject);

    const unsigned char *staple = nullptr;
    long staple_length = SSL_get_tlsext_status_ocsp_resp(ssl, &staple);
    if (!staple || staple_length <= 0) {
        wq_printf("No OCSP response: %s\n", subject);
        return 0;
    }
    // Each object starts null so the shared cleanup can free whatever a failed step left behind.
    int accept = 0;
    OCSP_RESPONSE *response = d2i_OCSP_RESPONSE(nullptr, &staple, staple_length);
    OCSP_BASICRESP *basic = nullptr;
    X509_STORE *own_store = nullptr;
    OCSP_CERTID *id = nullptr;
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME *revoked_at = nullptr;
    ASN1_GENERALIZEDTIME *this_update = nullptr;
    ASN1_GENERALIZEDTIME *next_update = nullptr;
    // The store built from the bundle is owned and freed below; the context's store is only
    // borrowed.
    X509_STORE *store = nullptr;
    // The response must verify against store through the peer's chain, hold a status for the
    // peer's certificate id, and have update times within WQ_SSL_OCSP_STAPLE_LEEWAY_S, with
    // thisUpdate no older than WQ_SSL_OCSP_STAPLE_MAX_AGE_S.
    if (!response) {
        wq_printf("OCSP response parse error: %s: subject = %s\n", error_text(), subject);
    } else if (!(basic = OCSP_response_get1_basic(response))) {
        wq_printf("OCSP failed to get basic: %s: subject = %s\n", error_text(), subject);
    } else if (bundle_file && !(own_store = store_from_bundle(static_cast<const char *>(bundle_file), subject))) {
        // reported by store_from_bundle
    } else if (!(store = own_store ? own_store : SSL_CTX_get_cert_store(SSL_get_SSL_CTX(ssl)))) {
        wq_printf("OCSP no cert store: %s: subject = %s\n", error_text(), subject);
    } else if (OCSP_basic_verify(basic, SSL_get_peer_cert_chain(ssl), store, 0) <= 0) {
        wq_printf("OCSP basic check failed: %s: subject = %s\n", error_text(), subject);
    } else if (!(id = wq_ssl_ocsp_id(ssl)) ||
               OCSP_resp_find_status(basic, id, &status, &reason, &revoked_at, &this_update, &next_update) != 1) {
        wq_printf("OCSP failed to get status: %s: subject = %s\n", error_text(), subject);
    } else if (OCSP_check_validity(this_update, next_update, WQ_SSL_OCSP_STAPLE_LEEWAY_S,
                                   WQ_SSL_OCSP_STAPLE_MAX_AGE_S) != 1) {
        wq_printf("OCSP failed validity check: %s: subject = %s\n", error_text(), subject);
    } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
        wq_printf("OCSP certficate revoked: subject = %s\n", subject);
    } else {
        // Good and unknown statuses both reach this branch; only revoked is rejected.
        wq_printf("OCSP check passed: subject = %s\n", subject);
        accept = 1;
    }
    OCSP_CERTID_free(id);
    X509_STORE_free(own_store);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
    ERR_clear_error();
    return accept;
}

std::string wq_ssl_ocsp_responder_url(X509 *certificate)
{
    std::string url;
    // Only the first OCSP location of the certificate is used; with no certificate or no location
    // the answer is empty.
    STACK_OF(OPENSSL_STRING) *list = certificate ? X509_get1_ocsp(certificate) : nullptr;
    if (list && sk_OPENSSL_STRING_num(list) > 0)
        url = sk_OPENSSL_STRING_value(list, 0);
    X509_email_free(list);
    return url;
}

OCSP_CERTID *wq_ssl_ocsp_id(SSL *ssl)
{
    // The issuer is found by name in the peer's own chain, not in the trust store; the caller owns
    // the returned id and must free it.
    X509 *peer = ssl ? SSL_get0_peer_certificate(ssl) : nullptr;
    if (!peer) {
        wq_printf("failed to get peer certificate\n");
        return nullptr;
    }
    STACK_OF(X509) *chain = SSL_get_peer_cert_chain(ssl);
    if (!chain) {
        wq_printf("failed to get perr certificate chain\n");
        return nullptr;
    }
    X509 *issuer = find_issuer(peer, chain);
    if (!issuer) {
        char name[ONE_LINE_NAME_SIZE] = "";
        X509_NAME_oneline(X509_get_issuer_name(peer), name, sizeof name);
        wq_printf("failed to find issuer for %s\n", name);
        return nullptr;
    }
    OCSP_CERTID *id = OCSP_cert_to_id(nullptr, peer, issuer);
    if (!id)
        wq_printf("failed to get OCSP id: %s\n", error_text());
    return id;
}

namespace {

// Sends request to the responder at host:port/path (through TLS when
// use_tls) and answers its response, or null.
OCSP_RESPONSE *exchange(const char *host, const char *port, const char *path, bool use_tls, OCSP_REQUEST *request)
{
    // Freeing the top BIO with BIO_free_all releases the whole chain: the connect BIO alone, or
    // the TLS BIO pushed over it with host as the SNI name.
    BIO *connection = BIO_new_connect(host);
    if (!connection)
        return nullptr;
    BIO_set_conn_port(connection, port);
    BIO *channel = connection;
    if (use_tls) {
        BIO *tls = wq_ssl_new_ssl_bio(true);
        if (!tls) {
            BIO_free_all(connection);
            return nullptr;
        }
        SSL *ssl = nullptr;
        BIO_get_ssl(tls, &ssl);
        if (ssl)
            SSL_set_tlsext_host_name(ssl, host);
        channel = BIO_push(tls, connection);
    }
    OCSP_RESPONSE *response = nullptr;
    if (BIO_do_connect(channel) == 1) {
        // Sends the DER request as a POST to path with a Host header and expects an ASN.1 body of
        // the OCSP response type within WQ_SSL_OCSP_QUERY_TIMEOUT_S, without keep-alive.
        OSSL_HTTP_REQ_CTX *http = OSSL_HTTP_REQ_CTX_new(channel, channel, 0);
        if (http && OSSL_HTTP_REQ_CTX_set_request_line(http, 1, nullptr, nullptr, path) == 1 &&
            OSSL_HTTP_REQ_CTX_add1_header(http, "Host", host) == 1 &&
            OSSL_HTTP_REQ_CTX_set_expected(http, OCSP_RESPONSE_TYPE, 1, WQ_SSL_OCSP_QUERY_TIMEOUT_S, 0) == 1 &&
            OSSL_HTTP_REQ_CTX_set1_req(http, OCSP_REQUEST_TYPE, ASN1_ITEM_rptr(OCSP_REQUEST),
                                       reinterpret_cast<const ASN1_VALUE *>(request)) == 1) {
            BIO *body = OSSL_HTTP_REQ_CTX_exchange(http);
            if (body)
                response = static_cast<OCSP_RESPONSE *>(ASN1_item_d2i_bio(ASN1_ITEM_rptr(OCSP_RESPONSE), body, nullptr));
            if (!response)
                wq_printf("OCSP no response\n");
        }
        OSSL_HTTP_REQ_CTX_free(http);
    }
    BIO_free_all(channel);
    return response;
}

} // namespace

bool wq_ssl_ocsp_query(X509 *certificate, const std::vector<X509 *> &untrusted, SSL_CTX *context,
                       const std::string &url, bool nonce, long leeway_s, long max_age_s)
{
    if (!certificate)
        return false;
    // Without a context, the store from wq_ssl_get_cert_store() is used; either store is borrowed
    // and never freed here.
    X509_STORE *store = context ? SSL_CTX_get_cert_store(context) : wq_ssl_get_cert_store();
    STACK_OF(X509) *chain = sk_X509_new_null();
    X509_STORE_CTX *store_context = X509_STORE_CTX_new();
    // chain holds the callers' pointers without taking references and is freed without its
    // members, so these certificates must stay alive for the whole call; null entries are skipped.
    for (X509 *member : untrusted) {
        if (member && chain)
            sk_X509_push(chain, member);
    }
    bool result = false;
    X509 *issuer = nullptr;
    // Once OCSP_request_add0_id succeeds, request owns id, so id is nulled before the nonce step
    // to keep cleanup from freeing it twice; a fresh id is made later for the status lookup.
    OCSP_CERTID *id = nullptr;
    OCSP_REQUEST *request = nullptr;
    OCSP_RESPONSE *response = nullptr;
    OCSP_BASICRESP *basic = nullptr;
    char *host = nullptr;
    char *port = nullptr;
    char *path = nullptr;
    // OSSL_HTTP_parse_url sets use_tls for an https URL and allocates host, port and path, which
    // are freed with OPENSSL_free.
    int use_tls = 0;
    // The query requires the client identity: the request is signed with its certificate and key
    // using SHA-1.
    KeyCertificatePair pair;
    // A non-empty url overrides the responder named in the certificate.
    std::string responder = url.empty() ? wq_ssl_ocsp_responder_url(certificate) : url;
    int status = -1;
    int reason = 0;
    ASN1_GENERALIZEDTIME *revoked_at = nullptr;
    ASN1_GENERALIZEDTIME *this_update = nullptr;
    ASN1_GENERALIZEDTIME *next_update = nullptr;

    if (!store || !chain || !store_context || X509_STORE_CTX_init(store_context, store, certificate, chain) != 1) {
        wq_printf("OCSP unable to create store\n");
    } else if (!((issuer = find_issuer(certificate, chain)) && X509_up_ref(issuer) == 1) &&
               X509_STORE_CTX_get1_issuer(&issuer, store_context, certificate) != 1) {
        // Both lookups failed. A name match whose up-ref failed is dropped so the final X509_free
        // releases no reference that was never taken.
        issuer = nullptr;
        wq_printf("OCSP unable to get issuer\n");
    } else if (responder.empty()) {
        wq_printf("OCSP no responder specified\n");
    } else if (!(id = OCSP_cert_to_id(nullptr, certificate, issuer))) {
        wq_printf("OCSP no id\n");
    } else if (!(request = OCSP_REQUEST_new()) || !OCSP_request_add0_id(request, id)) {
        wq_printf("OCSP no id\n");
    } else if ((id = nullptr), nonce && OCSP_request_add1_nonce(request, nullptr, -1) != 1) {
        wq_printf("OCSP no id\n");
    } else if (!wq_ssl_load_key_certificate_pair(&pair)) {
        wq_printf("OCSP no key/certificate pair available\n");
    } else if (OSSL_HTTP_parse_url(responder.c_str(), &use_tls, nullptr, &host, &port, nullptr, &path, nullptr,
                                   nullptr) != 1) {
        wq_printf("OCSP couldn't parse responder URL\n");
    } else if (OCSP_request_sign(request, pair.certificate(), pair.key(), EVP_sha1(), nullptr, 0) != 1) {
        wq_printf("OCSP unable to sign request\n");
    } else if (!(response = exchange(host, port, path, use_tls != 0, request))) {
        // a failed connect has no message; a missing answer was reported
    } else if (OCSP_response_status(response) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
        wq_printf("OCSP response failure: %d\n", OCSP_response_status(response));
    } else if (!(basic = OCSP_response_get1_basic(response))) {
        wq_printf("OCSP failed to get basic: %s\n", error_text());
    } else if (nonce && OCSP_check_nonce(request, basic) <= 0) {
        // Reached when the response lacks the request's random nonce or carries a different one.
        wq_printf("OCSP response without nonce\n");
    } else if (OCSP_basic_verify(basic, chain, store, 0) <= 0) {
        wq_printf("OCSP basic check failed: %s\n", error_text());
    } else if (!(id = OCSP_cert_to_id(nullptr, certificate, issuer)) ||
               OCSP_resp_find_status(basic, id, &status, &reason, &revoked_at, &this_update, &next_update) != 1) {
        wq_printf("OCSP failed to get status: %s\n", error_text());
    } else if (OCSP_check_validity(this_update, next_update, leeway_s, max_age_s) != 1) {
        wq_printf("OCSP failed validity check: %s\n", error_text());
    } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
        wq_printf("OCSP certficate revoked\n");
    } else {
        result = true; // good or unknown
    }
    // Cleanup runs on every path; each free accepts null, and neither the borrowed store nor the
    // callers' certificates are released.
    OCSP_CERTID_free(id);
    OCSP_BASICRESP_free(basic);
    OCSP_RESPONSE_free(response);
    OCSP_REQUEST_free(request);
    OPENSSL_free(host);
    OPENSSL_free(port);
    OPENSSL_free(path);
    X509_free(issuer);
    X509_STORE_CTX_free(store_context);
    sk_X509_free(chain);
    ERR_clear_error();
    return result;
}
