#pragma once

// A private key and its certificate, each held by one counted reference.

#include <openssl/types.h>

class KeyCertificatePair {
public:
    // Empty pair (no messages).
    KeyCertificatePair() = default;
    // Takes one reference on each of key and certificate (either may be
    // null) and prints "Creating KeyCertificatePair with %p %p\n".
    KeyCertificatePair(EVP_PKEY *key, X509 *certificate);
    // Takes references again; prints "Cloning KeyCertificatePair with %p %p\n".
    KeyCertificatePair(const KeyCertificatePair &other);
    KeyCertificatePair &operator=(const KeyCertificatePair &other);
    // Drops both references; prints "Destroying KeyCertificatePair with %p %p\n"
    // unless the pair is empty.
    ~KeyCertificatePair();

    // Not owned by the caller; valid while the pair lives.
    EVP_PKEY *key() const { return m_key; }
    X509 *certificate() const { return m_certificate; }

private:
    void take(EVP_PKEY *key, X509 *certificate);
    void drop();

    EVP_PKEY *m_key = nullptr;
    X509 *m_certificate = nullptr;
};

// Fills pair from the client identity files (wq_ssl_get_key_file(),
// wq_ssl_get_certificate_file()): the first PEM certificate of the
// certificate file and the PEM private key of the key file, each only when
// its file opens and parses. True when both members are present.
bool wq_ssl_load_key_certificate_pair(KeyCertificatePair *pair);
