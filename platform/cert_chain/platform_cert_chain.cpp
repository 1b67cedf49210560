/*
 * Checks a DER certificate's chain against a process-wide root store and turns every problem found
 * into a word of trust error flags. The roots load lazily from the system default locations, or
 * come from a PEM file chosen later. Each verification takes its own reference to the roots under
 * the mutex, so a swap of roots on another thread cannot free them mid-check. A memory store holds
 * the untrusted certificates handed to the verifier as intermediates. The verify callback keeps
 * OpenSSL going after each error and ORs the mapped flag into a word reached through the context's
 * app data.
 */
#include "platform/cert_chain/platform_cert_chain.h"

#include <mutex>
#include <new>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

// The stack owns one reference to each certificate; platform_cert_store_close frees them together
// with the stack.
struct PlatformCertStore {
    STACK_OF(X509) *certificates;
};

namespace {

// Serializes both the lazy first load in acquire_roots and the swap in
// platform_cert_chain_set_trusted_roots.
std::mutex g_roots_mutex;
X509_STORE *g_roots = nullptr; // guarded by g_roots_mutex; one reference held here

// Builds a new store holding every certificate of the PEM file, or the system default locations
// when the file is null. On failure it frees the store and clears OpenSSL's error queue so that
// later calls on this thread see no stale errors.
X509_STORE *load_roots(const char *pem_file)
{
    X509_STORE *store = X509_STORE_new();
    if (!store)
        return nullptr;
    int ok = pem_file ? X509_STORE_load_file(store, pem_file) : X509_STORE_set_default_paths(store);
    if (ok != 1) {
        X509_STORE_free(store);
        ERR_clear_error();
        return nullptr;
    }
    return store;
}

// A reference to the current roots for one verification, so that a change
// of roots on another thread cannot free them underneath.
X509_STORE *acquire_roots()
{
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    // The system roots load only on first use; if that load fails, g_roots stays null and the next
    // call tries again.
    if (!g_roots)
        g_roots = load_roots(nullptr);
    // The caller releases this extra reference with X509_STORE_free; if taking it fails, null is
    // returned and the global reference stays.
    if (g_roots && X509_STORE_up_ref(g_roots) != 1)
        return nullptr;
    return g_roots;
}

constexpr int kSecurityLevel = 2;

// Maps one OpenSSL verify error to exactly one flag; any code not listed falls to OTHER. For
// example, X509_V_ERR_CERT_HAS_EXPIRED gives NOT_TIME_VALID, bit 0. Some flags of the enum, such
// as CYCLIC and PARTIAL_CHAIN, are never returned here.
uint32_t trust_error_of(int x509_error)
{
    switch (x509_error) {
    case X509_V_OK:
        return PLATFORM_CERT_TRUST_NO_ERROR;
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
        return PLATFORM_CERT_TRUST_NOT_TIME_VALID;
    case X509_V_ERR_CERT_REVOKED:
        return PLATFORM_CERT_TRUST_REVOKED;
    case X509_V_ERR_CERT_REJECTED:
        return PLATFORM_CERT_TRUST_EXPLICIT_DISTRUST;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE:
    case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
    case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
        return PLATFORM_CERT_TRUST_SIGNATURE_NOT_VALID;
    case X509_V_ERR_CA_MD_TOO_WEAK:
    case X509_V_ERR_CA_KEY_TOO_SMALL:
    case X509_V_ERR_EE_KEY_TOO_SMALL:
        return PLATFORM_CERT_TRUST_WEAK_SIGNATURE;
    case X509_V_ERR_INVALID_PURPOSE:
        return PLATFORM_CERT_TRUST_NOT_VALID_FOR_USAGE;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
        return PLATFORM_CERT_TRUST_UNTRUSTED_ROOT;
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_INVALID_NON_CA:
    case X509_V_ERR_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED:
    case X509_V_ERR_CERT_CHAIN_TOO_LONG:
        return PLATFORM_CERT_TRUST_INVALID_BASIC_CONSTRAINTS;
    case X509_V_ERR_INVALID_EXTENSION:
    case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        return PLATFORM_CERT_TRUST_INVALID_EXTENSION;
    case X509_V_ERR_INVALID_POLICY_EXTENSION:
        return PLATFORM_CERT_TRUST_INVALID_POLICY_CONSTRAINTS;
    case X509_V_ERR_NO_EXPLICIT_POLICY:
        return PLATFORM_CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY;
    case X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION:
        return PLATFORM_CERT_TRUST_UNSUPPORTED_CRITICAL_EXTENSION;
    case X509_V_ERR_PERMITTED_VIOLATION:
        return PLATFORM_CERT_TRUST_NOT_PERMITTED_NAME_CONSTRAINT;
    case X509_V_ERR_EXCLUDED_VIOLATION:
        return PLATFORM_CERT_TRUST_EXCLUDED_NAME_CONSTRAINT;
    case X509_V_ERR_SUBTREE_MINMAX:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE:
    case X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX:
    case X509_V_ERR_UNSUPPORTED_NAME_SYNTAX:
        return PLATFORM_CERT_TRUST_UNSUPPORTED_NAME_CONSTRAINT;
    case X509_V_ERR_UNABLE_TO_GET_CRL:
    case X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER:
        return PLATFORM_CERT_TRUST_REVOCATION_STATUS_UNKNOWN;
    default:
        return PLATFORM_CERT_TRUST_OTHER;
    }
}

// The chain engine reports every problem of the chain, not only the first,
// so the verifier is told to go on after each error while the flags are
// collected.
int collect_errors(int ok, X509_STORE_CTX *context)
{
    // OpenSSL also calls this with ok set to 1 for checks that pass; only failures add flags.
    if (!ok) {
        // This points at the local flags word of platform_cert_chain_get_trust_status, which must
        // be set as app data before X509_verify_cert runs.
        uint32_t *flags = static_cast<uint32_t *>(X509_STORE_CTX_get_app_data(context));
        int error = X509_STORE_CTX_get_error(context);
        // An issuer that is no CA also fails the purpose check for issuing
        // server certificates; that is the same fault, already reported as
        // invalid basic constraints, not a second one.
        X509 *current = X509_STORE_CTX_get_current_cert(context);
        bool issuer_purpose = error == X509_V_ERR_INVALID_PURPOSE && X509_STORE_CTX_get_error_depth(context) > 0 &&
                              current && X509_check_ca(current) == 0;
        if (!issuer_purpose)
            *flags |= trust_error_of(error);
    }
    // Returning 1 overrides each error, so the collected flags word, not the result of
    // X509_verify_cert, carries the outcome.
    return 1;
}

} // namespace

