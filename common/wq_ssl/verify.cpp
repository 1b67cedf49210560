/*
 * Decides whether a TLS peer is the server that was meant to be reached. Host names are matched
 * against the subject-alternative-name entries (XMPP addresses, DNS names, IP addresses), falling
 * back to the subject common name only when that extension is absent. Chain trust is judged by
 * handing the certificate and its untrusted chain to the platform chain engine and mapping the
 * engine's trust error word onto a certificate status. Unicode hosts are turned into A-labels
 * before they meet DNS names, and IP-literal hosts are compared byte for byte with address
 * entries. The handshake callback only logs failures and reads the context flag word to decide
 * whether they abort.
 */
#include "common/wq_ssl/verify.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <idn2.h>

#include "common/text_utils/wq_printf.h"
#include "common/wq_environment/wq_assert.h"
#include "common/wq_ssl/wq_ssl.h"
#include "platform/cert_chain/platform_cert_chain.h"

namespace {

// Buffer size for the one-line subject and issuer texts of the log; X509_NAME_oneline cuts longer
// names to fit.
constexpr size_t ONE_LINE_NAME_SIZE = 256;
// 16 bytes hold either address family, so one buffer serves both parse attempts.
constexpr size_t IPV6_BYTES = 16;
constexpr size_t IPV4_BYTES = 4;

// The literal address bytes of host, or 0 when it is a host name. Parsed
// quietly: every host name passes through here.
size_t parse_ip_literal(const char *host, unsigned char bytes[IPV6_BYTES])
{
    if (inet_pton(AF_INET, host, bytes) == 1)
        return IPV4_BYTES;
    if (inet_pton(AF_INET6, host, bytes) == 1)
        return IPV6_BYTES;
    return 0;
}

bool is_ip_literal(const char *host)
{
    unsigned char bytes[IPV6_BYTES];
    return parse_ip_literal(host, bytes) != 0;
}

size_t count_char(const char *text, char c)
{
    size_t count = 0;
    for (; *text; ++text)
        count += (*text == c);
    return count;
}

// A name entry whose stated length disagrees with its text holds an
// embedded NUL: a certificate for "victim.com\0.attacker.com".
bool has_embedded_nul(const ASN1_STRING *text)
{
    const unsigned char *data = ASN1_STRING_get0_data(text);
    int length = ASN1_STRING_length(text);
    // strnlen stops at the first NUL within the stated length, so any shorter count means a NUL
    // inside the entry; a null data pointer or a negative length is treated the same way, as
    // malformed.
    return !data || length < 0 || strnlen(reinterpret_cast<const char *>(data), static_cast<size_t>(length)) !=
                                      static_cast<size_t>(length);
}

const char *text_of(const ASN1_STRING *text)
{
    return reinterpret_cast<const char *>(ASN1_STRING_get0_data(text));
}

// The host as certificates spell DNS names: a name with non-ASCII labels
// becomes its A-label form ("bücher.example" -> "xn--bcher-kva.example").
// False when such a name is no valid IDNA name; ASCII names pass unchanged.
bool ascii_host(const char *host, std::string *out)
{
    bool ascii = true;
    for (const char *p = host; *p; ++p)
        ascii = ascii && static_cast<unsigned char>(*p) < 0x80;
    if (ascii) {
        *out = host;
        return true;
    }
    char *converted = nullptr;
    // IDN2_NONTRANSITIONAL applies IDNA2008 mapping without the transitional rules; on failure the
    // buffer is released and out is left unchanged.
    if (idn2_to_ascii_8z(host, &converted, IDN2_NONTRANSITIONAL) != IDN2_OK || converted == nullptr) {
        idn2_free(converted);
        return false;
    }
    *out = converted;
    idn2_free(converted);
    return true;
}

// Length of a name without one trailing dot (the root label).
size_t length_without_root(const char *name)
{
    size_t length = strlen(name);
    // Only one dot is dropped: "example.com." gives 11, and "example.com.." gives 12.
    return length > 0 && name[length - 1] == '.' ? length - 1 : length;
}

// Case-insensitive equality with one trailing dot ignored on either side,
// as for wildcard patterns.
bool names_equal(const char *a, const char *b)
{
    size_t length = length_without_root(a);
    // Two empty names, or a name that is only ".", never compare equal because of the length > 0
    // test; "Example.COM." equals "example.com".
    return length == length_without_root(b) && length > 0 && strncasecmp(a, b, length) == 0;
}

} // namespace

