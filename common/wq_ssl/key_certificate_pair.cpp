/*
 * Holds a private key and its certificate as counted OpenSSL references. Every constructor takes
 * its own reference, assignment takes the new references before releasing the old ones, and the
 * destructor releases both. The loader reads each member from its PEM file and wraps them in a
 * temporary pair that is assigned into the caller's pair. It then releases its own read
 * references, so the caller's pair ends up holding one reference to each.
 */
#include "common/wq_ssl/key_certificate_pair.h"

#include <cstdio>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "common/text_utils/wq_printf.h"
#include "common/wq_ssl/wq_ssl.h"

KeyCertificatePair::KeyCertificatePair(EVP_PKEY *key, X509 *certificate)
{
    wq_printf("Creating KeyCertificatePair with %p %p\n", static_cast<void *>(key), static_cast<void *>(certificate));
    take(key, certificate);
}

KeyCertificatePair::KeyCertificatePair(const KeyCertificatePair &other)
{
    wq_printf("Cloning KeyCertificatePair with %p %p\n", static_cast<void *>(other.m_key),
              static_cast<void *>(other.m_certificate));
    take(other.m_key, other.m_certificate);
}

KeyCertificatePair &KeyCertificatePair::operator=(const KeyCertificatePair &other)
{
    if (this != &other) {
        EVP_PKEY *key = other.m_key;
        X509 *certificate = other.m_certificate;
        // Take the new references before dropping the old ones, so that
        // assigning a pair that shares members never frees them.
        if (key)
            EVP_PKEY_up_ref(key);
        if (certificate)
            X509_up_ref(certificate);
        drop();
        m_key = key;
        m_certificate = certificate;
    }
    return *this;
}

KeyCertificatePair::~KeyCertificatePair()
{
    if (m_key || m_certificate)
        wq_printf("Destroying KeyCertificatePair with %p %p\n", static_cast<void *>(m_key),
                  static_cast<void *>(m_certificate));
    drop();
}

// Assumes both members are null on entry, as they are in the constructors that call it; nothing
// they held before is released.
void KeyCertificatePair::take(EVP_PKEY *key, X509 *certificate)
{
    if (key)
        EVP_PKEY_up_ref(key);
    if (certificate)
        X509_up_ref(certificate);
    m_key = key;
    m_certificate = certificate;
}

// Null members are fine, because the OpenSSL free functions ignore null. Clearing the members
// leaves the pair empty, so a second drop releases nothing.
void KeyCertificatePair::drop()
{
    EVP_PKEY_free(m_key);
    X509_free(m_certificate);
    m_key = nullptr;
    m_certificate = nullptr;
}

bool wq_ssl_load_key_certificate_pair(KeyCertificatePair *pair)
{
    if (!pair)
        return false;
    X509 *certificate = nullptr;
    EVP_PKEY *key = nullptr;
    if (const char *path = wq_ssl_get_certificate_file()) {
        if (FILE *file = fopen(path, "r")) {
            certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
            fclose(file);
        }
    }
    if (const char *path = wq_ssl_get_key_file()) {
        if (FILE *file = fopen(path, "r")) {
            key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
            fclose(file);
        }
    }
    // A file that fails to open or parse leaves that member null. The errors queued by PEM reading
    // are cleared so later error reports start clean.
    ERR_clear_error();
    *pair = KeyCertificatePair(key, certificate);
    // The temporary pair and the assignment each took their own references, so the references from
    // PEM reading are released here, leaving pair with one of each.
    EVP_PKEY_free(key);
    X509_free(certificate);
    return pair->key() && pair->certificate();
}
