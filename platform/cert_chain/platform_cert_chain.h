#pragma once

// The certificate chain engine: builds the chain of a server certificate up
// to a trusted root and reports what is wrong with it as a word of trust
// error flags. It stands in for the operating system's chain engine and its
// trusted root store; on Linux it is backed by OpenSSL's verifier over the
// system trust store (the ca-certificates bundle), or over a root file
// chosen with platform_cert_chain_set_trusted_roots().
//
// Certificates are passed DER-encoded, as a system certificate context
// would hold them. All functions may be called from any thread.

#include <cstddef>
#include <cstdint>

// What is wrong with a chain. Several flags may be set at once; 0 means the
// chain is complete, trusted and valid for the requested usage.
enum PlatformCertTrustError : uint32_t {
    PLATFORM_CERT_TRUST_NO_ERROR = 0,
    PLATFORM_CERT_TRUST_NOT_TIME_VALID = 1u << 0,            // expired, not yet valid, bad time field
    PLATFORM_CERT_TRUST_REVOKED = 1u << 1,
    PLATFORM_CERT_TRUST_SIGNATURE_NOT_VALID = 1u << 2,
    PLATFORM_CERT_TRUST_NOT_VALID_FOR_USAGE = 1u << 3,       // e.g. no serverAuth key purpose
    PLATFORM_CERT_TRUST_UNTRUSTED_ROOT = 1u << 4,            // no path to a trusted root
    PLATFORM_CERT_TRUST_REVOCATION_STATUS_UNKNOWN = 1u << 5,
    PLATFORM_CERT_TRUST_CYCLIC = 1u << 6,
    PLATFORM_CERT_TRUST_INVALID_EXTENSION = 1u << 7,
    PLATFORM_CERT_TRUST_INVALID_POLICY_CONSTRAINTS = 1u << 8,
    PLATFORM_CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 1u << 9, // issuer is no CA, path length exceeded
    PLATFORM_CERT_TRUST_INVALID_NAME_CONSTRAINTS = 1u << 10,
    PLATFORM_CERT_TRUST_UNSUPPORTED_NAME_CONSTRAINT = 1u << 11,
    PLATFORM_CERT_TRUST_UNDEFINED_NAME_CONSTRAINT = 1u << 12,
    PLATFORM_CERT_TRUST_NOT_PERMITTED_NAME_CONSTRAINT = 1u << 13,
    PLATFORM_CERT_TRUST_EXCLUDED_NAME_CONSTRAINT = 1u << 14,
    PLATFORM_CERT_TRUST_PARTIAL_CHAIN = 1u << 15,
    PLATFORM_CERT_TRUST_CTL_NOT_TIME_VALID = 1u << 16,
    PLATFORM_CERT_TRUST_CTL_NOT_SIGNATURE_VALID = 1u << 17,
    PLATFORM_CERT_TRUST_CTL_NOT_VALID_FOR_USAGE = 1u << 18,
    PLATFORM_CERT_TRUST_OFFLINE_REVOCATION = 1u << 19,
    PLATFORM_CERT_TRUST_NO_ISSUANCE_CHAIN_POLICY = 1u << 20,
    PLATFORM_CERT_TRUST_EXPLICIT_DISTRUST = 1u << 21,
    PLATFORM_CERT_TRUST_UNSUPPORTED_CRITICAL_EXTENSION = 1u << 22,
    PLATFORM_CERT_TRUST_WEAK_SIGNATURE = 1u << 23,
    PLATFORM_CERT_TRUST_OTHER = 1u << 24,                    // a failure of no category above
};

// The purpose the end certificate must be valid for.
enum PlatformCertUsage : uint32_t {
    PLATFORM_CERT_USAGE_ANY = 0,
    PLATFORM_CERT_USAGE_SERVER_AUTH = 1,
};

// An in-memory store of additional, untrusted certificates (the chain the
// peer presented), searched for intermediates.
struct PlatformCertStore;

// A new empty store; null when memory runs out. Free with
// platform_cert_store_close().
PlatformCertStore *platform_cert_store_open_memory();

// Adds a copy of a DER certificate. False when it does not parse or memory
// runs out (the store is unchanged then).
bool platform_cert_store_add_encoded(PlatformCertStore *store, const uint8_t *der, size_t length);

// Number of certificates in the store.
size_t platform_cert_store_count(const PlatformCertStore *store);

// Frees the store and its certificates; null does nothing.
void platform_cert_store_close(PlatformCertStore *store);

// Builds the chain of the DER certificate against the trusted roots, with
// the additional store (may be null) as untrusted intermediates, and checks
// it for the usage at the current time. On success writes the trust error
// flags (PlatformCertTrustError) to *trust_error_status and answers true;
// answers false when the engine cannot run at all (certificate not
// decodable, no memory, no trusted roots could be loaded).
bool platform_cert_chain_get_trust_status(const uint8_t *der, size_t length, const PlatformCertStore *additional,
                                          PlatformCertUsage usage, uint32_t *trust_error_status);

// Chooses the trusted roots of the engine: every certificate of a PEM file,
// or, with null, the system trust store (the default). True when the file
// loaded; on failure the previous roots stay. Takes effect for the next
// chain built.
bool platform_cert_chain_set_trusted_roots(const char *pem_file);