namespace Ssl {

// Maps a host-name result onto its dialog text key; HOSTNAME_MATCH and unknown values have none.
const char *hostnameValidationTextKey(int32_t result)
{
    switch (result) {
    case HOSTNAME_NOT_FOUND:
        return "lan_login_bad_certificate_not_found";
    case HOSTNAME_NO_SAN_PRESENT:
        return "lan_login_bad_certificate_no_san_present";
    case HOSTNAME_MALFORMED_CERTIFICATE:
        return "lan_login_bad_certificate_malformed_certificate";
    case HOSTNAME_CERTIFICATE_ERROR:
        return "lan_login_bad_certificate_certificate_error";
    default:
        return nullptr;
    }
}

const char *certificateStatusTextKey(int32_t status)
{
    // The table is indexed by the certificateStatus value, so its 21 entries must keep the enum's
    // order from CERTIFICATE_TRUSTED (0, no key) to CERTIFICATE_OTHER_REASON (20).
    static const char *const KEYS[] = {
        nullptr,
        "lan_login_bad_certificate_no_store",
        "lan_login_bad_certificate_store_error",
        "lan_login_bad_certificate_no_cert",
        "lan_login_bad_certificate_self_signed",
        "lan_login_bad_certificate_unable_to_get_issuer_certificate",
        "lan_login_bad_certificate_unable_to_decrypt_cert_signature",
        "lan_login_bad_certificate_unable_to_decode_issuer_public_key",
        "lan_login_bad_certificate_signature_failed",
        "lan_login_bad_certificate_expired",
        "lan_login_bad_certificate_not_yet_valid",
        "lan_login_bad_certificate_not_before_error",
        "lan_login_bad_certificate_not_after_error",
        "lan_login_bad_certificate_invalid_chain",
        "lan_login_bad_certificate_ca_not_found",
        "lan_login_bad_certificate_invalid_purpose",
        "lan_login_bad_certificate_invalid_ca",
        "lan_login_bad_certificate_rejected",
        "lan_login_bad_certificate_untrusted",
        "lan_login_bad_certificate_chain_too_long",
        "lan_login_bad_certificate_other_reason",
    };
    // The bounds test keeps negative and too-large values from indexing past the table.
    if (status < 0 || static_cast<size_t>(status) >= sizeof KEYS / sizeof KEYS[0])
        return nullptr;
    return KEYS[status];
}

} // namespace Ssl

int wq_ssl_verify_callback(int preverify_ok, X509_STORE_CTX *context)
{
    // The SSL object is recovered from the store context's ex data; without one the flag word
    // reads as 0, so failures are logged but never fatal.
    SSL *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(context, SSL_get_ex_data_X509_STORE_CTX_idx()));
    uint32_t flags = ssl ? wq_ssl_get_context_flags(SSL_get_SSL_CTX(ssl)) : 0;
    if (!preverify_ok) {
        // Only failing steps are logged; the depth tells which chain member failed, with 0 being
        // the peer's own certificate.
        X509 *certificate = X509_STORE_CTX_get_current_cert(context);
        int error = X509_STORE_CTX_get_error(context);
        int depth = X509_STORE_CTX_get_error_depth(context);
        char subject[ONE_LINE_NAME_SIZE] = "";
        if (certificate)
            X509_NAME_oneline(X509_get_subject_name(certificate), subject, sizeof subject);
        if (error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT) {
            char issuer[ONE_LINE_NAME_SIZE] = "";
            if (certificate)
                X509_NAME_oneline(X509_get_issuer_name(certificate), issuer, sizeof issuer);
            wq_printf("verify: depth %d, certificate subject %s, issuer %s: unable to get issuer certificate\n", depth,
                      subject, issuer);
        } else {
            wq_printf("verify: depth %d, certificate subject %s: %s\n", depth, subject,
                      X509_verify_cert_error_string(error));
        }
    }
    // With WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL, OpenSSL's verdict stands and a 0 aborts the
    // handshake; otherwise the handshake goes on and trust is judged later by
    // wq_ssl_get_certificate_status().
    if (flags & WQ_SSL_CONTEXT_FLAG_VERIFY_FATAL)
        return preverify_ok;
    return 1;
}