PlatformCertStore *platform_cert_store_open_memory()
{
    // A nothrow new makes out-of-memory yield null, as the header promises, instead of throwing an
    // exception.
    PlatformCertStore *store = new (std::nothrow) PlatformCertStore;
    if (!store)
        return nullptr;
    store->certificates = sk_X509_new_null();
    if (!store->certificates) {
        delete store;
        return nullptr;
    }
    return store;
}

bool platform_cert_store_add_encoded(PlatformCertStore *store, const uint8_t *der, size_t length)
{
    // Lengths are capped at INT32_MAX because d2i_X509 takes a long. Any bytes after the first
    // parsed certificate are not looked at.
    if (!store || !der || length == 0 || length > static_cast<size_t>(INT32_MAX))
        return false;
    const unsigned char *cursor = der;
    X509 *certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    // sk_X509_push returns the new count, so a value of 0 or less means failure; the certificate
    // is freed then, leaving the store unchanged.
    if (sk_X509_push(store->certificates, certificate) <= 0) {
        X509_free(certificate);
        return false;
    }
    return true;
}

size_t platform_cert_store_count(const PlatformCertStore *store)
{
    // A null store counts as empty.
    return store ? static_cast<size_t>(sk_X509_num(store->certificates)) : 0;
}

void platform_cert_store_close(PlatformCertStore *store)
{
    if (!store)
        return;
    sk_X509_pop_free(store->certificates, X509_free);
    delete store;
}

bool platform_cert_chain_get_trust_status(const uint8_t *der, size_t length, const PlatformCertStore *additional,
                                          PlatformCertUsage usage, uint32_t *trust_error_status)
{
    // When the answer is false, *trust_error_status is left untouched.
    if (!der || length == 0 || length > static_cast<size_t>(INT32_MAX) || !trust_error_status)
        return false;
    const unsigned char *cursor = der;
    X509 *certificate = d2i_X509(nullptr, &cursor, static_cast<long>(length));
    if (!certificate) {
        ERR_clear_error();
        return false;
    }
    // If either the roots or the context is null, verification is skipped and the answer is false.
    // The cleanup below still runs, since the OpenSSL free functions accept null.
    X509_STORE *roots = acquire_roots();
    X509_STORE_CTX *context = X509_STORE_CTX_new();
    bool ran = false;
    uint32_t flags = PLATFORM_CERT_TRUST_NO_ERROR;
    if (roots && context &&
        X509_STORE_CTX_init(context, roots, certificate, additional ? additional->certificates : nullptr) == 1) {
        // Only server auth sets a purpose here; with ANY, no purpose is set on the context.
        if (usage == PLATFORM_CERT_USAGE_SERVER_AUTH)
            X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_SERVER);
        // Without a security level the engine checks no key sizes nor
        // signature digests: a SHA-1 signature or an RSA key under 2048 bits
        // would pass. Level 2 (112 bits) is what the handshake applies too.
        X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context), kSecurityLevel);
        // flags lives on this stack frame and outlives its use, because X509_verify_cert runs
        // synchronously below.
        X509_STORE_CTX_set_app_data(context, &flags);
        X509_STORE_CTX_set_verify_cb(context, collect_errors);
        int result = X509_verify_cert(context);
        // A failure the callback never saw (an internal error) still must
        // not read as a trusted chain.
        if (result != 1 && flags == PLATFORM_CERT_TRUST_NO_ERROR)
            flags = PLATFORM_CERT_TRUST_OTHER;
        ran = true;
    }
    // Clears any errors left by the verification so they do not reach the next OpenSSL user on
    // this thread.
    ERR_clear_error();
    X509_STORE_CTX_free(context);
    // Drops the reference taken by acquire_roots; if the roots were swapped meanwhile, this is
    // what frees the old store.
    X509_STORE_free(roots);
    X509_free(certificate);
    if (ran)
        *trust_error_status = flags;
    return ran;
}

bool platform_cert_chain_set_trusted_roots(const char *pem_file)
{
    // The file loads outside the lock so that reading it does not hold up verifications running in
    // parallel.
    X509_STORE *roots = load_roots(pem_file);
    if (!roots)
        return false;
    std::lock_guard<std::mutex> lock(g_roots_mutex);
    // Drops only the global reference; verifications still holding their own reference keep the
    // old store alive until they finish.
    X509_STORE_free(g_roots);
    g_roots = roots;
    return true;
}