bool wq_ssl_match_hostname(const char *host, const char *pattern)
{
    if (!host || !pattern)
        return false;
    // A pattern without "*" is an exact, case-insensitive comparison that ignores one trailing
    // dot.
    if (!strchr(pattern, '*')) {
        wq_fprintf(stderr, "hostname = %s pattern = %s\n", host, pattern);
        return names_equal(host, pattern);
    }
    // Wildcards apply only as the first character, for a host name, and when the pattern has at
    // least two dots; "*.com" therefore falls through to the literal comparison and matches only
    // the text "*.com".
    if (pattern[0] == '*' && !is_ip_literal(host) && count_char(pattern, '.') >= 2) {
        size_t host_length = strlen(host);
        if (host_length > 0 && host[host_length - 1] == '.')
            --host_length;
        const char *suffix = pattern + 1;
        size_t suffix_length = strlen(suffix);
        if (suffix_length > 0 && suffix[suffix_length - 1] == '.')
            --suffix_length;
        if (host_length < suffix_length)
            return false;
        size_t suffix_start = host_length - suffix_length;
        if (strncasecmp(host + suffix_start, suffix, suffix_length) != 0)
            return false;
        const char *first_dot = static_cast<const char *>(memchr(host, '.', host_length));
        size_t first_dot_position = first_dot ? static_cast<size_t>(first_dot - host) : host_length;
        return first_dot_position >= suffix_start;
    }
    return names_equal(host, pattern);
}

Ssl::hostnameValidationResult wq_ssl_check_subject_alt_names(const char *host, X509 *certificate, bool xmpp)
{
    if (!host || !certificate)
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    GENERAL_NAMES *names =
        static_cast<GENERAL_NAMES *>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    // Without the extension, the decode error is cleared so it does not surface in a later
    // error-queue read; the caller then turns to the common name.
    if (!names) {
        ERR_clear_error();
        return Ssl::HOSTNAME_NO_SAN_PRESENT;
    }
    Ssl::hostnameValidationResult result = Ssl::HOSTNAME_NOT_FOUND;
    int count = sk_GENERAL_NAME_num(names);
    // With xmpp unset, the OID stays null and the first loop does not run at all.
    ASN1_OBJECT *xmpp_oid = xmpp ? OBJ_txt2obj(WQ_SSL_OID_XMPP_ADDRESS, 1) : nullptr;

    // Each loop runs only while nothing has been decided, so the first match or the first
    // malformed entry ends every later search.
    for (int i = 0; xmpp_oid && result == Ssl::HOSTNAME_NOT_FOUND && i < count; ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (name->type != GEN_OTHERNAME || OBJ_cmp(name->d.otherName->type_id, xmpp_oid) != 0)
            continue;
        const ASN1_TYPE *value = name->d.otherName->value;
        if (!value || value->type != V_ASN1_UTF8STRING)
            continue;
        const ASN1_STRING *text = value->value.utf8string;
        // An empty or NUL-bearing XMPP address makes the whole certificate malformed, even if a
        // later entry would have matched.
        if (ASN1_STRING_length(text) <= 0 || has_embedded_nul(text))
            result = Ssl::HOSTNAME_MALFORMED_CERTIFICATE;
        else if (wq_ssl_match_hostname(host, text_of(text)))
            result = Ssl::HOSTNAME_MATCH;
    }

    unsigned char host_bytes[IPV6_BYTES];
    // An IP-literal host is compared only with address entries and a host name only with DNS
    // entries; the two kinds never meet.
    size_t host_bytes_length = parse_ip_literal(host, host_bytes);
    // DNS names hold A-labels; XMPP addresses above keep the Unicode form.
    std::string dns_host;
    // When IDNA conversion fails, DNS names cannot match, but they are still checked for embedded
    // NULs.
    const bool have_dns_host = ascii_host(host, &dns_host);
    for (int i = 0; result == Ssl::HOSTNAME_NOT_FOUND && i < count; ++i) {
        const GENERAL_NAME *name = sk_GENERAL_NAME_value(names, i);
        if (host_bytes_length == 0 && name->type == GEN_DNS) {
            if (has_embedded_nul(name->d.dNSName))
                result = Ssl::HOSTNAME_MALFORMED_CERTIFICATE;
            else if (have_dns_host && wq_ssl_match_hostname(dns_host.c_str(), text_of(name->d.dNSName)))
                result = Ssl::HOSTNAME_MATCH;
        } else if (host_bytes_length != 0 && name->type == GEN_IPADD) {
            const ASN1_OCTET_STRING *address = name->d.iPAddress;
            // The address must match in both length and bytes, so an IPv4 host never matches a
            // 16-byte entry.
            if (static_cast<size_t>(ASN1_STRING_length(address)) == host_bytes_length &&
                memcmp(ASN1_STRING_get0_data(address), host_bytes, host_bytes_length) == 0)
                result = Ssl::HOSTNAME_MATCH;
        }
    }
    // Both objects are freed on every path. OBJ_txt2obj's object is null when xmpp is unset, and
    // freeing null is a no-op.
    ASN1_OBJECT_free(xmpp_oid);
    GENERAL_NAMES_free(names);
    return result;
}

Ssl::hostnameValidationResult wq_ssl_check_common_name(const char *host, X509 *certificate)
{
    if (!host || !certificate)
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    X509_NAME *subject = X509_get_subject_name(certificate);
    // Only the first common-name entry is consulted; a subject without one counts as a certificate
    // error rather than a mismatch.
    int index = subject ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
    if (index < 0)
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    const ASN1_STRING *text = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
    if (!text || ASN1_STRING_length(text) <= 0 || has_embedded_nul(text))
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    std::string dns_host;
    // A Unicode host that is not valid IDNA answers "not found", not "error", because the
    // certificate itself is sound.
    if (!ascii_host(host, &dns_host))
        return Ssl::HOSTNAME_NOT_FOUND;
    return wq_ssl_match_hostname(dns_host.c_str(), text_of(text)) ? Ssl::HOSTNAME_MATCH : Ssl::HOSTNAME_NOT_FOUND;
}

Ssl::hostnameValidationResult wq_ssl_validate_hostname(const char *host, SSL *ssl, bool xmpp)
{
    if (!host || !ssl)
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    // The get1 call takes a reference, which is released below on every path after the first
    // check.
    X509 *certificate = SSL_get1_peer_certificate(ssl);
    if (!certificate)
        return Ssl::HOSTNAME_CERTIFICATE_ERROR;
    Ssl::hostnameValidationResult result = wq_ssl_check_subject_alt_names(host, certificate, xmpp);
    // The common name is a fallback only when the extension is missing entirely; an extension
    // present without a matching entry stays "not found".
    if (result == Ssl::HOSTNAME_NO_SAN_PRESENT)
        result = wq_ssl_check_common_name(host, certificate);
    X509_free(certificate);
    return result;
}

Ssl::certificateStatus wq_ssl_get_certificate_status(SSL *ssl)
{
    X509 *certificate = ssl ? SSL_get1_peer_certificate(ssl) : nullptr;
    if (!certificate)
        return Ssl::CERTIFICATE_NO_CERT;
    Ssl::certificateStatus status;
    SSL_CTX *ssl_ctx = SSL_get_SSL_CTX(ssl);
    WQ_ASSERT(ssl_ctx);
    X509_STORE *store = SSL_CTX_get_cert_store(ssl_ctx);
    // Self-signed is tested before the store, so such a certificate reports 4 even when the store
    // would trust it.
    if (X509_check_issued(certificate, certificate) == X509_V_OK)
        status = Ssl::CERTIFICATE_SELF_SIGNED;
    else if (!store)
        status = Ssl::CERTIFICATE_NO_STORE;
    else
        status = wq_ssl_verify_chain(certificate, SSL_get_peer_cert_chain(ssl), store);
    X509_free(certificate);
    // Failures inside the chain engine or the checks leave nothing in the thread's error queue.
    ERR_clear_error();
    return status;
}

Ssl::certificateStatus wq_ssl_verify_chain(X509 *certificate, STACK_OF(X509) *chain, X509_STORE *store)
{
    if (!certificate)
        return Ssl::CERTIFICATE_NO_CERT;
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    WQ_ASSERT(ctx);
    Ssl::certificateStatus status;
    // The store context is only a carrier for the certificate and its untrusted chain; the
    // decision comes from wq_ssl_system_chain_status().
    if (!store || X509_STORE_CTX_init(ctx, store, certificate, chain) != 1)
        status = Ssl::CERTIFICATE_STORE_ERROR;
    else
        status = wq_ssl_system_chain_status(ctx);
    X509_STORE_CTX_free(ctx);
    ERR_clear_error();
    return status;
}

Ssl::certificateStatus wq_ssl_verify_certificate(X509 *certificate, const std::vector<X509 *> &untrusted,
                                                 SSL_CTX *context)
{
    // A null context means the default client context's store, which is null before initialisation
    // and so answers 1.
    X509_STORE *store = context ? SSL_CTX_get_cert_store(context) : wq_ssl_get_cert_store();
    if (!store)
        return Ssl::CERTIFICATE_NO_STORE;
    STACK_OF(X509) *chain = sk_X509_new_null();
    if (!chain)
        return Ssl::CERTIFICATE_STORE_ERROR;
    for (X509 *member : untrusted) {
        // Null members are skipped; sk_X509_push answers the new count, so 0 means failure and the
        // partial stack is released without touching its members.
        if (member && sk_X509_push(chain, member) <= 0) {
            sk_X509_free(chain);
            return Ssl::CERTIFICATE_STORE_ERROR;
        }
    }
    Ssl::certificateStatus status = wq_ssl_verify_chain(certificate, chain, store);
    sk_X509_free(chain); // members stay the caller's
    return status;
}

namespace {

// DER encoding of a certificate into a fresh buffer (free with OPENSSL_free);
// 0 on failure.
int encode(X509 *certificate, unsigned char **der)
{
    *der = nullptr;
    // With *der set to null, i2d_X509 allocates the buffer itself and leaves it pointing at the
    // encoding.
    int length = i2d_X509(certificate, der);
    if (length <= 0) {
        OPENSSL_free(*der);
        *der = nullptr;
        return 0;
    }
    return length;
}

} // namespace

Ssl::certificateStatus wq_ssl_system_chain_status(X509_STORE_CTX *context)
{
    X509 *certificate = context ? X509_STORE_CTX_get0_cert(context) : nullptr;
    if (!certificate)
        return Ssl::CERTIFICATE_INVALID_CHAIN;
    unsigned char *der = nullptr;
    int der_length = encode(certificate, &der);
    // An in-memory platform store receives the untrusted members as extra certificates that the
    // engine may use to build the chain.
    PlatformCertStore *additional = platform_cert_store_open_memory();
    bool ok = der_length > 0 && additional;
    STACK_OF(X509) *untrusted = X509_STORE_CTX_get0_untrusted(context);
    // The loop stops early if the leaf encoding or the store already failed, since the check below
    // would not run anyway.
    for (int i = 0; ok && i < sk_X509_num(untrusted); ++i) {
        unsigned char *member = nullptr;
        int member_length = encode(sk_X509_value(untrusted, i), &member);
        // A member that cannot be encoded is left out, as a store would
        // refuse it; the chain is then judged without it.
        if (member_length > 0)
            platform_cert_store_add_encoded(additional, member, static_cast<size_t>(member_length));
        OPENSSL_free(member);
    }
    uint32_t trust_error = 0;
    // Only the leaf's encoding, the extra store and the server-authentication usage reach the
    // engine; an engine failure reports an invalid chain rather than a trust error.
    ok = ok && platform_cert_chain_get_trust_status(der, static_cast<size_t>(der_length), additional,
                                                    PLATFORM_CERT_USAGE_SERVER_AUTH, &trust_error);
    platform_cert_store_close(additional);
    OPENSSL_free(der);
    return ok ? wq_ssl_map_trust_error(trust_error) : Ssl::CERTIFICATE_INVALID_CHAIN;
}

Ssl::certificateStatus wq_ssl_map_trust_error(uint32_t trust_error_status)
{
    // The engine's word is compared whole against single flags, so any combination falls to the
    // default branch.
    switch (trust_error_status) {
    case PLATFORM_CERT_TRUST_NO_ERROR:
        return Ssl::CERTIFICATE_TRUSTED;
    case PLATFORM_CERT_TRUST_NOT_TIME_VALID:
        return Ssl::CERTIFICATE_EXPIRED;
    case PLATFORM_CERT_TRUST_REVOKED:
    case PLATFORM_CERT_TRUST_EXPLICIT_DISTRUST:
        return Ssl::CERTIFICATE_REJECTED;
    case PLATFORM_CERT_TRUST_SIGNATURE_NOT_VALID:
    case PLATFORM_CERT_TRUST_WEAK_SIGNATURE:
        return Ssl::CERTIFICATE_SIGNATURE_FAILED;
    case PLATFORM_CERT_TRUST_NOT_VALID_FOR_USAGE:
        return Ssl::CERTIFICATE_INVALID_PURPOSE;
    case PLATFORM_CERT_TRUST_UNTRUSTED_ROOT:
        return Ssl::CERTIFICATE_UNTRUSTED;
    case PLATFORM_CERT_TRUST_CYCLIC:
    case PLATFORM_CERT_TRUST_INVALID_EXTENSION:
    case PLATFORM_CERT_TRUST_INVALID_POLICY_CONSTRAINTS:
    case PLATFORM_CERT_TRUST_INVALID_BASIC_CONSTRAINTS:
    case PLATFORM_CERT_TRUST_PARTIAL_CHAIN:
        return Ssl::CERTIFICATE_INVALID_CHAIN;
    case PLATFORM_CERT_TRUST_CTL_NOT_TIME_VALID:
    case PLATFORM_CERT_TRUST_CTL_NOT_SIGNATURE_VALID:
    case PLATFORM_CERT_TRUST_CTL_NOT_VALID_FOR_USAGE:
        return Ssl::CERTIFICATE_STORE_ERROR;
    default: // revocation unknown, name constraints, policy, critical extensions, several flags
        return Ssl::CERTIFICATE_OTHER_REASON;
    }
}
